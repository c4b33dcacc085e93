// Single-precision transforms: small-integer matrices make every float
// operation exact, so a plain double computation is an exact oracle for
// orientation and indexing; the documented edge cases pin down the rest.
#include "numerics/mat4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace bendwise {
namespace {

// Compares representations, not values: 0.0f and -0.0f count as different, while a NaN matches an
// identical NaN, which == would never accept.
bool same_bits(const mat4f& a, const mat4f& b) { return std::memcmp(&a, &b, sizeof(mat4f)) == 0; }

// Entries lie in -9..9, so a sum of four products stays within 4 * 81 = 324 and a 3x3 determinant
// within 6 * 729 = 4374. Both are far below 2^24, up to which float holds every integer, so no
// intermediate result rounds.
mat4f integer_matrix(std::mt19937& rng) {
  std::uniform_int_distribution<int> entry(-9, 9);
  mat4f m;
  for (auto& row : m.m)
    for (float& x : row) x = static_cast<float>(entry(rng));
  return m;
}

// Takes the matrix by value, so mat4_identity stays unchanged and calls can be nested to set
// several elements.
mat4f with(mat4f m, int r, int c, float value) {
  m.m[r][c] = value;
  return m;
}

// A NaN in expected stands for any NaN; other components are compared by value, so the sign of a
// zero is not checked.
struct point_case {
  const char* name;
  mat4f m;
  vec3f p;
  vec3f expected;
};

TEST(mat4_transform_point, divisor_is_the_last_element_and_the_fourth_column_is_never_read) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Points are row vectors multiplied from the left, so the translation sits in row 3, not in
  // column 3.
  mat4f translate = mat4_identity;
  translate.m[3][0] = 3;
  translate.m[3][1] = 4;
  translate.m[3][2] = 5;
  mat4f skewed_column = with(mat4_identity, 3, 3, 2.0f);
  skewed_column.m[0][3] = 7;
  skewed_column.m[1][3] = -3;
  skewed_column.m[2][3] = 2;
  const point_case cases[] = {
      {"identity", mat4_identity, {1.5f, -2.25f, 1e30f}, {1.5f, -2.25f, 1e30f}},
      {"translation", translate, {1, 1, 1}, {4, 5, 6}},
      {"last element 2", with(mat4_identity, 3, 3, 2.0f), {2, 4, 6}, {1, 2, 3}},
      {"fourth column ignored", with(mat4_identity, 0, 3, 5.0f), {2, 4, 6}, {2, 4, 6}},
      // A homogeneous w would be 2*7 - 4*3 + 6*2 + 2 = 16 here.
      {"fourth column ignored when dividing", skewed_column, {2, 4, 6}, {1, 2, 3}},
      // One reciprocal, then multiplications: 5 * float(1/3) rounds up to
      // 1.66666675f, where 5 / 3 would round down to 1.66666663f.
      {"reciprocal then multiply", with(mat4_identity, 3, 3, 3.0f), {5, 0, 0}, {1.66666675f, 0, 0}},
      {"last element 0 is not guarded", with(mat4_identity, 3, 3, 0.0f), {1, -1, 0}, {inf, -inf, nan}},
      {"last element NaN divides", with(mat4_identity, 3, 3, nan), {1, 2, 3}, {nan, nan, nan}},
  };
  for (const point_case& c : cases) {
    SCOPED_TRACE(c.name);
    const vec3f q = mat4_transform_point(c.p, c.m);
    const float got[3] = {q.x, q.y, q.z};
    const float want[3] = {c.expected.x, c.expected.y, c.expected.z};
    for (int k = 0; k < 3; ++k) {
      // NaN is unequal even to itself and needs its own branch. Infinities compare normally: with
      // last element 0 the reciprocal is inf, and 1, -1 and 0 times inf give inf, -inf and NaN.
      if (std::isnan(want[k]))
        EXPECT_TRUE(std::isnan(got[k])) << k;
      else
        EXPECT_EQ(got[k], want[k]) << k;
    }
  }
}

TEST(mat4_transform, row_vector_products_match_an_exact_oracle) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> entry(-9, 9);
  for (int trial = 0; trial < 200; ++trial) {
    mat4f m = integer_matrix(rng);
    // Braced initialisers are evaluated left to right, so the four draws have a fixed order.
    const float v[4] = {float(entry(rng)), float(entry(rng)), float(entry(rng)), float(entry(rng))};
    const vec4f out = mat4_transform_vec4(vec4f{v[0], v[1], v[2], v[3]}, m);
    const float got[4] = {out.x, out.y, out.z, out.w};
    for (int c = 0; c < 4; ++c) {
      double want = 0;
      for (int r = 0; r < 4; ++r) want += double(v[r]) * m.m[r][c];
      EXPECT_EQ(got[c], want);
    }
    // A divisor of 1 keeps the results whole numbers, and exact. The rest of column 3 stays
    // random, so dividing by a homogeneous w would show up as a mismatch.
    m.m[3][3] = 1.0f;
    const vec3f q = mat4_transform_point(vec3f{v[0], v[1], v[2]}, m);
    const float got3[3] = {q.x, q.y, q.z};
    for (int c = 0; c < 3; ++c) {
      // The point's implied fourth coordinate is 1, so row 3 enters the sum unscaled.
      double want = m.m[3][c];
      for (int r = 0; r < 3; ++r) want += double(v[r]) * m.m[r][c];
      EXPECT_EQ(got3[c], want);
    }
  }
}

TEST(mat4_multiply, identity_on_either_side_and_an_exact_oracle) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> real(-100.0f, 100.0f);
  for (int trial = 0; trial < 100; ++trial) {
    mat4f a;
    for (auto& row : a.m)
      for (float& x : row) x = real(rng);
    // Bit equality holds even for arbitrary reals: each nonzero entry is multiplied by 1 and added
    // to zero products, and none of that rounds.
    EXPECT_TRUE(same_bits(mat4_multiply(mat4_identity, a), a));
    EXPECT_TRUE(same_bits(mat4_multiply(a, mat4_identity), a));

    const mat4f p = integer_matrix(rng), q = integer_matrix(rng);
    const mat4f pq = mat4_multiply(p, q);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // Rows of p meet columns of q, so for a row vector the product applies p first, then q.
        double want = 0;
        for (int k = 0; k < 4; ++k) want += double(p.m[r][k]) * q.m[k][c];
        EXPECT_EQ(pq.m[r][c], want) << r << "," << c;
      }
  }
}

TEST(mat4_minor3, determinant_of_the_chosen_rows_and_columns) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> index(0, 3);
  for (int trial = 0; trial < 300; ++trial) {
    const mat4f m = integer_matrix(rng);
    // Indices are drawn independently, so they may repeat or come out of order. A repeated row or
    // column must give 0, and swapping two must flip the sign.
    const int r[3] = {index(rng), index(rng), index(rng)};
    const int c[3] = {index(rng), index(rng), index(rng)};
    auto a = [&](int i, int j) { return double(m.m[r[i]][c[j]]); };
    const double want = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                        a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                        a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
    EXPECT_EQ(mat4_minor3(m, r[0], r[1], r[2], c[0], c[1], c[2]), want);
  }
}

TEST(mat4_minor3, positive_products_are_summed_before_the_negative_ones) {
  // Products: +2^24, +1, 0, then -2^24, 0, 0. The exact determinant is 1,
  // but 2^24 + 1 rounds to 2^24 in single precision, so the fixed order
  // gives exactly 0 (interleaving the terms would give 1).
  mat4f m = mat4_identity;
  // The diagonal gives 4096 * 4096 * 1 = 2^24, the three ones at (0,1), (1,2) and (2,0) give +1,
  // and (0,0), (1,2), (2,1) give the 2^24 that is subtracted.
  const float block[3][3] = {{4096, 1, 0}, {0, 4096, 1}, {1, 4096, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = block[i][j];
  EXPECT_EQ(mat4_minor3(m, 0, 1, 2, 0, 1, 2), 0.0f);
}

TEST(mat4_inverse, translation_inverts_exactly) {
  mat4f m = mat4_identity;
  m.m[3][0] = 3;
  m.m[3][1] = 4;
  m.m[3][2] = 5;
  mat4f want = mat4_identity;
  want.m[3][0] = -3;
  want.m[3][1] = -4;
  want.m[3][2] = -5;
  const mat4f inv = mat4_inverse(m);
  // Compared by value, so a zero that comes out as -0.0f still passes.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(inv.m[r][c], want.m[r][c]) << r << "," << c;
}

TEST(mat4_inverse, affine_inverse_times_the_matrix_is_the_identity) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> real(-2.0f, 2.0f);
  int tested = 0;
  for (int trial = 0; trial < 500; ++trial) {
    mat4f m;
    // The 3x3 block stays within 2 in magnitude, while the translation row reaches 100.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] = r == 3 ? 50.0f * real(rng) : real(rng);
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
    m.m[3][3] = 1.0f;
    const float d = mat4_minor3(m, 0, 1, 2, 0, 1, 2);
    if (std::fabs(d) < 0.5f) continue;  // keep to well-conditioned blocks
    ++tested;
    const mat4f inv = mat4_inverse(m);
    EXPECT_EQ(inv.m[3][3], 1.0f);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(inv.m[r][3], 0.0f);
    // Both orders are checked, since a left and a right inverse round differently. The tolerance
    // is absolute and also has to cover the translation row, where terms of much larger size
    // cancel.
    for (const mat4f& product : {mat4_multiply(inv, m), mat4_multiply(m, inv)}) {
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 2e-4f) << r << "," << c;
    }
  }
  // Without this, a filter that skipped nearly every trial would let the test pass having checked
  // almost nothing.
  EXPECT_GT(tested, 200);
}

TEST(mat4_inverse, last_element_is_forced_to_one) {
  // Not affine: the same adjugate over the 3x3 determinant (here 1), with
  // only m[3][3] set to 1. Element (0, 0) is the minor of rows and columns
  // 1..3, which holds m[3][3] = 4, so the result is no true inverse.
  mat4f m = with(with(mat4_identity, 0, 3, 2.0f), 3, 3, 4.0f);
  // The full determinant is 4, so a true inverse would hold 0.25 at (3, 3) and 1 at (0, 0).
  const mat4f inv = mat4_inverse(m);
  EXPECT_EQ(inv.m[3][3], 1.0f);
  EXPECT_EQ(inv.m[0][0], 4.0f);
}

TEST(mat4_inverse, a_singular_upper_left_block_returns_the_input) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  mat4f flat = mat4_identity;  // scale 0 on the z axis, with a translation
  flat.m[2][2] = 0.0f;
  flat.m[3][0] = 8.0f;
  mat4f zeros;
  std::memset(&zeros, 0, sizeof zeros);
  mat4f negative_zero = flat;
  negative_zero.m[2][2] = -0.0f;
  // A NaN determinant is not equal to zero, so a plain comparison with 0 would not catch the last
  // case; it too must return its input.
  const mat4f cases[] = {flat, zeros, negative_zero, with(mat4_identity, 1, 1, nan)};
  for (const mat4f& m : cases) EXPECT_TRUE(same_bits(mat4_inverse(m), m));

  // No tolerance: a tiny but nonzero determinant is inverted.
  const mat4f tiny = mat4_inverse(with(mat4_identity, 0, 0, 1e-20f));
  // The (0, 0) minor is 1, so the element is the reciprocal of the determinant, about 1e20 and
  // well within float range. The oracle starts from double(1e-20f) because the stored float is not
  // exactly 1e-20.
  EXPECT_EQ(tiny.m[0][0], static_cast<float>(1.0 / double(1e-20f)));
}

}  // namespace
}  // namespace bendwise
