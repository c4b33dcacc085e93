#pragma once
// The plug-in module's four exports, found by name as the host finds them.
#include <stdint.h>

#include "host/host_services.h"
#include "host/iid.h"
#include "host/uuid_value.h"

namespace bendwise::msabi {

struct plugin_exports {
  void* module = nullptr;
  int32_t (*has_interface)(const IID&) = nullptr;
  uuid_value (*get_uuid)() = nullptr;
  const char* (*get_name)(void*, void*, host_services*) = nullptr;
  void (*create_interface)(void*, void*, void**, host_services*) = nullptr;
};

// Loads the module at path and finds its exports; returns false (and says why
// on standard error) when it does not load or lacks one.
bool load_plugin(const char* path, plugin_exports* out);
// Unloads the module.
void unload_plugin(plugin_exports* exports);

}  // namespace bendwise::msabi
