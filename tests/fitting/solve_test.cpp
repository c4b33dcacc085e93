// The least-squares solve: which span a sample goes to, straight lines
// reproduced, and clean failure on every allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "fit_fixture.h"
#include "fitting/solve.h"
#include "fitting/span_eval.h"

namespace bendwise {
namespace {

using test::owned_workspace;

struct span_case {
  std::int32_t sample;
  double t;
  std::int32_t span;
};

TEST(Solve, FindSpan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  fit_workspace w;
  double k7[] = {0, 0, 0, 0, 0.25, 0.5, 0.75, 1, 1, 1, 1, 1, 1, 1};
  w.knots = k7;
  w.control_count = 7;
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
  for (const span_case& c : cases) EXPECT_EQ(find_span(w, c.sample, c.t), c.span) << "sample " << c.sample << " t " << c.t;

  double k4[] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
  w.knots = k4;
  w.control_count = 4;
  for (double t : {0.0, 0.3, 1.0, nan}) EXPECT_EQ(find_span(w, 2, t), 0) << "t " << t;
  w.knots = nullptr;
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
    SCOPED_TRACE(testing::Message() << "N=" << n << " M=" << m);
    owned_workspace f;
    f.fit(p, m);
    for (std::int32_t i = 0; i < m; ++i) EXPECT_LE(off_line(f.w.control_points[i]), tol) << "C[" << i << "]";
    for (std::int32_t r = 0; r <= m - 4; ++r) {
      for (double g : {0.0, 0.3, 0.7, 1.0}) {
        vec3f q;
        span_point(f.w, f.w.knots[r + 3] + g * (f.w.knots[r + 4] - f.w.knots[r + 3]), r, q);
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

// The normal system as stored: A = 2 sum B B^T and rhs = -2 sum B P, with
// the basis recomputed pointwise (a sample on a knot evaluated on the span to
// its left, t = 1 on the last span, t = 0 on the first: the polynomial pieces
// agree there).
TEST(Solve, NormalSystemIsDoubledAndNegated) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6; ++round) {
    const std::int32_t n = 120 + 40 * round, m = 4 + 5 * round;
    const std::vector<vec3f> p = test::random_polyline(rng, n, round % 2 == 0);
    owned_workspace o;
    o.fit(p, m);
    const fit_workspace& w = o.w;
    std::vector<double> a(static_cast<std::size_t>(m * m), 0.0), rhs(static_cast<std::size_t>(m * 3), 0.0);
    for (std::int32_t h = 0; h < n; ++h) {
      const double t = w.point_params[h];
      int span = 3;  // the interval (K[span], K[span+1]] holding t, the first one for t = 0
      while (span < m - 1 && !(t <= w.knots[span + 1] && w.knots[span + 1] > w.knots[span])) ++span;
      const double c[3] = {p[h].x, p[h].y, p[h].z};
      for (int i = span - 3; i <= span; ++i) {
        const double bi = basis_value(w.knots, i, 4, span, t);
        for (int j = span - 3; j <= span; ++j) a[i * m + j] += 2 * bi * basis_value(w.knots, j, 4, span, t);
        for (int v = 0; v < 3; ++v) rhs[i * 3 + v] -= 2 * bi * c[v];
      }
    }
    const double scale = test::extent(p) * n;
    for (std::int32_t i = 0; i < m; ++i) {
      const normal_row& e = w.normal_rows[i];
      for (std::int32_t j = 0; j < m; ++j) EXPECT_NEAR(e.coefficients[j], a[i * m + j], 1e-9 * n) << i << "," << j;
      EXPECT_NEAR(e.rhs.x, rhs[i * 3 + 0], 1e-5 * scale) << "rhs " << i;
      EXPECT_NEAR(e.rhs.y, rhs[i * 3 + 1], 1e-5 * scale) << "rhs " << i;
      EXPECT_NEAR(e.rhs.z, rhs[i * 3 + 2], 1e-5 * scale) << "rhs " << i;
    }
  }
}

// All points coinciding give parameters that are not numbers; the fit still
// runs to its end within its buffers (under ASan) and nothing refuses it.
TEST(Solve, CoincidentPointsRunThrough) {
  for (std::int32_t m : {4, 5, 9}) {
    owned_workspace o;
    o.fit(std::vector<vec3f>(12, vec3f{1, 2, 3}), m);
    EXPECT_TRUE(std::isnan(o.w.point_params[0]));  // 0 / 0
    EXPECT_TRUE(std::isnan(o.w.point_params[11]));
    EXPECT_NE(o.w.control_points, nullptr);
  }
}

// For every k, the k-th allocation of a whole fit fails: the fit throws
// out_of_memory (it never goes on with a missing buffer) and release_fit
// plus the solver's release give back every block. The loop ends with the
// first k beyond the fit's last allocation, which must complete.
TEST(Solve, EveryAllocationFailureIsCleanlyUndone) {
  std::mt19937 rng(5);
  const std::vector<vec3f> p = test::random_polyline(rng, 60, true);
  const long live_before = allocation_fault::live();
  bool completed = false;
  long k = 1;
  for (; k < 10000 && !completed; ++k) {
    bool threw = false;
    long failures = 0;
    {
      owned_workspace o;
      allocation_fault::arm(k);
      try {
        o.fit(p, 9);
      } catch (const bendwise::out_of_memory&) {
        threw = true;
      }
      failures = allocation_fault::failures();
      allocation_fault::disarm();
    }
    EXPECT_EQ(allocation_fault::live(), live_before) << "k=" << k;
    if (failures == 0) {
      EXPECT_FALSE(threw);
      completed = true;
    } else {
      EXPECT_TRUE(threw) << "allocation " << k << " failed and the fit went on";
    }
  }
  EXPECT_TRUE(completed);
  // The walk reached past the fit's own 29 blocks (M = 9) into the row
  // matrices and the solver's buffers.
  EXPECT_GT(k, 50) << k;
}

}  // namespace
}  // namespace bendwise
