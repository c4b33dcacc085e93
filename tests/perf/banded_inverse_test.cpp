// The banded routines against the plain LU transcription (reference_lu), bit
// for bit, on band matrices of every kind that takes one of their paths:
// ordinary ones, negative pivots, ties and exact zero pivots, zero columns
// and zero rows (the pivot search reaching below the band: the dense route),
// tiny pivots whose inverse overflows, elimination products and pivot
// reciprocals that overflow, subnormals, and non-finite or negative-zero
// elements in the band; vectors with negative zeros, subnormals and
// non-finite values. For every kernel the machine runs and one and several
// threads: the inverse (write_inverse), the applied inverse
// (apply_negated_inverse) against the plain accumulation, the messages, the
// counts, and band_lu's own solve; the kernels must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/band_matrix.h"
#include "numerics/banded_inverse.h"
#include "numerics/cpu_features.h"
#include "numerics/lu_workspace.h"
#include "numerics/row_matrix.h"
#include "numerics/worker_threads.h"
#include "tests/support/reference_lu.h"
#include "tests/support/message_capture.h"
#include "tests/support/same_bits.h"

namespace bendwise {
namespace {

using testing::capture_run;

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

TEST(BandedInverse, MatchesTheDenseCodeBitForBitWithEveryKernel) {
  if (!cpu_runs_avx2()) std::printf("this processor has no AVX2: the SSE2 kernel alone is checked\n");
  std::mt19937_64 rng(20261222);
  const kind kinds[] = {kind::uniform,  kind::negative_diagonal, kind::small_integers, kind::zero_column,
                        kind::zero_row, kind::tiny_pivots,       kind::specials,       kind::normal_like,
                        kind::overflowing, kind::subnormal};
  int banded_runs = 0, dense_runs = 0;
  for (kind k : kinds) {
    for (std::int32_t band : {0, 1, 2, 3, 5}) {
      for (std::int32_t n : {1, 2, 3, 4, 7, 8, 9, 16, 17, 32, 40, 97}) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(k)) + ", band " + std::to_string(band) + ", n " +
                     std::to_string(n));
        const std::vector<double> values = banded(n, band, k, rng);
        band_matrix a(n, band);
        for (std::int32_t i = 0; i < n; ++i)
          for (std::int32_t j = i - band < 0 ? 0 : i - band; j <= i + band && j < n; ++j)
            a.at(i, j) = values[static_cast<std::size_t>(i) * n + j];

        std::vector<double> factors = values;
        std::vector<std::int32_t> pivots;
        double parity = 0.0;
        const int zero_rows = reference::ludcmp(factors, n, pivots, parity);
        std::string expected_out;
        for (int z = 0; z < zero_rows; ++z) expected_out += "Singular matrix in routine ludcmp\n";
        const std::vector<double> inverse = reference::inverse(n, values);
        const std::vector<vec3f> v = vectors(n, (n + band) % 3 == 0, rng);
        const std::vector<vec3f> expected = applied(inverse, v, n);

        std::vector<double> first_inverse;
        std::vector<vec3f> first_applied;
        for (simd_kernel kernel : kernels()) {
          for (std::int32_t threads : {1, 3}) {
            SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)) + ", threads " + std::to_string(threads));
            const inverse_options options{kernel, threads};
            double** out = alloc_rows(n, n);
            ASSERT_NE(out, nullptr);
            inverse_report report;
            const auto run = capture_run([&] { report = write_inverse(a, out, options); });
            ASSERT_FALSE(run.out_of_memory);
            EXPECT_EQ(run.out, expected_out);
            std::vector<double> got;
            for (std::int32_t i = 0; i < n; ++i) got.insert(got.end(), out[i], out[i] + n);
            free_rows(out);
            EXPECT_TRUE(testing::same_bits(got.data(), inverse.data(), got.size(), true))
                << testing::difference_note(got.data(), inverse.data(), got.size(), true);

            std::vector<vec3f> w = v;
            inverse_report applied_report;
            const auto applied_run = capture_run([&] { applied_report = apply_negated_inverse(a, w.data(), options); });
            ASSERT_FALSE(applied_run.out_of_memory);
            EXPECT_EQ(applied_run.out, expected_out);
            EXPECT_TRUE(testing::same_bits(w.data(), expected.data(), w.size(), true))
                << testing::difference_note(w.data(), expected.data(), w.size(), true);
            EXPECT_EQ(applied_report.zero_rows, zero_rows);
            if (applied_report.dense) {
              dense_runs += 1;
            } else {
              banded_runs += 1;
              EXPECT_EQ(applied_report.kernel, resolve_kernel(kernel));
            }
            // Ordinary matrices take the banded route.
            if (k == kind::uniform || k == kind::normal_like || k == kind::negative_diagonal) {
              EXPECT_FALSE(applied_report.dense);
            }
            // The kernels agree to the bit, NaNs and all.
            if (first_inverse.empty()) {
              first_inverse = got;
              first_applied = w;
            } else {
              EXPECT_EQ(std::memcmp(first_inverse.data(), got.data(), got.size() * sizeof(double)), 0);
              EXPECT_EQ(std::memcmp(first_applied.data(), w.data(), w.size() * sizeof(vec3f)), 0);
            }
          }
        }

        // band_lu's own solve, where its factors are complete and the
        // solution finite: lusolve's bits.
        band_lu lu;
        const band_factor_report factored = lu.factor(a);
        if (factored.complete) {
          EXPECT_EQ(factored.zero_rows, zero_rows);
          std::vector<double> b(static_cast<std::size_t>(n));
          std::uniform_real_distribution<double> rhs(-1.0, 1.0);
          for (double& x : b) x = rhs(rng);
          std::vector<double> want = b;
          reference::lusolve(factors, n, pivots, want);
          bool finite = true;
          for (double x : want) finite = finite && std::isfinite(x);
          if (finite) {
            lu.solve(b.data());
            EXPECT_TRUE(testing::same_bits(b.data(), want.data(), b.size()));
          }
        }
      }
    }
  }
  EXPECT_GT(banded_runs, 0);
  EXPECT_GT(dense_runs, 0);
}

// Zero pivots replaced by 1e-20 are counted as the dense code meets them.
TEST(BandedInverse, CountsReplacedPivotsAsTheDenseCodeMeetsThem) {
  // [[0, 1], [0, 2]]: a zero column without a zero row, inside its band.
  band_matrix a(2, 1);
  a.at(0, 1) = 1.0;
  a.at(1, 1) = 2.0;
  double** in = alloc_rows(2, 2);
  in[0][0] = 0.0, in[0][1] = 1.0, in[1][0] = 0.0, in[1][1] = 2.0;
  std::int32_t pivots[2];
  double parity = 0.0;
  const lu_counts dense = lu_workspace::ludcmp_counted(in, 2, pivots, parity);
  free_rows(in);
  std::vector<vec3f> v = {vec3f{1, 2, 3}, vec3f{4, 5, 6}};
  const inverse_report report = apply_negated_inverse(a, v.data(), inverse_options{});
  EXPECT_EQ(dense.replaced_pivots, 1);
  EXPECT_EQ(report.replaced_pivots, dense.replaced_pivots);
  EXPECT_EQ(report.zero_rows, 0);
}

// A singular system the band cannot carry, beyond the dense route's limit:
// no arithmetic on it at all, NaN vectors, the zero row counted and printed.
TEST(BandedInverse, ASingularSystemBeyondTheDenseLimitIsNotSolved) {
  std::mt19937_64 rng(9);
  const std::int32_t n = dense_route_limit + 100;
  const std::vector<double> values = banded(n, 3, kind::normal_like, rng);
  band_matrix a(n, 3);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = i - 3 < 0 ? 0 : i - 3; j <= i + 3 && j < n; ++j)
      a.at(i, j) = (i == n / 2 || j == n / 2) ? 0.0 : values[static_cast<std::size_t>(i) * n + j];
  std::vector<vec3f> v = vectors(n, false, rng);
  inverse_report report;
  const auto run = capture_run([&] { report = apply_negated_inverse(a, v.data(), inverse_options{}); });
  EXPECT_FALSE(report.solved);
  EXPECT_FALSE(report.dense);
  EXPECT_EQ(report.zero_rows, 1);
  EXPECT_EQ(run.out, "Singular matrix in routine ludcmp\n");
  for (const vec3f& e : v) ASSERT_TRUE(std::isnan(e.x) && std::isnan(e.y) && std::isnan(e.z));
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
    EXPECT_FALSE(report.dense);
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
