#pragma once
// A scene with one source line, the reference host serving the module's own
// string tables, and the module loaded by path as Ostrel loads it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "refhost/plugin_module.h"
#include "refhost/ref_host.h"
#include "refhost/ref_scene.h"

namespace bendwise::testing {

// The module under test, loaded once per test process.
inline plugin_module& loaded_module() {
  static plugin_module module(BENDWISE_MODULE_PATH);
  return module;
}

// Points along a wavy line: distinct, well spread, not collinear.
inline std::vector<vec3f> wavy_points(int n, float scale = 1.0f) {
  std::vector<vec3f> points;
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i);
    points.push_back({scale * t, scale * std::sin(0.7f * t) * 3.0f, scale * 0.25f * t});
  }
  return points;
}

struct command_run {
  ref_host host;
  std::unique_ptr<ref_scene> scene;
  ref_line_shape* source = nullptr;

  explicit command_run(const std::vector<vec3f>& points, int language = language_english) {
    host.serve_module_text(&loaded_module().module());
    host.set_language(language);
    scene = std::make_unique<ref_scene>(host);
    source = &scene->add_line("outline", points);
    scene->set_active({source});
  }
  ~command_run() { scene.reset(); }

  // Runs the command once through the module's component.
  bool run() { return loaded_module().run_command(host, *scene); }
  // The line object the last run added, or null.
  ref_shape* made() const {
    return scene->shape_count() > 1 ? &scene->shape(scene->shape_count() - 1) : nullptr;
  }
};

}  // namespace bendwise::testing
