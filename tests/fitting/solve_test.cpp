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

// For every k, the k-th allocation of a whole fit fails: the fit throws
// std::bad_alloc (it never goes on with a missing buffer) and release_fit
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
      } catch (const std::bad_alloc&) {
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
  EXPECT_GT(k, 30);  // points, 2 parameter buffers, knots, R, 4 tables, 9 rows, 10 normal rows, ...
}

}  // namespace
}  // namespace bendwise
