#pragma once
// Single-precision 4x4 transforms for row vectors (p' = p x M, translation in
// the fourth row). Pure functions: no state, no allocation, no errors; no
// operation changes its inputs, so an argument may also receive the result.
#include <stdint.h>

#include "host/mat4f.h"
#include "host/vec3f.h"

namespace bendwise {

// A row vector of four 32-bit floats.
struct vec4f {
  float x, y, z, w;
};

// The identity: 1.0 on the diagonal, 0.0 elsewhere.
extern const mat4f mat4_identity;

// Returns p x m with the translation m[3][0..2]; when m[3][3] is not exactly
// 1.0 (NaN included) the three coordinates are multiplied by the single
// reciprocal 1 / m[3][3]. The fourth column m[0..2][3] is never read, and
// m[3][3] = 0 gives infinities or NaN, unguarded.
// Inline: the command carries every point of a line through it.
inline vec3f mat4_transform_point(const vec3f& p, const mat4f& m) {
  vec3f q;
  q.x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
  q.y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
  q.z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2];
  // The divisor is the last element alone, not a homogeneous w from the
  // point: the fourth column is deliberately not read.
  const float last = m.m[3][3];
  if (!(last == 1.0f)) {
    const float s = 1.0f / last;
    q.x = q.x * s;
    q.y = q.y * s;
    q.z = q.z * s;
  }
  return q;
}

// Returns the full row-vector product v x m, in single precision.
vec4f mat4_transform_vec4(const vec4f& v, const mat4f& m);

// Returns a x b (with row vectors: apply a, then b), row by row.
mat4f mat4_multiply(const mat4f& a, const mat4f& b);

// Returns the determinant of the 3x3 submatrix of rows r0, r1, r2 and columns
// c0, c1, c2 of m (each 0..3), by the rule of Sarrus in single precision: the
// three positive products summed first, then the negative ones subtracted.
float mat4_minor3(const mat4f& m, int32_t r0, int32_t r1, int32_t r2, int32_t c0,
                  int32_t c1, int32_t c2);

// Returns the transposed cofactor matrix over d, the determinant of the
// upper-left 3x3 block, with m[3][3] forced to exactly 1.0: the exact inverse
// of an affine matrix (fourth column 0, 0, 0, 1). When d is zero or NaN it
// returns m unchanged.
mat4f mat4_inverse(const mat4f& m);

}  // namespace bendwise
