#pragma once
// The curve for a line as people draw it: corners kept, straight edges
// straight, closed outlines closed.
//
// A least-squares B-spline that is C2 everywhere rounds every corner and
// bows off long bare edges (it sees only their end points). This fit instead
// treats the polyline as the shape it draws:
// 1. Corners: a vertex where the polyline turns by more than corner_angle
//    within corner_reach of it (a quarter of a segment's length, at most
//    corner_reach_limit of the diagonal), both sides nearly straight there
//    (each chord at least corner_side of its arc: noise, whose samples zig
//    and zag, has no such sides), is a corner, the strongest within
//    that reach (or corner_merge of the diagonal) standing for the rest. The
//    curve passes through it with a handle of its own on either side (C0).
// 2. Straight runs: a stretch of edges that turns by less than
//    straight_turn in all and is at least straight_length segments long is
//    written as straight segments (collinear handles); where it meets a
//    curved stretch without a corner, the curve joins it tangent-continuous
//    (C1: the neighbouring handle on the run's line).
// 3. Curvature jumps: where a polyline flattened from arcs or quadratic
//    pieces changes curvature abruptly at a vertex (its neighbours'
//    curvatures differ by jump_ratio of the larger, each side steady, and
//    the polyline's curvature steady at steady_share of its vertices at
//    least, as a flattened outline's is and noise's is not), the curve joins C1
//    there: a knot of multiplicity 2, tangent continuous, the tangent chosen
//    by the least squares.
// 4. The smooth stretches between these breaks are fitted by least squares
//    to the polyline as a path, not to its vertices: the edges are sampled
//    along their length and every sample weighted by the length it stands
//    for (a discrete integral of the squared distance), with three rounds
//    of parameter correction (Hoschek's intrinsic parameterisation: each
//    sample moved to the foot of its nearest curve point). Knots start at
//    equal shares of a measure that is 0.3 arc length, 0.7 turning, so
//    that tight bends get more than flat runs. The segments are shared among
//    the stretches by error: each starts with one (a share by that measure
//    when there are many), and every further one is a knot in the middle of
//    the span XX 4. A closed polyline (its last point equal to its first) gets a closed
//    curve: a periodic B-spline, C2 across the seam, when it has no break;
//    otherwise the stretches run round from break to break and the seam
//    point is a knot of its stretch (C2 there too) unless it is a break.
//    The path starts and ends at the polyline's first point, bit for bit.
// Everything is in double in the points' frame; the path is rounded to
// single precision once, as it is written. Cost O(N + S) per round of the
// fit of a stretch, with at most share_rounds extra fits to share segments
// by error. References: Hoschek, "Intrinsic parametrization for
// approximation", CAGD 5 (1988); Piegl and Tiller, "The NURBS Book", 2nd
// ed., algorithms A2.2 and A2.3 for the basis and its derivatives.
#include <stdint.h>

#include "fitting/bezier_path.h"
#include "host/vec3f.h"

namespace bendwise {

inline constexpr double corner_angle_cos = 0.86602540378443865;  // cos 30 degrees
inline constexpr double corner_reach = 0.25;                     // of a segment's length
inline constexpr double corner_reach_limit = 0.02;               // of the diagonal
inline constexpr double corner_merge = 0.003;                    // of the diagonal
inline constexpr double corner_side = 0.9;                       // chord over arc of either side
inline constexpr double straight_turn_cos = 0.99984769515639124; // cos 1 degree
inline constexpr double straight_length = 0.5;                   // of a segment's length
inline constexpr double jump_ratio = 0.5;                        // of the larger curvature
inline constexpr double jump_turn = 0.0349;                      // radians (2 degrees), of a neighbour's turn
inline constexpr double steady_share = 0.5;                      // of the vertices, for joints to be sought
inline constexpr double knot_turning_share = 0.7;                // of the knots placed by turning
inline constexpr int32_t samples_per_span = 8;
inline constexpr int32_t correction_rounds = 3;
inline constexpr int32_t share_rounds = 64;

// What the fit found in the line.
struct drawn_shape {
  bool closed = false;
  int32_t corners = 0;   // C0 breaks
  int32_t joints = 0;    // C1 joints where a straight run meets a curve
  int32_t straight = 0;  // straight runs written as straight segments
  bool periodic = false; // a closed curve without breaks
};

// Returns the path of segments (>= 1) cubic segments for the point_count
// points (borrowed, finite, in the frame the path is to be in), and what it
// found in *shape (may be null). Repeated consecutive points count once; a
// polyline is closed when its last point equals its first and it has at
// least three distinct points. Requires at least two distinct points.
// Throws run_failure for points it cannot fit and out_of_memory; holds
// nothing between calls.
// What the fit may break the curve at.
enum class drawn_breaks : int32_t {
  none = 0,        // nothing: one smooth curve (periodic when closed)
  corners = 1,     // corners and straight runs, C2 between them
  all = 2,         // corners, straight runs and C1 joints
};

bezier_path fit_drawn_curve(const vec3f* points, int32_t point_count, int32_t segments, drawn_shape* shape,
                            drawn_breaks breaks = drawn_breaks::all);

// Returns what fit_drawn_curve would find in the line for that count (its
// corners and the joints of its straight runs), without fitting.
drawn_shape plan_drawn_curve(const vec3f* points, int32_t point_count, int32_t segments);

// Returns true when the polyline's last point equals its first (to the bit)
// and it holds at least three distinct points.
bool polyline_is_closed(const vec3f* points, int32_t point_count);

// Returns the number of edges between distinct consecutive points.
int32_t distinct_edges(const vec3f* points, int32_t point_count);

// Returns true when some vertex turns by more than the corner angle between
// its neighbouring edges (the finest scale a curve's segments can have).
bool polyline_has_corner(const vec3f* points, int32_t point_count);

}  // namespace bendwise
