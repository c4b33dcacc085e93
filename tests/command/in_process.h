#pragma once
// The component made in this process from the static library, so that a test
// can reach the allocation seam the command's buffers go through.
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"

namespace bendwise::testing {

// Runs the command once with a new component, as the host would; returns its
// result, or false when no component could be made.
inline bool run_in_process(host_services& services, host_scene& scene) {
  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, &services);
  auto* component = static_cast<modifier_interface*>(out);
  if (component == nullptr) return false;
  const bool ok = component->run_modifier(&scene);
  component->Release();
  return ok;
}

}  // namespace bendwise::testing
