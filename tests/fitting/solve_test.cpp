// The least-squares solve: which span a sample goes to, straight lines
// reproduced, the normal equations satisfied, lines that span no length
// refused, and clean failure on every allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fitting/curve_fit.h"
#include "fitting/parameterise.h"
#include "fitting/solve.h"
#include "fitting/span_eval.h"
#include "numerics/allocation.h"
#include "tests/support/fault_walk.h"
#include "tests/support/polylines.h"

namespace bendwise {
namespace {

struct span_case {
  std::int32_t sample;
  double t;
  std::int32_t span;
};

TEST(Solve, FindSpan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double k7[] = {0, 0, 0, 0, 0.25, 0.5, 0.75, 1, 1, 1, 1, 1, 1, 1};
  const span_case cases[] = {
      {0, 0.0, 0},         // the first sample
      {3, 0.0, 0},         // a repeat of the first point: span 0, not the last span
      {1, 0.1, 0},
      {5, 0.25, 0},        // on an interior knot: the span on its left
      {6, 0.2500001, 1},
      {7, 0.5, 1},
      {8, 0.6, 2},
      {9, 0.75, 2},
      {10, 0.9, 3},
      {11, 1.0, 3},        // the last sample: last span M - 4
      {12, nan, 3},        // not a number passes no test
  };
  for (const span_case& c : cases) EXPECT_EQ(find_span(k7, 7, c.sample, c.t), c.span) << "sample " << c.sample << " t " << c.t;
  const double k4[] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
  for (double t : {0.0, 0.3, 1.0, nan}) EXPECT_EQ(find_span(k4, 4, 2, t), 0) << "t " << t;
}

// Samples marching along a line in one direction, at random spacings, give
// control points on that line and a curve that runs along it.
TEST(Solve, StraightLineReproduced) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), gap(0.05, 3.0);
  for (int round = 0; round < 40; ++round) {
    const std::int32_t n = 8 + static_cast<std::int32_t>(rng() % 300);
    const std::int32_t m = 4 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(n / 4 - 1));
    double o[3] = {unit(rng) * 50, unit(rng) * 50, unit(rng) * 50};
    double d[3] = {unit(rng), unit(rng), round % 3 == 0 ? 0.0 : unit(rng)};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& c : d) c /= dl;
    std::vector<vec3f> p;
    double s = 0.0;
    for (std::int32_t i = 0; i < n; ++i, s += gap(rng))
      p.push_back(vec3f{static_cast<float>(o[0] + s * d[0]), static_cast<float>(o[1] + s * d[1]),
                        static_cast<float>(o[2] + s * d[2])});
    const double tol = 1e-4 * s;
    // Distance from the line through o along d.
    const auto off_line = [&](const vec3f& q) {
      const double v[3] = {q.x - o[0], q.y - o[1], q.z - o[2]};
      const double a = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
      return std::sqrt(std::fmax(0.0, v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - a * a));
    };
    SCOPED_TRACE(::testing::Message() << "N=" << n << " M=" << m);
    const fitted_curve f = fit_curve(p.data(), n, m);
    for (std::int32_t i = 0; i < m; ++i) EXPECT_LE(off_line(f.control_points[i]), tol) << "C[" << i << "]";
    for (std::int32_t r = 0; r <= m - 4; ++r) {
      for (double g : {0.0, 0.3, 0.7, 1.0}) {
        vec3f q;
        span_point(f, f.knots[r + 3] + g * (f.knots[r + 4] - f.knots[r + 3]), r, q);
        EXPECT_LE(off_line(q), tol) << "span " << r << " at " << g;
      }
    }
  }
}

// Cubic B-spline value by the Cox-de Boor recursion at t in [K[a], K[a+1]).
double basis_value(const double* k, int j, int order, int a, double t) {
  if (order == 1) return j == a ? 1.0 : 0.0;
  double v = 0.0;
  if (k[j + order - 1] > k[j]) v += (t - k[j]) / (k[j + order - 1] - k[j]) * basis_value(k, j, order - 1, a, t);
  if (k[j + order] > k[j + 1]) v += (k[j + order] - t) / (k[j + order] - k[j + 1]) * basis_value(k, j + 1, order - 1, a, t);
  return v;
}

// The control points solve the normal equations: the residual of the fit,
// curve(T[h]) - P[h] with the curve recomputed pointwise from the control
// points, is orthogonal to every basis function over the samples.
TEST(Solve, ResidualIsOrthogonalToEveryBasisFunction) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    const std::int32_t n = 120 + 40 * round, m = 4 + 5 * round;
    const std::vector<vec3f> p = testing::random_polyline(rng, n, round % 2 == 0);
    const fitted_curve f = fit_curve(p.data(), n, m);
    std::vector<double> params(p.size());
    parameterise_points(p.data(), n, params.data());
    std::vector<double> dot(static_cast<std::size_t>(3 * m), 0.0), weight(static_cast<std::size_t>(m), 0.0);
    for (std::int32_t h = 0; h < n; ++h) {
      const double t = params[h];
      int span = 3;  // the interval (K[span], K[span+1]] holding t, the first one for t = 0
      while (span < m - 1 && !(t <= f.knots[span + 1] && f.knots[span + 1] > f.knots[span])) ++span;
      double b[4], c[3] = {0, 0, 0};
      for (int q = 0; q < 4; ++q) {
        b[q] = basis_value(f.knots.data(), span - 3 + q, 4, span, t);
        const vec3f& cp = f.control_points[span - 3 + q];
        c[0] += b[q] * cp.x, c[1] += b[q] * cp.y, c[2] += b[q] * cp.z;
      }
      const double r[3] = {c[0] - p[h].x, c[1] - p[h].y, c[2] - p[h].z};
      for (int q = 0; q < 4; ++q) {
        const int i = span - 3 + q;
        for (int v = 0; v < 3; ++v) dot[3 * i + v] += b[q] * r[v];
        weight[i] += b[q];
      }
    }
    const double size = testing::extent(p);
    for (std::int32_t i = 0; i < m; ++i)
      for (int v = 0; v < 3; ++v)
        EXPECT_LE(std::fabs(dot[3 * i + v]), 1e-5 * size * (1.0 + weight[i])) << "basis " << i << " coordinate " << v;
  }
}

// All points coinciding, or chords beyond the float range, give parameters
// that are not numbers: refused at once, nothing left allocated.
TEST(Solve, LinesThatSpanNoLengthAreRefused) {
  const long live = allocation_fault::live();
  const std::vector<vec3f> same(12, vec3f{1, 2, 3});
  const std::vector<vec3f> huge = testing::wavy_points(12, 1e30f);
  for (std::int32_t m : {4, 5, 9}) {
    EXPECT_THROW(fit_curve(same.data(), 12, m), run_failure);
    EXPECT_THROW(fit_curve(huge.data(), 12, m), run_failure);
  }
  EXPECT_THROW(fit_curve(same.data(), 3, 4), run_failure);  // too few points
  EXPECT_THROW(fit_curve(same.data(), 12, 13), run_failure);  // more control points than points
  EXPECT_EQ(allocation_fault::live(), live);
}

// For every k, the k-th allocation of a whole fit fails: the fit throws
// out_of_memory (it never goes on with a missing buffer) and gives back every
// block; the walk ends with the first k beyond the fit's last allocation.
TEST(Solve, EveryAllocationFailureIsCleanlyUndone) {
  std::mt19937 rng(5);
  const std::vector<vec3f> p = testing::random_polyline(rng, 60, true);
  const long live_before = allocation_fault::live();
  bool threw = false;
  const long faulted = testing::fault_walk(
      [&](long k) {
        threw = false;
        allocation_fault::arm(k);
      },
      [&] {
        try {
          const fitted_curve f = fit_curve(p.data(), 60, 9);
        } catch (const out_of_memory&) {
          threw = true;
        }
        const bool fired = allocation_fault::failures() > 0;
        allocation_fault::disarm();
        return fired;
      },
      [&](long k, bool fired) {
        EXPECT_EQ(allocation_fault::live(), live_before) << "k=" << k;
        EXPECT_EQ(threw, fired) << "allocation " << k << (fired ? " failed and the fit went on" : " threw for nothing");
      });
  // Parameters, representative points and chords, knots, basis, control points,
  // the band and its factors, and the inversion's scratch.
  EXPECT_GE(faulted, 10) << faulted;
}

}  // namespace
}  // namespace bendwise
