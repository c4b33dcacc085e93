/*
 * Value arithmetic on 4x4 float matrices, with no shared state.
 */
#include "refhost/host/matrix_math.h"

#include <cstring>

namespace bendwise {

mat4f identity_matrix() {
  mat4f m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

mat4f multiply_matrices(const mat4f& a, const mat4f& b) {
  mat4f r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = a.m[i][0] * b.m[0][j];
      s = s + a.m[i][1] * b.m[1][j];
      s = s + a.m[i][2] * b.m[2][j];
      s = s + a.m[i][3] * b.m[3][j];
      r.m[i][j] = s;
    }
  return r;
}

// Stricter than comparing with ==: 0.0f and -0.0f differ here, while a NaN matches a NaN with the
// same bits.
bool same_bits(const mat4f& a, const mat4f& b) { return std::memcmp(&a, &b, sizeof(mat4f)) == 0; }

}  // namespace bendwise
