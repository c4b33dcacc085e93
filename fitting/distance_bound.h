#pragma once
// Upper bounds of both distances between a fitted curve and its polyline,
// through the parameters the points were fitted at: O(N + M), one curve
// point a polyline point, no search.
//
// Each point P[i] lies within r[i] = |P[i] - B(t[i])| of the curve, so the
// largest r bounds the points' distance from it. Between two points, the
// curve over [t[i], t[i+1]] is held against the polyline's piece from P[i]
// to P[i+1] traversed linearly in t: where that stretch lies inside one
// Bezier segment, B minus its chord vanishes at both ends, so it is at most
// h^2 / 8 max|B''| (the bound of linear interpolation, which holds for a
// vector function through the Green's function of the second derivative;
// h is the stretch's length in the segment's own parameter, and |B''| <= 6
// times the larger second difference of the control points, a convex
// combination of the two); the piece's linear traversal adds at most the
// larger residual of the two ends. A stretch that crosses joints is cut at
// each joint, the polyline's point at the joint's parameter taking the part
// of an end. The curve's bound is then the largest residual (at the points
// and the joints) plus the largest chord bound. So where the curve follows its points in parameter, as a least
// squares curve does, the bounds are near the exact distances of
// fitting/curve_distance.h, at a small part of their cost; where it does not
// (few segments for many turns) they are only loose, never wrong.
//
// Rounding: every bound is widened by a part in 2^40 and by 2^-40 of the
// largest coordinate, far beyond the few units in the last place that the
// double-precision evaluation can be off.
#include <stdint.h>

#include "host/vec3f.h"

namespace bendwise {

struct distance_bound {
  double points_max = 0;     // no polyline point is farther from the curve
  double curve_max = 0;      // no curve point is farther from the polyline
  int32_t points_worst = -1; // the point whose own residual gave points_max
};

// Returns the bounds for the polyline of point_count points at their
// non-decreasing parameters (params[0] the first joint, params[N-1] the
// last), and the curve given by its composite Bezier control polygon (3
// segments + 1 points, x, y, z doubles: P0, O0, I1, P1, ...) whose segment j covers
// the parameters joints[j] ... joints[j+1] (segments + 1 increasing values).
// All borrowed. Both bounds are +inf (points_worst -1) where a value is not
// finite, a segment covers no parameters, or the parameters do not start
// and end at the curve's ends: the caller then measures exactly.
distance_bound bound_curve_distance(const vec3f* points, const double* params, int32_t point_count,
                                    const double* polygon, const double* joints, int32_t segments);

}  // namespace bendwise
