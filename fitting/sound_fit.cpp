#include "fitting/sound_fit.h"

#include "fitting/averaged_knots.h"
#include "fitting/basis.h"
#include "fitting/fit_limits.h"
#include "fitting/local_deviation.h"
#include "fitting/local_frame.h"
#include "fitting/parameterise.h"
#include "fitting/penalised_fit.h"
#include "numerics/buffer.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

bool finite_points(const buffer<vec3f>& c) {
  for (int32_t i = 0; i < c.size(); ++i)
    if (!is_finite(c[i].x) || !is_finite(c[i].y) || !is_finite(c[i].z)) return false;
  return true;
}

// The second path, made only when the verdict needs it: the averaged knots
// and their basis in `curve`, the assembled system, and the ladder's walk.
class second_path {
 public:
  bool made() const { return curve.control_count != 0; }

  // Places the knots, builds their basis and assembles the system.
  void make(const vec3f* points, const double* params, int32_t n, int32_t m) {
    curve.point_count = n;
    curve.control_count = m;
    {
      buffer<double> distinct(n);
      distinct_count = distinct_parameters(params, n, distinct.data());
      curve.knots = buffer<double>(m + 7);
      place_averaged_knots(distinct.data(), distinct_count, m, curve.knots.data());
    }
    curve.span_basis = buffer<basis_cubic>(4 * (m - 3));
    build_local_basis_tables(curve.knots.data(), m, curve.span_basis.data());
    curve.local_spans = true;
    curve.control_points = buffer<vec3f>(m);
    system.assemble(points, params, n, curve.knots.data(), curve.span_basis.data(), m);
    // Without a sample for every control point the plain least squares is
    // singular: the ladder starts at the first positive weight.
    rung = distinct_count >= m ? 0 : 1;
  }

  // Solves at the current rung or, when that is not solvable, at the next
  // that is; returns false when none is left. The control points of curve
  // are the rung's then.
  bool solve_rung() {
    for (; rung < ladder_rungs; ++rung)
      if (system.solve(penalty_ladder[rung], curve.control_points.data())) return true;
    return false;
  }

  // Climbs the ladder from the current rung, whose curve (when solved) lies
  // `deviation` from the points: keeps the first curve within target, else
  // the one that came nearest, in curve, with rung its rung. Returns its
  // local deviation; +inf (and NaN control points) when no rung is solvable.
  double climb(const polyline_gauge& gauge, double target, bool solved, double deviation) {
    buffer<vec3f> best;
    double best_deviation = __builtin_inf();
    int32_t best_rung = -1;
    while (solved) {
      if (deviation <= target) return deviation;
      if (deviation < best_deviation) {
        // The rung's curve becomes the best, its buffer the next rung's.
        if (best.size() == 0) best = buffer<vec3f>(curve.control_count);
        buffer<vec3f> spare = static_cast<buffer<vec3f>&&>(best);
        best = static_cast<buffer<vec3f>&&>(curve.control_points);
        curve.control_points = static_cast<buffer<vec3f>&&>(spare);
        best_deviation = deviation;
        best_rung = rung;
      }
      rung = rung + 1;
      solved = solve_rung();
      if (solved) deviation = gauge.local_deviation(curve, target);
    }
    if (best_rung >= 0) {
      curve.control_points = static_cast<buffer<vec3f>&&>(best);
      rung = best_rung;
      return best_deviation;
    }
    // No weight gave a positive definite system: nothing to write.
    for (int32_t i = 0; i < curve.control_count; ++i)
      curve.control_points[i] = vec3f{__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
    rung = ladder_rungs - 1;
    return __builtin_inf();
  }

  fitted_curve curve;
  int32_t distinct_count = 0;
  int32_t rung = 0;

 private:
  penalised_system system;
};

// The last check's bound when a test has set one (limit_stray_bound), else negative.
double tested_stray_bound = -1.0;

double last_check_bound() { return tested_stray_bound >= 0.0 ? tested_stray_bound : stray_bound; }

}  // namespace

void limit_stray_bound(double bound) { tested_stray_bound = bound; }

sound_fit fit_sound_curve(const vec3f* points, int32_t point_count, int32_t control_count,
                          const fit_options& options) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  if (n < 4 || n > fit_point_limit || m < 4 || m > n)
    fail_run("fit_sound_curve: needs 4 <= M <= N <= fit_point_limit");

  // The local frame; the points themselves where it is zero (they keep
  // today's bits).
  const vec3f origin = local_frame(points, n);
  buffer<vec3f> moved;
  const vec3f* local = points;
  if (!frame_is_zero(origin)) {
    moved = buffer<vec3f>(n);
    for (int32_t i = 0; i < n; ++i)
      moved[i] = vec3f{origin.x == 0.0f ? points[i].x : points[i].x - origin.x,
                       origin.y == 0.0f ? points[i].y : points[i].y - origin.y,
                       origin.z == 0.0f ? points[i].z : points[i].z - origin.z};
    local = moved.data();
  }
  // Chord differences are exact in either frame, so the parameters are the
  // same bits as the untranslated points'.
  buffer<double> params(n);
  parameterise_points(local, n, params.data());
  if (!(params[n - 1] == 1.0)) fail_run("the points span no length");

  const polyline_gauge gauge(local, params.data(), n);
  const double size = gauge.diagonal();
  const double slack = sound_slack * size;
  const double bound = stray_bound * size;
  const double target = ladder_target * size;

  sound_fit out;
  fit_verdict& verdict = out.verdict;

  // 1. Today's fit, not inverted when its system is singular.
  fit_options window_options = options;
  window_options.refuse_singular = true;
  fitted_curve today = fit_curve_at(local, params.data(), n, m, window_options);
  verdict.window_solve = today.solve;
  const bool regular = today.solve.solved && today.solve.zero_rows == 0 && today.solve.replaced_pivots == 0 &&
                       finite_points(today.control_points);
  double today_deviation = __builtin_inf();
  bool sound = false;
  if (regular) {
    // Beyond the bound it is not sound whatever else: no need to know by how much.
    today_deviation = gauge.local_deviation(today, slack, bound);
    sound = today_deviation <= slack;
  }

  // The yardstick, only when the verdict depends on it: the second path's
  // first solvable rung, which is also where the second path would start.
  second_path averaged;
  bool rung_solved = false;
  double rung_deviation = __builtin_inf();
  if (!sound && regular && today_deviation <= bound) {
    averaged.make(local, params.data(), n, m);
    rung_solved = averaged.solve_rung();
    if (rung_solved) {
      rung_deviation = gauge.local_deviation(averaged.curve, 0.0);
      verdict.yardstick = rung_deviation / size;
      sound = today_deviation <= sound_ratio * rung_deviation + slack;
    } else {
      // Nothing to hold today's curve against, and it stays within the bound.
      sound = true;
    }
  }
  if (sound) {
    verdict.path = fit_path::window_knots;
    verdict.deviation = today_deviation / size;
    // 3. The last check (within stray_bound by the soundness test itself).
    verdict.write = today_deviation <= last_check_bound() * size;
    out.curve = static_cast<fitted_curve&&>(today);
    out.curve.origin = origin;
    return out;
  }
  today = fitted_curve();

  // 2. The second path: the ladder from its first solvable rung.
  if (!averaged.made()) {
    averaged.make(local, params.data(), n, m);
    rung_solved = averaged.solve_rung();
    if (rung_solved) rung_deviation = gauge.local_deviation(averaged.curve, target);
  }
  verdict.path = fit_path::averaged_knots;
  verdict.distinct = averaged.distinct_count;
  const double deviation = averaged.climb(gauge, target, rung_solved, rung_deviation);
  const int32_t rung = averaged.rung;
  verdict.weight = penalty_ladder[rung];
  verdict.deviation = deviation / size;
  // 3. The last check.
  verdict.write = deviation <= last_check_bound() * size;
  out.curve = static_cast<fitted_curve&&>(averaged.curve);
  out.curve.origin = origin;
  return out;
}

}  // namespace bendwise
