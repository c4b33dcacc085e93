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

}  // namespace

fitted_curve fit_curve(const vec3f* points, int32_t point_count, int32_t control_count, const fit_options& options) {
  check_counts(point_count, control_count);
  buffer<double> params(point_count);
  parameterise_points(points, point_count, params.data());
  return fit_curve_at(points, params.data(), point_count, control_count, options);
}

fitted_curve fit_curve_at(const vec3f* points, const double* params, int32_t point_count, int32_t control_count,
                          const fit_options& options) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  check_counts(n, m);
  // All points in one place (total chord 0) or chords beyond the float
  // range leave the parameters not numbers: such a line has no curve.
  if (!(params[n - 1] == 1.0)) fail_run("the points span no length");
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
  curve.solve = solve_control_points(points, params, n, curve.knots.data(), curve.span_basis.data(), m,
                                     curve.control_points.data(), options);
  return curve;
}

}  // namespace bendwise
