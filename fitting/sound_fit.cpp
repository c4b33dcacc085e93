#include "fitting/sound_fit.h"

#include "fitting/averaged_knots.h"
#include "fitting/basis.h"
#include "fitting/fit_limits.h"
#include "fitting/local_deviation.h"
#include "fitting/local_frame.h"
#include "fitting/parameterise.h"
#include "fitting/penalised_fit.h"
#include "fitting/window_preview.h"
#include "numerics/buffer.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

// What the preview of the window-knot curve settled.
enum class window_judgement { unknown, unsound, within_slack };

// Set by a test: invert the window-knot system before judging it.
bool forced_exact_window = false;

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
    points_ = points;
    params_ = params;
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
  // `deviation` from the points (its exact local deviation): keeps the
  // first curve within target, else the one that came nearest, in curve,
  // with rung its rung. Returns its exact local deviation; +inf (and NaN
  // control points) when no rung is solvable.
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
      if (solved) {
        // The target as the floor spares the search wherever the curve is
        // within it; a curve within it everywhere, which ends the climb, is
        // then measured to the end.
        deviation = gauge.local_deviation(curve, target);
        if (deviation <= target) deviation = gauge.local_deviation(curve, 0.0);
      }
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

  // A ladder on the system that also holds points along the chords, on the
  // averaged knots or (own_knots) on knots averaged over the samples'
  // parameters and those of the points along the chords, which spread over
  // the bare edges as over the samples: its rungs are tried in turn, and the curve
  // with the smallest score (the larger of its local deviation and the
  // points' distance from it) replaces curve, knots and all, when it scores
  // below `score`, the current curve's. Returns true, with rung, score and
  // deviation its own, when it does. Nothing is tried when no chord is long
  // enough to take a point (the system would be the first ladder's). Once a
  // rung has improved the score, the first rung after it that does not ends
  // the climb.
  bool try_chords(const polyline_gauge& gauge, bool own_knots, double& score, double& deviation) {
    const int32_t m = curve.control_count, n = curve.point_count;
    const chord_samples chords{chord_density * static_cast<double>(m - 3), chord_weight};
    const int64_t total = parameters_with_chords(params_, n, chords, nullptr);
    if (total == n) return false;
    fitted_curve trial;
    trial.point_count = n;
    trial.control_count = m;
    trial.local_spans = true;
    if (own_knots) {
      trial.knots = buffer<double>(m + 7);
      trial.span_basis = buffer<basis_cubic>(4 * (m - 3));
      // At most n + 4 (M - 3) <= 5 x 2^28 parameters: an int32_t holds them.
      buffer<double> all(static_cast<int32_t>(total));
      parameters_with_chords(params_, n, chords, all.data());
      buffer<double> distinct(static_cast<int32_t>(total));
      const int32_t count = distinct_parameters(all.data(), static_cast<int32_t>(total), distinct.data());
      place_averaged_knots(distinct.data(), count, m, trial.knots.data());
      build_local_basis_tables(trial.knots.data(), m, trial.span_basis.data());
    } else {
      // The same knots and basis: borrowed from the curve (which the climb
      // below does not read) rather than copied, and given back unless the
      // trial replaces it. At the offered count the basis alone is 6 MB.
      trial.knots = static_cast<buffer<double>&&>(curve.knots);
      trial.span_basis = static_cast<buffer<basis_cubic>&&>(curve.span_basis);
    }
    chordal.assemble(points_, params_, n, trial.knots.data(), trial.span_basis.data(), m, true, chords);
    trial.control_points = buffer<vec3f>(m);
    buffer<vec3f> best;
    int32_t best_rung = -1;
    // The climb ends at the first rung that does not improve on a curve
    // this ladder has found: beyond it the penalty only straightens the
    // curve off its points (measured: 2 of 75 choices differ from trying
    // every rung, by under 6 % of their score, for 41 % fewer tries).
    for (int32_t w = distinct_count >= m ? 0 : 1; w < ladder_rungs; ++w) {
      if (!chordal.solve(penalty_ladder[w], trial.control_points.data())) continue;
      // Both measures stop as soon as they pass the best score so far; the
      // points' distance is floored at the deviation, so it returns the score.
      double d = 0.0;
      const double s = gauge.deviation_and_distance(trial, score, &d, samples);
      if (!(d < score)) {
        if (best_rung >= 0) break;
        continue;
      }
      if (!(s < score)) {
        if (best_rung >= 0) break;
        continue;
      }
      score = s;
      deviation = d;
      best_rung = w;
      if (best.size() == 0) best = buffer<vec3f>(m);
      buffer<vec3f> spare = static_cast<buffer<vec3f>&&>(best);
      best = static_cast<buffer<vec3f>&&>(trial.control_points);
      trial.control_points = static_cast<buffer<vec3f>&&>(spare);
    }
    if (best_rung < 0) {
      if (!own_knots) {
        curve.knots = static_cast<buffer<double>&&>(trial.knots);
        curve.span_basis = static_cast<buffer<basis_cubic>&&>(trial.span_basis);
      }
      return false;
    }
    trial.control_points = static_cast<buffer<vec3f>&&>(best);
    curve = static_cast<fitted_curve&&>(trial);
    rung = best_rung;
    return true;
  }

  fitted_curve curve;
  int32_t distinct_count = 0;
  int32_t rung = 0;
  // Room for the curve points of every measure of the points' distance on
  // this path (each curve's 9 to 65 points a span): made once.
  curve_samples samples;

 private:
  penalised_system system;
  penalised_system chordal;
  const vec3f* points_ = nullptr;
  const double* params_ = nullptr;
};

// A part in 2^40: the room every comparison of a measured distance with a
// threshold leaves for the measure's own rounding.
constexpr double widen = 1.0 + 1.0 / 1099511627776.0;

// Returns the largest coordinate magnitude of the m points.
double largest_coordinate(const vec3f* p, int32_t m) {
  double largest = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    const double c[3] = {magnitude(static_cast<double>(p[i].x)), magnitude(static_cast<double>(p[i].y)),
                         magnitude(static_cast<double>(p[i].z))};
    for (const double v : c) largest = v > largest ? v : largest;
  }
  return largest;
}

// Returns how far two written curves on the same knots can part, given how
// far apart their control points are (at most `apart`) and the largest
// coordinate among them. Every point of a span's Bezier form is a convex
// combination of the span's control points (Boehm), so the curves part by
// no more than their control points do; the Bezier form is rounded to
// single once more, and eight units in the last place of the largest
// coordinate cover both forms' rounding and the measure's.
double written_apart(double apart, double largest) { return apart + 8.0 * (largest + apart) / 16777216.0; }

// Whether the curve of `exact` is within slack of the points, where the
// curve of `preview` (the same knots) has a local deviation at most
// `deviation`: by the measured distance between their control points, no
// estimate.
bool held_within(const buffer<vec3f>& exact, const buffer<vec3f>& preview, double deviation, double slack) {
  double apart2 = 0.0;
  for (int32_t i = 0; i < exact.size(); ++i) {
    const double dx = static_cast<double>(exact[i].x) - preview[i].x, dy = static_cast<double>(exact[i].y) - preview[i].y,
                 dz = static_cast<double>(exact[i].z) - preview[i].z;
    const double d2 = dx * dx + dy * dy + dz * dz;
    apart2 = d2 > apart2 ? d2 : apart2;
  }
  const double a = largest_coordinate(exact.data(), exact.size()), b = largest_coordinate(preview.data(), preview.size());
  const double reach = written_apart(__builtin_sqrt(apart2) * widen, a > b ? a : b);
  return deviation * widen + reach <= slack / widen;
}

}  // namespace

void judge_window_exactly(bool exactly) { forced_exact_window = exactly; }

sound_fit fit_sound_curve_in_frame(const vec3f* local, int32_t point_count, int32_t control_count, vec3f origin,
                                   const fit_options& options) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  if (n < 4 || n > fit_point_limit || m < 4 || m > n)
    fail_run("fit_sound_curve: needs 4 <= M <= N <= fit_point_limit");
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

  // 1. The window-knot fit, judged first on the band solve of its system
  // (fitting/window_preview.h): the exact inverse, M^2 divisions, is paid
  // for only when the curve may be written, or when the preview lies too
  // near a threshold for its bound to tell; a preview within half the slack
  // is inverted at once, its bound never made.
  fit_options window_options = options;
  window_options.refuse_singular = true;
  window_system system = assemble_window_system(local, params.data(), n, m, window_options.kernel);
  window_judgement judged = window_judgement::unknown;
  double window_deviation = __builtin_inf();
  second_path averaged;
  bool rung_solved = false;
  double rung_deviation = __builtin_inf();
  // The second path's first solvable rung: the yardstick, and where the
  // second path starts. Made once, by whichever step needs it first.
  const auto first_rung = [&] {
    if (averaged.made()) return;
    averaged.make(local, params.data(), n, m);
    rung_solved = averaged.solve_rung();
  };
  // A preview within half the slack: its control points, and the larger of
  // that half and its deviation, for the exact curve to be held to.
  buffer<vec3f> clear_preview;
  double clear_deviation = 0.0;
  // A lower bound of the exact curve's local deviation from the preview's,
  // measured exactly (0 when it was not): the exact measure's floor, which
  // spares the search at every curve point that lies nearer than it and
  // leaves the result as it is (see polyline_gauge::local_deviation).
  double exact_floor = 0.0;
  if (!forced_exact_window) {
    // The preview borrows the system's knots and basis, and gives them back.
    fitted_curve preview;
    preview.point_count = n;
    preview.control_count = m;
    preview.local_spans = system.curve.local_spans;
    preview.knots = static_cast<buffer<double>&&>(system.curve.knots);
    preview.span_basis = static_cast<buffer<basis_cubic>&&>(system.curve.span_basis);
    preview.control_points = buffer<vec3f>(m);
    window_preview band;
    if (band.solve(system.normal, system.curve.control_points.data(), preview.control_points.data())) {
      // A preview within half the slack is to be written: its exact inverse
      // is wanted whatever the bound says, so the bound (several times the
      // solve) is not made, and the exact curve is judged as without a
      // preview. first is the larger of that half and the deviation.
      const double clear = 0.5 * slack;
      // Only whether it strays past the bound is asked of a distance above it.
      const double first = gauge.stray_deviation(preview, clear, widen * bound);
      const double reach = first > clear ? band.reach() : -1.0;
      if (first <= clear) {
        clear_deviation = first;
        clear_preview = static_cast<buffer<vec3f>&&>(preview.control_points);
      }
      if (reach >= 0.0) {
        // The written curve parts from the preview's as its control points
        // do (written_apart), by the reach at most.
        const double apart =
            written_apart(reach, largest_coordinate(preview.control_points.data(), preview.control_points.size()));
        // A preview deviation at most `within` puts the exact curve within the
        // slack; the measure returns `within` itself for any below it.
        const double within = slack / widen - apart;
        // The first measure is exact up to its ceiling; beyond it, measured
        // again with room for the bound.
        const double d = first <= widen * bound ? (first > within ? first : within)
                                                : gauge.stray_deviation(preview, within, widen * (bound + apart));
        // The two curves' deviations part by apart at most, as above; widened
        // twice for the measures' rounding. Held to the bound, the exact
        // measure's ceiling, so that it stops where it would without the floor.
        if (first <= widen * bound) {
          const double below = (first - apart) / (widen * widen);
          exact_floor = below < bound ? below : bound;
        }
        if (d > widen * (bound + apart)) {
          judged = window_judgement::unsound;  // beyond the bound whatever the rounding
        } else if (within > 0.0 && d <= within) {
          judged = window_judgement::within_slack;
        } else if (d - apart > widen * slack) {
          // Between slack and bound: the yardstick decides. Measured to the
          // end below the threshold the preview sets, it is exact there, as
          // the ladder needs it.
          first_rung();
          if (rung_solved) {
            const double low = (d - apart - slack) / sound_ratio / widen;
            const double r = gauge.local_deviation(averaged.curve, 0.0, low);
            if (r <= low) {
              judged = window_judgement::unsound;
              rung_deviation = r;
              verdict.yardstick = r / size;
            }
          }
        }
      }
    }
    system.curve.knots = static_cast<buffer<double>&&>(preview.knots);
    system.curve.span_basis = static_cast<buffer<basis_cubic>&&>(preview.span_basis);
  }
  if (judged == window_judgement::unsound) {
    // Not inverted: the report says so, as for a singular system.
    verdict.window_solve.solved = false;
    verdict.window_solve.refused = true;
    verdict.window_solve.kernel = resolve_kernel(window_options.kernel);
    system = window_system();
  }
  fitted_curve window;
  bezier_path written;  // the window-knot curve's Bezier form, once made
  bool sound = false;
  if (judged != window_judgement::unsound) {
    window = solve_window_system(system, window_options);
    verdict.window_solve = window.solve;
    const bool regular = window.solve.solved && window.solve.zero_rows == 0 && window.solve.replaced_pivots == 0 &&
                         finite_points(window.control_points);
    if (regular && judged == window_judgement::within_slack) {
      // Within the slack whatever the rounding: the measure of the exact
      // curve would return the slack itself.
      window_deviation = slack;
      sound = true;
    } else if (regular && clear_preview.size() == m && held_within(window.control_points, clear_preview, clear_deviation, slack)) {
      // The preview within half the slack, and the exact curve as near to
      // it as its control points are: within the slack, as above.
      window_deviation = slack;
      sound = true;
    } else if (regular) {
      // Beyond the bound it is not sound whatever else: no need to know by how much.
      written = bezier_path_of(window);
      window_deviation = gauge.stray_deviation(window, exact_floor > slack ? exact_floor : slack, bound, &written);
      sound = window_deviation <= slack;
    }
    // The yardstick, only when the verdict depends on it: the second path's
    // first solvable rung, which is also where the second path would start.
    if (!sound && regular && window_deviation <= bound) {
      first_rung();
      if (rung_solved) {
        // The window-knot curve is sound once the yardstick is known to stray more
        // than (the window-knot deviation - slack) / ratio: the search stops at the first curve
        // point that far (most of the cost where the yardstick strays far,
        // every point of it then being near many segments alike). Below that
        // it runs to the end and the deviation is exact, as the ladder needs it.
        const double enough = (window_deviation - slack) / sound_ratio;
        rung_deviation = gauge.local_deviation(averaged.curve, 0.0, enough);
        sound = window_deviation <= sound_ratio * rung_deviation + slack;
        if (!sound && rung_deviation > enough) {
          // Stopped early within a rounding of the threshold: the exact value decides.
          rung_deviation = gauge.local_deviation(averaged.curve, 0.0);
          sound = window_deviation <= sound_ratio * rung_deviation + slack;
        }
        verdict.yardstick = rung_deviation / size;
      } else {
        // Nothing to hold the window-knot curve against, and it stays within the bound.
        sound = true;
      }
    }
  }
  if (sound) {
    verdict.path = fit_path::window_knots;
    verdict.deviation = window_deviation / size;
    // 3. The last check (within stray_bound by the soundness test itself).
    verdict.write = window_deviation <= stray_bound * size;
    out.curve = static_cast<fitted_curve&&>(window);
    out.curve.origin = origin;
    out.path = written.segments > 0 ? static_cast<bezier_path&&>(written) : bezier_path_of(out.curve);
    out.path.origin = origin;
    out.params = static_cast<buffer<double>&&>(params);
    return out;
  }
  window = fitted_curve();
  written = bezier_path();

  // 2. The second path: the ladder from its first solvable rung.
  first_rung();
  // Measured already (to the end) where it was the yardstick; not where the
  // preview made it and stopped short. Measured here to the end at once:
  // the first rung is nearly always within the target, and a measure with
  // the target as its floor would then have to be taken again.
  if (rung_solved && rung_deviation == __builtin_inf()) rung_deviation = gauge.local_deviation(averaged.curve, 0.0);
  verdict.path = fit_path::averaged_knots;
  verdict.distinct = averaged.distinct_count;
  double deviation = averaged.climb(gauge, target, rung_solved, rung_deviation);
  // The points' distance from it, floored at its deviation: its score.
  double score = gauge.points_to_curve(averaged.curve, deviation, __builtin_inf(), &averaged.samples);
  verdict.chords = averaged.try_chords(gauge, false, score, deviation);
  if (averaged.try_chords(gauge, true, score, deviation)) verdict.chords = verdict.chord_knots = true;
  const int32_t rung = averaged.rung;
  verdict.weight = penalty_ladder[rung];
  verdict.deviation = deviation / size;
  // 3. The last check.
  verdict.write = deviation <= stray_bound * size;
  out.curve = static_cast<fitted_curve&&>(averaged.curve);
  out.curve.origin = origin;
  out.path = bezier_path_of(out.curve);
  out.params = static_cast<buffer<double>&&>(params);
  return out;
}

}  // namespace bendwise
