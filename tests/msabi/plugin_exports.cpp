/*
 * Opens a plug-in module with the platform's own loader, fills a table of typed function pointers
 * by looking up its exports by name, and closes the module again. A failed load leaves a null
 * handle and nothing to unload, while a missing export leaves the module open with a null pointer
 * in that slot.
 */
#include "tests/msabi/plugin_exports.h"

#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace bendwise::msabi {

namespace {

void* find(void* module, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

template <class Fn>
bool take(void* module, const char* name, Fn* out) {
  void* p = find(module, name);
  if (p == nullptr) fprintf(stderr, "the module does not export %s\n", name);
  *out = reinterpret_cast<Fn>(p);
  return p != nullptr;
}

}  // namespace

bool load_plugin(const char* path, plugin_exports* out) {
#if defined(_WIN32)
  out->module = LoadLibraryA(path);
  if (out->module == nullptr) fprintf(stderr, "%s: does not load (error %lu)\n", path, GetLastError());
#else
  out->module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (out->module == nullptr) fprintf(stderr, "%s: does not load: %s\n", path, dlerror());
#endif
  if (out->module == nullptr) return false;
  bool ok = take(out->module, "has_interface", &out->has_interface);
  // The call stands left of && so that it runs even after an earlier miss: one attempt reports
  // each missing name, not just the first.
  ok = take(out->module, "get_uuid", &out->get_uuid) && ok;
  ok = take(out->module, "get_name", &out->get_name) && ok;
  ok = take(out->module, "create_interface", &out->create_interface) && ok;
  return ok;
}

void unload_plugin(plugin_exports* exports) {
  if (exports->module == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(exports->module));
#else
  dlclose(exports->module);
#endif
  exports->module = nullptr;
}

}  // namespace bendwise::msabi
