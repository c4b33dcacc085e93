// The plug-in's fit against the plain transcription in reference_fit, bit
// for bit (memcmp): the fit's outputs (parameters, knots, the span basis, the
// control points wherever the band carries the system, and otherwise that
// the system is singular or overflows) for every kernel the machine runs and for one and several
// threads, and the points and handles of the new line through the whole
// command on the reference host, over random polylines of many sizes, every
// segment count for small ones, shapes like real lines, and awkward inputs.
//
// BENDWISE_PERF_SCALE (compile definition; 1 normally, larger under the
// sanitizers) scales the larger sizes down.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fitting/curve_fit.h"
#include "fitting/parameterise.h"
#include "numerics/cpu_features.h"
#include "tests/perf/reference_fit.h"
#include "tests/support/polylines.h"
#include "tests/support/same_bits.h"
#if BENDWISE_PERF_WITH_HOST
#include "fitting/sound_fit.h"
#include "numerics/mat4.h"
#include "refhost/host/ref_dialog.h"
#include "tests/support/command_curve.h"
#include "tests/support/curve_checks.h"
#include "tests/support/host_fixture.h"
#endif

#ifndef BENDWISE_PERF_WITH_HOST
#define BENDWISE_PERF_WITH_HOST 0
#endif
#ifndef BENDWISE_PERF_SCALE
#define BENDWISE_PERF_SCALE 1
#endif

namespace bendwise {
namespace {

// The ways the solve can run: every kernel this machine has, one thread and
// several (the automatic choice would take one below its threshold).
std::vector<fit_options> every_way() {
  std::vector<fit_options> ways{fit_options{simd_kernel::sse2, 1}, fit_options{simd_kernel::sse2, 4}};
  if (cpu_runs_avx2()) {
    ways.push_back(fit_options{simd_kernel::avx2, 1});
    ways.push_back(fit_options{simd_kernel::avx2, 4});
  }
  return ways;
}

bool all_finite(const std::vector<vec3f>& v) {
  for (const vec3f& p : v)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  return true;
}

// The fit's outputs against the reference, for every way of running it.
void expect_fit_matches(const std::vector<vec3f>& p, std::int32_t m, const reference::fit_result& ref) {
  const auto n = static_cast<std::int32_t>(p.size());
  const auto mm = static_cast<std::size_t>(m);
  std::vector<double> params(p.size());
  parameterise_points(p.data(), n, params.data());
  EXPECT_SAME_BITS(params.data(), ref.params.data(), p.size());
  if (!(ref.params.back() == 1.0)) {
    // Parameters that are not numbers: no curve, refused.
    EXPECT_THROW(fit_curve(p.data(), n, m), run_failure);
    return;
  }
  // The reference's span rows hold M + 3 cubics; span r uses entries r ... r + 3.
  std::vector<double> spans;
  for (std::int32_t r = 0; r <= m - 4; ++r)
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::size_t at = (static_cast<std::size_t>(r) * (mm + 3) + static_cast<std::size_t>(r + k)) * 4;
      spans.insert(spans.end(), ref.basis.begin() + static_cast<std::ptrdiff_t>(at),
                   ref.basis.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
  for (const fit_options& way : every_way()) {
    SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(way.kernel)) + ", threads " + std::to_string(way.threads));
    const fitted_curve f = fit_curve(p.data(), n, m, way);
    EXPECT_SAME_BITS(f.knots.data(), ref.knots.data(), mm + 7);
    EXPECT_SAME_BITS(reinterpret_cast<const double*>(f.span_basis.data()), spans.data(), spans.size());
    EXPECT_EQ(f.solve.zero_rows, ref.zero_rows);
    if (f.solve.solved) {
      EXPECT_SAME_BITS(f.control_points.data(), ref.control_points.data(), mm);
    } else {
      // Not solved only where the band cannot carry the dense bits, which in
      // a fit is a singular or overflowing system: the reference meets an
      // all-zero row or replaces a pivot, or its control points are not all
      // numbers. The fit's are all NaN then.
      EXPECT_TRUE(ref.zero_rows > 0 || ref.replaced_pivots > 0 || !all_finite(ref.control_points));
      for (std::int32_t i = 0; i < m; ++i) {
        const vec3f& c = f.control_points[i];
        ASSERT_TRUE(std::isnan(c.x) && std::isnan(c.y) && std::isnan(c.z)) << "control point " << i;
      }
    }
  }
}

#if BENDWISE_PERF_WITH_HOST
vec3f shifted(const vec3f& p, const vec3f& tau) {
  return vec3f{tau.x == 0.0f ? p.x : p.x + tau.x, tau.y == 0.0f ? p.y : p.y + tau.y, tau.z == 0.0f ? p.z : p.z + tau.z};
}

// How many command runs took each path (the summary test prints them).
struct path_counts {
  int window = 0, second = 0, drawn = 0, refused = 0;
};
path_counts command_paths;

// True when the reference's fit (the window-knot fit, in the frame) is shown unsound by
// the test's own measures: a singular normal matrix (an all-zero row, a
// pivot replaced by 1e-20), control points that are not finite, or a local
// deviation beyond the slack within which the command keeps the window-knot curve
// whatever the yardstick (measured by brute force on the reference's own
// new line, with a margin for the float rounding of its points and handles).
bool reference_unsound(const std::vector<vec3f>& local, const reference::fit_result& ref) {
  const std::int32_t m = ref.control_count;
  if (ref.zero_rows > 0 || ref.replaced_pivots > 0) return true;
  if (!all_finite(ref.control_points)) return true;
  const testing::written_line line{ref.curve_points, ref.out_handles, ref.in_handles};
  const double deviation = testing::brute_local_deviation(local, ref.params, ref.knots.data(), m, line);
  return deviation > (sound_slack - 1e-6) * testing::box_diagonal(local);
}

// The whole command in this process on the reference host, asked for M - 3
// segments (always within the line's range). The host's matrices are the
// identity, so the fitted points are p carried through the identity
// transform. Where the command keeps the window-knot curve, the new line's
// points and handles are the reference's output curve for the points in
// their frame, with the frame added back, to the bit. Where it takes the
// second path, the reference's curve is shown unsound by the
// test's own measures. On either of those and on the drawn fit the new line
// is the one call's path as the output stage writes it.
void expect_command_matches(const std::vector<vec3f>& p, std::int32_t m) {
  std::vector<vec3f> gathered;
  for (const vec3f& q : p) gathered.push_back(mat4_transform_point(q, mat4_identity));
  const bool fittable = !testing::chord_parameters(gathered).empty();
  const std::int32_t segments = m - 3;
  ASSERT_EQ(testing::segments_for(p, segments), segments);

  testing::host_fixture fixture(p);
  fixture.host.set_dialog_policy(answer_dialog({segments}));
  const bool ok = testing::run_in_process(fixture.host, *fixture.scene);
  if (!fittable) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(fixture.made(), nullptr);
    return;
  }
  const line_curve chosen = testing::command_curve(gathered, segments);
  const vec3f tau = testing::frame_translation(gathered);
  ASSERT_TRUE(testing::same_bits(&tau, &chosen.path.origin, 1)) << "the frame is not the rule's";
  ASSERT_EQ(ok, chosen.write);
  if (!ok) {
    command_paths.refused += 1;
    EXPECT_EQ(fixture.made(), nullptr);
    return;
  }
  ASSERT_NE(fixture.made(), nullptr);
  const testing::written_line made = testing::line_of(fixture.made()->points());
  ASSERT_EQ(made.points.size(), static_cast<std::size_t>(segments + 1));
  ASSERT_EQ(made.outs.size(), static_cast<std::size_t>(segments));
  ASSERT_EQ(made.ins.size(), static_cast<std::size_t>(segments));
  const testing::written_line want = testing::line_of(chosen.path);
  const std::vector<vec3f> local = testing::into_frame(gathered, tau);
  if (chosen.route == curve_route::window_knots) {
    command_paths.window += 1;
    const reference::fit_result ref = reference::fit(local, m);
    std::vector<vec3f> ref_points, ref_outs, ref_ins;
    for (const vec3f& q : ref.curve_points) ref_points.push_back(shifted(q, tau));
    for (const vec3f& q : ref.out_handles) ref_outs.push_back(shifted(q, tau));
    for (const vec3f& q : ref.in_handles) ref_ins.push_back(shifted(q, tau));
    EXPECT_SAME_BITS(made.points.data(), ref_points.data(), made.points.size());
    EXPECT_SAME_BITS(made.outs.data(), ref_outs.data(), made.outs.size());
    EXPECT_SAME_BITS(made.ins.data(), ref_ins.data(), made.ins.size());
  } else if (chosen.route == curve_route::averaged_knots) {
    command_paths.second += 1;
    EXPECT_TRUE(reference_unsound(local, reference::fit(local, m)))
        << "the second path was taken where the window-knot curve is sound";
  } else {
    command_paths.drawn += 1;
  }
  EXPECT_SAME_BITS(made.points.data(), want.points.data(), made.points.size());
  EXPECT_SAME_BITS(made.outs.data(), want.outs.data(), made.outs.size());
  EXPECT_SAME_BITS(made.ins.data(), want.ins.data(), made.ins.size());
}

#endif

void expect_all_match(const std::vector<vec3f>& p, std::int32_t m, bool command_too) {
  SCOPED_TRACE("N " + std::to_string(p.size()) + ", M " + std::to_string(m));
  expect_fit_matches(p, m, reference::fit(p, m));
#if BENDWISE_PERF_WITH_HOST
  if (command_too) expect_command_matches(p, m);
#else
  (void)command_too;
#endif
}

// Prints how the command runs of one test went and expects both paths
// among them (where the test runs the command), then starts the count anew.
void expect_both_paths(const char* test) {
#if BENDWISE_PERF_WITH_HOST
  std::printf("%s: the command kept the window-knot curve (the reference's bits) %d times, took the second path %d times, "
              "wrote the drawn fit %d times, refused %d\n", test, command_paths.window, command_paths.second,
              command_paths.drawn, command_paths.refused);
  EXPECT_GT(command_paths.window, 0);
  EXPECT_GT(command_paths.second, 0);
  EXPECT_EQ(command_paths.refused, 0);
  command_paths = path_counts{};
#else
  (void)test;
#endif
}

std::int32_t scaled(std::int32_t size) {
  const std::int32_t s = size / BENDWISE_PERF_SCALE;
  return s < 8 ? 8 : s;
}

TEST(BitIdentity, EverySegmentCountOfSmallRandomPolylines) {
  std::mt19937 rng(8);
  for (std::int32_t n : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 27, 40, 64}) {
    for (int copy = 0; copy < 2; ++copy) {
      const std::vector<vec3f> p = testing::random_polyline(rng, n, copy == 1);
      for (std::int32_t m = 4; m <= n; ++m) expect_all_match(p, m, true);
    }
  }
  expect_both_paths("every segment count");
}

TEST(BitIdentity, ASpreadOfSegmentCountsForLargerPolylines) {
  std::mt19937 rng(2026);
  struct size_case {
    std::int32_t n;
    std::vector<std::int32_t> m;
  };
  const std::int32_t big = scaled(5000);
  const std::vector<size_case> cases = {
      {scaled(150), {4, 5, 6, 7, 20, 51, 100, scaled(150) - 1, scaled(150)}},
      {scaled(400), {4, 9, 50, 203, scaled(400) - 2, scaled(400)}},
      {scaled(1000), {4, 13, 103, 250, 600}},
      {big, {4, 5, 8, 53, 200, 320}},
  };
  for (const size_case& c : cases) {
    const std::vector<vec3f> p = testing::random_polyline(rng, c.n, true, 1.5);
    for (std::int32_t m : c.m)
      if (m >= 4 && m <= c.n) expect_all_match(p, m, c.n <= scaled(1000));
  }
  expect_both_paths("a spread of counts");
}

std::vector<vec3f> scaled_points(std::vector<vec3f> p, float factor) {
  for (vec3f& q : p) q = vec3f{q.x * factor, q.y * factor, q.z * factor};
  return p;
}

TEST(BitIdentity, AwkwardInputs) {
  std::mt19937 rng(77);
  struct awkward {
    const char* what;
    std::vector<vec3f> points;
  };
  std::vector<awkward> cases;
  // Repeated points: every point twice, and a line that starts and ends with
  // runs of one point (parameters equal to 0 after the first sample).
  {
    std::vector<vec3f> base = testing::random_polyline(rng, 60, true), twice;
    for (const vec3f& q : base) twice.insert(twice.end(), {q, q});
    cases.push_back({"every point twice", twice});
    std::vector<vec3f> runs(6, base[0]);
    runs.insert(runs.end(), base.begin(), base.end());
    runs.insert(runs.end(), 5, base.back());
    cases.push_back({"runs at both ends", runs});
  }
  // Collinear: evenly and unevenly spaced, along a diagonal.
  cases.push_back({"evenly spaced ramp", testing::ramp(90)});
  {
    std::vector<vec3f> line;
    std::uniform_real_distribution<float> step(0.0f, 3.0f);
    float s = 0.0f;
    for (int i = 0; i < 120; ++i, s += step(rng)) line.push_back(vec3f{s, 2.0f * s, -s});
    cases.push_back({"unevenly spaced diagonal", line});
  }
  // A long plateau of one point in the middle: with small windows several
  // representative points coincide, so interior knots repeat and spans have
  // zero length.
  {
    std::vector<vec3f> plateau = testing::ramp(12);
    plateau.insert(plateau.end(), 150, vec3f{12.0f, 0.0f, 0.0f});
    for (int i = 13; i < 25; ++i) plateau.push_back(vec3f{static_cast<float>(i), 1.0f, 0.0f});
    cases.push_back({"plateau in the middle", plateau});
  }
  // Huge and tiny coordinates; at 1e-25 the squared chords underflow, every
  // chord is 0 and the parameters are not numbers.
  const std::vector<vec3f> walk = testing::random_polyline(rng, 70, true);
  cases.push_back({"huge coordinates", scaled_points(walk, 1e18f)});
  cases.push_back({"tiny coordinates", scaled_points(walk, 1e-18f)});
  cases.push_back({"subnormal squares", scaled_points(walk, 1e-21f)});
  cases.push_back({"underflowing chords", scaled_points(walk, 1e-25f)});
  cases.push_back({"all points equal", std::vector<vec3f>(30, vec3f{1.0f, 2.0f, 3.0f})});
  // Shapes like real lines: an outline whose long edges carry only their end
  // points, a spiky signal, a line far from the origin.
  cases.push_back({"outline with long bare edges", testing::outline_with_long_edges(12)});
  cases.push_back({"spiky signal", testing::spiky_signal(160)});
  cases.push_back({"far from the origin", testing::moved(testing::random_polyline(rng, 80, true), 1e5f, -3e4f, 2e5f)});

  for (const awkward& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<std::int32_t>(c.points.size());
    for (std::int32_t m = 4; m <= n; m += (m < 12 || m > n - 8) ? 1 : 7) expect_all_match(c.points, m, true);
  }
  expect_both_paths("awkward inputs");
}

}  // namespace
}  // namespace bendwise
