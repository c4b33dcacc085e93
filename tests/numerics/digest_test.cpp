// Linux and Windows builds must agree to the bit. These digests were
// recorded from the Linux build and are checked on every platform: inputs
// come from a fixed integer generator (no library distribution, whose
// output may differ between standard libraries), results are hashed bit by
// bit. A mismatch means some operation, its order or its precision changed
// (or fused multiply-add or x87 arithmetic crept in).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "numerics/band_matrix.h"
#include "numerics/banded_inverse.h"
#include "numerics/mat4.h"
#include "numerics/round_to_decimals.h"

namespace bendwise {
namespace {

struct generator {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  }
  // Uniform in [-1, 1) with all 53 bits used.
  double real() { return static_cast<double>(next()) * 0x1p-52 - 1.0; }
};

struct fnv1a {
  std::uint64_t hash = 14695981039346656037ull;
  void add(const void* data, std::size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
};

// The band LU and the applied inverse, as the fit runs them (half-bandwidth
// 3), on diagonally weighted band matrices and on ones with zero pivots the
// factorisation replaces by 1e-20; every kernel gives these bits.
TEST(digest, banded_inverse) {
  generator g{1};
  fnv1a h;
  for (std::int32_t n : {1, 3, 10, 47, 130}) {
    for (int singular = 0; singular < 2; ++singular) {
      band_matrix a(n, 3);
      for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i - 3 < 0 ? 0 : i - 3; j <= i + 3 && j < n; ++j)
          a.at(i, j) = g.real() + (i == j ? 2.0 : 0.0);
      // The last column zero: its pivot is replaced by 1e-20.
      if (singular == 1)
        for (std::int32_t i = n - 4 < 0 ? 0 : n - 4; i < n; ++i) a.at(i, n - 1) = 0.0;
      std::vector<vec3f> v(static_cast<std::size_t>(n));
      for (vec3f& e : v) e = vec3f{static_cast<float>(g.real()), static_cast<float>(g.real()), static_cast<float>(g.real())};
      band_lu lu;
      const band_factor_report factored = lu.factor(a);
      const band_factors_view f = lu.view();
      for (std::int32_t i = 0; i < n; ++i) h.add(f.rows + static_cast<std::ptrdiff_t>(i) * f.stride, sizeof(double) * f.stride);
      h.add(f.pivots, sizeof(std::int32_t) * static_cast<std::size_t>(n));
      const inverse_report report = apply_negated_inverse(a, v.data(), inverse_options{});
      h.add(v.data(), sizeof(vec3f) * v.size());
      h.add(&factored.replaced_pivots, sizeof factored.replaced_pivots);
      EXPECT_TRUE(report.solved) << "n " << n << ", singular " << singular;
      EXPECT_EQ(report.replaced_pivots, singular);
    }
  }
  EXPECT_EQ(h.hash, 0xa7e9c1342f242523ull) << std::hex << h.hash;
}

TEST(digest, transforms_and_rounding) {
  generator g{2};
  fnv1a h;
  for (int trial = 0; trial < 200; ++trial) {
    mat4f a, b;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        a.m[r][c] = static_cast<float>(4.0 * g.real());
        b.m[r][c] = static_cast<float>(4.0 * g.real());
      }
    if (trial % 2 == 0) {  // affine half of the time, as the command uses them
      a.m[0][3] = a.m[1][3] = a.m[2][3] = 0.0f;
      a.m[3][3] = 1.0f;
    }
    const vec3f p{static_cast<float>(100.0 * g.real()), static_cast<float>(g.real()), static_cast<float>(g.real())};
    const mat4f inv = mat4_inverse(a);
    const mat4f ab = mat4_multiply(a, b);
    const vec3f q = mat4_transform_point(p, ab);
    const vec4f v = mat4_transform_vec4(vec4f{p.x, p.y, p.z, 1.0f}, inv);
    h.add(&inv, sizeof inv);
    h.add(&ab, sizeof ab);
    h.add(&q, sizeof q);
    h.add(&v, sizeof v);
    const double x = 1000.0 * g.real();
    const double rounded[3] = {round_to_decimals(x, 0), round_to_decimals(x, 2), round_to_decimals(x, -1)};
    h.add(rounded, sizeof rounded);
  }
  EXPECT_EQ(h.hash, 0x0bb88fe47cccb793ull) << std::hex << h.hash;
}

}  // namespace
}  // namespace bendwise
