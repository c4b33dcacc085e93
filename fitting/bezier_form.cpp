#include "fitting/bezier_form.h"

#include "fitting/span_eval.h"

namespace bendwise {

namespace {

float handle_coordinate(float point, float derivative, double span_length) {
  const float scaled = static_cast<float>(static_cast<double>(derivative) * span_length);
  const float third = static_cast<float>(static_cast<double>(scaled) / 3.0);
  return point + third;
}

}  // namespace

vec3f handle_position(const vec3f& point, const vec3f& derivative, double span_length) {
  return vec3f{handle_coordinate(point.x, derivative.x, span_length), handle_coordinate(point.y, derivative.y, span_length),
               handle_coordinate(point.z, derivative.z, span_length)};
}

vec3f output_point(const fitted_curve& curve, int32_t j) {
  const int32_t m = curve.control_count;
  if (j == 0) return curve.control_points[0];
  if (j == m - 3) return curve.control_points[m - 1];
  vec3f q{};
  return span_point(curve, curve.knots[j + 3], j - 1, q);
}

vec3f derivative_into_point(const fitted_curve& curve, int32_t i) {
  vec3f d{};
  if (i < curve.control_count - 4) return span_start_derivative(curve, 0.0, i + 1, d);
  return span_end_derivative(curve, 0.0, i, d);
}

namespace {

// Span r's Bezier form from its start point and start derivative; its end
// derivative into *d1 (which may be where d0 was read from: both are copies).
bezier_span span_from(const fitted_curve& curve, int32_t r, vec3f start, vec3f d0, vec3f* d1) {
  const double length = curve.knots[r + 4] - curve.knots[r + 3];
  bezier_span b;
  b.start = start;
  b.end = output_point(curve, r + 1);
  *d1 = derivative_into_point(curve, r);
  b.out = handle_position(b.start, d0, length);
  b.in = handle_position(b.end, vec3f{-d1->x, -d1->y, -d1->z}, length);
  return b;
}

}  // namespace

bezier_span span_bezier(const fitted_curve& curve, int32_t r) {
  vec3f d0{}, d1{};
  span_start_derivative(curve, 0.0, r, d0);
  return span_from(curve, r, output_point(curve, r), d0, &d1);
}

bezier_span bezier_spans::at(int32_t r) {
  // Span r - 1's end point is output_point(r), and (below the last span)
  // its end derivative span_start_derivative at r: span r's own start.
  bezier_span b;
  if (r == last_ + 1) {
    b = span_from(curve_, r, end_, end_slope_, &end_slope_);
  } else {
    vec3f d0{};
    span_start_derivative(curve_, 0.0, r, d0);
    b = span_from(curve_, r, output_point(curve_, r), d0, &end_slope_);
  }
  end_ = b.end;
  last_ = r;
  return b;
}

}  // namespace bendwise
