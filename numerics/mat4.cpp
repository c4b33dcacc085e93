#include "numerics/mat4.h"

namespace bendwise {

const mat4f mat4_identity = {{{1.0f, 0.0f, 0.0f, 0.0f},
                              {0.0f, 1.0f, 0.0f, 0.0f},
                              {0.0f, 0.0f, 1.0f, 0.0f},
                              {0.0f, 0.0f, 0.0f, 1.0f}}};

// Every sum below is evaluated left to right in float (SSE2, no contraction),
// which is what makes Linux and Windows agree to the bit.

vec4f mat4_transform_vec4(const vec4f& v, const mat4f& m) {
  // Read every input component first: v may live inside m or be the
  // caller's destination.
  const float v0 = v.x, v1 = v.y, v2 = v.z, v3 = v.w;
  float out[4];
  for (int c = 0; c < 4; ++c) out[c] = v0 * m.m[0][c] + v1 * m.m[1][c] + v2 * m.m[2][c] + v3 * m.m[3][c];
  return vec4f{out[0], out[1], out[2], out[3]};
}

mat4f mat4_multiply(const mat4f& a, const mat4f& b) {
  mat4f product;
  for (int r = 0; r < 4; ++r) {
    const vec4f row = mat4_transform_vec4(vec4f{a.m[r][0], a.m[r][1], a.m[r][2], a.m[r][3]}, b);
    product.m[r][0] = row.x;
    product.m[r][1] = row.y;
    product.m[r][2] = row.z;
    product.m[r][3] = row.w;
  }
  return product;
}

float mat4_minor3(const mat4f& m, int32_t r0, int32_t r1, int32_t r2, int32_t c0,
                  int32_t c1, int32_t c2) {
  const float a00 = m.m[r0][c0], a01 = m.m[r0][c1], a02 = m.m[r0][c2];
  const float a10 = m.m[r1][c0], a11 = m.m[r1][c1], a12 = m.m[r1][c2];
  const float a20 = m.m[r2][c0], a21 = m.m[r2][c1], a22 = m.m[r2][c2];
  // Positive products summed first, then the negative ones subtracted: this
  // order fixes the bits (a different grouping can differ, even in sign).
  return a00 * a11 * a22 + a01 * a12 * a20 + a02 * a10 * a21 - a00 * a12 * a21 - a01 * a10 * a22 -
         a02 * a11 * a20;
}

mat4f mat4_inverse(const mat4f& m) {
  const float d = mat4_minor3(m, 0, 1, 2, 0, 1, 2);
  // No tolerance: only an exact zero (of either sign) or NaN is singular.
  if (!(d > 0.0f || d < 0.0f)) return m;
  const float s = static_cast<float>(1.0 / static_cast<double>(d));
  mat4f inv;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (r == 3 && c == 3) continue;
      // Cofactor (c, r): drop row c and column r, keep the others ascending.
      int32_t rows[3], cols[3];
      int nr = 0, nc = 0;
      for (int k = 0; k < 4; ++k) {
        if (k != c) rows[nr++] = k;
        if (k != r) cols[nc++] = k;
      }
      float cofactor = mat4_minor3(m, rows[0], rows[1], rows[2], cols[0], cols[1], cols[2]);
      if ((r + c) % 2 != 0) cofactor = -cofactor;
      inv.m[r][c] = cofactor * s;
    }
  }
  inv.m[3][3] = 1.0f;
  return inv;
}

}  // namespace bendwise
