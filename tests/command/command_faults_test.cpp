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
#include "tests/support/command_curve.h"
#include "tests/support/curve_checks.h"
#include "tests/support/fault_walk.h"
#include "tests/support/same_bits.h"

namespace bendwise {
namespace {

using testing::command_run;
using testing::wavy_points;

// A smooth wave sampled densely: sampled data, which keeps the window-knot
// fit to the bit.
std::vector<vec3f> smooth_wave(int n) {
  std::vector<vec3f> p;
  for (int i = 0; i < n; ++i) {
    const float t = 0.2f * static_cast<float>(i);
    p.push_back(vec3f{t, 2.0f * std::sin(0.5f * t), 0.1f * t});
  }
  return p;
}

// A closed outline without its closing point: the same drawing, open.
std::vector<vec3f> opened(std::vector<vec3f> p) {
  p.pop_back();
  return p;
}

// The runs the walks fault, one for each way the command's curve goes:
// sampled data whose window-knot fit is held against the yardstick and
// written (a stored count to find, a confirmed dialog, a fit of several
// spans, a new line with its handles and transformation); a wavy line with
// corners, whose sound window-knot fit is made and then the drawn fit
// written; an open glyph far from the origin (a local frame) whose
// least-squares fit needs the yardstick and takes the second path with
// points along the chords before the drawn fit (corners, straight runs,
// joints) is written; and a closed outline, which only the drawn fit makes.
struct run_kind {
  const char* what;
  std::vector<vec3f> points;
  std::int32_t stored;
  curve_route route;       // of the curve written
  bool least_squares;      // the least-squares fit was made
  fit_path path;           // ... and the path it took
  bool yardstick;          // ... held against the yardstick
  bool closed;
};

const std::vector<run_kind>& run_kinds() {
  static const std::vector<run_kind> kinds = {
      {"sampled: the window-knot fit written", smooth_wave(60), 5, curve_route::window_knots, true,
       fit_path::window_knots, false, false},
      {"corners: the window-knot fit made, the drawn fit written", wavy_points(14), 6, curve_route::drawn, true,
       fit_path::window_knots, true, false},
      {"the second path in a frame, then the drawn fit", opened(testing::shape_file("glyph_sans_R_far")), 13,
       curve_route::drawn, true, fit_path::averaged_knots, true, false},
      {"closed: the drawn fit alone", testing::shape_file("slot"), 8, curve_route::drawn, false,
       fit_path::window_knots, false, true},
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
    const line_curve fit = testing::command_curve(kind.points, testing::segments_for(kind.points, kind.stored));
    ASSERT_TRUE(fit.write);
    EXPECT_EQ(fit.route, kind.route);
    EXPECT_EQ(fit.least_squares_made, kind.least_squares);
    EXPECT_EQ(fit.path.closed, kind.closed);
    EXPECT_EQ(frame_is_zero(fit.path.origin), kind.points[0].x < 1e4f) << "a frame exactly for the far glyph";
    if (kind.least_squares) {
      const sound_fit sound = fit_sound_curve(kind.points.data(), n, kind.stored + 3);
      EXPECT_EQ(sound.verdict.path, kind.path);
      EXPECT_EQ(sound.verdict.yardstick >= 0.0, kind.yardstick);
      EXPECT_EQ(sound.verdict.chords, kind.path == fit_path::averaged_knots) << "the glyph ends on the chord ladder";
    }
    representative_run r(kind);
    const long live = allocation_fault::live();
    ASSERT_TRUE(r.run_here());
    expect_nothing_held(r, live);
    EXPECT_TRUE(r.host.violations().empty());
    ASSERT_NE(r.made(), nullptr);
    EXPECT_EQ(r.made()->points().size(), static_cast<std::size_t>(kind.stored) + 1);
    const testing::written_line made = testing::line_of(r.made()->points());
    const testing::written_line want = testing::line_of(fit.path);
    EXPECT_SAME_BITS(made.points.data(), want.points.data(), want.points.size());
    EXPECT_SAME_BITS(made.outs.data(), want.outs.data(), want.outs.size());
    EXPECT_SAME_BITS(made.ins.data(), want.ins.data(), want.ins.size());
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
  // gauge, the window-knot fit, the averaged knots, the penalised system and
  // its factor at every rung, the drawn fit's stretches, the soundness
  // measure of each curve, the path written.
  const long fewest[] = {20, 30, 40, 20};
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
          if (!fired) {
            EXPECT_TRUE(ok);
            return;
          }
          expect_nothing_held(*r, live);
          EXPECT_FALSE(r->scene->building_line());
          EXPECT_FALSE(ok) << "a failed allocation ends the run as failed";
          EXPECT_EQ(r->scene->shape_count(), 1u) << "nothing half-built in the scene";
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

TEST(CommandFaults, AStrayLeastSquaresFitGivesWayToTheDrawnCurve) {
  // The least-squares fit's stray bound drawn in to a thousandth of the
  // diagonal (test hook) refuses the spiky signal's fit: the curve it would
  // write strays beyond that bound (measured apart from the plug-in). The
  // command then writes the drawn fit, the one call's curve to the bit; with
  // the bound restored the same run writes the one call's curve again.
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
    const line_curve want = testing::command_curve(points, testing::segments_for(points, 7));
    ASSERT_TRUE(want.write);
    if (limited) {
      EXPECT_EQ(want.route, curve_route::drawn);
    }
    command_run r(points);
    r.host.set_dialog_policy(answer_dialog({7}));
    const long live = allocation_fault::live();
    EXPECT_TRUE(testing::run_in_process(r.host, *r.scene));
    expect_nothing_held(r, live);
    ASSERT_NE(r.made(), nullptr);
    const testing::written_line made = testing::line_of(r.made()->points());
    const testing::written_line expected = testing::line_of(want.path);
    ASSERT_EQ(made.points.size(), expected.points.size());
    EXPECT_SAME_BITS(made.points.data(), expected.points.data(), expected.points.size());
    EXPECT_SAME_BITS(made.outs.data(), expected.outs.data(), expected.outs.size());
    EXPECT_SAME_BITS(made.ins.data(), expected.ins.data(), expected.ins.size());
  }
  limit_stray_bound(-1.0);
}

}  // namespace
}  // namespace bendwise
