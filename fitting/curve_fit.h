#pragma once
// The fit: N points and a control-point count in, the clamped cubic
// B-spline out, in the manner of curve_fit_nd's one call.
//
// The steps, each its own routine: parameterise_points and place_knots
// (chord-length parameters, knots from a representative polygon),
// build_basis_tables (the basis of every span), the normal equations
// (fitting/solve.h) and their inverse with the dense method's bits
// (numerics/banded_inverse.h). Their scratch lives in buffers of the call
// and is freed before it returns; only the result's buffers remain.
#include <stdint.h>

#include "fitting/fit_limits.h"
#include "fitting/fitted_curve.h"
#include "fitting/parameterise.h"
#include "host/vec3f.h"
#include "numerics/banded_inverse.h"
#include "numerics/buffer.h"
#include "numerics/failure.h"

namespace bendwise {

// How the solve may run: kernel and threads (the bits are the same for all).
typedef inverse_options fit_options;

// The window-knot fit in two steps, for a caller that judges the curve
// before it pays for the inverse (fitting/window_preview.h): the knots, the
// basis and the assembled normal equations A C = -rhs, with rhs held in
// curve.control_points until the solve replaces it. fit_curve_at is the
// two in turn, to the bit.
struct window_system {
  fitted_curve curve;
  band_matrix normal;
};

// Returns the system for the points at their parameters (both borrowed;
// T[N-1] must be exactly 1). Requires 4 <= M <= N <= fit_point_limit;
// throws run_failure otherwise and for parameters that do not end at 1 (all
// points in one place, chords beyond the float range), out_of_memory when
// memory runs out; nothing stays allocated when it throws.
window_system assemble_window_system(const vec3f* points, const double* params, int32_t point_count,
                                     int32_t control_count, simd_kernel kernel);

// Solves the system in place: system.curve.control_points become the fit's,
// system.curve.solve what the inverse met. Returns the curve, moved out.
fitted_curve solve_window_system(window_system& system, const fit_options& options);

// The whole fit in one call, for the tests, benches and tools that hold the
// window-knot fit to its references (the command goes by the two steps,
// through fitting/sound_fit.h): inline, so that the module carries only
// what the command runs.

// Returns M for N points and an entered segment count:
// min(N, max(segments + 3, 4)), formed without overflow for any count.
inline int32_t clamp_control_count(int32_t point_count, int32_t segment_count) {
  // In 64 bits: an entered INT32_MAX must not overflow.
  int64_t wanted = int64_t{segment_count} + 3;
  if (wanted < 4) wanted = 4;
  return wanted < point_count ? static_cast<int32_t>(wanted) : point_count;
}

// Returns the same fit from parameters already made by parameterise_points
// for these points (borrowed; T[N-1] must be exactly 1). Requires and throws
// as fit_curve does. With options.refuse_singular a singular normal matrix
// is not inverted: the result's solve says refused, its control points are NaN.
inline fitted_curve fit_curve_at(const vec3f* points, const double* params, int32_t point_count, int32_t control_count,
                                 const fit_options& options = fit_options()) {
  window_system system = assemble_window_system(points, params, point_count, control_count, options.kernel);
  return solve_window_system(system, options);
}

// Returns the fit of the point_count points (borrowed, only read) with
// control_count control points. Requires 4 <= M <= N <= fit_point_limit;
// throws run_failure otherwise, and for points whose chord lengths do not
// sum to a finite length above 0 (all in one place, or beyond the float
// range). Throws out_of_memory when memory runs out. Nothing stays
// allocated when it throws.
inline fitted_curve fit_curve(const vec3f* points, int32_t point_count, int32_t control_count,
                              const fit_options& options = fit_options()) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  if (n < 4 || n > fit_point_limit || m < 4 || m > n) fail_run("fit_curve: needs 4 <= M <= N <= fit_point_limit");
  buffer<double> params(n);
  parameterise_points(points, n, params.data());
  window_system system = assemble_window_system(points, params.data(), n, m, options.kernel);
  // The parameters are spent once the system is assembled. Freed now, their
  // block (N doubles, most of what the fit touches) can hold the inverse's
  // scratch, so that a fit reaches less fresh memory: where the allocator
  // gives freed memory back after every fit, each page of it is faulted in
  // anew the next time.
  params.reset();
  return solve_window_system(system, options);
}

}  // namespace bendwise
