// Span evaluation on knot vectors of the fit with random control points:
// the ends, continuity at interior knots, the Bezier case, and the
// derivatives against the points they differentiate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fitting/basis.h"
#include "fitting/span_eval.h"
#include "tests/fitting/fit_steps.h"
#include "tests/support/polylines.h"

namespace bendwise {
namespace {

double distance(const vec3f& a, const vec3f& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
double norm(const vec3f& a) { return distance(a, vec3f{0, 0, 0}); }

// Knots and basis of a random polyline, then M random control points in [-10, 10]^3.
fitted_curve random_curve(std::mt19937& rng, std::int32_t n, std::int32_t m) {
  const testing::placed_knots placed = testing::place(testing::random_polyline(rng, n, true), m);
  fitted_curve f;
  f.point_count = n;
  f.control_count = m;
  f.knots = buffer<double>(m + 7);
  for (std::int32_t i = 0; i < m + 7; ++i) f.knots[i] = placed.knots[i];
  f.span_basis = buffer<basis_cubic>(4 * (m - 3));
  build_basis_tables(f.knots.data(), m, f.span_basis.data());
  f.control_points = buffer<vec3f>(m);
  std::uniform_real_distribution<float> c(-10.0f, 10.0f);
  for (std::int32_t i = 0; i < m; ++i) f.control_points[i] = vec3f{c(rng), c(rng), c(rng)};
  return f;
}

TEST(SpanEval, EndsAndContinuity) {
  std::mt19937 rng(31);
  for (int round = 0; round < 30; ++round) {
    const std::int32_t m = 4 + round;
    SCOPED_TRACE(::testing::Message() << "M=" << m);
    const fitted_curve w = random_curve(rng, 200, m);
    const double* k = w.knots.data();
    vec3f a, b;
    EXPECT_LE(distance(span_point(w, 0.0, 0, a), w.control_points[0]), 1e-5);
    EXPECT_LE(distance(span_point(w, 1.0, m - 4, a), w.control_points[m - 1]), 1e-5);
    for (std::int32_t r = 0; r + 1 <= m - 4; ++r) {
      if (!(k[r + 4] > k[r + 3]) || !(k[r + 5] > k[r + 4])) continue;  // an empty span has a zero row
      EXPECT_LE(distance(span_point(w, k[r + 4], r, a), span_point(w, k[r + 4], r + 1, b)), 1e-4) << "knot " << r + 4;
      span_end_derivative(w, 0.0, r, a);
      span_start_derivative(w, 0.0, r + 1, b);
      EXPECT_LE(distance(a, b), 1e-5 * std::fmax(1.0, norm(a))) << "knot " << r + 4;
    }
  }
}

// One segment: the cubic Bezier curve of C[0] ... C[3] (de Casteljau).
TEST(SpanEval, OneSegmentIsBezier) {
  std::mt19937 rng(8);
  const fitted_curve w = random_curve(rng, 50, 4);
  const vec3f* c = w.control_points.data();
  const auto lerp = [](const vec3f& p, const vec3f& q, double t) {
    return vec3f{static_cast<float>(p.x + t * (q.x - p.x)), static_cast<float>(p.y + t * (q.y - p.y)),
                 static_cast<float>(p.z + t * (q.z - p.z))};
  };
  for (double t = 0.0; t <= 1.0; t += 0.125) {
    const vec3f ab = lerp(c[0], c[1], t), bc = lerp(c[1], c[2], t), cd = lerp(c[2], c[3], t);
    const vec3f q = lerp(lerp(ab, bc, t), lerp(bc, cd, t), t);
    vec3f p;
    EXPECT_LE(distance(span_point(w, t, 0, p), q), 1e-4) << "t " << t;
  }
  const auto three_times = [](const vec3f& p, const vec3f& q) {
    return vec3f{3 * (q.x - p.x), 3 * (q.y - p.y), 3 * (q.z - p.z)};
  };
  vec3f d;
  EXPECT_LE(distance(span_start_derivative(w, 0.0, 0, d), three_times(c[0], c[1])), 1e-4);
  EXPECT_LE(distance(span_end_derivative(w, 0.0, 0, d), three_times(c[2], c[3])), 1e-4);
}

// The derivative is d/dt of span_point in the global t (central
// differences), and the two derivative operations differ only in the knot
// the offset starts from.
TEST(SpanEval, DerivativesMatchPointsAndOffsets) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> frac(0.0, 1.0);
  for (int round = 0; round < 12; ++round) {
    const std::int32_t m = 4 + 3 * round;
    const fitted_curve w = random_curve(rng, 300, m);
    const double* k = w.knots.data();
    for (std::int32_t r = 0; r <= m - 4; ++r) {
      const double len = k[r + 4] - k[r + 3];
      if (!(len > 0)) continue;
      SCOPED_TRACE(::testing::Message() << "M=" << m << " span " << r);
      const double u = frac(rng) * len;
      vec3f d, e, lo, hi;
      span_start_derivative(w, u, r, d);
      span_end_derivative(w, u - len, r, e);
      EXPECT_LE(distance(d, e), 1e-5 * std::fmax(1.0, norm(d)));
      const double h = 1e-3 * len;
      span_point(w, k[r + 3] + u - h, r, lo);
      span_point(w, k[r + 3] + u + h, r, hi);
      const vec3f fd{static_cast<float>((hi.x - lo.x) / (2 * h)), static_cast<float>((hi.y - lo.y) / (2 * h)),
                     static_cast<float>((hi.z - lo.z) / (2 * h))};
      EXPECT_LE(distance(d, fd), 1e-2 * std::fmax(1.0, norm(d)));
    }
  }
}

}  // namespace
}  // namespace bendwise
