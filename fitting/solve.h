#pragma once
// Least-squares fit of the control points to the input samples.
#include <stdint.h>

#include "fitting/fit_workspace.h"

namespace bendwise {

// Returns the span 0 ... M - 4 on which sample `sample` with parameter t is
// evaluated: the span whose interval (K[i-1], K[i]] holds t, so a sample on an
// interior knot goes to the span on its left; the last span for t beyond the
// interior knots (t = 1) and for a t that is not a number. A parameter of 0
// (the first sample, and any sample repeating the first point) is in span 0.
int32_t find_span(const fit_workspace& w, int32_t sample, double t);

// Fits the M control points to the N samples w.points at w.point_params by
// least squares: assembles the normal equations from each sample's four basis
// values into w.normal_rows, inverts the normal matrix with w.solver and
// stores C = -A^-1 rhs in w.control_points (new_array). Requires
// parameterise_points, place_knots and build_basis_tables. All buffers are
// owned by w (release_fit; the solver keeps its own until solver.release()).
// Throws out_of_memory when memory runs out, leaving what it obtained in w.
void solve_control_points(fit_workspace& w, int32_t point_count, int32_t control_count);

}  // namespace bendwise
