#pragma once
// How the reference host reaches the C++ objects of a loaded plug-in module.
//
// The four exports are C functions, which every compiler calls alike; the
// component and the host objects the plug-in calls are C++ objects, reached
// through tables of virtual operations laid out by a C++ ABI. On Linux the
// module and the host share the GNU ABI and call each other directly. On
// Windows the module speaks the Microsoft ABI (Ostrel's) while this host is
// built by mingw-w64 in the GNU ABI, so every such call goes through the
// Microsoft-ABI bridge (refhost/module/bridge/): C functions both ways.
#include <stdint.h>

#include <memory>
#include <string>

#include "host/host_scene.h"
#include "host/host_services.h"

namespace bendwise {

class module_abi {
 public:
  using get_name_fn = const char* (*)(void*, void*, host_services*);
  using create_interface_fn = void (*)(void*, void*, void**, host_services*);

  virtual ~module_abi() = default;
  // Returns get_name's result (module-owned text, or null) for the services.
  virtual const char* get_name(get_name_fn get_name, host_services& services) = 0;
  // Returns create_interface's component (null when the module made none).
  virtual void* create(create_interface_fn create, host_services& services) = 0;
  // The component's operations: each returns the operation's result.
  virtual uint32_t add_ref(void* component) = 0;
  virtual uint32_t release(void* component) = 0;
  virtual bool run_modifier(void* component, host_scene& scene) = 0;
  virtual int32_t interface_version(void* component) = 0;
  virtual bool capability_flag(void* component) = 0;
  virtual int32_t reference_count(void* component) = 0;
};

// Returns the way to the objects of a module loaded from module_path: direct
// calls on Linux, the bridge on Windows. Throws module_error when the bridge
// does not load.
std::unique_ptr<module_abi> make_module_abi(const std::string& module_path);

}  // namespace bendwise
