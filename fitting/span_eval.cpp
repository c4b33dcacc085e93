/*
 * Evaluates one span of a fitted curve, as a point or a first derivative. The global parameter is
 * first turned into the argument the span's cubics expect; their four values or slopes then weight
 * four consecutive control points. Nothing here searches for the span or checks r.
 */
#include "fitting/span_eval.h"

namespace bendwise {

namespace {

// ((b1 C[r+1] + b0 C[r]) + b2 C[r+2]) + b3 C[r+3] per coordinate in double,
// in that grouping, rounded once to single.
float mix(const double* b, float c0, float c1, float c2, float c3) {
  // Floating-point addition is not associative, so regrouping these terms can change the last bit
  // of the result.
  const double v = ((b[1] * static_cast<double>(c1) + b[0] * static_cast<double>(c0)) + b[2] * static_cast<double>(c2)) +
                   b[3] * static_cast<double>(c3);
  return static_cast<float>(v);
}

vec3f& combine(const fitted_curve& curve, const double* b, int32_t r, vec3f& out) {
  const vec3f* c = curve.control_points.data() + r;
  out.x = mix(b, c[0].x, c[1].x, c[2].x, c[3].x);
  out.y = mix(b, c[0].y, c[1].y, c[2].y, c[3].y);
  out.z = mix(b, c[0].z, c[1].z, c[2].z, c[3].z);
  return out;
}

// The argument of span r's cubics for the global parameter t.
double argument(const fitted_curve& curve, double t, int32_t r) {
  // The shift has slope 1, so slopes taken at the shifted argument need no rescaling.
  return curve.local_spans ? t - curve.knots[r + 3] : t;
}

vec3f& derivative_at(const fitted_curve& curve, double global_t, int32_t r, vec3f& out) {
  const double t = argument(curve, global_t, r);
  const basis_cubic* row = curve.span_basis.data() + 4 * r;
  const double d[4] = {cubic_slope(row[0], t), cubic_slope(row[1], t), cubic_slope(row[2], t), cubic_slope(row[3], t)};
  return combine(curve, d, r, out);
}

}  // namespace

vec3f& span_point(const fitted_curve& curve, double global_t, int32_t r, vec3f& out) {
  const double t = argument(curve, global_t, r);
  // Four cubics a span: r = 2 reads cubics 8 to 11 against control points 2 to 5.
  const basis_cubic* row = curve.span_basis.data() + 4 * r;
  const double b[4] = {cubic_value(row[0], t), cubic_value(row[1], t), cubic_value(row[2], t), cubic_value(row[3], t)};
  return combine(curve, b, r, out);
}

vec3f& span_start_derivative(const fitted_curve& curve, double u, int32_t r, vec3f& out) {
  return derivative_at(curve, u + curve.knots[r + 3], r, out);
}

vec3f& span_end_derivative(const fitted_curve& curve, double u, int32_t r, vec3f& out) {
  // With local_spans, knots 0.25 and 0.5 and u = 0 give the cubics 0.25, the span's length.
  return derivative_at(curve, u + curve.knots[r + 4], r, out);
}

}  // namespace bendwise
