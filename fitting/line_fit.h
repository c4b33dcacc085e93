#pragma once
// The curve the command writes for a line and a segment count: one call,
// points in, Bezier path out, with the verdict it was chosen by.
//
// Two fits can make it:
// - the least-squares fit of fitting/sound_fit.h (the window-knot fit where
//   that is sound, else the averaged-knot fit), which serves sampled data
//   (signals, scans, smooth strokes): it is written, to the bit, on an open
//   line where it passes the soundness test (fitting/curve_soundness.h) and
//   the line has neither corners nor straight runs at the count's scale, or
//   where it is not clearly worse both ways than the drawn fit: its larger
//   distance (points to curve, curve to polyline) at most keep_ratio times
//   the drawn fit's plus keep_slack of the diagonal;
// - the drawn fit of fitting/drawn_fit.h, which keeps corners, straight runs
//   and closed outlines: written otherwise, when it passes the test.
// A curve that passes neither is not written. Every distance is measured
// in the frame of fitting/local_frame.h, with the plug-in's margin.
#include <stdint.h>

#include "fitting/bezier_path.h"
#include "fitting/curve_soundness.h"
#include "fitting/drawn_fit.h"
#include "fitting/sound_fit.h"
#include "host/vec3f.h"
#include "numerics/buffer.h"

namespace bendwise {

inline constexpr double keep_ratio = 2.0;
inline constexpr double keep_slack = 0.005;
// The plug-in's bounds are this much tighter than the reference host's, so
// that a curve written is still sound after the host's own rounding.
inline constexpr double soundness_margin = 0.99;

enum class curve_route : int32_t {
  window_knots = 0,    // the least-squares fit on window knots, to the bit
  averaged_knots = 1,  // the least-squares fit on averaged knots
  drawn = 2,           // corners, straight runs, closed outlines
};

struct line_curve {
  bezier_path path;            // what to write (path.origin is its frame)
  curve_route route = curve_route::window_knots;
  bool write = false;          // some fit passed the test
  // The written curve's verdict. For a least-squares curve its two
  // distances may be upper bounds (fitting/distance_bound.h) or, found
  // within keep_slack of the diagonal both ways, that bound; its extra_turn
  // an upper bound where the polyline's turning was summed only as far as
  // the verdict needed. The verdict itself is the exact measure's.
  curve_soundness soundness;
  drawn_shape shape;           // what the drawn fit found (when made)
  bool least_squares_made = false;
  bool drawn_made = false;
};

// Returns the largest segment count the line can carry: N - 3 for the
// least-squares fit (M control points need M points), and for a closed line
// or one with a corner its number of edges, when that is larger. At least 1.
int32_t largest_segment_count(const vec3f* points, int32_t point_count);

// Returns the curve with `segments` segments (1 ... largest_segment_count)
// for the point_count >= 4 points (borrowed, finite). Throws run_failure for
// points it cannot fit (as fit_sound_curve) and out_of_memory; holds nothing
// between calls.
line_curve fit_line_curve(const vec3f* points, int32_t point_count, int32_t segments);

// Returns the same curve as the call above for the points buffer's points,
// which it takes: they are moved into the fit's frame in place and freed on
// return, so that a long line is held once, not twice.
line_curve fit_line_curve(buffer<vec3f>&& points, int32_t segments);

// Test hook: from now on every curve is judged with this margin in place of
// soundness_margin (0 allows a curve no distance from the polyline at all,
// so that no fit passes); a negative margin restores soundness_margin. No
// line measured is refused at soundness_margin, so this is how the
// command's refusal is reached. Called from the command's thread only.
void limit_soundness_margin(double margin);

// Test hook: with true, every least-squares curve is judged by the exact
// distances (or the within-keep_slack test), never by the bounds through
// its parameters, so that a test can hold the bounded verdicts to the exact
// ones; false restores the bounds. Called from the command's thread only.
void judge_lines_exactly(bool exactly);

}  // namespace bendwise
