// The host's own product of matrices (its global matrix T x G) agrees bit for
// bit with the plug-in's, over random matrices: the host's global matrix is
// what the plug-in would compute from the same two matrices.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "numerics/mat4.h"
#include "refhost/host/matrix_math.h"

namespace bendwise {
namespace {

TEST(MatrixMath, ProductMatchesThePluginsBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  for (int trial = 0; trial < 20000; ++trial) {
    mat4f a, b;
    for (int k = 0; k < 16; ++k) {
      a.m[k / 4][k % 4] = value(rng);
      b.m[k / 4][k % 4] = value(rng);
    }
    const mat4f ours = multiply_matrices(a, b);
    const mat4f theirs = mat4_multiply(a, b);
    ASSERT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0) << trial;
  }
  mat4f t = identity_matrix();
  t.m[3][0] = 5.0f;
  EXPECT_TRUE(same_bits(multiply_matrices(identity_matrix(), t), t));
  EXPECT_TRUE(same_bits(multiply_matrices(t, identity_matrix()), t));
}

}  // namespace
}  // namespace bendwise
