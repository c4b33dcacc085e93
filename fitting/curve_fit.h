#pragma once
// The fit: N points and a control-point count in, the clamped cubic
// B-spline out, in the manner of curve_fit_nd's one call.
//
// The steps, each its own routine: parameterise_points and place_knots
// (chord-length parameters, knots from a representative polygon),
// build_basis_tables (the basis of every span), solve_control_points (the
// least-squares control points). Their scratch lives in buffers of this
// call and is freed before it returns; only the result's buffers remain.
#include <stdint.h>

#include "fitting/fitted_curve.h"
#include "host/vec3f.h"
#include "numerics/banded_inverse.h"

namespace bendwise {

// How the solve may run: kernel and threads (the bits are the same for all).
typedef inverse_options fit_options;

// Returns M for N points and an entered segment count:
// min(N, max(segments + 3, 4)), formed without overflow for any count.
int32_t clamp_control_count(int32_t point_count, int32_t segment_count);

// Returns the fit of the point_count points (borrowed, only read) with
// control_count control points. Requires 4 <= M <= N <= fit_point_limit;
// throws run_failure otherwise, and for points whose chord lengths do not
// sum to a finite length above 0 (all in one place, or beyond the float
// range). Throws out_of_memory when memory runs out. Nothing stays
// allocated when it throws.
fitted_curve fit_curve(const vec3f* points, int32_t point_count, int32_t control_count,
                       const fit_options& options = fit_options());

// Returns the same fit from parameters already made by parameterise_points
// for these points (borrowed; T[N-1] must be exactly 1). Requires and throws
// as fit_curve does. With options.refuse_singular a singular normal matrix
// is not inverted: the result's solve says refused, its control points are NaN.
fitted_curve fit_curve_at(const vec3f* points, const double* params, int32_t point_count, int32_t control_count,
                          const fit_options& options = fit_options());

// The window-knot fit in two steps, for a caller that judges the curve
// before it pays for the inverse (fitting/window_preview.h): the knots, the
// basis and the assembled normal equations A C = -rhs, with rhs held in
// curve.control_points until the solve replaces it. fit_curve_at is the
// two in turn, to the bit.
struct window_system {
  fitted_curve curve;
  band_matrix normal;
};

// Returns the system for the points at their parameters (both borrowed).
// Requires and throws as fit_curve_at does.
window_system assemble_window_system(const vec3f* points, const double* params, int32_t point_count,
                                     int32_t control_count, simd_kernel kernel);

// Solves the system in place: system.curve.control_points become the fit's,
// system.curve.solve what the inverse met. Returns the curve, moved out.
fitted_curve solve_window_system(window_system& system, const fit_options& options);

}  // namespace bendwise
