/*
 * Resolves a plug-in module's C exports and passes component work through the module's ABI bridge.
 * The constructor does the checking, so later methods use the stored pointers and the bridge
 * untested. run_command is the whole cycle: create_component obtains an object, run_modifier works
 * on the scene, and release gives the reference back.
 */
#include "refhost/module/plugin_module.h"

namespace bendwise {

namespace {

// Returns null for a missing export and appends its name to missing, so one error can list them
// all: without get_uuid and get_name it reads "get_uuid, get_name".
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
  // Must come before the has_interface_ call below, since that pointer is null when its export is
  // missing.
  if (!missing.empty()) throw plugin_error(path + ": not an Ostrel plug-in: it does not export " + missing);
  if (has_interface_(modifier_kind_iid) == 0)
    throw plugin_error(path + ": not a modifier plug-in: has_interface declines the modifier interface");
  abi_ = make_module_abi(path);
}

plugin_module::~plugin_module() = default;

plugin_component plugin_module::create_component(host_services& services) const {
  void* component = abi_->create(create_interface_, services);
  if (!component) throw plugin_error(path() + ": create_interface gave no component");
  return plugin_component(*abi_, component);
}

bool plugin_module::run_command(host_services& services, host_scene& scene) const {
  const plugin_component component = create_component(services);
  // Releases the component on the way out, also when run_modifier throws; the handle's own
  // destructor gives up no reference.
  struct releaser {
    const plugin_component& c;
    ~releaser() { c.release(); }
  } guard{component};
  return component.run_modifier(scene);
}

uint32_t plugin_component::add_ref() const { return abi_->add_ref(object_); }
uint32_t plugin_component::release() const { return abi_->release(object_); }
bool plugin_component::run_modifier(host_scene& scene) const { return abi_->run_modifier(object_, scene); }
int32_t plugin_component::interface_version() const { return abi_->interface_version(object_); }
bool plugin_component::capability_flag() const { return abi_->capability_flag(object_); }
int32_t plugin_component::reference_count() const { return abi_->reference_count(object_); }

}  // namespace bendwise
