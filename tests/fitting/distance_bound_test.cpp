// The bounds a least-squares curve is judged on: of its distances through
// its points' parameters, and of its turning. They hold the exact measures
// on every line and count, are near them where the curve follows its
// points, and the command's verdicts taken on them are the verdicts of the
// exact measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fitting/bezier_path.h"
#include "fitting/curve_distance.h"
#include "fitting/curve_soundness.h"
#include "fitting/distance_bound.h"
#include "fitting/line_fit.h"
#include "fitting/local_frame.h"
#include "fitting/sound_fit.h"
#include "tests/fitting/sound_fit_shapes.h"

namespace bendwise {
namespace {

using testing::named_polyline;

std::vector<named_polyline> lines() {
  std::vector<named_polyline> out = testing::synthetic_shapes();
  for (const std::string& name : testing::shape_file_names()) out.push_back({name, testing::shape_file(name)});
  std::mt19937 rng(11);
  out.push_back({"random walk in 3D", testing::random_polyline(rng, 400, true)});
  out.push_back({"wavy far from the origin", testing::moved(testing::wavy_points(500), 2.0e4f, 0.0f, -7.0e3f)});
  // A spiral of six turns with noise at the scale of its chords: few
  // segments lie far from it, many follow it.
  std::vector<vec3f> spiral(2000);
  for (int i = 0; i < 2000; ++i) {
    const double a = 12.0 * 3.14159265 * i / 2000, noise = std::sin(i * 12.9898) * 0.025;
    const double r = 10.0 + 5.0 * std::sin(a / 7.0) + noise;
    spiral[i] = vec3f{float(r * std::cos(a)), float(r * std::sin(a)), float(0.5 * a + noise)};
  }
  out.push_back({"noisy spiral", spiral});
  return out;
}

std::vector<int32_t> counts(int32_t n) {
  std::vector<int32_t> out = testing::tested_counts(n);
  for (int32_t s : {2, 5, n / 8}) {
    if (s >= 1 && s <= n - 3 && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

bool smooth(const std::string& name) {
  for (const char* s : {"helix_3d", "parabola_at_0", "parabola_at_1e3", "parabola_at_1e5", "repeated_sine", "spiral",
                        "glyph_sans_S", "wavy far from the origin", "noisy spiral"})
    if (name == s) return true;
  return false;
}

struct measured_fit {
  std::vector<vec3f> local;
  std::vector<double> polyline, polygon, joints, params;
  int32_t segments = 0;
  bool usable = false;
};

// The sound fit's curve in its frame, with what the bound needs.
measured_fit fit(const std::vector<vec3f>& points, int32_t segments) {
  measured_fit f;
  const auto n = static_cast<int32_t>(points.size());
  const vec3f origin = local_frame(points.data(), n);
  std::vector<vec3f> local(n);
  for (int32_t i = 0; i < n; ++i) local[i] = enter_frame(points[i], origin);
  const sound_fit s = fit_sound_curve_in_frame(local.data(), n, segments + 3, origin);
  const bezier_path path = bezier_path_of(s.curve);
  if (!s.verdict.write || !path_is_finite(path)) return f;
  f.segments = path.segments;
  f.polygon.resize(3 * (3 * path.segments + 1));
  path_control_polygon(path, f.polygon.data());
  for (const vec3f& p : local) f.polyline.insert(f.polyline.end(), {double(p.x), double(p.y), double(p.z)});
  f.joints.assign(s.curve.knots.data() + 3, s.curve.knots.data() + 3 + path.segments + 1);
  f.params.assign(s.params.data(), s.params.data() + n);
  f.local = local;
  f.usable = true;
  return f;
}

TEST(DistanceBound, HoldsTheExactDistancesAndIsNearThemWhereTheCurveFollows) {
  int measured = 0, near = 0;
  for (const named_polyline& line : lines()) {
    const auto n = static_cast<int32_t>(line.points.size());
    for (const int32_t segments : counts(n)) {
      SCOPED_TRACE(line.name + " at " + std::to_string(segments));
      const measured_fit f = fit(line.points, segments);
      if (!f.usable) continue;
      const distance_bound b =
          bound_curve_distance(f.local.data(), f.params.data(), n, f.polygon.data(), f.joints.data(), f.segments);
      ASSERT_TRUE(std::isfinite(b.points_max) && std::isfinite(b.curve_max));
      curve_distance_result d;
      ASSERT_EQ(measure_curve_distance(distance_input(f.polygon.data(), f.segments, f.polyline.data(), n), &d),
                curve_distance_ok);
      // The exact points' distances are attained by curve points, so at
      // least the true ones; the curve's largest is attained too.
      EXPECT_GE(b.points_max, d.point_max * (1.0 - 1e-12));
      EXPECT_GE(b.curve_max, d.curve_max);
      ASSERT_GE(b.points_worst, 0);
      ++measured;
      // On smooth samples, where the curve follows them (within a
      // hundredth of the diagonal) and its segments hold eight points or
      // more, the bounds are near the exact distances. (Where a spike or a
      // bare edge pulls the curve away from its points' parameters, or a
      // segment holds a few points, they are only loose.)
      const double size = testing::extent(line.points);
      if (smooth(line.name) && n >= 8 * segments && std::max(d.point_max, d.curve_max_bound) < 0.01 * size) {
        EXPECT_LE(b.points_max, 1.5 * d.point_max + 1e-4 * size);
        EXPECT_LE(b.curve_max, 1.5 * d.curve_max_bound + 1e-4 * size);
        ++near;
      }
    }
  }
  EXPECT_GT(measured, 150);
  EXPECT_GT(near, 12);
}

TEST(DistanceBound, RefusesWhatItCannotBound) {
  // One straight segment over four points in a line: bounded exactly.
  const std::vector<vec3f> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const std::vector<double> params = {0, 1.0 / 3, 2.0 / 3, 1};
  const std::vector<double> polygon = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  const std::vector<double> joints = {0, 1};
  const distance_bound straight =
      bound_curve_distance(line.data(), params.data(), 4, polygon.data(), joints.data(), 1);
  EXPECT_LE(straight.points_max, 1e-11);
  EXPECT_LE(straight.curve_max, 1e-11);

  struct refused_case {
    const char* name;
    std::vector<vec3f> line;
    std::vector<double> params, polygon, joints;
    int32_t segments;
  };
  const double nan = std::nan("");
  const std::vector<double> two = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0};
  const refused_case cases[] = {
      {"a coordinate not a number", {{0, 0, 0}, {float(nan), 0, 0}, {2, 0, 0}, {3, 0, 0}}, params, polygon, joints, 1},
      {"a handle not a number", line, params, {0, 0, 0, 1, nan, 0, 2, 0, 0, 3, 0, 0}, joints, 1},
      {"a segment that covers no parameter", line, params, two, {0, 0.5, 0.5}, 2},
      {"parameters that end short of the curve", line, {0, 0.3, 0.6, 0.9}, polygon, joints, 1},
      {"parameters that fall", line, {0, 0.6, 0.3, 1}, polygon, joints, 1},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    const distance_bound b =
        bound_curve_distance(c.line.data(), c.params.data(), 4, c.polygon.data(), c.joints.data(), c.segments);
    EXPECT_EQ(b.points_max, std::numeric_limits<double>::infinity());
    EXPECT_EQ(b.curve_max, std::numeric_limits<double>::infinity());
    EXPECT_EQ(b.points_worst, -1);
  }
}

// The curve's point at parameter t (joints[0] <= t <= joints[segments]), by
// de Casteljau on the segment that holds it.
vec3f curve_point(const std::vector<double>& polygon, const std::vector<double>& joints, double t) {
  const int segments = static_cast<int>(joints.size()) - 1;
  int j = 0;
  while (j + 1 < segments && t > joints[j + 1]) ++j;
  const double u = (t - joints[j]) / (joints[j + 1] - joints[j]);
  double c[3];
  for (int k = 0; k < 3; ++k) {
    double q[4];
    for (int i = 0; i < 4; ++i) q[i] = polygon[3 * (3 * j + i) + k];
    for (int r = 3; r > 0; --r)
      for (int i = 0; i < r; ++i) q[i] = q[i] + u * (q[i + 1] - q[i]);
    c[k] = q[0];
  }
  return vec3f{float(c[0]), float(c[1]), float(c[2])};
}

// The bounds hold for any parameters that start and end at the curve's ends
// and never fall, not only for a fit's: random curves and polylines, with
// parameters on joints (one or several points there), repeated, and
// stretches that pass over whole segments, against the exact distances.
// Half the polylines are points of the curve at their own parameters, so
// that the bound is tight and every part of it (the cut at a joint, a
// segment passed over) is needed.
TEST(DistanceBound, HoldsForParametersOnJointsAndOverWholeSegments) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), fraction(0.0, 1.0);
  int bounded = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int segments = 1 + static_cast<int>(rng() % 7);
    const int n = 2 + static_cast<int>(rng() % 25);
    std::vector<double> joints(segments + 1), polygon(3 * (3 * segments + 1)), params(n), polyline(3 * n);
    for (int j = 1; j <= segments; ++j) joints[j] = joints[j - 1] + 0.05 + fraction(rng);
    for (double& v : polygon) v = 10 * unit(rng);
    std::vector<vec3f> points(n);
    for (int i = 0; i < n; ++i) {
      points[i] = vec3f{float(10 * unit(rng)), float(10 * unit(rng)), trial % 3 == 0 ? 0.0f : float(10 * unit(rng))};
      // A third on a joint, the rest anywhere; sorted below.
      params[i] = rng() % 3 == 0 ? joints[rng() % (segments + 1)] : joints[segments] * fraction(rng);
    }
    std::sort(params.begin(), params.end());
    params[0] = joints[0], params[n - 1] = joints[segments];
    const bool on_curve = trial % 2 == 0;
    if (on_curve)
      for (int i = 0; i < n; ++i) points[i] = curve_point(polygon, joints, params[i]);
    for (int i = 1; i < n; ++i)
      if (rng() % 6 == 0) params[i] = params[i - 1], points[i] = points[i - 1];  // a repeated point
    params[n - 1] = joints[segments];
    if (on_curve) points[n - 1] = curve_point(polygon, joints, params[n - 1]);
    for (int i = 0; i < n; ++i)
      polyline[3 * i] = points[i].x, polyline[3 * i + 1] = points[i].y, polyline[3 * i + 2] = points[i].z;
    const distance_bound b =
        bound_curve_distance(points.data(), params.data(), n, polygon.data(), joints.data(), segments);
    ASSERT_TRUE(std::isfinite(b.points_max) && std::isfinite(b.curve_max));
    curve_distance_result d;
    ASSERT_EQ(measure_curve_distance(distance_input(polygon.data(), segments, polyline.data(), n), &d), curve_distance_ok);
    EXPECT_GE(b.points_max, d.point_max * (1.0 - 1e-12));
    EXPECT_GE(b.curve_max, d.curve_max);
    ASSERT_GE(b.points_worst, 0);
    ASSERT_LT(b.points_worst, n);
    ++bounded;
  }
  EXPECT_EQ(bounded, 3000);
}

// The turning a bounded judgement takes for a curve is at least the
// sampled turning of the exact judgement, on random curves in the plane
// and in space (with handles on their points, cusps, reversals and
// straight runs), and near it on smooth ones. Against a straight polyline
// (no turning of its own) with a loop limit out of reach, the bounded
// judgement's extra turns are its bound of the curve's turning.
TEST(DistanceBound, CurveTurningBoundHoldsTheSampledTurning) {
  const std::vector<double> straight = {0, 0, 0, 1000, 0, 0};
  const std::vector<vec3f> straight_points = {{0, 0, 0}, {1000, 0, 0}};
  const double wide = 1e9;  // a margin that puts every limit out of reach
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int smooth_cases = 0;
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int kind = trial % 6;
    const int segments = 1 + trial % 9;
    std::vector<double> polygon(3 * (3 * segments + 1));
    for (int i = 0; i <= 3 * segments; ++i) {
      double* q = &polygon[3 * i];
      if (kind == 4) {
        // A helix's arc, in cubic pieces: smooth, turning in space.
        const double a = 0.4 * i / 3.0;
        q[0] = 10 * std::cos(a) + 0.01 * unit(rng), q[1] = 10 * std::sin(a), q[2] = 0.5 * a;
      } else if (kind == 5) {
        // A gentle planar wave.
        q[0] = i, q[1] = 0.3 * std::sin(0.5 * i), q[2] = 0;
      } else {
        q[0] = 10 * unit(rng), q[1] = 10 * unit(rng), q[2] = kind == 1 ? 0.0 : 10 * unit(rng);
      }
    }
    if (kind == 2)  // handles on their points
      for (int s = 0; s < segments; ++s)
        for (int k = 0; k < 3; ++k) polygon[9 * s + 3 + k] = polygon[9 * s + k];
    if (kind == 3)  // a reversal: the second handle beyond the first's point, back along the same line
      for (int s = 0; s < segments; ++s)
        for (int k = 0; k < 3; ++k) polygon[9 * s + 6 + k] = 2.0 * polygon[9 * s + k] - polygon[9 * s + 3 + k];
    for (const bool back_to_start : {false, true}) {
      if (back_to_start)  // the same curve ending where it starts
        for (int k = 0; k < 3; ++k) polygon[9 * segments + k] = polygon[k];
      polyline_facts facts = describe_polyline(straight.data(), 2);
      const curve_soundness exact = judge_measured_curve(facts, polygon.data(), segments, 1.0, 0.0, wide);
      const curve_soundness bounded =
          judge_bounded_curve(facts, straight_points.data(), 2, polygon.data(), segments, 1.0, 1.0, 0.0, wide);
      ASSERT_TRUE(bounded.follows);
      EXPECT_GE(bounded.extra_turn, exact.extra_turn);
      if (kind >= 4) {
        // Smooth pieces (each turning a few tenths of a radian here): the
        // bound is within the tangent's excess over the angle, a third of
        // its square.
        EXPECT_LE(bounded.extra_turn, 1.05 * exact.extra_turn + 1e-9);
        ++smooth_cases;
      }
    }
  }
  EXPECT_GT(smooth_cases, 100);
}

// A curve through noisy points swings its tangent out and back within a
// segment. The bound follows such swings within a third of the sampled
// turning (a segment's single triangle would give twice it), so that a
// curve at a high count is judged on the bound, not on 65 arctangents a
// segment.
TEST(DistanceBound, CurveTurningBoundFollowsSwingsOutAndBack) {
  const std::vector<double> straight = {0, 0, 0, 1000, 0, 0};
  const std::vector<vec3f> straight_points = {{0, 0, 0}, {1000, 0, 0}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int segments = 1 + trial % 40;
    const double swing = std::pow(10.0, -1.0 - trial % 6);
    std::vector<double> polygon(3 * (3 * segments + 1));
    for (int i = 0; i <= 3 * segments; ++i) {
      // Points on a line, handles off it to either side.
      polygon[3 * i] = i + 0.2 * unit(rng);
      polygon[3 * i + 1] = i % 3 == 0 ? 0.0 : swing * unit(rng);
      polygon[3 * i + 2] = trial % 2 == 0 ? 0.0 : (i % 3 == 0 ? 0.0 : swing * unit(rng));
    }
    polyline_facts facts = describe_polyline(straight.data(), 2);
    const curve_soundness exact = judge_measured_curve(facts, polygon.data(), segments, 1.0, 0.0, 1e9);
    const curve_soundness bounded =
        judge_bounded_curve(facts, straight_points.data(), 2, polygon.data(), segments, 1.0, 1.0, 0.0, 1e9);
    EXPECT_GE(bounded.extra_turn, exact.extra_turn);
    EXPECT_LE(bounded.extra_turn, 1.33 * exact.extra_turn);
  }
}

// The exact turning is the sum, in order, of the angles between the
// curve's successive nonzero tangents at 64 steps a segment (angle_between
// one pair at a time), to the bit: on smooth curves, whose samples lie a
// small angle apart, on rough ones, on curves with repeated control points
// (tangents of zero length) and far from the origin. Against a straight
// polyline (no turning of its own) the extra turns are that sum over 2 pi.
TEST(DistanceBound, ExactTurningIsTheSumOfItsSamplesAnglesInOrder) {
  constexpr double pi = 3.14159265358979323846;
  const std::vector<double> straight = {0, 0, 0, 1000, 0, 0};
  std::mt19937 rng(8);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int kind = trial % 4;
    const int segments = 1 + static_cast<int>(rng() % 80);
    std::vector<double> polygon(3 * (3 * segments + 1));
    double x = 0, y = 0, z = 0;
    for (int i = 0; i <= 3 * segments; ++i) {
      if (kind == 0) {  // a smooth arc in space
        const double a = 0.02 * i;
        x = 5 * std::cos(a), y = 5 * std::sin(a), z = 0.1 * a;
      } else if (kind == 1) {  // rough
        x += normal(rng), y += normal(rng), z += normal(rng);
      } else if (kind == 2) {  // control points repeated at random
        if (rng() % 3 != 0) x += 1.0, y += 0.01 * normal(rng);
      } else {  // a gentle wave far from the origin
        x = 1e6 + i, y = -2e6 + 0.05 * std::sin(0.1 * i), z = 0;
      }
      polygon[3 * i] = x, polygon[3 * i + 1] = y, polygon[3 * i + 2] = z;
    }
    double sum = 0.0, last[3] = {0, 0, 0};
    bool have = false;
    for (int s = 0; s < segments; ++s) {
      const double* q = &polygon[9 * s];
      for (int k = 0; k <= 64; ++k) {
        const double u = k / 64.0, v = 1.0 - u;
        double d[3];
        for (int j = 0; j < 3; ++j)
          d[j] = v * v * (q[3 + j] - q[j]) + 2.0 * v * u * (q[6 + j] - q[3 + j]) + u * u * (q[9 + j] - q[6 + j]);
        if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
        if (have) sum += angle_between(last, d);
        std::copy(d, d + 3, last);
        have = true;
      }
    }
    const polyline_facts facts = describe_polyline(straight.data(), 2);
    const curve_soundness exact = judge_measured_curve(facts, polygon.data(), segments, 1.0, 0.0, 1e9);
    EXPECT_EQ(exact.extra_turn, std::max(0.0, sum / (2 * pi)));
  }
}

// The command's curve judged on the bounds against the same judged by the
// exact measure: the same curve to the bit, route and verdict.
TEST(DistanceBound, LineVerdictsAreTheExactOnes) {
  int bounded = 0;  // curves whose verdict the bounds settled
  for (const named_polyline& line : lines()) {
    const auto n = static_cast<int32_t>(line.points.size());
    for (const int32_t segments : counts(n)) {
      SCOPED_TRACE(line.name + " at " + std::to_string(segments));
      judge_lines_exactly(true);
      const line_curve exact = fit_line_curve(line.points.data(), n, segments);
      judge_lines_exactly(false);
      const line_curve quick = fit_line_curve(line.points.data(), n, segments);
      ASSERT_EQ(exact.write, quick.write);
      ASSERT_EQ(exact.route, quick.route);
      EXPECT_EQ(exact.soundness.sound, quick.soundness.sound);
      EXPECT_EQ(exact.soundness.loops, quick.soundness.loops);
      EXPECT_EQ(exact.soundness.closes, quick.soundness.closes);
      EXPECT_EQ(exact.drawn_made, quick.drawn_made);
      ASSERT_EQ(exact.path.segments, quick.path.segments);
      const auto size = sizeof(vec3f) * (exact.path.segments + 1);
      EXPECT_EQ(std::memcmp(exact.path.points.data(), quick.path.points.data(), size), 0);
      EXPECT_EQ(std::memcmp(exact.path.out_handles.data(), quick.path.out_handles.data(), size), 0);
      EXPECT_EQ(std::memcmp(exact.path.in_handles.data(), quick.path.in_handles.data(), size), 0);
      if (quick.write && quick.route != curve_route::drawn &&
          (quick.soundness.points_max != exact.soundness.points_max ||
           quick.soundness.curve_max != exact.soundness.curve_max))
        ++bounded;
    }
  }
  EXPECT_GT(bounded, 30);
}

}  // namespace
}  // namespace bendwise
