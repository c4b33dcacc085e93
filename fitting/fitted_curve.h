#pragma once
// The result of one fit: the clamped cubic B-spline, as the output stage reads it.
#include <stdint.h>

#include "fitting/basis.h"
#include "host/vec3f.h"
#include "numerics/banded_inverse.h"
#include "numerics/buffer.h"

namespace bendwise {

// Owns its buffers (freed with it); holds nothing of the fit's scratch.
struct fitted_curve {
  int32_t point_count = 0;    // N, the points fitted
  int32_t control_count = 0;  // M, 4 <= M <= N
  buffer<vec3f> control_points;  // C[0] ... C[M-1]
  buffer<double> knots;          // K[0] ... K[M+6]: four zeros, M - 4 interior knots, seven ones
  // The basis of spans 0 ... M - 4 (span r runs from K[r+3] to K[r+4]):
  // record 4 r + k is basis function r + k on span r, a cubic in the global
  // parameter t, or, with local_spans, in s = t - K[r+3].
  buffer<basis_cubic> span_basis;
  bool local_spans = false;
  // What the least-squares solve met (all-zero rows, replaced pivots, the
  // route it took), for the caller to judge the fit by.
  inverse_report solve;
  // The frame the curve was fitted in: its control points (and everything
  // evaluated from them) are relative to this translation, which the output
  // adds back (leave_frame, fitting/local_frame.h). Zero unless the fit
  // worked in a local frame.
  vec3f origin{0.0f, 0.0f, 0.0f};
};

}  // namespace bendwise
