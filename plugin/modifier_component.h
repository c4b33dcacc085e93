#pragma once
// The plug-in's one component: the modifier the host runs from its menu. A
// thin adaptor: its answers to the host's questions, and the approximation
// command (command/approximation.h) for run_modifier. It holds no state but
// the host services pointer.
#include <stddef.h>
#include <stdint.h>

#include "host/host_scene.h"
#include "host/host_services.h"
#include "plugin/modifier_interface.h"

namespace bendwise {

// The version of the host interface this plug-in is built against.
inline constexpr int32_t bendwise_interface_version = 440487;

class modifier_component final : public modifier_interface {
 public:
  // Keeps services without taking a reference on it; the count starts at 0.
  explicit modifier_component(host_services* services) : services_(services) {}

  // Returns 440487.
  int32_t interface_version() override { return bendwise_interface_version; }
  // Returns true.
  bool capability_flag() override { return true; }
  // Returns plugin_uuid.
  uuid_value component_uuid() override;
  // Runs the approximation command on the scene's first active shape; returns
  // true when it completed, the shape was not a usable line, or the user
  // cancelled; false when anything failed (nothing escapes as an exception).
  bool run_modifier(host_scene* scene) override;

  // Returns the host services pointer given at creation (borrowed).
  host_services* services() const { return services_; }

  // Component storage goes through the allocation seam, so a test can make the
  // component's own allocation fail; create_interface turns that into null.
  static void* operator new(size_t bytes);
  static void operator delete(void* block);

 private:
  host_services* services_;
};

}  // namespace bendwise
