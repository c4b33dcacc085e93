// Whatever ends a run early (a host call that throws, memory that runs out,
// input that cannot be fitted) the run reports failure, gives back every
// counted reference exactly once, frees every buffer and closes the creation
// bracket it opened.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "numerics/allocation.h"
#include "numerics/mat4.h"
#include "plugin/plugin_uuid.h"
#include "refhost/ref_stream.h"
#include "fitting/curve_fit.h"
#include "fitting/local_frame.h"
#include "fitting/sound_fit.h"
#include "tests/command/command_fixture.h"
#include "tests/fitting/sound_fit_shapes.h"
#include "tests/support/curve_checks.h"
#include "tests/support/fault_walk.h"

namespace bendwise {
namespace {

using testing::command_run;
using testing::wavy_points;

// The runs the walks fault, one for each way a fit goes: a wavy line whose
// fit is held against the yardstick and kept (a stored count to find, a
// confirmed dialog, a fit of several spans, a new line with its handles and
// transformation); a glyph
// far from the origin (a local frame) whose fit needs the yardstick and then
// takes the second path; and an outline with long bare edges whose fit
// climbs the ladder of penalty weights to its top, keeping the best curve on
// the way. Both outlines then take the curve of the ladder with points along
// the chords.
struct run_kind {
  const char* what;
  std::vector<vec3f> points;
  std::int32_t stored;
  fit_path path;
  bool yardstick;
  std::size_t points_out;
};

const std::vector<run_kind>& run_kinds() {
  static const std::vector<run_kind> kinds = {
      {"sound against the yardstick", wavy_points(14), 4, fit_path::window_knots, true, 5},
      {"yardstick, then the second path, in a frame", testing::shape_file("glyph_sans_R_far"), 13,
       fit_path::averaged_knots, true, 14},
      {"the ladder to its top", testing::shape_file("slot"), 8, fit_path::averaged_knots, false, 9},
  };
  return kinds;
}

struct representative_run : command_run {
  explicit representative_run(const run_kind& kind) : command_run(kind.points) {
    store({1.0f, kind.stored});
    host.set_dialog_policy(confirm_dialog());
  }
  bool run_here() { return testing::run_in_process(host, *scene); }
};

void expect_nothing_held(const command_run& r, long live_before) { EXPECT_EQ(testing::leftovers(r, live_before), ""); }

TEST(CommandFaults, RepresentativeRunsSucceedCleanlyOnTheirPaths) {
  for (const run_kind& kind : run_kinds()) {
    SCOPED_TRACE(kind.what);
    const auto n = static_cast<std::int32_t>(kind.points.size());
    const sound_fit fit = fit_sound_curve(kind.points.data(), n, clamp_control_count(n, kind.stored));
    EXPECT_EQ(fit.verdict.path, kind.path);
    EXPECT_EQ(fit.verdict.yardstick >= 0.0, kind.yardstick);
    EXPECT_EQ(frame_is_zero(fit.curve.origin), kind.points[0].x < 1e4f) << "a frame exactly for the far glyph";
    EXPECT_EQ(fit.verdict.chords, kind.path == fit_path::averaged_knots) << "both outlines end on the chord ladder";
    representative_run r(kind);
    const long live = allocation_fault::live();
    ASSERT_TRUE(r.run_here());
    expect_nothing_held(r, live);
    EXPECT_TRUE(r.host.violations().empty());
    ASSERT_NE(r.made(), nullptr);
    EXPECT_EQ(r.made()->points().size(), kind.points_out);
  }
}

TEST(CommandFaults, EveryHostCallThatThrowsEndsInACleanFailure) {
  for (const run_kind& kind : run_kinds()) {
    SCOPED_TRACE(kind.what);
    std::unique_ptr<representative_run> r;
    long live = 0;
    bool ok = false;
    const long faulted = testing::fault_walk(
        [&](long k) {
          r = std::make_unique<representative_run>(kind);
          live = allocation_fault::live();
          r->host.log().arm_fault(static_cast<std::size_t>(k));
        },
        [&] {
          ok = r->run_here();
          return r->host.log().fault_fired();
        },
        [&](long k, bool fired) {
          SCOPED_TRACE("host call " + std::to_string(k) + " throws");
          EXPECT_EQ(ok, !fired);
          if (fired) expect_nothing_held(*r, live);
        });
    EXPECT_GT(faulted, 60) << "the walk reached every call of the run";
  }
}

TEST(CommandFaults, EveryAllocationThatFailsEndsInACleanFailure) {
  // Every buffer of each kind of fit is reached: the frame's points, the
  // gauge, the window-knot fit, the averaged knots, the penalised system and its
  // factor at every rung, the best curve of the ladder.
  const long fewest[] = {20, 25, 35};
  for (std::size_t i = 0; i < run_kinds().size(); ++i) {
    const run_kind& kind = run_kinds()[i];
    SCOPED_TRACE(kind.what);
    std::unique_ptr<representative_run> r;
    long live = 0;
    bool ok = false;
    const long faulted = testing::fault_walk(
        [&](long k) {
          r = std::make_unique<representative_run>(kind);
          live = allocation_fault::live();
          allocation_fault::arm(k);
        },
        [&] {
          ok = r->run_here();
          const bool fired = allocation_fault::failures() > 0;
          allocation_fault::disarm();
          return fired;
        },
        [&](long k, bool fired) {
          SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
          EXPECT_EQ(ok, !fired);
          if (!fired) return;
          expect_nothing_held(*r, live);
          EXPECT_EQ(r->scene->shape_count(), 1u) << "nothing half-built in the scene";
          EXPECT_FALSE(r->scene->building_line());
        });
    std::printf("%s: %ld allocations faulted\n", kind.what, faulted);
    EXPECT_GT(faulted, fewest[i]) << "the walk reached every allocation of the run";
  }
}

TEST(CommandFaults, InputThatCannotBeFittedCreatesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<vec3f> with_nan = wavy_points(12);
  with_nan[5].y = nan;
  std::vector<vec3f> with_inf = wavy_points(12);
  with_inf[0].z = -inf;
  std::vector<vec3f> huge = wavy_points(12, 1e30f);  // squared chords overflow
  struct unfittable {
    const char* what;
    std::vector<vec3f> points;
    mat4f scene;
  } cases[] = {
      {"a NaN coordinate", with_nan, mat4_identity},
      {"an infinite coordinate", with_inf, mat4_identity},
      {"all points in one place", std::vector<vec3f>(9, vec3f{1.5f, -2.0f, 3.0f}), mat4_identity},
      {"chords beyond the float range", huge, mat4_identity},
      {"a scene matrix whose last element is 0", wavy_points(12), [] {
         mat4f m = mat4_identity;
         m.m[3][3] = 0.0f;
         return m;
       }()},
  };
  for (const unfittable& c : cases) {
    SCOPED_TRACE(c.what);
    command_run r(c.points);
    r.scene->set_scene_matrix(c.scene);
    r.host.set_dialog_policy(answer_dialog({3}));
    const long live = allocation_fault::live();
    EXPECT_FALSE(testing::run_in_process(r.host, *r.scene));
    expect_nothing_held(r, live);
    EXPECT_EQ(r.scene->shape_count(), 1u);
    EXPECT_EQ(r.host.log().count("host_scene.open_creation"), 0u);
    const ref_stream* stored = r.source->stream(plugin_uuid);
    ASSERT_NE(stored, nullptr) << "the confirmed count stays stored";
    EXPECT_EQ(stored->data().values, (std::vector<stream_value>{1.0f, std::int32_t{3}}));
  }
}

TEST(CommandFaults, ACurveThatWouldStrayIsRefusedBeforeTheBracketOpens) {
  // No line measured makes a curve that strays beyond the last check's
  // bound, so the bound is drawn in to a thousandth of the diagonal (test
  // hook): a wavy line's curve is then refused, its count stays stored, and
  // nothing reaches the scene. The refusal is the check's: the curve the
  // output would write strays beyond that bound (measured apart from the
  // plug-in), and with the bound restored the same run makes its line.
  const std::vector<vec3f> points = testing::spiky_signal(120, 30);
  const auto n = static_cast<std::int32_t>(points.size());
  const double bound = 1e-3;
  limit_stray_bound(bound);
  const sound_fit fit = fit_sound_curve(points.data(), n, clamp_control_count(n, 7));
  EXPECT_FALSE(fit.verdict.write);
  const std::vector<vec3f> local = testing::into_frame(points, fit.curve.origin);
  const double strays = testing::brute_local_deviation(local, testing::chord_parameters(local),
                                                       fit.curve.knots.data(), fit.curve.control_count,
                                                       testing::line_of(fit.curve));
  EXPECT_GT(strays, bound * testing::box_diagonal(local));

  for (bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "the bound drawn in" : "the bound restored");
    limit_stray_bound(limited ? bound : -1.0);
    command_run r(points);
    r.host.set_dialog_policy(answer_dialog({7}));
    const long live = allocation_fault::live();
    EXPECT_EQ(testing::run_in_process(r.host, *r.scene), !limited);
    expect_nothing_held(r, live);
    EXPECT_EQ(r.scene->shape_count(), limited ? 1u : 2u);
    EXPECT_EQ(r.host.log().count("host_scene.open_creation"), limited ? 0u : 1u);
    const ref_stream* stored = r.source->stream(plugin_uuid);
    ASSERT_NE(stored, nullptr) << "the confirmed count stays stored";
    EXPECT_EQ(stored->data().values, (std::vector<stream_value>{1.0f, std::int32_t{7}}));
  }
  limit_stray_bound(-1.0);
}

}  // namespace
}  // namespace bendwise
