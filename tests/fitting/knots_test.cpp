// Parameters and knots: the worked tables for evenly spaced collinear points,
// and properties over random polylines.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/fitting/fit_steps.h"
#include "tests/support/polylines.h"
#include "fitting/knots.h"
#include "fitting/parameterise.h"

namespace bendwise {
namespace {

struct knot_case {
  std::int32_t n, m;
  knot_windows windows;           // w, h, s
  std::vector<float> before;      // x of R before the end correction (empty: not checked)
  std::vector<float> after;       // x of R as place_knots leaves it
  std::vector<double> interior;   // K[4] ... K[M-1]
};

const knot_case knot_cases[] = {
    {20, 8, {7, 3, 4}, {0, 4, 8, 11, 15, 19}, {0, 6.4f, 8, 11, 12.6f, 19},
     {6.4 / 19, 8.0 / 19, 11.0 / 19, 12.6 / 19}},
    // M - 4 odd, N odd: the middle point is the mean of P[4], P[5], P[6].
    {11, 7, {4, 2, 2}, {0, 1.5f, 5, 8.5f, 10}, {0, 4, 5, 6, 10}, {0.4, 0.5, 0.6}},
    // Each end neighbour is rebuilt from the other's old value, not blended.
    {12, 6, {6, 3, 4}, {0, 3.5f, 7.5f, 11}, {0, 6, 5, 11}, {6.0 / 13, 7.0 / 13}},
    // One interior knot: backward pass and middle rule (N even) both give 5.5.
    {12, 5, {8, 4, 6}, {0, 5.5f, 11}, {0, 5.5f, 11}, {0.5}},
    // No windows, no middle point, no end correction.
    {10, 4, {10, 5, 10}, {0, 9}, {0, 9}, {}},
    {4, 4, {4, 2, 4}, {0, 3}, {0, 3}, {}},
};

TEST(Knots, CollinearTables) {
  for (const knot_case& c : knot_cases) {
    SCOPED_TRACE(::testing::Message() << "N=" << c.n << " M=" << c.m);
    const std::vector<vec3f> p = testing::ramp(c.n);

    const knot_windows f = knot_window_figures(c.n, c.m);
    EXPECT_EQ(f.window_size, c.windows.window_size);
    EXPECT_EQ(f.half_window, c.windows.half_window);
    EXPECT_EQ(f.window_step, c.windows.window_step);

    std::vector<vec3f> r(static_cast<std::size_t>(c.m - 2));
    average_representative_points(p.data(), c.n, c.m, r.data());
    ASSERT_EQ(r.size(), c.before.size());
    for (std::size_t j = 0; j < r.size(); ++j) EXPECT_FLOAT_EQ(r[j].x, c.before[j]) << "before, R[" << j << "]";

    const testing::placed_knots w = testing::place(p, c.m);
    for (std::size_t j = 0; j < c.after.size(); ++j) {
      EXPECT_FLOAT_EQ(w.representative[j].x, c.after[j]) << "after, R[" << j << "]";
      EXPECT_EQ(w.representative[j].y, 0.0f);
      EXPECT_EQ(w.representative[j].z, 0.0f);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.knots[i], 0.0) << "K[" << i << "]";
    for (std::size_t j = 0; j < c.interior.size(); ++j) EXPECT_NEAR(w.knots[4 + j], c.interior[j], 1e-6) << "K[" << 4 + j << "]";
    for (int i = c.m; i <= c.m + 6; ++i) EXPECT_EQ(w.knots[i], 1.0) << "K[" << i << "]";

    // Evenly spaced points: T[i] = i / (N - 1) exactly, as the same division.
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(w.params[i], static_cast<double>(i) / (c.n - 1)) << "T[" << i << "]";
  }
}

// For every 4 <= M <= N on random polylines (3D, some points repeated):
// the knot vector is clamped and non-decreasing within [0, 1], and every
// window stays inside the input (the buffers are exact, so ASan sees any
// stray index).
TEST(Knots, ClampedAndOrderedForEveryCount) {
  std::mt19937 rng(20261222);
  for (std::int32_t n = 4; n <= 48; ++n) {
    std::vector<vec3f> p = testing::random_polyline(rng, n, true);
    if (n % 5 == 0) p[static_cast<std::size_t>(n / 2)] = p[static_cast<std::size_t>(n / 2 - 1)];
    for (std::int32_t m = 4; m <= n; ++m) {
      SCOPED_TRACE(::testing::Message() << "N=" << n << " M=" << m);
      const testing::placed_knots o = testing::place(p, m);
      const double* k = o.knots.data();
      for (int i = 0; i < 4; ++i) ASSERT_EQ(k[i], 0.0);
      for (int i = m; i <= m + 6; ++i) ASSERT_EQ(k[i], 1.0);
      for (int i = 4; i < m; ++i) {
        ASSERT_LE(k[i - 1], k[i]);
        ASSERT_LE(k[i], 1.0);
      }
    }
  }
}

// Parameters against a long-double recomputation of the normalised chord
// sums; T[0] = 0 and T[N-1] = 1 exactly; repeated points share a parameter.
TEST(Parameters, NormalisedChordLength) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const std::int32_t n = 4 + round * 7;
    std::vector<vec3f> p = testing::random_polyline(rng, n, round % 2 == 1);
    const std::size_t dup = static_cast<std::size_t>(1 + round % (n - 2));
    p[dup] = p[dup - 1];
    std::vector<double> params(p.size());
    parameterise_points(p.data(), n, params.data());
    const double* t = params.data();
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[n - 1], 1.0);
    EXPECT_EQ(t[dup], t[dup - 1]);
    std::vector<long double> cum(static_cast<std::size_t>(n), 0.0L);
    for (std::size_t i = 1; i < p.size(); ++i) {
      const long double dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y, dz = p[i].z - p[i - 1].z;
      cum[i] = cum[i - 1] + std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      EXPECT_NEAR(t[i], static_cast<double>(cum[static_cast<std::size_t>(i)] / cum.back()), 1e-6) << "T[" << i << "]";
      if (i > 0) {
        EXPECT_LE(t[i - 1], t[i]);
      }
    }
  }
}

}  // namespace
}  // namespace bendwise
