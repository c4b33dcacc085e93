// Basis polynomials per span: the closed forms for M = 4 and M = 5, and, on
// knot vectors from random polylines, agreement with the Cox-de Boor
// recursion evaluated pointwise, partition of unity and the zero records of
// empty spans.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fitting/basis.h"
#include "tests/fitting/fit_steps.h"
#include "tests/support/polylines.h"

namespace bendwise {
namespace {

// The basis of every span of the knot vector k (M + 7 knots).
std::vector<basis_cubic> spans_of(const std::vector<double>& k) {
  const auto m = static_cast<std::int32_t>(k.size()) - 7;
  std::vector<basis_cubic> spans(static_cast<std::size_t>(4 * (m - 3)));
  build_basis_tables(k.data(), m, spans.data());
  return spans;
}

void expect_cubic(const basis_cubic& c, double c3, double c2, double c1, double c0) {
  EXPECT_NEAR(c.c3, c3, 1e-12);
  EXPECT_NEAR(c.c2, c2, 1e-12);
  EXPECT_NEAR(c.c1, c1, 1e-12);
  EXPECT_NEAR(c.c0, c0, 1e-12);
}

bool all_zero(const basis_cubic& c) { return c.c3 == 0.0 && c.c2 == 0.0 && c.c1 == 0.0 && c.c0 == 0.0; }

TEST(Basis, BernsteinRowsForOneSegment) {
  const std::vector<basis_cubic> b = spans_of({0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_EQ(b.size(), 4u);
  expect_cubic(b[0], -1, 3, -3, 1);
  expect_cubic(b[1], 3, -6, 3, 0);
  expect_cubic(b[2], -3, 3, 0, 0);
  expect_cubic(b[3], 1, 0, 0, 0);
}

TEST(Basis, CubesAtTheEndsOfTwoSegments) {
  const std::vector<basis_cubic> b = spans_of({0, 0, 0, 0, 0.5, 1, 1, 1, 1, 1, 1, 1});
  expect_cubic(b[0], -8, 12, -6, 1);    // basis 0 on span 0: (1 - 2t)^3
  expect_cubic(b[4 + 3], 8, -12, 6, -1);  // basis 4 on span 1: (2t - 1)^3
}

TEST(Basis, HornerForms) {
  const basis_cubic c{2.0, -3.0, 5.0, 7.0};
  for (double t : {-1.5, 0.0, 0.25, 1.0, 3.0}) {
    EXPECT_DOUBLE_EQ(cubic_value(c, t), 2 * t * t * t - 3 * t * t + 5 * t + 7);
    EXPECT_DOUBLE_EQ(cubic_slope(c, t), 6 * t * t - 6 * t + 5);
  }
}

// Cox-de Boor on values: N(j,1) is 1 on the one interval [K[j], K[j+1]) that
// is the active span, 0/0 terms are 0.
double cox_de_boor(const std::vector<double>& k, int j, int order, int active, double t) {
  if (order == 1) return j == active ? 1.0 : 0.0;
  double v = 0.0;
  const double d1 = k[j + order - 1] - k[j];
  if (d1 > 0) v += (t - k[j]) / d1 * cox_de_boor(k, j, order - 1, active, t);
  const double d2 = k[j + order] - k[j + 1];
  if (d2 > 0) v += (k[j + order] - t) / d2 * cox_de_boor(k, j + 1, order - 1, active, t);
  return v;
}

// Knot vectors as the fit makes them, plus two with a repeated interior knot.
std::vector<std::vector<double>> knot_vectors() {
  std::vector<std::vector<double>> out;
  std::mt19937 rng(99);
  for (int round = 0; round < 30; ++round) {
    const std::int32_t n = 20 + round * 13;
    const std::int32_t m = 4 + round % 27;
    out.push_back(testing::place(testing::random_polyline(rng, n, round % 2 == 0), m).knots);
  }
  out.push_back({0, 0, 0, 0, 0.3, 0.3, 1, 1, 1, 1, 1, 1, 1});
  out.push_back({0, 0, 0, 0, 0.2, 0.6, 0.6, 0.6, 1, 1, 1, 1, 1, 1, 1});
  return out;
}

TEST(Basis, SpansAgreeWithRecursionAndSumToOne) {
  int empty_spans = 0;
  for (const std::vector<double>& k : knot_vectors()) {
    const auto m = static_cast<std::int32_t>(k.size()) - 7;
    SCOPED_TRACE(::testing::Message() << "M=" << m);
    const std::vector<basis_cubic> spans = spans_of(k);
    for (std::int32_t r = 0; r <= m - 4; ++r) {
      const basis_cubic* row = &spans[static_cast<std::size_t>(4 * r)];
      if (!(k[r + 4] > k[r + 3])) {
        // An empty span: every term's knot difference is 0 or its flag unset.
        for (int q = 0; q < 4; ++q) EXPECT_TRUE(all_zero(row[q])) << "span " << r << " record " << q;
        empty_spans += 1;
        continue;
      }
      for (double f : {0.0, 0.1, 0.37, 0.5, 0.81, 1.0}) {
        const double t = k[r + 3] + f * (k[r + 4] - k[r + 3]);
        double sum = 0.0;
        for (int q = 0; q < 4; ++q) {
          const double v = cubic_value(row[q], t);
          EXPECT_NEAR(v, cox_de_boor(k, r + q, 4, r + 3, t), 1e-9) << "span " << r << " basis " << r + q << " t " << t;
          sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-9) << "span " << r << " t " << t;
      }
    }
  }
  EXPECT_GE(empty_spans, 3);  // the two vectors with repeated knots were exercised
}

}  // namespace
}  // namespace bendwise
