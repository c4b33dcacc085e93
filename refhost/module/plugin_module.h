#pragma once
// A plug-in module loaded as Ostrel loads it: by path, through its four C
// exports, checked for the modifier interface before anything else is used.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/host_scene.h"
#include "host/host_services.h"
#include "host/iid.h"
#include "host/uuid_value.h"
#include "refhost/module/module_abi.h"
#include "refhost/module/module_loader.h"

namespace bendwise {

class plugin_module;

// The modifier interface kind: 50E47D63-8922-11D1-9A00-00C04FCC9C26 in IID layout.
inline constexpr IID modifier_kind_iid{
    {0x63, 0x7D, 0xE4, 0x50, 0x22, 0x89, 0xD1, 0x11, 0x9A, 0x00, 0x00, 0xC0, 0x4F, 0xCC, 0x9C, 0x26}};

// A module that is not a usable modifier plug-in; the message names its path.
class plugin_error : public std::runtime_error {
 public:
  explicit plugin_error(const std::string& what) : std::runtime_error(what) {}
};

// A component made by a module, reached in the module's C++ ABI (see
// refhost/module/module_abi.h). A handle: copying it copies no reference, and the
// component lives until release() returns 0. Valid while its module is loaded.
class plugin_component {
 public:
  // Each returns the component operation's result.
  uint32_t add_ref() const;
  uint32_t release() const;
  bool run_modifier(host_scene& scene) const;
  int32_t interface_version() const;
  bool capability_flag() const;
  // Returns the component's reference count without changing it.
  int32_t reference_count() const;

 private:
  friend class plugin_module;
  plugin_component(module_abi& abi, void* object) : abi_(&abi), object_(object) {}
  module_abi* abi_;
  void* object_;
};

// Unloads the module when destroyed: release every component and drop every
// text it returned (get_name) before that.
class plugin_module {
 public:
  // The exports' C signatures.
  using has_interface_fn = std::int32_t (*)(const IID&);
  using get_uuid_fn = uuid_value (*)();
  using get_name_fn = const char* (*)(void*, void*, host_services*);
  // out receives a modifier_interface* (stored through void**, as the module declares it).
  using create_interface_fn = void (*)(void*, void*, void**, host_services*);

  // Loads the module and checks it. Throws plugin_error (module_error when the
  // file does not load) when an export is missing or has_interface declines the
  // modifier id.
  explicit plugin_module(const std::string& path);
  ~plugin_module();
  plugin_module(const plugin_module&) = delete;
  plugin_module& operator=(const plugin_module&) = delete;

  // Returns has_interface(iid) of the module.
  std::int32_t has_interface(const IID& iid) const { return has_interface_(iid); }
  // Returns get_uuid() of the module.
  uuid_value get_uuid() const { return get_uuid_(); }
  // Returns get_name(null, null, services): the menu title, owned by the module.
  const char* get_name(host_services& services) const { return abi_->get_name(get_name_, services); }
  // Returns a new component with one reference, which the caller releases.
  // Throws plugin_error when the module stores null.
  plugin_component create_component(host_services& services) const;
  // Creates a component, runs its command on the scene, releases it; returns run_modifier's result.
  bool run_command(host_services& services, host_scene& scene) const;

  // Returns the loaded module (exports and resources).
  const module_loader& module() const { return *module_; }
  const std::string& path() const { return module_->path(); }

 private:
  std::unique_ptr<module_loader> module_;
  // Declared after module_: destroyed (and the bridge unloaded) before the module.
  std::unique_ptr<module_abi> abi_;
  has_interface_fn has_interface_ = nullptr;
  get_uuid_fn get_uuid_ = nullptr;
  get_name_fn get_name_ = nullptr;
  create_interface_fn create_interface_ = nullptr;
};

}  // namespace bendwise
