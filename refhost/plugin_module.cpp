/*
 * Resolves a plug-in module's C exports and calls the component it makes directly through
 * modifier_interface. The constructor throws when an export is missing or the modifier interface
 * is declined, so later methods use the stored pointers untested. run_command pairs
 * create_component with Release around one run on the scene.
 */
#include "refhost/plugin_module.h"

#include "plugin/modifier_interface.h"

namespace bendwise {

namespace {

template <class Fn>
Fn find_export(const module_loader& m, const char* name, std::string* missing) {
  void* p = m.find_symbol(name);
  if (!p) {
    *missing += (missing->empty() ? "" : ", ") + std::string(name);
    return nullptr;
  }
  // Object-to-function pointer conversion: what dlsym and GetProcAddress require.
  return reinterpret_cast<Fn>(p);
}

}  // namespace

plugin_module::plugin_module(const std::string& path) : module_(load_module(path)) {
  std::string missing;
  has_interface_ = find_export<has_interface_fn>(*module_, "has_interface", &missing);
  get_uuid_ = find_export<get_uuid_fn>(*module_, "get_uuid", &missing);
  get_name_ = find_export<get_name_fn>(*module_, "get_name", &missing);
  create_interface_ = find_export<create_interface_fn>(*module_, "create_interface", &missing);
  if (!missing.empty()) throw plugin_error(path + ": not an Ostrel plug-in: it does not export " + missing);
  if (has_interface_(modifier_kind_iid) == 0)
    throw plugin_error(path + ": not a modifier plug-in: has_interface declines the modifier interface");
}

plugin_module::~plugin_module() = default;

modifier_interface* plugin_module::create_component(host_services& services) const {
  // Starts null so that a module that stores nothing is caught by the test below instead of
  // leaving an indeterminate pointer.
  void* slot = nullptr;
  create_interface_(nullptr, nullptr, &slot, &services);
  auto* component = static_cast<modifier_interface*>(slot);
  if (!component) throw plugin_error(path() + ": create_interface gave no component");
  return component;
}

bool plugin_module::run_command(host_services& services, host_scene& scene) const {
  modifier_interface* component = create_component(services);
  // The guard's destructor runs after the return value is computed, so Release follows
  // run_modifier, also when that throws.
  struct releaser {
    modifier_interface* c;
    ~releaser() { c->Release(); }
  } guard{component};
  return component->run_modifier(&scene);
}

}  // namespace bendwise
