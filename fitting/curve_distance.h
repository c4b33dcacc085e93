#pragma once
// How far a curve of cubic Bezier segments and a polyline lie from each other,
// in both directions:
//   - from the points to the curve: for every polyline point its distance to
//     the nearest point of the curve (largest, root mean square, where);
//   - from the curve to the polyline: the largest distance of any point of the
//     curve from the polyline taken as a chain of straight pieces, so that a
//     curve that wanders away between the points is seen.
//
// Plain arrays in, double precision, no exceptions. Scratch memory comes from
// numerics/allocation.h and is released before each call returns.
//
// Speed: bounding-volume trees over the segments' control-point boxes (a
// Bezier segment lies in the convex hull of its control points, so in their
// box) and over the polyline's pieces prune every item that cannot be the
// nearest; both trees follow the chain order, so they build in linear time.
// A point is first measured against the segment nearest to the point before
// it and then only against the few segments whose boxes lie near that one's.
// From the curve, a sub-segment is dropped as soon as an upper bound of its
// distance cannot beat the largest found: the distance to one piece (convex,
// so largest at a vertex of the control points' hull), to two pieces split
// by the plane that bisects their corner, or to a run of pieces held against
// the sub-segment's chord. For curves that follow their points the cost is
// O((N + M) log(N + M)). Points and segments are measured in chunks of a
// fixed size, shared among up to 8 threads (numerics/worker_threads.h) when
// the input is large, and the chunks' results are combined in order: the
// result is the same bits on any number of threads. At 100,000 points and
// 2,000 segments both directions take about 15 ms on 8 threads
// (bench/run/refhost_bench). The threads allocate nothing.
//
// Accuracy, for finite input (E is the diagonal of the box of all the input,
// L the longest leg of a segment's control polygon):
//   - a point's distance is its distance to an actual point B(u) of the curve
//     (so never below the true nearest distance, apart from rounding), and
//     B(u) lies within 2^-30 in parameter of a nearest point, so the distance
//     exceeds the true one by at most 3 * L * 2^-30 (an isolated root is found
//     to 2^-40, and at a minimum the error is second order). The nearest
//     point on a segment is found exactly, not from samples: every local
//     minimum of the squared distance is a sign change of its quintic
//     derivative, whose roots are isolated in Bernstein form by subdivision
//     (Descartes' rule of signs) and refined by bracketed Newton steps;
//   - the curve's largest distance lies in [curve_max, curve_max_bound], where
//     curve_max is attained by a curve point (curve_worst) and
//     curve_max_bound - curve_max <= max(1e-6 * curve_max, 2^-22 * E): the
//     floor is the resolution of single-precision geometry of that size.
#include <stdint.h>

namespace bendwise {

// The two shapes measured. The curve is the composite Bezier control polygon
// P0, O0, I1, P1, O1, I2, P2, ... (point, its out-handle, the next point's
// in-handle, the next point), 3 * segment_count + 1 points; every point is
// three doubles x, y, z. The polyline is point_count points joined in order.
// Both arrays are borrowed for the call.
struct curve_distance_input {
  const double* curve = nullptr;
  int32_t segment_count = 0;
  const double* polyline = nullptr;
  int32_t point_count = 0;
};

// Returns the input for a curve's polygon and a polyline (both borrowed).
inline curve_distance_input distance_input(const double* curve, int32_t segment_count, const double* polyline,
                                           int32_t point_count) {
  curve_distance_input in;
  in.curve = curve;
  in.segment_count = segment_count;
  in.polyline = polyline;
  in.point_count = point_count;
  return in;
}

struct curve_distance_result {
  // From the points to the curve.
  double point_max = 0;            // largest distance of a polyline point from the curve
  double point_rms = 0;            // root mean square of those distances
  int32_t point_worst = -1;        // index of a point at point_max
  // From the curve to the polyline.
  double curve_max = 0;            // distance of curve_worst from the polyline
  double curve_max_bound = 0;      // the true largest distance is at most this
  int32_t curve_worst_segment = -1;
  double curve_worst_u = 0;        // parameter in [0, 1] on that segment
  double curve_worst[3] = {0, 0, 0};
};

enum curve_distance_status : int32_t {
  curve_distance_ok = 0,
  curve_distance_empty = 1,       // no segment or no point
  curve_distance_not_finite = 2,  // a coordinate is NaN or infinite
  curve_distance_no_memory = 3,   // scratch memory could not be allocated
};

// Returns a status; on curve_distance_ok, *out holds both directions. On any
// other status *out is reset to its defaults.
int32_t measure_curve_distance(const curve_distance_input& input, curve_distance_result* out);

// Returns 1 when every polyline point lies within bound of the curve and every
// curve point within bound of the polyline, 0 when not, or the negated status
// of an input it cannot measure. Stops at the first point or sub-segment that
// settles the answer, so it costs less than measure_curve_distance. Within the
// accuracy above, a distance equal to the bound counts as within.
int32_t curve_within_distance(const curve_distance_input& input, double bound);

// Returns a status as measure_curve_distance does; on curve_distance_ok,
// *out holds the first direction alone (from the points to the curve, the
// same values as measure_curve_distance gives), the rest at its defaults.
int32_t measure_points_distance(const curve_distance_input& input, curve_distance_result* out);

// Returns 1 when every polyline point lies within bound of the curve (the
// first direction alone), 0 when not, or the negated status as above.
int32_t points_within_distance(const curve_distance_input& input, double bound);

}  // namespace bendwise
