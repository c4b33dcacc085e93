#include "fitting/span_eval.h"

#include "fitting/basis.h"

namespace bendwise {

namespace {

// ((b1 C[r+1] + b0 C[r]) + b2 C[r+2]) + b3 C[r+3] per coordinate in double,
// in that grouping, rounded once to single.
vec3f& combine(const fit_workspace& w, const double* b, int32_t r, vec3f& out) {
  const vec3f* c = w.control_points + r;
  const auto mix = [b](float c0, float c1, float c2, float c3) {
    const double v = ((b[1] * static_cast<double>(c1) + b[0] * static_cast<double>(c0)) +
                      b[2] * static_cast<double>(c2)) +
                     b[3] * static_cast<double>(c3);
    return static_cast<float>(v);
  };
  out.x = mix(c[0].x, c[1].x, c[2].x, c[3].x);
  out.y = mix(c[0].y, c[1].y, c[2].y, c[3].y);
  out.z = mix(c[0].z, c[1].z, c[2].z, c[3].z);
  return out;
}

vec3f& derivative_at(const fit_workspace& w, double t, int32_t r, vec3f& out) {
  const basis_cubic* row = w.span_basis[r];
  double d[4];
  for (int32_t k = 0; k < 4; k = k + 1) d[k] = cubic_slope(row[r + k], t);
  return combine(w, d, r, out);
}

}  // namespace

vec3f& span_point(const fit_workspace& w, double t, int32_t r, vec3f& out) {
  const basis_cubic* row = w.span_basis[r];
  double b[4];
  for (int32_t k = 0; k < 4; k = k + 1) b[k] = cubic_value(row[r + k], t);
  return combine(w, b, r, out);
}

vec3f& span_start_derivative(const fit_workspace& w, double u, int32_t r, vec3f& out) {
  return derivative_at(w, u + w.knots[r + 3], r, out);
}

vec3f& span_end_derivative(const fit_workspace& w, double u, int32_t r, vec3f& out) {
  return derivative_at(w, u + w.knots[r + 4], r, out);
}

}  // namespace bendwise
