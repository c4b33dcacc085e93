// Linux modules: dlopen/dlsym for the exports; the resources are ELF sections
// named ".oxul.TEXT.1033" (lower-case type, name, language) that the build
// attaches to the shared object after linking, read from the file with libelf.
#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "refhost/module/module_check.h"
#include "refhost/module/module_loader.h"

namespace bendwise {

namespace {

// Owns the dlopen handle and gives it back in the destructor, so addresses from find_symbol must
// not be used after this object is gone.
class posix_module final : public module_loader {
 public:
  posix_module(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
  ~posix_module() override { dlclose(handle_); }

  void* find_symbol(const char* name) const override { return dlsym(handle_, name); }

  std::optional<std::vector<unsigned char>> read_resource(const std::string& type, const std::string& name,
                                                          int language) const override {
    // Only the type is lower-cased: "OXUL", "TEXT" and 1033 give ".oxul.TEXT.1033".
    std::string section = ".";
    for (char c : type) section += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    section += "." + name + "." + std::to_string(language);

    // libelf requires this call before its other functions.
    if (elf_version(EV_CURRENT) == EV_NONE) throw module_error(path_ + ": libelf is unusable");
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw module_error(path_ + ": cannot read the module file: " + std::strerror(errno));
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    // Built before the checks below so that their throws also clean up. elf_end comes before close
    // because the Elf object still uses the descriptor.
    struct closer {
      int fd;
      Elf* elf;
      ~closer() {
        if (elf) elf_end(elf);
        close(fd);
      }
    } guard{fd, elf};
    std::size_t names = 0;
    if (!elf || elf_kind(elf) != ELF_K_ELF || elf_getshdrstrndx(elf, &names) != 0)
      throw module_error(path_ + ": not a readable ELF file: " + elf_errmsg(-1));
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
      GElf_Shdr header;
      if (!gelf_getshdr(scn, &header)) continue;
      const char* scn_name = elf_strptr(elf, names, header.sh_name);
      if (!scn_name || section != scn_name) continue;
      // The section exists but holds no bytes in the file, so the result is an empty resource, not
      // nullopt.
      if (header.sh_type == SHT_NOBITS) return std::vector<unsigned char>();
      std::vector<unsigned char> bytes;
      // libelf may hand out a section in several pieces, which are joined in order; the raw form
      // leaves the bytes untranslated.
      for (Elf_Data* data = elf_rawdata(scn, nullptr); data; data = elf_rawdata(scn, data)) {
        const auto* p = static_cast<const unsigned char*>(data->d_buf);
        if (p) bytes.insert(bytes.end(), p, p + data->d_size);
      }
      return bytes;
    }
    return std::nullopt;
  }

  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  void* handle_;
};

}  // namespace

std::unique_ptr<module_loader> load_module(const std::string& path) {
  // A bare name would make dlopen search the library path: always load the file named.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Must come before dlopen, which would map a truncated file as its headers describe it.
  check_module_file(path);
  // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
  // the module's symbols from resolving references in modules loaded later.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read once and kept, because dlerror clears the message it returns.
    const char* why = dlerror();
    throw module_error(path + ": cannot load the module: " + (why ? why : "unknown reason"));
  }
  return std::make_unique<posix_module>(path, handle);
}

}  // namespace bendwise
