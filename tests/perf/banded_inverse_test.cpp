// The banded inverse against the plain LU transcription (reference_lu), bit
// for bit, on matrices of half-bandwidth 3 (the kernels' only one; holding
// narrower bands too) of every kind that takes one of its paths:
// ordinary ones, negative pivots, ties and exact zero pivots, zero columns
// and zero rows (the pivot search reaching below the band: not solved),
// tiny pivots whose inverse overflows, elimination products and pivot
// reciprocals that overflow, subnormals, and non-finite or negative-zero
// elements in the band; vectors with negative zeros, subnormals and
// non-finite values. For every kernel the machine runs and one and several
// threads: the applied inverse (apply_negated_inverse) against the plain
// accumulation, the counts, which matrices it solves and which it refuses;
// the kernels must agree bit for bit. Hand-worked small cases hold the
// reference and the band to the method itself, and well-conditioned
// matrices hold the inverse to the identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/band_matrix.h"
#include "numerics/banded_inverse.h"
#include "numerics/cpu_features.h"
#include "numerics/inverse_kernels.h"
#include "numerics/worker_threads.h"
#include "tests/support/reference_lu.h"
#include "tests/support/same_bits.h"

namespace bendwise {
namespace {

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

// A banded matrix of the kind, row by row: zero (+0.0) outside the band.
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

// Vectors for the applied inverse; some rounds with the awkward values.
std::vector<vec3f> vectors(std::int32_t n, bool awkward, std::mt19937_64& rng) {
  std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
  std::vector<vec3f> v(static_cast<std::size_t>(n));
  for (vec3f& e : v) e = vec3f{coordinate(rng), coordinate(rng), 0.0f};  // z all zero: a planar line
  if (awkward) {
    const float specials[] = {-0.0f, 1e-40f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    v[rng() % v.size()].x = specials[rng() % 4];
    v[rng() % v.size()].y = -0.0f;
    v[rng() % v.size()].z = 1e-42f;
  }
  return v;
}

// The control points' own accumulation with the plain inverse.
std::vector<vec3f> applied(const std::vector<double>& inverse, const std::vector<vec3f>& v, std::int32_t n) {
  std::vector<vec3f> out(static_cast<std::size_t>(n), vec3f{0.0f, 0.0f, 0.0f});
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) {
      const double f = inverse[static_cast<std::size_t>(i) * n + j];
      vec3f& e = out[static_cast<std::size_t>(i)];
      e.x = static_cast<float>(static_cast<double>(e.x) - static_cast<double>(v[j].x) * f);
      e.y = static_cast<float>(static_cast<double>(e.y) - static_cast<double>(v[j].y) * f);
      e.z = static_cast<float>(static_cast<double>(e.z) - static_cast<double>(v[j].z) * f);
    }
  return out;
}

std::vector<simd_kernel> kernels() {
  std::vector<simd_kernel> k{simd_kernel::sse2};
  if (cpu_runs_avx2()) k.push_back(simd_kernel::avx2);
  return k;
}

// Whether the band can give the dense method's bits for this matrix, told
// from the dense method's own run: every element of the band finite and not
// -0.0, every pivot row within the band below its column, and every factor
// and every element of the inverse finite.
bool band_can_carry(const std::vector<double>& values, std::int32_t n, std::int32_t band,
                    const std::vector<double>& factors, const std::vector<std::int32_t>& pivots,
                    const std::vector<double>& inverse) {
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = i - band < 0 ? 0 : i - band; j <= i + band && j < n; ++j) {
      const double x = values[static_cast<std::size_t>(i) * n + j];
      if (!std::isfinite(x) || (x == 0.0 && std::signbit(x))) return false;
    }
  for (std::int32_t j = 0; j < n; ++j)
    if (pivots[j] > j + band) return false;
  for (double x : factors)
    if (!std::isfinite(x)) return false;
  for (double x : inverse)
    if (!std::isfinite(x)) return false;
  return true;
}

bool all_nan(const std::vector<vec3f>& v) {
  for (const vec3f& e : v)
    if (!std::isnan(e.x) || !std::isnan(e.y) || !std::isnan(e.z)) return false;
  return true;
}

TEST(BandedInverse, MatchesTheDenseMethodBitForBitWithEveryKernel) {
  if (!cpu_runs_avx2()) std::printf("this processor has no AVX2: the SSE2 kernel alone is checked\n");
  std::mt19937_64 rng(20261222);
  const kind kinds[] = {kind::uniform,  kind::negative_diagonal, kind::small_integers, kind::zero_column,
                        kind::zero_row, kind::tiny_pivots,       kind::specials,       kind::normal_like,
                        kind::overflowing, kind::subnormal};
  int solved_runs = 0, unsolved_runs = 0, refused_runs = 0;
  for (kind k : kinds) {
    for (std::int32_t band : {0, 1, 2, 3}) {
      for (std::int32_t n : {1, 2, 3, 4, 7, 8, 9, 16, 17, 32, 40, 97}) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(k)) + ", band " + std::to_string(band) + ", n " +
                     std::to_string(n));
        const std::vector<double> values = banded(n, band, k, rng);
        band_matrix a(n, inverse_bandwidth);
        for (std::int32_t i = 0; i < n; ++i)
          for (std::int32_t j = i - band < 0 ? 0 : i - band; j <= i + band && j < n; ++j)
            a.at(i, j) = values[static_cast<std::size_t>(i) * n + j];

        std::vector<double> factors = values;
        std::vector<std::int32_t> pivots;
        double parity = 0.0;
        int replaced = 0;
        const int zero_rows = reference::ludcmp(factors, n, pivots, parity, &replaced);
        const std::vector<double> inverse = reference::inverse(n, values);
        const bool carried = band_can_carry(values, n, inverse_bandwidth, factors, pivots, inverse);
        const bool singular = zero_rows > 0 || replaced > 0;
        const std::vector<vec3f> v = vectors(n, (n + band) % 3 == 0, rng);
        const std::vector<vec3f> expected = applied(inverse, v, n);
        // Ordinary matrices are solved.
        if (k == kind::uniform || k == kind::normal_like || k == kind::negative_diagonal) {
          EXPECT_TRUE(carried);
        }

        std::vector<vec3f> first_applied;
        for (simd_kernel kernel : kernels()) {
          for (std::int32_t threads : {1, 3}) {
            SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)) + ", threads " + std::to_string(threads));
            inverse_options options{kernel, threads};
            std::vector<vec3f> w = v;
            const inverse_report report = apply_negated_inverse(a, w.data(), options);
            EXPECT_FALSE(report.refused);
            ASSERT_EQ(report.solved, carried);
            if (report.solved) {
              solved_runs += 1;
              EXPECT_EQ(report.zero_rows, zero_rows);
              EXPECT_EQ(report.replaced_pivots, replaced);
              EXPECT_EQ(report.kernel, resolve_kernel(kernel));
              EXPECT_TRUE(testing::same_bits(w.data(), expected.data(), w.size(), true))
                  << testing::difference_note(w.data(), expected.data(), w.size(), true);
            } else {
              unsolved_runs += 1;
              EXPECT_TRUE(all_nan(w));
            }
            // The kernels agree to the bit, NaNs and all.
            if (first_applied.empty()) {
              first_applied = w;
            } else {
              EXPECT_EQ(std::memcmp(first_applied.data(), w.data(), w.size() * sizeof(vec3f)), 0);
            }

            // Refusing singular systems: refused exactly where the dense
            // method meets an all-zero row or replaces a pivot, or where the
            // band cannot carry the matrix; the same bits where it is not.
            options.refuse_singular = true;
            std::vector<vec3f> r = v;
            const inverse_report refusal = apply_negated_inverse(a, r.data(), options);
            EXPECT_EQ(refusal.refused, singular || !carried);
            EXPECT_EQ(refusal.solved, !refusal.refused);
            if (carried) {
              EXPECT_EQ(refusal.zero_rows, zero_rows);
              EXPECT_EQ(refusal.replaced_pivots, replaced);
            }
            if (refusal.refused) {
              refused_runs += 1;
              EXPECT_TRUE(all_nan(r));
            } else {
              EXPECT_EQ(std::memcmp(r.data(), w.data(), w.size() * sizeof(vec3f)), 0);
            }
          }
        }
      }
    }
  }
  EXPECT_GT(solved_runs, 0);
  EXPECT_GT(unsolved_runs, 0);
  EXPECT_GT(refused_runs, unsolved_runs);
}

// Small matrices whose factors, pivots, parity and inverse were worked by
// hand from the method; the comments say why. They hold the reference to
// the method, and the band (as wide as these matrices) to the same counts
// and inverse.
struct lu_case {
  const char* name;
  std::int32_t n;
  std::vector<double> a;
  std::vector<double> factors;  // empty: not checked here
  std::vector<std::int32_t> pivots;
  double parity;
  std::vector<double> inverse;  // empty: not checked here
  int zero_rows;
  int replaced_pivots;
};

const lu_case lu_cases[] = {
    {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}, 1.0,
     {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, 0},
    // Figures 0 and 1 at step 0: row 1 pivots; the inverse is the input.
    {"exchange", 2, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1}, -1.0, {0, 1, 1, 0}, 0, 0},
    // Equal figures: the later row wins.
    {"tie_later_row_wins", 2, {2, 1, 2, -1}, {2, -1, 1, 2}, {1, 1}, -1.0, {0.25, 0.25, 0.5, -0.5}, 0, 0},
    // Figures 1, 2/3, 1 at step 0: row 2 pivots.
    {"tie_3x3", 3, {4, 3, 2, 2, 1, 3, 3, 2, 1}, {}, {2, 1, 2}, -1.0, {}, 0, 0},
    // Zero column, no zero row: both figures 0, row 1 pivots, pivot 0 nudged to 1e-20.
    {"zero_column", 2, {0, 1, 0, 2}, {1e-20, 2, 0, 1}, {1, 1}, -1.0, {-2e20, 1e20, 1, 0}, 0, 1},
    // Zero row: its figure is NaN (inf * 0) and never qualifies.
    {"zero_row", 2, {0, 0, 1, 1}, {1, 1, 0, 1e-20}, {1, 1}, -1.0, {}, 1, 1},
    // Nothing qualifies at either step (all figures NaN): row j itself pivots.
    {"all_zero", 2, {0, 0, 0, 0}, {1e-20, 0, 0, 1e-20}, {0, 1}, 1.0, {}, 2, 2},
    {"two_zero_rows", 3, {0, 0, 0, 0, 0, 0, 1, 2, 3}, {1, 2, 3, 0, 1e-20, 0, 0, 0, 1e-20}, {2, 1, 2}, -1.0, {}, 2, 2},
    {"one_by_one", 1, {3}, {3}, {0}, 1.0, {1.0 / 3.0}, 0, 0},
    {"one_by_one_negative", 1, {-0.125}, {-0.125}, {0}, 1.0, {-8}, 0, 0},
};

TEST(BandedInverse, HandWorkedCases) {
  for (const lu_case& c : lu_cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::size_t>(c.n);
    std::vector<double> factors = c.a;
    std::vector<std::int32_t> pivots;
    double parity = 0.0;
    int replaced = 0;
    EXPECT_EQ(reference::ludcmp(factors, c.n, pivots, parity, &replaced), c.zero_rows);
    EXPECT_EQ(replaced, c.replaced_pivots);
    EXPECT_EQ(pivots, c.pivots);
    EXPECT_EQ(parity, c.parity);
    if (!c.factors.empty()) {
      EXPECT_TRUE(testing::same_bits(factors.data(), c.factors.data(), n * n, true));
    }
    if (!c.inverse.empty()) {
      const std::vector<double> inverse = reference::inverse(c.n, c.a);
      EXPECT_TRUE(testing::same_bits(inverse.data(), c.inverse.data(), n * n, true));
    }

    band_matrix a(c.n, inverse_bandwidth);
    for (std::int32_t i = 0; i < c.n; ++i)
      for (std::int32_t j = 0; j < c.n; ++j) a.at(i, j) = c.a[static_cast<std::size_t>(i) * n + j];
    band_lu lu;
    const band_factor_report factored = lu.factor(a);
    EXPECT_EQ(factored.zero_rows, c.zero_rows);
    if (factored.complete) {
      EXPECT_EQ(factored.replaced_pivots, c.replaced_pivots);
    }
    if (c.inverse.empty()) continue;
    // Column j of -inverse, applied to the unit vector e_j: every other term
    // subtracts an exact zero, so the sums are the elements rounded once.
    for (std::int32_t j = 0; j < c.n; ++j) {
      std::vector<vec3f> v(n, vec3f{0.0f, 0.0f, 0.0f});
      v[static_cast<std::size_t>(j)].x = 1.0f;
      const inverse_report report = apply_negated_inverse(a, v.data(), inverse_options{});
      ASSERT_TRUE(report.solved);
      EXPECT_EQ(report.replaced_pivots, c.replaced_pivots);
      for (std::int32_t i = 0; i < c.n; ++i)
        EXPECT_EQ(v[static_cast<std::size_t>(i)].x, static_cast<float>(-c.inverse[static_cast<std::size_t>(i) * n + j]))
            << "element " << i << ", " << j;
    }
  }
}

// The inverse, whoever's bits it keeps, inverts: A (-applied) = v to the
// float rounding of the sums, on well-conditioned band matrices of the
// fit's width and narrower.
TEST(BandedInverse, InvertsWellConditionedMatrices) {
  std::mt19937_64 rng(7);
  for (std::int32_t band : {1, 2, 3}) {
    for (std::int32_t n : {1, 2, 6, 13, 50, 200}) {
      SCOPED_TRACE("band " + std::to_string(band) + ", n " + std::to_string(n));
      std::vector<double> values = banded(n, band, kind::uniform, rng);
      for (std::int32_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i) * n + i] = 2.0 * band + 2.0;
      band_matrix a(n, inverse_bandwidth);
      for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i - band < 0 ? 0 : i - band; j <= i + band && j < n; ++j)
          a.at(i, j) = values[static_cast<std::size_t>(i) * n + j];
      const std::vector<vec3f> v = vectors(n, false, rng);
      std::vector<vec3f> w = v;
      ASSERT_TRUE(apply_negated_inverse(a, w.data(), inverse_options{}).solved);
      double worst = 0.0;
      for (std::int32_t i = 0; i < n; ++i) {
        double x = 0.0, y = 0.0;
        for (std::int32_t j = 0; j < n; ++j) {
          x -= values[static_cast<std::size_t>(i) * n + j] * w[j].x;
          y -= values[static_cast<std::size_t>(i) * n + j] * w[j].y;
        }
        worst = std::fmax(worst, std::fmax(std::fabs(x - v[i].x), std::fabs(y - v[i].y)));
      }
      EXPECT_LT(worst, 1e-4) << "largest deviation of A x from v (|v| up to 100, a float step 7.6e-6 there)";
    }
  }
}

// The kernels take half-bandwidth 3 alone: another is a caller's fault, refused.
TEST(BandedInverse, RefusesAnotherBandwidth) {
  band_matrix a(5, 2);
  for (std::int32_t i = 0; i < 5; ++i) a.at(i, i) = 1.0;
  std::vector<vec3f> v(5, vec3f{1.0f, 2.0f, 3.0f});
  EXPECT_THROW(apply_negated_inverse(a, v.data(), inverse_options{}), run_failure);
}

// Large enough for several threads on the automatic choice: the same bits.
TEST(BandedInverse, ThreadsChangeNoBit) {
  std::mt19937_64 rng(5);
  const std::int32_t n = threaded_inverse_size + 37;
  const std::vector<double> values = banded(n, 3, kind::normal_like, rng);
  band_matrix a(n, 3);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = i - 3 < 0 ? 0 : i - 3; j <= i + 3 && j < n; ++j) a.at(i, j) = values[i * n + j];
  const std::vector<vec3f> v = vectors(n, false, rng);
  std::vector<vec3f> one = v;
  const inverse_report single = apply_negated_inverse(a, one.data(), inverse_options{simd_kernel::automatic, 1});
  EXPECT_EQ(single.threads, 1);
  for (std::int32_t threads : {0, 2, 5, 8}) {
    std::vector<vec3f> w = v;
    const inverse_report report = apply_negated_inverse(a, w.data(), inverse_options{simd_kernel::automatic, threads});
    EXPECT_TRUE(report.solved);
    EXPECT_EQ(std::memcmp(w.data(), one.data(), w.size() * sizeof(vec3f)), 0) << threads << " threads asked";
  }
  EXPECT_EQ(std::memcmp(one.data(), applied(reference::inverse(n, values), v, n).data(), one.size() * sizeof(vec3f)),
            0);

  // Threads that cannot start: the run goes on with those that did, down to
  // the caller's own, to the same bits.
  for (std::int32_t starts : {2, 0}) {
    limit_thread_starts(starts);
    std::vector<vec3f> w = v;
    const inverse_report report = apply_negated_inverse(a, w.data(), inverse_options{simd_kernel::automatic, 8});
    limit_thread_starts(-1);
    EXPECT_EQ(report.threads, starts + 1);
    EXPECT_EQ(std::memcmp(w.data(), one.data(), w.size() * sizeof(vec3f)), 0) << starts << " threads started";
  }
}

}  // namespace
}  // namespace bendwise

namespace bendwise {
namespace {

// The substitutions and the tiling over ranges of rows: a group solved in
// pieces, the forward substitution's ranges taken from the top and the back
// substitution's from the bottom, each carrying the running rows on, gives
// the block and the finiteness of the whole range 0 ... n to the bit, for
// cuts anywhere on multiples of 8: at a group's first rows, inside the
// forward substitution's first window, beside the pivot exchanges of a
// matrix that needs them.
TEST(BandedInverse, SubstitutionsInRangesGiveTheWholeRangesBits) {
  std::mt19937_64 rng(11);
  for (const kind k : {kind::normal_like, kind::uniform, kind::negative_diagonal}) {
    const std::int32_t n = 203;
    const std::vector<double> values = banded(n, 3, k, rng);
    band_matrix a(n, 3);
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = i - 3 < 0 ? 0 : i - 3; j <= i + 3 && j < n; ++j) a.at(i, j) = values[i * n + j];
    band_lu lu;
    ASSERT_TRUE(lu.factor(a).complete);
    const band_factors_view f = lu.view();
    for (simd_kernel kernel : kernels()) {
      const inverse_kernel& kern = inverse_kernels(kernel);
      for (std::int32_t first = 0; first < n; first += 16 * 3) {
        const std::int32_t count = n - first < inverse_group ? n - first : inverse_group;
        const std::int32_t top = first - 3 > 0 ? first - 3 : 0;
        std::vector<double> whole(static_cast<std::size_t>(n) * inverse_group, 0.0), state(forward_state_size);
        std::vector<double> back_state(back_state_size);
        kern.forward(f, whole.data(), first, count, 0, n, state.data());
        const bool whole_finite = kern.back(f, whole.data(), top, 0, n, back_state.data());
        kern.tile(whole.data(), n, 0, n);
        for (std::int32_t trial = 0; trial < 20; ++trial) {
          // Cuts on multiples of 8, the group's own rows among them.
          std::vector<std::int32_t> cuts{0, n};
          std::uniform_int_distribution<std::int32_t> cut(1, (n - 1) / 8);
          for (std::int32_t c = 0; c < 1 + trial % 6; ++c) cuts.push_back(8 * cut(rng));
          if (trial % 2 == 0) cuts.push_back((first / 8) * 8);
          std::sort(cuts.begin(), cuts.end());
          cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
          SCOPED_TRACE("first " + std::to_string(first) + ", trial " + std::to_string(trial));
          std::vector<double> pieces(whole.size(), 0.0);
          std::vector<double> carried(forward_state_size + back_state_size);
          for (std::size_t r = 0; r + 1 < cuts.size(); ++r)
            kern.forward(f, pieces.data(), first, count, cuts[r], cuts[r + 1], carried.data());
          bool finite = true;
          for (std::size_t r = cuts.size() - 1; r > 0; --r)
            finite = kern.back(f, pieces.data(), top, cuts[r - 1], cuts[r], carried.data() + forward_state_size);
          for (std::size_t r = 0; r + 1 < cuts.size(); ++r) kern.tile(pieces.data(), n, cuts[r], cuts[r + 1]);
          EXPECT_EQ(finite, whole_finite);
          EXPECT_TRUE(testing::same_bits(pieces.data(), whole.data(), pieces.size()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace bendwise
