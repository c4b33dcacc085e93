#pragma once
// The plug-in's one component: the modifier the host runs from its menu.
#include <stddef.h>
#include <stdint.h>

#include "fitting/fit_workspace.h"
#include "host/host_line.h"
#include "host/host_scene.h"
#include "host/host_services.h"
#include "host/mat4f.h"
#include "host/text_resource.h"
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
  // Returns the fitting state (empty between runs).
  const fit_workspace& workspace() const { return fit_; }

  // Builds the new line object from the finished fit, then frees the fit's
  // buffers. Host exceptions pass through.
  void build_output_line(host_scene* scene, host_line* source, text_resource* text, const mat4f& working);
  // Writes the in- and out-handles of the basis_count output points of line.
  void write_handles(host_line* line);

  // Component storage goes through the allocation seam, so a test can make the
  // component's own allocation fail; create_interface turns that into null.
  static void* operator new(size_t bytes);
  static void operator delete(void* block);

 private:
  bool run_command(host_scene* scene);

  host_services* services_;
  fit_workspace fit_;
};

}  // namespace bendwise
