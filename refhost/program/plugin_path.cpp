/*
 * Tries candidate places around the running executable's folder in a fixed order and returns the
 * first that holds the module. Where the executable's own path can't be had, the folder is empty
 * and the candidates become relative to the working directory. Existence tests use the
 * non-throwing overload, so a folder that can't be examined counts as not holding the module.
 */
#include "refhost/program/plugin_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bendwise {
namespace {

std::filesystem::path executable_path() {
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  // A return equal to the buffer size means the path was cut short, so it is treated as a failure
  // like 0.
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return {};
  return std::filesystem::path(std::wstring(buffer, n));
#else
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
#endif
}

}  // namespace

std::string default_plugin_path() {
  // An empty variable counts as unset. A set one is returned without an existence test, so a wrong
  // path shows up when the module is loaded.
  if (const char* env = std::getenv("BENDWISE_PLUGIN"); env && *env) return env;
#ifdef _WIN32
  const char* const file = "bendwise.dll";
#else
  const char* const file = "bendwise.so";
#endif
  const std::filesystem::path dir = executable_path().parent_path();
  const std::filesystem::path beside = dir / file, build_tree = dir / ".." / "plugin" / file;
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside.string();
  // An installed tree: PREFIX/bin/refhost and PREFIX/lib/bendwise/ (or lib64,
  // or Debian's lib/<triplet>, as GNUInstallDirs chose).
  for (const char* lib : {"lib", "lib64"}) {
    const std::filesystem::path installed = dir / ".." / lib / "bendwise" / file;
    if (std::filesystem::exists(installed, ec)) return installed.lexically_normal().string();
  }
#ifdef BENDWISE_INSTALL_LIBDIR
  {
    const std::filesystem::path installed = dir / ".." / BENDWISE_INSTALL_LIBDIR / "bendwise" / file;
    if (std::filesystem::exists(installed, ec)) return installed.lexically_normal().string();
  }
#endif
#ifdef BENDWISE_BUILT_PLUGIN
  // The Windows build takes the DLL from the windows-msvc build: its path there.
  if (!std::filesystem::exists(build_tree, ec) && std::filesystem::exists(BENDWISE_BUILT_PLUGIN, ec))
    return BENDWISE_BUILT_PLUGIN;
#endif
  return build_tree.lexically_normal().string();
}

}  // namespace bendwise
