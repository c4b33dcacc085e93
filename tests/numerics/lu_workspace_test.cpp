// lu_workspace: the decomposition's documented edge cases, inversion of
// random matrices against the identity and bit for bit against the plain
// transcription in reference_lu, and every allocation failure of inverse.
#include "numerics/lu_workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/allocation.h"
#include "numerics/row_matrix.h"
#include "tests/support/message_capture.h"
#include "tests/support/same_bits.h"
#include "tests/support/reference_lu.h"

namespace bendwise {
namespace {

using testing::capture_run;
const std::string singular_message = "Singular matrix in routine ludcmp\n";

// An n x n row_matrix filled from row-major values, freed on scope exit.
struct rows_holder {
  double** m;
  rows_holder(std::int32_t n, const std::vector<double>& values) : m(alloc_rows(n, n)) {
    if (m == nullptr) throw bendwise::out_of_memory{};
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < n; ++j) m[i][j] = values.empty() ? 0.0 : values[static_cast<std::size_t>(i) * n + j];
  }
  ~rows_holder() { free_rows(m); }
  rows_holder(const rows_holder&) = delete;
  rows_holder& operator=(const rows_holder&) = delete;
};

std::vector<double> flatten(double* const* m, std::int32_t n) {
  std::vector<double> values;
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) values.push_back(m[i][j]);
  return values;
}

// Equal bit for bit, any NaN matching any NaN (see tests/support/same_bits.h).
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && testing::same_bits(a.data(), b.data(), a.size(), true);
}

std::string show(const std::vector<double>& v) {
  std::string s;
  char buffer[40];
  for (double x : v) {
    std::snprintf(buffer, sizeof buffer, "%.17g ", x);
    s += buffer;
  }
  return s;
}

struct lu_case {
  const char* name;
  std::int32_t n;
  std::vector<double> a;
  std::vector<double> factors;  // empty: not checked here
  std::vector<std::int32_t> pivots;
  double parity;
  std::vector<double> inverse;  // empty: not checked here
  int singular_messages;
};

// Expected values worked by hand from the algorithm; the comments say why.
const lu_case lu_cases[] = {
    {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}, 1.0,
     {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
    // Figures 0 and 1 at step 0: row 1 pivots; the inverse is the input.
    {"exchange", 2, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1}, -1.0, {0, 1, 1, 0}, 0},
    // Equal figures: the later row wins.
    {"tie_later_row_wins", 2, {2, 1, 2, -1}, {2, -1, 1, 2}, {1, 1}, -1.0, {0.25, 0.25, 0.5, -0.5}, 0},
    // Figures 1, 2/3, 1 at step 0: row 2 pivots.
    {"tie_3x3", 3, {4, 3, 2, 2, 1, 3, 3, 2, 1}, {}, {2, 1, 2}, -1.0, {}, 0},
    // Zero column, no zero row: both figures 0, row 1 pivots, pivot 0 nudged to 1e-20.
    {"zero_column", 2, {0, 1, 0, 2}, {1e-20, 2, 0, 1}, {1, 1}, -1.0, {-2e20, 1e20, 1, 0}, 0},
    // Zero row: one message; its figure is NaN (inf * 0) and never qualifies.
    {"zero_row", 2, {0, 0, 1, 1}, {1, 1, 0, 1e-20}, {1, 1}, -1.0, {}, 1},
    // Nothing qualifies at either step (all figures NaN): row j itself pivots.
    {"all_zero", 2, {0, 0, 0, 0}, {1e-20, 0, 0, 1e-20}, {0, 1}, 1.0, {}, 2},
    {"two_zero_rows", 3, {0, 0, 0, 0, 0, 0, 1, 2, 3}, {1, 2, 3, 0, 1e-20, 0, 0, 0, 1e-20}, {2, 1, 2}, -1.0, {}, 2},
    {"one_by_one", 1, {3}, {3}, {0}, 1.0, {1.0 / 3.0}, 0},
    {"one_by_one_negative", 1, {-0.125}, {-0.125}, {0}, 1.0, {-8}, 0},
};

class lu_edge_case : public ::testing::TestWithParam<lu_case> {};

TEST_P(lu_edge_case, factors_pivots_parity_inverse_and_messages) {
  const lu_case& c = GetParam();
  const std::size_t n = static_cast<std::size_t>(c.n);

  // ludcmp on its own, on a row_matrix.
  rows_holder a(c.n, c.a);
  std::vector<std::int32_t> pivots(n, -7);
  double parity = 0.0;
  const auto run = capture_run([&] { lu_workspace::ludcmp(a.m, c.n, pivots.data(), parity); });
  EXPECT_FALSE(run.out_of_memory);
  std::string expected_out;
  for (int k = 0; k < c.singular_messages; ++k) expected_out += singular_message;
  EXPECT_EQ(run.out, expected_out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(pivots, c.pivots);
  EXPECT_EQ(parity, c.parity);
  if (!c.factors.empty()) {
    EXPECT_TRUE(same_bits(flatten(a.m, c.n), c.factors)) << show(flatten(a.m, c.n));
  }

  // inverse through a workspace: the same factors and pivots end up in its
  // fields, and the inverse is written into out.
  rows_holder in(c.n, c.a);
  rows_holder out(c.n, {});
  lu_workspace solver;
  const auto inverted = capture_run([&] { solver.inverse(c.n, in.m, out.m); });
  EXPECT_FALSE(inverted.out_of_memory);
  EXPECT_EQ(inverted.out, expected_out);
  EXPECT_TRUE(same_bits(flatten(solver.factors, c.n), flatten(a.m, c.n)));
  EXPECT_EQ(std::vector<std::int32_t>(solver.pivots, solver.pivots + n), c.pivots);
  if (!c.inverse.empty()) {
    EXPECT_TRUE(same_bits(flatten(out.m, c.n), c.inverse)) << show(flatten(out.m, c.n));
  }
  // The input is only read.
  EXPECT_TRUE(same_bits(flatten(in.m, c.n), c.a));
}

INSTANTIATE_TEST_SUITE_P(numerics, lu_edge_case, ::testing::ValuesIn(lu_cases),
                         [](const ::testing::TestParamInfo<lu_case>& info) { return std::string(info.param.name); });

TEST(lusolve, zero_right_hand_side_gives_zeros) {
  const std::vector<double> values = {4, 3, 2, 2, 1, 3, 3, 2, 1};
  rows_holder a(3, values);
  std::int32_t pivots[3];
  double parity;
  lu_workspace::ludcmp(a.m, 3, pivots, parity);
  double b[3] = {0.0, 0.0, 0.0};
  lu_workspace::lusolve(a.m, 3, pivots, b);
  for (double x : b) EXPECT_EQ(x, 0.0);
}

TEST(lusolve, forward_substitution_starts_at_the_first_nonzero_element) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct solve_case {
    const char* name;
    std::vector<double> factors;
    std::vector<double> b, expected;
  };
  const solve_case cases[] = {
      // Row 0 precedes the 1, so the infinite multiplier in row 1 is never
      // multiplied by its zero (that would make NaN).
      {"leading rows skipped", {1, 0, inf, 1}, {0, 1}, {0, 1}},
      // A NaN is not zero: it starts the substitution and spreads.
      {"NaN starts it", {1, 0, 2, 1}, {nan, 1}, {nan, nan}},
  };
  const std::int32_t pivots[2] = {0, 1};
  for (const solve_case& c : cases) {
    SCOPED_TRACE(c.name);
    rows_holder a(2, c.factors);
    std::vector<double> b = c.b;
    lu_workspace::lusolve(a.m, 2, pivots, b.data());
    EXPECT_TRUE(same_bits(b, c.expected)) << show(b);
  }
}

TEST(lusolve, solves_against_the_factored_matrix) {
  // A x = b for x = (1, -2, 3): b = (4 - 6 + 6, 2 - 2 + 9, 3 - 4 + 3).
  rows_holder a(3, {4, 3, 2, 2, 1, 3, 3, 2, 1});
  std::int32_t pivots[3];
  double parity;
  lu_workspace::ludcmp(a.m, 3, pivots, parity);
  double b[3] = {4, 9, 2};
  lu_workspace::lusolve(a.m, 3, pivots, b);
  EXPECT_NEAR(b[0], 1.0, 1e-14);
  EXPECT_NEAR(b[1], -2.0, 1e-14);
  EXPECT_NEAR(b[2], 3.0, 1e-14);
}

// Random matrices. kind 0: diagonally dominant with its rows shuffled, so
// well conditioned and pivoting on every step; kind 1: plain uniform
// entries; kind 2: small integers, full of ties and exact zero pivots;
// kind 3: uniform with zero rows, NaN and infinities sprinkled in.
std::vector<double> random_matrix(std::int32_t n, int kind, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> small(-2, 2);
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  auto at = [&a, n](std::int32_t i, std::int32_t j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
  for (double& x : a) x = kind == 2 ? small(rng) : uniform(rng);
  if (kind == 0) {
    for (std::int32_t i = 0; i < n; ++i) at(i, i) = (uniform(rng) < 0 ? -1.0 : 1.0) * (n + 1.0);
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<double> shuffled(a.size());
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < n; ++j) shuffled[static_cast<std::size_t>(i) * n + j] = at(order[i], j);
    a = shuffled;
  }
  if (kind == 3) {
    std::uniform_int_distribution<std::int32_t> index(0, n - 1);
    const double specials[] = {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    for (int k = 0; k < 3; ++k) at(index(rng), index(rng)) = specials[1 + k % 3];
    const std::int32_t zero_row = index(rng);
    for (std::int32_t j = 0; j < n; ++j) at(zero_row, j) = specials[0];
  }
  return a;
}

TEST(lu_inverse, random_matrices_match_the_reference_bit_for_bit) {
  std::mt19937_64 rng(20261222);
  const std::int32_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 16, 31, 64, 100, 200};
  for (int kind = 0; kind < 4; ++kind) {
    for (std::int32_t n : sizes) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", n " + std::to_string(n));
      const std::vector<double> values = random_matrix(n, kind, rng);
      rows_holder in(n, values);
      rows_holder out(n, {});
      lu_workspace solver;
      const auto run = capture_run([&] { solver.inverse(n, in.m, out.m); });
      ASSERT_FALSE(run.out_of_memory);

      std::vector<double> factors = values;
      std::vector<std::int32_t> pivots;
      double parity;
      const int zero_rows = reference::ludcmp(factors, n, pivots, parity);
      std::string expected_out;
      for (int k = 0; k < zero_rows; ++k) expected_out += singular_message;
      EXPECT_EQ(run.out, expected_out);
      EXPECT_TRUE(same_bits(flatten(solver.factors, n), factors));
      EXPECT_EQ(std::vector<std::int32_t>(solver.pivots, solver.pivots + n), pivots);
      EXPECT_TRUE(same_bits(flatten(out.m, n), reference::inverse(n, values)));
    }
  }
}

TEST(lu_inverse, inverse_times_matrix_is_the_identity_for_well_conditioned_matrices) {
  std::mt19937_64 rng(7);
  for (std::int32_t n : {1, 2, 3, 6, 13, 50, 120, 200}) {
    SCOPED_TRACE("n " + std::to_string(n));
    const std::vector<double> values = random_matrix(n, 0, rng);
    rows_holder in(n, values);
    rows_holder out(n, {});
    lu_workspace solver;
    solver.inverse(n, in.m, out.m);
    double worst = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < n; ++k) sum += out.m[i][k] * in.m[k][j];
        worst = std::fmax(worst, std::fabs(sum - (i == j ? 1.0 : 0.0)));
      }
    }
    EXPECT_LT(worst, 1e-14) << "largest deviation from the identity";
  }
}

TEST(lu_inverse, input_and_output_may_be_the_same_matrix) {
  std::mt19937_64 rng(11);
  const std::vector<double> values = random_matrix(9, 1, rng);
  rows_holder separate_in(9, values);
  rows_holder separate_out(9, {});
  rows_holder shared(9, values);
  lu_workspace first, second;
  first.inverse(9, separate_in.m, separate_out.m);
  second.inverse(9, shared.m, shared.m);
  EXPECT_TRUE(same_bits(flatten(shared.m, 9), flatten(separate_out.m, 9)));
}

TEST(lu_inverse, a_reused_workspace_keeps_no_stale_buffers) {
  const long before = allocation_fault::live();
  {
    lu_workspace solver;
    rows_holder a(3, {4, 3, 2, 2, 1, 3, 3, 2, 1});
    rows_holder b(2, {2, 1, 2, -1});
    solver.inverse(3, a.m, a.m);
    solver.inverse(2, b.m, b.m);
    EXPECT_TRUE(same_bits(flatten(b.m, 2), {0.25, 0.25, 0.5, -0.5}));
    solver.release();
    solver.release();
    EXPECT_EQ(solver.factors, nullptr);
    EXPECT_EQ(solver.result, nullptr);
    EXPECT_EQ(solver.column, nullptr);
    EXPECT_EQ(solver.pivots, nullptr);
  }
  EXPECT_EQ(allocation_fault::live(), before);
}

// inverse obtains, in order: factors (pointer array, block), result
// (pointer array, block), column, pivots, and ludcmp's scale vector.
struct inverse_fault {
  long k;
  const char* out;
  const char* err;
  bool factors, result, column, pivots;  // what the workspace holds afterwards
};

const inverse_fault inverse_faults[] = {
    {1, "Error : allocation failure 1 in matrix().\n", "", false, false, false, false},
    {2, "Error : allocation failure 2 in matrix().\n", "", false, false, false, false},
    {3, "Error : allocation failure 1 in matrix().\n", "", true, false, false, false},
    {4, "Error : allocation failure 2 in matrix().\n", "", true, false, false, false},
    {5, "", "Error : allocation failure in vector().\n", true, true, false, false},
    {6, "", "", true, true, true, false},
    {7, "", "Error : allocation failure in vector().\n", true, true, true, true},
};

TEST(lu_inverse, every_allocation_failure_is_reported_once_and_leaks_nothing) {
  const std::vector<double> values = {4, 3, 2, 2, 1, 3, 3, 2, 1};
  for (const inverse_fault& f : inverse_faults) {
    SCOPED_TRACE("failing allocation " + std::to_string(f.k));
    rows_holder in(3, values);
    rows_holder out(3, {7, 7, 7, 7, 7, 7, 7, 7, 7});
    const long before = allocation_fault::live();
    {
      lu_workspace solver;
      allocation_fault::arm(f.k);
      const auto run = capture_run([&] { solver.inverse(3, in.m, out.m); });
      const long made = allocation_fault::count();
      allocation_fault::disarm();
      EXPECT_TRUE(run.out_of_memory);
      EXPECT_EQ(run.out, f.out);
      EXPECT_EQ(run.err, f.err);
      EXPECT_EQ(made, f.k) << "nothing more is allocated after a failure";
      EXPECT_EQ(solver.factors != nullptr, f.factors);
      EXPECT_EQ(solver.result != nullptr, f.result);
      EXPECT_EQ(solver.column != nullptr, f.column);
      EXPECT_EQ(solver.pivots != nullptr, f.pivots);
      EXPECT_TRUE(same_bits(flatten(out.m, 3), {7, 7, 7, 7, 7, 7, 7, 7, 7})) << "out untouched";
      EXPECT_TRUE(same_bits(flatten(in.m, 3), values));
      solver.release();
      EXPECT_EQ(allocation_fault::live(), before);
    }
    EXPECT_EQ(allocation_fault::live(), before);
  }
  // With the eighth allocation armed nothing fails: inverse makes exactly seven.
  rows_holder in(3, values);
  lu_workspace solver;
  allocation_fault::arm(8);
  solver.inverse(3, in.m, in.m);
  EXPECT_EQ(allocation_fault::count(), 7);
  EXPECT_EQ(allocation_fault::failures(), 0);
  allocation_fault::disarm();
}

TEST(ludcmp, a_failing_scale_vector_leaves_the_matrix_untouched) {
  const std::vector<double> values = {4, 3, 2, 2, 1, 3, 3, 2, 1};
  rows_holder a(3, values);
  std::int32_t pivots[3] = {-7, -7, -7};
  double parity = 0.0;
  const long before = allocation_fault::live();
  allocation_fault::arm(1);
  const auto run = capture_run([&] { lu_workspace::ludcmp(a.m, 3, pivots, parity); });
  allocation_fault::disarm();
  EXPECT_TRUE(run.out_of_memory);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error : allocation failure in vector().\n");
  EXPECT_TRUE(same_bits(flatten(a.m, 3), values));
  EXPECT_EQ(pivots[0], -7);
  EXPECT_EQ(allocation_fault::live(), before);
}

TEST(lu_inverse, the_destructor_frees_a_partly_filled_workspace) {
  const std::vector<double> values = {2, 1, 2, -1};
  rows_holder in(2, values);
  const long before = allocation_fault::live();
  for (long k = 1; k <= 7; ++k) {
    {
      lu_workspace solver;
      allocation_fault::arm(k);
      capture_run([&] { solver.inverse(2, in.m, in.m); });
      allocation_fault::disarm();
    }
    EXPECT_EQ(allocation_fault::live(), before) << "failing allocation " << k;
  }
}

}  // namespace
}  // namespace bendwise
