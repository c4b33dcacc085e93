#include "fitting/local_frame.h"

#include "fitting/point_bounds.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

// The smallest power of two >= e, for 0 < e finite (in double: 2^k may
// exceed the float range when e is near it).
double power_of_two_above(double e) {
  double unit = 1.0;
  while (unit < e) unit = unit * 2.0;
  while (unit * 0.5 >= e) unit = unit * 0.5;
  return unit;
}

// unit * floor(x / unit) for 0 < x, unit a power of two: x with its bits
// below unit cleared. x / unit is exact (a power of two), and so is the
// truncation of a non-negative number and the product back.
double multiple_below(double x, double unit) { return truncate_toward_zero(x / unit) * unit; }

float axis_shift(double lo, double hi, double unit) {
  if (lo > 0.0) return static_cast<float>(multiple_below(lo, unit));
  if (hi < 0.0) return static_cast<float>(-multiple_below(-hi, unit));
  return 0.0f;
}

}  // namespace

vec3f local_frame(const vec3f* points, int32_t point_count) {
  if (point_count < 1) return vec3f{0.0f, 0.0f, 0.0f};
  // (Floats compare as their values do in double.)
  float box[6];
  point_bounds(points, 0, point_count - 1, box);
  const double lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
  double extent = 0.0;
  for (int32_t a = 0; a < 3; ++a)
    if (hi[a] - lo[a] > extent) extent = hi[a] - lo[a];
  if (!(extent > 0.0) || !is_finite(extent)) return vec3f{0.0f, 0.0f, 0.0f};
  const double unit = power_of_two_above(extent);
  return vec3f{axis_shift(lo[0], hi[0], unit), axis_shift(lo[1], hi[1], unit), axis_shift(lo[2], hi[2], unit)};
}

bool frame_is_zero(const vec3f& tau) { return tau.x == 0.0f && tau.y == 0.0f && tau.z == 0.0f; }

}  // namespace bendwise
