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

#include "numerics/lu_workspace.h"
#include "numerics/mat4.h"
#include "numerics/round_to_decimals.h"
#include "numerics/row_matrix.h"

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

TEST(digest, lu_inverse) {
  generator g{1};
  fnv1a h;
  for (std::int32_t n : {1, 3, 10, 47}) {
    double** a = alloc_rows(n, n);
    double** inv = alloc_rows(n, n);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(inv, nullptr);
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < n; ++j) a[i][j] = g.real();
    lu_workspace solver;
    solver.inverse(n, a, inv);
    for (std::int32_t i = 0; i < n; ++i) {
      h.add(inv[i], sizeof(double) * static_cast<std::size_t>(n));
      h.add(solver.factors[i], sizeof(double) * static_cast<std::size_t>(n));
    }
    h.add(solver.pivots, sizeof(std::int32_t) * static_cast<std::size_t>(n));
    free_rows(a);
    free_rows(inv);
  }
  EXPECT_EQ(h.hash, 0x247088c32dbe8d44ull) << std::hex << h.hash;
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
