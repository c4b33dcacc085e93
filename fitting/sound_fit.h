#pragma once
// The curve the command writes: the least-squares fit on window knots
// (fit_curve) wherever that curve is sound, and a curve from knots that
// follow the samples where it is not, with the verdict the command acts on.
//
// Why two ways: on unevenly spaced samples the window knots can leave a
// basis function without a sample of its own (the Schoenberg-Whitney
// condition fails: the normal matrix is singular), and on outlines whose long
// straight edges carry only their end points they fall inside those edges,
// where the exact least-squares curve loops between the samples. Knots from
// averaged parameters (fitting/averaged_knots.h) cure the first; a small
// fairness penalty climbed only as far as needed (fitting/penalised_fit.h)
// the second.
//
// The steps, all in a frame local to the points (fitting/local_frame.h):
// 1. the window-knot fit, judged first on the band solve of its system and
//    inverted exactly only where it may be written or that solve cannot
//    tell (fitting/window_preview.h); it is sound, and kept to the bit, when its solve met no
//    all-zero row and replaced no pivot, its control points are numbers, and
//    its local deviation (fitting/local_deviation.h) is at most
//    sound_ratio x the yardstick's + sound_slack and at most stray_bound.
//    The yardstick is the second path's first solvable rung; it is fitted
//    only when the verdict depends on it (a deviation within sound_slack is
//    sound whatever the yardstick says; one above stray_bound is not).
// 2. otherwise the second path: averaged knots, and the penalty weights of
//    penalty_ladder in turn (0 only when the points hold at least M distinct
//    parameters) until a curve's local deviation is within ladder_target,
//    else the curve that came nearest.
//    Then the same ladder on the system that also holds points along the
//    polyline's long chords (chord_density a span, weight chord_weight;
//    fitting/penalised_fit.h), climbed until a rung after an improvement
//    does not improve, first on the averaged knots, then on knots averaged
//    over the parameters of the samples and of those points together (they
//    spread over the bare edges too): a curve with a smaller score, the larger of its local deviation
//    and of the points' distance from it, replaces the one before. On an
//    outline whose straight edges carry only their end points this is the
//    curve that follows the edges; where the samples already hold the curve
//    it is not taken.
// 3. the last check: a curve whose local deviation exceeds stray_bound is
//    not to be written.
// All distances are relative to the diagonal of the points' bounding box.
#include <stdint.h>

#include "fitting/bezier_path.h"
#include "fitting/curve_fit.h"
#include "fitting/fit_limits.h"
#include "fitting/fitted_curve.h"
#include "fitting/local_frame.h"
#include "numerics/buffer.h"
#include "host/vec3f.h"

namespace bendwise {

enum class fit_path : int32_t {
  window_knots = 0,    // the window-knot fit (fit_curve), to the bit in its frame
  averaged_knots = 1,  // the second path
};

inline constexpr double sound_ratio = 2.0;
inline constexpr double sound_slack = 0.005;
inline constexpr double ladder_target = 0.1;
inline constexpr double stray_bound = 0.5;
inline constexpr int32_t ladder_rungs = 6;
inline constexpr double penalty_ladder[ladder_rungs] = {0.0, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1};
// Points along the chords: chord_density for every span of the averaged
// knots (a chord of parameter length d gets floor(d x chord_density x
// (M - 3)) of them), each of weight chord_weight against a point's 1.
inline constexpr double chord_density = 4.0;
inline constexpr double chord_weight = 0.3;

struct fit_verdict {
  fit_path path = fit_path::window_knots;
  // True when the curve passes the last check and may be written.
  bool write = false;
  // The curve's local deviation relative to the diagonal; on the window-knot path,
  // when it was found within sound_slack, that threshold.
  double deviation = 0.0;
  // The yardstick's local deviation relative to the diagonal; -1 when it
  // was not needed for the verdict (and not fitted). When it made the window-knot
  // curve sound, only a lower bound: the distance at which its measure
  // stopped, beyond what the verdict needed.
  double yardstick = -1.0;
  double weight = 0.0;            // the second path's penalty weight
  bool chords = false;            // the second path's curve holds points along the chords
  bool chord_knots = false;       // ... and its knots are averaged over their parameters too
  // What the window-knot solve met; refused when the system is singular or
  // the curve was judged unsound before its inverse was formed.
  inverse_report window_solve;
  int32_t distinct = 0;           // distinct parameters (counted on the second path only, else 0)
};

struct sound_fit {
  fitted_curve curve;     // what to write; curve.origin is the frame to add back
  bezier_path path;       // the curve's Bezier form as it is written (bezier_path_of), made once
  fit_verdict verdict;
  buffer<double> params;  // the points' parameters the curve was fitted at (chord length, 0 ... 1)
};

// Returns the curve for the local[i] (borrowed), the points moved into
// their frame: points[i] less origin = local_frame(points) per coordinate
// (enter_frame), with control_count control points, and its verdict; the
// curve's origin is that frame, to add back. Requires 4 <= M <= N <=
// fit_point_limit. Throws run_failure for points that cannot be fitted
// (fewer than two distinct chord-length parameters: all in one place, chords
// that vanish or overflow in single precision, a coordinate that is not
// finite) and out_of_memory when memory runs out; nothing stays allocated
// when it throws. Holds nothing between calls.
sound_fit fit_sound_curve_in_frame(const vec3f* local, int32_t point_count, int32_t control_count, vec3f origin,
                                   const fit_options& options = fit_options());

// Returns the same fit for points in any frame: moves them into theirs
// first (a copy, unless the frame is zero). The command's own caller
// (fitting/line_fit.h) holds that copy already; this is for the others.
inline sound_fit fit_sound_curve(const vec3f* points, int32_t point_count, int32_t control_count,
                                 const fit_options& options = fit_options()) {
  if (point_count < 4 || point_count > fit_point_limit)
    return fit_sound_curve_in_frame(points, point_count, control_count, vec3f{0.0f, 0.0f, 0.0f}, options);
  const vec3f origin = local_frame(points, point_count);
  if (frame_is_zero(origin)) return fit_sound_curve_in_frame(points, point_count, control_count, origin, options);
  buffer<vec3f> moved(point_count);
  for (int32_t i = 0; i < point_count; ++i) moved[i] = enter_frame(points[i], origin);
  return fit_sound_curve_in_frame(moved.data(), point_count, control_count, origin, options);
}

// Test hook: with true, every fit inverts the window-knot system before it
// judges the curve, so that a test can hold the preview's verdicts to the
// exact ones; false restores the preview. Called from the fitting thread only.
void judge_window_exactly(bool exactly);

}  // namespace bendwise
