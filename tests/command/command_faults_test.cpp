// Input that cannot be fitted, or a curve the last check refuses, ends the
// run in failure with nothing created: every counted reference given back
// exactly once, every buffer freed, no creation bracket opened. (Faults of the
// host and of memory: the harness of tests/support/fault_harness.h, walked by
// misbehaviour_test.) The harness' own runs take their paths here.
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
#include "refhost/host/ref_stream.h"
#include "fitting/curve_fit.h"
#include "fitting/local_frame.h"
#include "fitting/line_fit.h"
#include "fitting/sound_fit.h"
#include "tests/command/command_fixture.h"
#include "tests/fitting/sound_fit_shapes.h"
#include "tests/support/curve_checks.h"
#include "tests/support/fault_harness.h"

namespace bendwise {
namespace {

using testing::command_run;
using testing::wavy_points;

void expect_nothing_held(const command_run& r, long live_before) { EXPECT_EQ(testing::leftovers(r, live_before), ""); }

// The fault harness' first three runs (tests/support/fault_harness.h) are
// one for each way a fit goes; unfaulted, each takes its path and makes its
// line cleanly.
TEST(CommandFaults, TheHarnessRunsTakeTheirPaths) {
  const struct {
    fit_path path;
    bool yardstick;
    bool frame;
    std::size_t points_out;
  } expected[] = {
      {fit_path::window_knots, true, false, 5},
      {fit_path::averaged_knots, true, true, 14},
      {fit_path::averaged_knots, false, false, 9},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const testing::fault_run& run = testing::fault_runs()[i];
    SCOPED_TRACE(run.what);
    command_run r(run.points, run.language);
    run.arrange(r);
    ASSERT_NE(r.stored(), nullptr);
    const std::int32_t stored = std::get<std::int32_t>(r.stored()->data().values.at(1));
    const auto n = static_cast<std::int32_t>(run.points.size());
    const sound_fit fit = fit_sound_curve(run.points.data(), n, clamp_control_count(n, stored));
    EXPECT_EQ(fit.verdict.path, expected[i].path);
    EXPECT_EQ(fit.verdict.yardstick >= 0.0, expected[i].yardstick);
    EXPECT_EQ(!frame_is_zero(fit.curve.origin), expected[i].frame);
    EXPECT_EQ(fit.verdict.chords, expected[i].path == fit_path::averaged_knots) << "both outlines end on the chord ladder";
    const long live = allocation_fault::live();
    ASSERT_TRUE(testing::run_in_process(r.host, *r.scene));
    expect_nothing_held(r, live);
    EXPECT_TRUE(r.host.violations().empty());
    ASSERT_NE(r.made(), nullptr);
    EXPECT_EQ(r.made()->points().size(), expected[i].points_out);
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

TEST(CommandFaults, ACurveThatIsNotSoundIsRefusedBeforeTheBracketOpens) {
  // No line measured gets a curve that fails the soundness test, so the test
  // is drawn in (test hook: a margin of 0 allows no distance from the
  // polyline at all): the run then fails, its count stays stored and
  // nothing reaches the scene; with the margin restored the same run makes
  // its line. The refusal is the test's: the one call says no fit passed.
  const std::vector<vec3f> points = testing::spiky_signal(120, 30);
  const auto n = static_cast<std::int32_t>(points.size());
  limit_soundness_margin(0.0);
  const line_curve refused = fit_line_curve(points.data(), n, 7);
  EXPECT_FALSE(refused.write);
  EXPECT_FALSE(refused.soundness.follows);
  for (bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "the test drawn in" : "the test restored");
    limit_soundness_margin(limited ? 0.0 : -1.0);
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
  limit_soundness_margin(-1.0);
}

}  // namespace
}  // namespace bendwise
