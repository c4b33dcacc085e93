// Linux: the module and this host share the GNU C++ ABI, so the component is
// called directly as a modifier_interface.
#include "plugin/modifier_interface.h"
#include "refhost/module/module_abi.h"

namespace bendwise {
namespace {

modifier_interface* as_component(void* component) { return static_cast<modifier_interface*>(component); }

class native_abi final : public module_abi {
 public:
  const char* get_name(get_name_fn get_name, host_services& services) override {
    return get_name(nullptr, nullptr, &services);
  }
  void* create(create_interface_fn create, host_services& services) override {
    void* slot = nullptr;
    create(nullptr, nullptr, &slot, &services);
    // The module stores a modifier_interface* through void**.
    return slot;
  }
  uint32_t add_ref(void* c) override { return as_component(c)->AddRef(); }
  uint32_t release(void* c) override { return as_component(c)->Release(); }
  bool run_modifier(void* c, host_scene& scene) override { return as_component(c)->run_modifier(&scene); }
  int32_t interface_version(void* c) override { return as_component(c)->interface_version(); }
  bool capability_flag(void* c) override { return as_component(c)->capability_flag(); }
  int32_t reference_count(void* c) override { return as_component(c)->reference_count(); }
};

}  // namespace

std::unique_ptr<module_abi> make_module_abi(const std::string&) { return std::make_unique<native_abi>(); }

}  // namespace bendwise
