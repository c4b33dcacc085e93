#pragma once
// Knot placement for the clamped cubic B-spline of the fit.
//
// The interior knots come from the chord lengths of a short polygon of M - 2
// representative points: the first and last input points and averages of
// windows of w consecutive input points, spaced s points apart, working in
// from both ends, with a fixed correction of the points next to the ends.
#include <stdint.h>

#include "host/vec3f.h"

namespace bendwise {

// The window figures of the representative points.
struct knot_windows {
  int32_t window_size;  // w: points averaged per representative point
  int32_t half_window;  // h = w / 2
  int32_t window_step;  // s: points between neighbouring window centres
};

// Returns the window figures for N points and M control points (4 <= M <= N):
// w = round((2 / (M - 2)) * N), s = N / (M - 3), h = w / 2.
knot_windows knot_window_figures(int32_t point_count, int32_t control_count);

// Fills the M - 2 representative points r from the N points p: the ends, the
// forward and backward window averages and, when M - 4 is odd, the middle
// point; r is caller-owned storage of M - 2 points. No end correction.
void average_representative_points(const vec3f* p, int32_t point_count, int32_t control_count,
                                   vec3f* r);

// Replaces r[1] by (r[0] + 4 r[2]) / 5 and r[M-4] by (r[M-3] + 4 r[M-5]) / 5,
// both from the values before the call, in single precision; does nothing
// unless M - 4 >= 2.
void correct_representative_ends(int32_t control_count, vec3f* r);

// Writes the M + 7 knots (four zeros, M - 4 interior knots, seven ones) of
// the N points (4 <= M <= N) into knots, through the M - 2 representative
// points, which it leaves in representative (M - 2). chords is scratch of
// at least M - 3 doubles, where the representative chords are left. All
// three arrays are the caller's.
void place_knots(const vec3f* points, int32_t point_count, int32_t control_count, double* chords,
                 vec3f* representative, double* knots);

}  // namespace bendwise
