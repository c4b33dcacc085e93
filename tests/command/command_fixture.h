#pragma once
// The command end to end: a host fixture whose texts come from the module
// under test, loaded by path as Ostrel loads it, and run through it.
#include "refhost/module/plugin_module.h"
#include "tests/support/host_fixture.h"
#include "tests/support/polylines.h"

namespace bendwise::testing {

// The module under test, loaded once per test process.
inline plugin_module& loaded_module() {
  static plugin_module module(BENDWISE_MODULE_PATH);
  return module;
}

struct command_run : host_fixture {
  explicit command_run(const std::vector<vec3f>& points, int language = language_english)
      : host_fixture(points, language, &loaded_module()) {}
  // Runs the command once through the module's component.
  bool run() { return loaded_module().run_command(host, *scene); }
};

}  // namespace bendwise::testing
