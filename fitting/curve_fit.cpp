#include "fitting/curve_fit.h"

#include "fitting/basis.h"
#include "fitting/fit_limits.h"
#include "fitting/knots.h"
#include "fitting/parameterise.h"
#include "fitting/solve.h"
#include "numerics/failure.h"

namespace bendwise {

int32_t clamp_control_count(int32_t point_count, int32_t segment_count) {
  // In 64 bits: an entered INT32_MAX must not overflow.
  int64_t wanted = int64_t{segment_count} + 3;
  if (wanted < 4) wanted = 4;
  return wanted < point_count ? static_cast<int32_t>(wanted) : point_count;
}

namespace {

void check_counts(int32_t n, int32_t m) {
  if (n < 4 || n > fit_point_limit || m < 4 || m > n) fail_run("fit_curve: needs 4 <= M <= N <= fit_point_limit");
}

// The knots, the basis of every span and room for the control points.
fitted_curve place_curve(const vec3f* points, int32_t n, int32_t m) {
  fitted_curve curve;
  curve.point_count = n;
  curve.control_count = m;
  {
    buffer<vec3f> representative(m - 2);
    buffer<double> chords(m - 3);
    curve.knots = buffer<double>(m + 7);
    place_knots(points, n, m, chords.data(), representative.data(), curve.knots.data());
  }
  curve.span_basis = buffer<basis_cubic>(4 * (m - 3));
  build_basis_tables(curve.knots.data(), m, curve.span_basis.data());
  curve.control_points = buffer<vec3f>(m);
  return curve;
}

void check_parameters(const double* params, int32_t n) {
  // All points in one place (total chord 0) or chords beyond the float
  // range leave the parameters not numbers: such a line has no curve.
  if (!(params[n - 1] == 1.0)) fail_run("the points span no length");
}

}  // namespace

fitted_curve fit_curve(const vec3f* points, int32_t point_count, int32_t control_count, const fit_options& options) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  check_counts(n, m);
  buffer<double> params(n);
  parameterise_points(points, n, params.data());
  check_parameters(params.data(), n);
  fitted_curve curve = place_curve(points, n, m);
  const band_matrix a = assemble_control_system(points, params.data(), n, curve.knots.data(), curve.span_basis.data(),
                                                m, curve.control_points.data(), options.kernel);
  // The parameters are spent once the system is assembled. Freed now, their
  // block (N doubles, most of what the fit touches) can hold the inverse's
  // scratch, so that a fit reaches less fresh memory: where the allocator
  // gives freed memory back after every fit, each page of it is faulted in
  // anew the next time.
  params.reset();
  curve.solve = apply_negated_inverse(a, curve.control_points.data(), options);
  return curve;
}

window_system assemble_window_system(const vec3f* points, const double* params, int32_t point_count,
                                     int32_t control_count, simd_kernel kernel) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  check_counts(n, m);
  check_parameters(params, n);
  window_system system;
  system.curve = place_curve(points, n, m);
  fitted_curve& c = system.curve;
  system.normal = assemble_control_system(points, params, n, c.knots.data(), c.span_basis.data(), m,
                                          c.control_points.data(), kernel);
  return system;
}

fitted_curve solve_window_system(window_system& system, const fit_options& options) {
  // C = -A^-1 rhs, in place of the right-hand sides.
  system.curve.solve = apply_negated_inverse(system.normal, system.curve.control_points.data(), options);
  system.normal = band_matrix();
  return static_cast<fitted_curve&&>(system.curve);
}

fitted_curve fit_curve_at(const vec3f* points, const double* params, int32_t point_count, int32_t control_count,
                          const fit_options& options) {
  window_system system = assemble_window_system(points, params, point_count, control_count, options.kernel);
  return solve_window_system(system, options);
}

}  // namespace bendwise
