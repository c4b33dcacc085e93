#include "fitting/curve_fit.h"

#include "fitting/basis.h"
#include "fitting/fit_limits.h"
#include "fitting/knots.h"
#include "fitting/solve.h"
#include "numerics/failure.h"

namespace bendwise {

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

}  // namespace bendwise
