// Whatever ends a run early (a host call that throws, memory that runs out,
// input that cannot be fitted) the run reports failure, gives back every
// counted reference exactly once, frees every buffer and closes the creation
// bracket it opened.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "numerics/allocation.h"
#include "numerics/mat4.h"
#include "plugin/plugin_uuid.h"
#include "refhost/ref_stream.h"
#include "tests/command/command_fixture.h"
#include "tests/support/fault_walk.h"

namespace bendwise {
namespace {

using testing::command_run;
using testing::wavy_points;

// A representative run: a stored count to find, a confirmed dialog, a fit of
// several spans, a new line with its handles and transformation.
struct representative_run : command_run {
  representative_run() : command_run(wavy_points(14)) {
    store({1.0f, std::int32_t{4}});
    host.set_dialog_policy(confirm_dialog());
  }
  bool run_here() { return testing::run_in_process(host, *scene); }
};

void expect_nothing_held(const command_run& r, long live_before) { EXPECT_EQ(testing::leftovers(r, live_before), ""); }

TEST(CommandFaults, RepresentativeRunSucceedsCleanly) {
  representative_run r;
  const long live = allocation_fault::live();
  ASSERT_TRUE(r.run_here());
  expect_nothing_held(r, live);
  EXPECT_TRUE(r.host.violations().empty());
  ASSERT_NE(r.made(), nullptr);
  EXPECT_EQ(r.made()->points().size(), 5u);
}

TEST(CommandFaults, EveryHostCallThatThrowsEndsInACleanFailure) {
  std::unique_ptr<representative_run> r;
  long live = 0;
  bool ok = false;
  const long faulted = testing::fault_walk(
      [&](long k) {
        r = std::make_unique<representative_run>();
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

TEST(CommandFaults, EveryAllocationThatFailsEndsInACleanFailure) {
  std::unique_ptr<representative_run> r;
  long live = 0;
  bool ok = false;
  const long faulted = testing::fault_walk(
      [&](long k) {
        r = std::make_unique<representative_run>();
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
  EXPECT_GT(faulted, 12) << "the walk reached every allocation of the run";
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

}  // namespace
}  // namespace bendwise
