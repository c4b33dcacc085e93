// round_to_decimals: half away from zero at the n-th decimal place.
#include "numerics/round_to_decimals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace bendwise {
namespace {

struct rounding_case {
  double x;
  std::int32_t n;
  double expected;
};

TEST(round_to_decimals, table) {
  const rounding_case cases[] = {
      {2.5, 0, 3.0},
      {-2.5, 0, -3.0},
      {1.25, 1, 1.3},
      {345.6, -2, 300.0},
      {0.49999, 0, 0.0},
      {0.5, 0, 1.0},
      {-0.5, 0, -1.0},
      {350.0, -2, 400.0},
      {-345.6, -2, -300.0},
      {12.5, -1, 10.0},
      {1.23456, 5, 1.23456},
      {1.005, 2, 1.0},  // 1.005 is stored just below, so it rounds down
      {7.0, 0, 7.0},
      {1e-300, 0, 0.0},
      // Beyond 2^31 the truncation is done in double.
      {3e9, 0, 3e9},
      {1e12 + 0.5, 0, 1e12 + 1.0},
      {-4294967296.5, 0, -4294967297.0},
  };
  for (const rounding_case& c : cases) EXPECT_EQ(round_to_decimals(c.x, c.n), c.expected) << c.x << " at " << c.n;
}

TEST(round_to_decimals, sign_of_zero_results) {
  // -0.0 is not negative, so it gives +0.0; a negative value that rounds to
  // zero keeps its sign.
  EXPECT_EQ(round_to_decimals(-0.0, 0), 0.0);
  EXPECT_FALSE(std::signbit(round_to_decimals(-0.0, 0)));
  EXPECT_TRUE(std::signbit(round_to_decimals(-0.4, 0)));
  EXPECT_FALSE(std::signbit(round_to_decimals(0.0, 3)));
}

TEST(round_to_decimals, nan_stays_nan) {
  EXPECT_TRUE(std::isnan(round_to_decimals(std::numeric_limits<double>::quiet_NaN(), 0)));
  EXPECT_TRUE(std::isnan(round_to_decimals(std::numeric_limits<double>::quiet_NaN(), -3)));
}

TEST(round_to_decimals, agrees_with_half_away_from_zero_on_integers_and_halves) {
  // k / 2 for integers k is exact, so std::round is an exact oracle at n = 0.
  for (int k = -2000; k <= 2000; ++k) {
    const double x = k / 2.0;
    EXPECT_EQ(round_to_decimals(x, 0), std::round(x)) << x;
  }
}

}  // namespace
}  // namespace bendwise
