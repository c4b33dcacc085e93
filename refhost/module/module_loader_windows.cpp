// Windows modules: LoadLibrary/GetProcAddress for the exports; the resources
// are the module's own (FindResourceEx on the loaded image), in exactly the
// language asked for.
#include <windows.h>

#include <string>

#include "refhost/module/module_check.h"
#include "refhost/module/module_loader.h"
#include "refhost/module/system_message.h"
#include "refhost/text/utf8_path.h"

namespace bendwise {

namespace {

// A name as the wide-character functions take it; throws module_error for one that is not UTF-8.
std::wstring widen(const std::string& text) {
  std::wstring wide = utf16_of(text);
  if (wide.empty() && !text.empty()) throw module_error(text + ": the path is not valid UTF-8");
  return wide;
}

struct language_probe {
  WORD wanted;
  bool found;
};

BOOL CALLBACK note_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR user) {
  auto* probe = reinterpret_cast<language_probe*>(user);
  if (language == probe->wanted) {
    probe->found = true;
    return FALSE;  // stop enumerating
  }
  return TRUE;
}

class windows_module final : public module_loader {
 public:
  windows_module(std::string path, HMODULE handle) : path_(std::move(path)), handle_(handle) {}
  ~windows_module() override { FreeLibrary(handle_); }

  void* find_symbol(const char* name) const override {
    return reinterpret_cast<void*>(GetProcAddress(handle_, name));
  }

  std::optional<std::vector<unsigned char>> read_resource(const std::string& type, const std::string& name,
                                                          int language) const override {
    if (language < 0 || language > 0xFFFF) return std::nullopt;
    // Resource names and types compare without regard to case, as on Windows.
    const std::wstring wtype = widen(type);
    const std::wstring wname = widen(name);
    // FindResourceEx falls back to other languages (neutral, the user's, the
    // first one present) when the one asked for is missing; a host asking for
    // Japanese must learn that there is none, so the language is checked first.
    language_probe probe{static_cast<WORD>(language), false};
    SetLastError(ERROR_SUCCESS);
    EnumResourceLanguagesW(handle_, wtype.c_str(), wname.c_str(), note_language,
                           reinterpret_cast<LONG_PTR>(&probe));
    if (!probe.found) return std::nullopt;

    HRSRC info = FindResourceExW(handle_, wtype.c_str(), wname.c_str(), static_cast<WORD>(language));
    if (!info) return std::nullopt;
    const DWORD size = SizeofResource(handle_, info);
    HGLOBAL loaded = LoadResource(handle_, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes && size != 0)
      throw module_error(path_ + ": cannot read resource " + type + "/" + name + ": " +
                         system_message(GetLastError()));
    const auto* p = static_cast<const unsigned char*>(bytes);
    return std::vector<unsigned char>(p, p + size);
  }

  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  HMODULE handle_;
};

}  // namespace

std::unique_ptr<module_loader> load_module(const std::string& path) {
  const std::wstring wide = widen(path);
  // Only the file named: a bare name would make LoadLibrary search the
  // system folders and PATH. The module's own folder is searched for its
  // dependencies, as a host loading a plug-in by full path expects.
  // LOAD_WITH_ALTERED_SEARCH_PATH wants a full path, so the name is made one.
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(file.size()), &file[0], nullptr);
    if (n == 0) throw module_error(path + ": cannot load the module: " + system_message(GetLastError()));
    if (n < file.size()) {
      file.resize(n);
      break;
    }
    file.resize(n);
  }
  check_module_file(path);
  // No "cannot find a DLL" message box for a broken module: a test host must fail, not wait.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = GetLastError();
  SetErrorMode(old_mode);
  if (!handle) throw module_error(path + ": cannot load the module: " + system_message(error));
  return std::make_unique<windows_module>(path, handle);
}

}  // namespace bendwise
