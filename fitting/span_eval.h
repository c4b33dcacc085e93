#pragma once
// Points and first derivatives of the fitted curve on one span.
//
// The parameter is the global t of the knots, not one local to the span; the
// derivatives are with respect to that t. Nothing confines t to the span: the
// span's polynomials are evaluated as they extend beyond it. The caller keeps
// r within 0 ... M - 4.
#include <stdint.h>

#include "fitting/fitted_curve.h"

namespace bendwise {

// Returns out, set to the curve at t from span r's basis and C[r] ... C[r+3].
vec3f& span_point(const fitted_curve& curve, double t, int32_t r, vec3f& out);

// Returns out, set to the curve's derivative at t = K[r+3] + u (span r's start plus u).
vec3f& span_start_derivative(const fitted_curve& curve, double u, int32_t r, vec3f& out);

// Returns out, set to the curve's derivative at t = K[r+4] + u (span r's end plus u).
vec3f& span_end_derivative(const fitted_curve& curve, double u, int32_t r, vec3f& out);

}  // namespace bendwise
