#pragma once
// One source line in a scene of the reference host, which serves the
// plug-in's own string tables (parsed from resources/, or from a loaded
// module), and the checks every run of the command must pass.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "numerics/allocation.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "plugin/plugin_uuid.h"
#include "refhost/module/plugin_module.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "refhost/host/ref_stream.h"
#include "tests/support/module_texts.h"

namespace bendwise::testing {

struct host_fixture {
  ref_host host;
  std::unique_ptr<ref_scene> scene;
  ref_line_shape* source = nullptr;
  std::size_t shapes_before = 0;

  // The line is the scene's one active shape. Without module the host serves
  // the tables of resources/, with it the tables of that loaded module.
  explicit host_fixture(const std::vector<vec3f>& points, int language = language_english,
                        const plugin_module* module = nullptr) {
    if (module != nullptr) {
      host.serve_module_text(&module->module());
    } else {
      host.add_text_table("text", language_english, english_texts());
      host.add_text_table("text", language_japanese, japanese_texts());
    }
    host.set_language(language);
    scene = std::make_unique<ref_scene>(host);
    source = &scene->add_line("outline", points);
    scene->set_active({source});
    shapes_before = scene->shape_count();
  }
  ~host_fixture() { scene.reset(); }
  host_fixture(const host_fixture&) = delete;
  host_fixture& operator=(const host_fixture&) = delete;

  // Stores a segment-count stream with these values on the source line.
  void store(std::vector<stream_value> values) {
    stream_data s;
    s.key = plugin_uuid;
    s.label = "bendwise";
    s.values = std::move(values);
    source->add_stream(s);
  }
  // Returns the line the last run added, or null.
  ref_shape* made() const {
    return scene->shape_count() > shapes_before ? &scene->shape(scene->shape_count() - 1) : nullptr;
  }
  // Returns the source's segment-count stream, or null.
  const ref_stream* stored() const { return source->stream(plugin_uuid); }
};

// Runs the command once with a new component made in this process from the
// static libraries, as the host would, through these host objects; returns
// its result, or false when no component could be made. before_run is called
// once the component exists (to arm a fault inside the run only).
template <class BeforeRun>
bool run_in_process(host_services& services, host_scene& scene, BeforeRun before_run) {
  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, &services);
  auto* component = static_cast<modifier_interface*>(out);
  if (component == nullptr) return false;
  before_run();
  const bool ok = component->run_modifier(&scene);
  component->Release();
  return ok;
}

inline bool run_in_process(host_services& services, host_scene& scene) {
  return run_in_process(services, scene, [] {});
}

// Returns "" when nothing of a run is left behind: every counted reference
// released exactly once, the creation bracket closed, no buffer of the
// plug-in allocated beyond live_before; else what is wrong.
inline std::string leftovers(const host_fixture& f, long live_before) {
  if (!f.host.references().balanced()) return "references not balanced: " + ::testing::PrintToString(f.host.references().problems());
  if (f.scene->creation_depth() != 0) return "the creation bracket was left open";
  if (allocation_fault::live() != live_before) return "a buffer of the run was not freed";
  return std::string();
}

}  // namespace bendwise::testing
