#pragma once
// The whole command as the benchmarks time it: the plug-in linked in, the
// reference host serving the few texts the command asks for.
#include "plugin/modifier_component.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"

namespace bendwise {
namespace bench {

// Gives the host the texts the command reads (English).
inline void serve_texts(ref_host& host) {
  host.add_text_table("text", language_english,
                      {{"dialog_title", "Bendwise"}, {"property_segment", "Segments (1 - "}, {"label", "bendwise"}});
}

// Runs the command once on scene through a new component, as the host does;
// returns what run_modifier returned (false when no component was made).
inline bool run_once(ref_host& host, ref_scene& scene) {
  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, &host);
  auto* component = static_cast<modifier_interface*>(out);
  if (component == nullptr) return false;
  const bool ok = component->run_modifier(&scene);
  component->Release();
  return ok;
}

}  // namespace bench
}  // namespace bendwise
