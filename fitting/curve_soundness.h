#pragma once
// The one test of a sound curve, used by the plug-in before it writes a
// curve and by the reference host when it reports one: the curve follows the
// polyline both ways, makes no loop the polyline does not make, and closes
// where the polyline closes.
//
// - Following: the curve passes no farther from the polyline (its straight
//   pieces, not only its vertices) than follow_ratio times the largest
//   distance of a point from the curve, nor than follow_floor of the
//   polyline's diagonal (whichever is larger), nor than the resolution of
//   single precision at the line's coordinates. So a curve with few segments
//   may lie as far from the line as its points lie from it, but one that
//   wanders off between its points, or bulges off a long bare edge, is not
//   sound.
// - Loops: the curve's total turning (its tangent's, sampled 64 times a
//   segment and across every joint) exceeds the polyline's (the angles at its
//   vertices, round the seam of a closed one) by more than loop_turns turns.
// - Closing: a closed polyline (last point equal to the first, at least
//   three distinct points) needs a closed curve: its end within the
//   resolution of its first point.
// All thresholds are relative to the polyline's own geometry and stand here
// only. Distances come from fitting/curve_distance.h (exact, both ways), or
// are bounds that settle the verdict as those would (judge_bounded_curve).
// Angles come from an arctangent of our own (IEEE arithmetic and square
// roots only), so a verdict is the same on every platform.
#include <stdint.h>

#include "host/vec3f.h"

namespace bendwise {

inline constexpr double follow_ratio = 3.0;
inline constexpr double follow_floor = 0.05;
inline constexpr double loop_turns = 0.5;
// The resolution of single-precision coordinates: 16 units in the last
// place of the largest coordinate.
inline constexpr double coordinate_resolution = 1.0 / 1048576.0;

struct curve_soundness {
  int32_t status = 0;      // curve_distance_status of the measure (0: measured)
  double points_max = 0;   // largest distance of a polyline point from the curve
  double curve_max = 0;    // largest distance of a curve point from the polyline
  double allowed = 0;      // the bound curve_max must keep
  double extra_turn = 0;   // turns the curve makes beyond the polyline's (0 when fewer)
  double seam_gap = 0;     // a closed polyline's curve: distance of its end from its start
  bool follows = false;
  bool loops = false;
  bool closes = true;      // true where the polyline is open
  bool sound = false;      // measured, follows, makes no loop, closes
};

// What the test needs of the polyline alone, for a caller that judges
// several curves against one line: measured once.
struct polyline_facts {
  double diagonal = 0;    // of its axis-aligned bounding box
  double resolution = 0;  // coordinate_resolution x its largest coordinate's magnitude
  bool closed = false;    // last point on the first, three distinct points at least
  double turning = 0;     // the angles at its vertices (round the seam when closed); -1: not measured
};

// Returns the facts of the polyline of point_count points (x, y, z doubles,
// borrowed); its turning only with turning true (else -1, for
// judge_bounded_curve to measure as far as it needs).
polyline_facts describe_polyline(const double* polyline, int32_t point_count, bool turning = true);

// Returns the same facts for single-precision points (borrowed).
polyline_facts describe_polyline(const vec3f* points, int32_t point_count, bool turning = true);

// Returns the polyline's turning, as polyline_facts holds it (the same bits
// as for the same points in doubles).
double polyline_turning(const vec3f* points, int32_t point_count, bool closed);

// Judges the curve given by its composite Bezier control polygon (3
// segments + 1 points: P0, O0, I1, P1, ...) against the polyline of
// point_count points, both as x, y, z doubles (borrowed). margin (at most 1)
// tightens every bound: the plug-in judges with a margin below 1 so that a
// curve it writes is sound also after the host's own rounding.
curve_soundness judge_curve(const double* polyline, int32_t point_count, const double* polygon, int32_t segments,
                            double margin = 1.0);

// Returns the same judgement for a curve whose two distances are already
// measured (points_max and curve_max as measure_curve_distance gives them),
// so that a caller that has them does not measure twice.
curve_soundness judge_measured_curve(const double* polyline, int32_t point_count, const double* polygon,
                                     int32_t segments, double points_max, double curve_max, double margin = 1.0);

// Returns the same judgements with the polyline's facts already made by
// describe_polyline for this polyline, its turning measured.
curve_soundness judge_curve(const polyline_facts& line, const double* polyline, int32_t point_count,
                            const double* polygon, int32_t segments, double margin = 1.0);
curve_soundness judge_measured_curve(const polyline_facts& line, const double* polygon, int32_t segments,
                                     double points_max, double curve_max, double margin = 1.0);

// Returns the judgement of a curve whose distances are known only by
// bounds: every polyline point within points_high of the curve, some point
// at least points_low from it, every curve point within curve_high of the
// polyline. It follows when the bounds settle that the exact measure would
// find it following (curve_high within the allowance of points_low); only
// then are its loops and seam judged, as judge_measured_curve judges them,
// and sound is that verdict. Where follows is false nothing is settled: the
// caller measures exactly. The distances it holds are the upper bounds.
// Where line.turning is not measured, the polyline's angles are summed
// only until the verdict is certain (extra_turn is then an upper bound),
// and line keeps the sum when it was taken in full.
curve_soundness judge_bounded_curve(polyline_facts& line, const vec3f* polyline, int32_t point_count,
                                    const double* polygon, int32_t segments, double points_low, double points_high,
                                    double curve_high, double margin = 1.0);

// Returns the angle between a and b (three doubles each) in radians, in
// [0, pi]; 0 when either has no length. Accurate to about 1e-15.
double angle_between(const double* a, const double* b);

// Returns a lower bound of angle_between(a, b) (its sine, the angle itself
// past a right angle) and an upper bound (its tangent, the angle itself
// past an eighth of a turn): no arctangent, each tight to the angle's cube
// and a part in 2^40.
double angle_at_least(const double* a, const double* b);
double angle_at_most(const double* a, const double* b);

}  // namespace bendwise
