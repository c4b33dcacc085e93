#pragma once
// Distance between two points as the fit measures it.

#include "host/vec3f.h"
#include "numerics/ieee_float.h"

namespace bendwise {

// Returns |b - a|: differences, squares, sums and the square root in single
// precision, ((dx*dx + dy*dy) + dz*dz) in that grouping, widened to double.
// Parameters and knots depend on every bit of it, so keep the order.
inline double chord_length(const vec3f& a, const vec3f& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float dz = b.z - a.z;
  const float squared = (dx * dx + dy * dy) + dz * dz;
  return static_cast<double>(square_root(squared));
}

}  // namespace bendwise
