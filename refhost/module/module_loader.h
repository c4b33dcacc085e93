#pragma once
// A loaded plug-in module: its exported symbols and its resources.
//
// The platform parts live behind this interface: dlopen/dlsym plus the ELF
// sections ".oxul.TEXT.1033" (libelf) on Linux, LoadLibrary/GetProcAddress plus
// FindResourceEx on Windows. The module stays loaded while the object lives.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bendwise {

// A module that cannot be loaded or read; the message names its path.
class module_error : public std::runtime_error {
 public:
  explicit module_error(const std::string& what) : std::runtime_error(what) {}
};

class module_loader {
 public:
  virtual ~module_loader() = default;
  // Returns the address of the exported symbol, or null when there is none.
  virtual void* find_symbol(const char* name) const = 0;
  // Returns the bytes of the resource of that type, name and language (e.g.
  // "OXUL", "TEXT", 1033), or nothing when the module has none. Throws
  // module_error when the module file cannot be read.
  virtual std::optional<std::vector<unsigned char>> read_resource(const std::string& type, const std::string& name,
                                                                  int language) const = 0;
  // Returns the path the module was loaded from.
  virtual const std::string& path() const = 0;
};

// Loads the module at path; throws module_error (naming the path and the
// system's reason) when it does not load.
std::unique_ptr<module_loader> load_module(const std::string& path);

}  // namespace bendwise
