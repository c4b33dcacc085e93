// lu_workspace::inverse_banded and inverse_banded_applied against the plain
// LU transcription (and, for the latter, the plain accumulation) on banded
// matrices of every kind that takes one of its paths: ordinary ones,
// negative pivots (signed zeros in the factors), ties and exact zero pivots,
// zero columns and zero rows (the pivot search reaching below the band),
// tiny pivots whose inverse overflows (a solve that is not finite),
// elimination products and pivot reciprocals that overflow, and
// non-finite or negative-zero elements in the band. Factors, pivots, the
// inverse, the last unit column and the messages must all be the dense
// code's, bit for bit. Elements outside the band hold garbage: it must not
// be read.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/lu_workspace.h"
#include "numerics/row_matrix.h"
#include "tests/numerics/capture.h"
#include "tests/numerics/reference_lu.h"

namespace bendwise {
namespace {

using testing_support::capture_run;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::vector<double> flatten(double* const* m, std::int32_t n) {
  std::vector<double> v;
  for (std::int32_t i = 0; i < n; ++i) v.insert(v.end(), m[i], m[i] + n);
  return v;
}

enum class kind {
  uniform,
  negative_diagonal,
  small_integers,
  zero_column,
  zero_row,
  tiny_pivots,
  specials,
  normal_like,
  overflowing,  // products in the elimination overflow
  subnormal,    // pivots whose reciprocal overflows
};

// A banded matrix of the kind: zero (+0.0) outside the band.
std::vector<double> banded(std::int32_t n, std::int32_t band, kind k, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0), positive(0.0, 1.0);
  std::uniform_int_distribution<int> small(-1, 2);
  std::uniform_int_distribution<std::int32_t> index(0, n - 1);
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
  auto at = [&a, n](std::int32_t i, std::int32_t j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = i - band < 0 ? 0 : i - band; j <= i + band && j < n; ++j) {
      switch (k) {
        case kind::small_integers: at(i, j) = small(rng); break;
        case kind::normal_like: at(i, j) = positive(rng) * positive(rng); break;
        case kind::tiny_pivots: at(i, j) = i == j ? 1e-200 : (j == i + 1 ? 1e100 : uniform(rng) * 1e-300); break;
        case kind::overflowing: at(i, j) = uniform(rng) * 1.7e308; break;
        case kind::subnormal: at(i, j) = uniform(rng) * (i == j ? 1e-310 : 1e-320); break;
        default: at(i, j) = uniform(rng); break;
      }
    }
  if (k == kind::negative_diagonal)
    for (std::int32_t i = 0; i < n; ++i) at(i, i) = -4.0 - positive(rng);
  if (k == kind::zero_column) {
    const std::int32_t c = index(rng);
    for (std::int32_t i = 0; i < n; ++i) at(i, c) = 0.0;
  }
  if (k == kind::zero_row) {
    const std::int32_t r = index(rng);
    for (std::int32_t j = 0; j < n; ++j) at(r, j) = 0.0;
  }
  if (k == kind::specials) {
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.0};
    const std::int32_t i = index(rng);
    const std::int32_t j = i + band < n ? i + band : i;
    at(i, j) = specials[rng() % 3];
  }
  return a;
}

TEST(BandedInverse, MatchesTheDenseCodeBitForBit) {
  std::mt19937_64 rng(20261222);
  const kind kinds[] = {kind::uniform,  kind::negative_diagonal, kind::small_integers, kind::zero_column,
                        kind::zero_row, kind::tiny_pivots,       kind::specials,       kind::normal_like,
                        kind::overflowing, kind::subnormal};
  for (kind k : kinds) {
    for (std::int32_t band : {0, 1, 2, 3, 5}) {
      for (std::int32_t n : {1, 2, 3, 4, 7, 8, 9, 16, 17, 32, 40, 97}) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(k)) + ", band " + std::to_string(band) + ", n " +
                     std::to_string(n));
        const std::vector<double> values = banded(n, band, k, rng);
        double** in = alloc_rows(n, n);
        double** out = alloc_rows(n, n);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        // Outside the band: garbage that would show if it were read.
        for (std::int32_t i = 0; i < n; ++i)
          for (std::int32_t j = 0; j < n; ++j) {
            const bool inside = j >= i - band && j <= i + band;
            in[i][j] = inside ? values[static_cast<std::size_t>(i) * n + j] : 12345.0;
          }
        lu_workspace solver;
        const auto run = capture_run([&] { solver.inverse_banded(n, band, in, out); });
        ASSERT_FALSE(run.out_of_memory);

        std::vector<double> factors = values;
        std::vector<std::int32_t> pivots;
        double parity = 0.0;
        const int zero_rows = reference::ludcmp(factors, n, pivots, parity);
        std::string expected_out;
        for (int z = 0; z < zero_rows; ++z) expected_out += "Singular matrix in routine ludcmp\n";
        EXPECT_EQ(run.out, expected_out);
        EXPECT_TRUE(same_bits(flatten(solver.factors, n), factors));
        EXPECT_EQ(std::vector<std::int32_t>(solver.pivots, solver.pivots + n), pivots);
        const std::vector<double> inverse = reference::inverse(n, values);
        EXPECT_TRUE(same_bits(flatten(out, n), inverse));
        EXPECT_TRUE(same_bits(flatten(solver.result, n), inverse));
        std::vector<double> last(static_cast<std::size_t>(n), 0.0);
        last[static_cast<std::size_t>(n - 1)] = 1.0;
        reference::lusolve(factors, n, pivots, last);
        EXPECT_TRUE(same_bits(std::vector<double>(solver.column, solver.column + n), last));

        // The same inversion applied to three vectors: the inverse as the
        // dense code gives it, then the control points' own accumulation.
        std::vector<vec3f> v(static_cast<std::size_t>(n));
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        for (vec3f& e : v) e = vec3f{coordinate(rng), coordinate(rng), coordinate(rng)};
        std::vector<vec3f> expected(static_cast<std::size_t>(n), vec3f{0.0f, 0.0f, 0.0f});
        for (std::int32_t i = 0; i < n; ++i)
          for (std::int32_t j = 0; j < n; ++j) {
            const double f = inverse[static_cast<std::size_t>(i) * n + j];
            vec3f& e = expected[static_cast<std::size_t>(i)];
            e.x = static_cast<float>(static_cast<double>(e.x) - static_cast<double>(v[j].x) * f);
            e.y = static_cast<float>(static_cast<double>(e.y) - static_cast<double>(v[j].y) * f);
            e.z = static_cast<float>(static_cast<double>(e.z) - static_cast<double>(v[j].z) * f);
          }
        lu_workspace applier;
        const auto applied = capture_run([&] { applier.inverse_banded_applied(n, band, in, nullptr, v.data()); });
        ASSERT_FALSE(applied.out_of_memory);
        EXPECT_EQ(applied.out, expected_out);
        EXPECT_TRUE(same_bits(flatten(applier.factors, n), factors));
        EXPECT_TRUE(same_bits(flatten(applier.result, n), inverse));
        EXPECT_TRUE(same_bits(std::vector<double>(applier.column, applier.column + n), last));
        EXPECT_EQ(std::memcmp(v.data(), expected.data(), v.size() * sizeof(vec3f)), 0);
        free_rows(in);
        free_rows(out);
      }
    }
  }
}

}  // namespace
}  // namespace bendwise
