#pragma once
// The frame the fit works in: a translation that brings points far from the
// origin near it, so that single-precision sums and products carry the
// shape's own digits rather than the offset's.
#include <stdint.h>

#include "host/vec3f.h"

namespace bendwise {

// Returns the translation tau of the n points (finite), per axis: with E the
// largest extent of the points along any axis and 2^k the smallest power of
// two >= E, tau = 2^k floor(lo / 2^k) when every coordinate lo ... hi on the
// axis is above 0, -2^k floor(-hi / 2^k) when every one is below 0, else 0.
// So tau is 0 on every axis along which the points come within their extent
// of the origin, and P - tau is exact in single precision for every point
// (tau is a multiple of 2^k no larger in magnitude than any coordinate, so
// each coordinate is a multiple of 2^(k - 23), and |P - tau| < 2^(k + 1)).
// Points all in one place (E = 0) get 0.
vec3f local_frame(const vec3f* points, int32_t point_count);

// Returns true when tau is 0 on every axis.
bool frame_is_zero(const vec3f& tau);

// Returns p + tau in single precision on every axis where tau is not 0, the
// coordinate itself where it is (so that -0.0 keeps its sign).
inline vec3f leave_frame(const vec3f& p, const vec3f& tau) {
  return vec3f{tau.x == 0.0f ? p.x : p.x + tau.x, tau.y == 0.0f ? p.y : p.y + tau.y,
               tau.z == 0.0f ? p.z : p.z + tau.z};
}

// Returns p - tau in single precision on every axis where tau is not 0, the
// coordinate itself where it is: the point in the frame (exact, see above).
inline vec3f enter_frame(const vec3f& p, const vec3f& tau) {
  return vec3f{tau.x == 0.0f ? p.x : p.x - tau.x, tau.y == 0.0f ? p.y : p.y - tau.y,
               tau.z == 0.0f ? p.z : p.z - tau.z};
}

}  // namespace bendwise
