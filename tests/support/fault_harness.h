#pragma once
// The one fault harness of the command, in the manner of SQLite's fault
// simulator: the kinds of fault are data (a host call that throws, an
// allocation that fails, a Release that throws), the runs are one table
// (fault_runs), and walk_faults fails the k-th opportunity of one kind in one
// run for k = 1, 2, ... until a run meets no armed fault, holding every
// faulted run to the same checks: it reports failure (an unfaulted run its
// own result), no exception leaves run_modifier, every counted reference is
// released exactly once, the creation bracket is closed, no buffer is left,
// no line is left half-built by a failed allocation or Release, and a failed
// allocation adds nothing to the scene.
//
// A run goes either through a component made in this process from the static
// libraries (every kind) or through the loaded module, as Ostrel runs it
// (host calls and Releases: the module's allocations are its own).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "numerics/allocation.h"
#include "refhost/module/plugin_module.h"
#include "tests/fitting/sound_fit_shapes.h"
#include "tests/support/fault_kinds.h"
#include "tests/support/fault_walk.h"
#include "tests/support/host_fixture.h"
#include "tests/support/misbehaving_host.h"
#include "tests/support/polylines.h"

namespace bendwise::testing {

// One run the walks fault: the line, the host's language, what the case
// arranges before the run, the result when nothing fails, and at least how
// many opportunities of each kind (host call, allocation, Release) the run
// meets, so that a walk that stops early shows (0: not stated).
struct fault_run {
  const char* what;
  std::vector<vec3f> points;
  int language;
  std::function<void(host_fixture&)> arrange;
  bool result;
  long fewest[3];
};

inline const std::vector<fault_run>& fault_runs() {
  static const std::vector<fault_run> runs = {
      // One for each way a fit goes: a wavy line whose fit is held against the
      // yardstick and kept (a stored count to find, a confirmed dialog, a new
      // line with its handles and transformation); a glyph far from the origin
      // (a local frame) whose fit needs the yardstick and then takes the
      // second path; an outline with long bare edges whose fit climbs the
      // ladder of penalty weights to its top. Both outlines end on the ladder
      // with points along the chords.
      {"sound against the yardstick", wavy_points(14), language_english,
       [](host_fixture& s) { s.store({1.0f, std::int32_t{4}}); }, true, {61, 21, 3}},
      {"yardstick, then the second path, in a frame", shape_file("glyph_sans_R_far"), language_english,
       [](host_fixture& s) { s.store({1.0f, std::int32_t{13}}); }, true, {61, 26, 3}},
      {"the ladder to its top", shape_file("slot"), language_english,
       [](host_fixture& s) { s.store({1.0f, std::int32_t{8}}); }, true, {61, 36, 3}},
      // The other paths through the command.
      {"a stored count, in Japanese", wavy_points(14), language_japanese,
       [](host_fixture& s) { s.store({1.0f, std::int32_t{6}}); }, true, {1, 1, 3}},
      {"as many control points as points", wavy_points(12), language_english,
       [](host_fixture& s) { s.host.set_dialog_policy(answer_dialog({INT_MAX})); }, true, {1, 1, 0}},
      {"a long line of few segments", wavy_points(300), language_english,
       [](host_fixture& s) { s.host.set_dialog_policy(answer_dialog({7})); }, true, {1, 1, 0}},
      {"a cancelled dialog", wavy_points(11), language_english,
       [](host_fixture& s) {
         s.store({1.0f, std::int32_t{5}});
         s.host.set_dialog_policy(cancel_dialog());
       },
       true, {1, 1, 3}},
      {"a cancelled dialog, nothing stored", wavy_points(11), language_english,
       [](host_fixture& s) { s.host.set_dialog_policy(cancel_dialog()); }, true, {1, 1, 0}},
      {"a first shape that is not a line", wavy_points(11), language_english,
       [](host_fixture& s) {
         shape_data part;
         part.kind = shape_kind_part;
         part.name = "group";
         ref_shape& p = s.scene->add_shape(part);
         stream_data st;
         st.key = plugin_uuid;
         st.values = {1.0f, std::int32_t{3}};
         p.add_stream(st);
         s.scene->set_active({&p, s.source});
         s.shapes_before = s.scene->shape_count();
       },
       true, {1, 0, 0}},
      {"no stored count, two active shapes", wavy_points(9), language_english,
       [](host_fixture& s) {
         ref_shape& other = s.scene->add_line("other", wavy_points(5));
         s.scene->set_active({s.source, &other});
         s.shapes_before = s.scene->shape_count();
       },
       true, {1, 0, 0}},
      {"a line of three points", wavy_points(3), language_english, [](host_fixture&) {}, true, {1, 0, 0}},
      {"no active shape", wavy_points(11), language_english, [](host_fixture& s) { s.scene->set_active({}); }, true,
       {1, 0, 0}},
  };
  return runs;
}

// How a run is made: through these host objects, arming the run's fault with
// before_run once the component exists where that matters.
using run_through = std::function<bool(host_services&, host_scene&)>;

// Walks every fault of the kind over the run; module null: in this process,
// else through the loaded module (whose texts the host then serves). Returns
// how many runs were faulted.
inline long walk_faults(fault_kind kind, const fault_run& run, const plugin_module* module) {
  const run_through through = [module](host_services& services, host_scene& scene) {
    return module != nullptr ? module->run_command(services, scene) : run_in_process(services, scene);
  };
  std::unique_ptr<host_fixture> s;
  quirks q;
  long live = 0;
  bool ok = false;
  const long faulted = fault_walk(
      [&](long k) {
        s = std::make_unique<host_fixture>(run.points, run.language, module);
        run.arrange(*s);
        q = quirks{};
        live = allocation_fault::live();
        if (kind == fault_kind::host_call) s->host.log().arm_fault(static_cast<std::size_t>(k));
        if (kind == fault_kind::allocation) allocation_fault::arm(k);
        if (kind == fault_kind::release) q.release_fault_at = static_cast<std::size_t>(k);
      },
      [&] {
        misbehaving_services services(s->host, q);
        misbehaving_scene scene(*s->scene, q);
        try {
          ok = kind == fault_kind::release ? through(services, scene) : through(s->host, *s->scene);
        } catch (...) {
          ADD_FAILURE() << "an exception left run_modifier";
          ok = false;
        }
        bool fired = false;
        if (kind == fault_kind::host_call) fired = s->host.log().fault_fired();
        if (kind == fault_kind::allocation) {
          fired = allocation_fault::failures() > 0;
          allocation_fault::disarm();
        }
        if (kind == fault_kind::release) fired = q.release_fault_fired;
        return fired;
      },
      [&](long k, bool fired) {
        SCOPED_TRACE(std::string(run.what) + ": " + fault_name(kind) + " " + std::to_string(k) + " fails");
        EXPECT_EQ(ok, fired ? false : run.result);
        EXPECT_EQ(leftovers(*s, live), "");
        // A host call that throws between start_line_shape and
        // finish_line_shape leaves the host's own line unfinished: there is no
        // call that abandons it, and finishing it would put a half-built line
        // into the scene. Any other fault leaves no line being built.
        if (kind != fault_kind::host_call) {
          EXPECT_FALSE(s->scene->building_line()) << "a line left half-built";
        }
        if (fired && kind == fault_kind::allocation) {
          EXPECT_EQ(s->made(), nullptr) << "a line added to the scene";
        }
      });
  const long fewest = run.fewest[static_cast<int>(kind)];
  if (fewest > 0) {
    EXPECT_GE(faulted, fewest) << run.what << ": the walk reached every " << fault_name(kind);
  }
  return faulted;
}

}  // namespace bendwise::testing
