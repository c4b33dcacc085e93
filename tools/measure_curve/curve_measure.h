#pragma once
// What a drawing program's user sees when a curve replaces a polyline, in
// numbers: how far apart the two lie both ways, whether the polyline's corners
// survive, whether a closed outline stays closed and smooth at its seam, and
// whether the curve makes loops the polyline does not.
//
// Definitions (every relative figure is divided by the same extent):
//   - extent: the diagonal of the polyline's axis-aligned bounding box;
//   - distances both ways: fitting/curve_distance.h, exact to its stated bounds;
//   - a corner: a vertex where the direction turns by more than 45 degrees
//     between the edges of non-zero length before and after it (repeated
//     points are skipped); the end points of an open polyline are none, the
//     seam of a closed one is one when its last and first edges turn so;
//   - closed: the polyline's last point equals its first;
//   - seam gap: the distance between the curve's first and last points;
//     seam kink: the angle in degrees between the curve's tangent arriving at
//     its last point and the tangent leaving its first (a zero handle is
//     passed over for the next control point);
//   - turning: the signed angle swept by the direction of travel in the x-y
//     plane (for the curve, the angle swept by its derivative, followed until
//     no step turns more than 5 degrees; for a closed shape the seam's turn is
//     included); extra loops: the difference of the two turnings in whole
//     turns, rounded. The unsigned total turning (in 3D) is given as well.
#include <cstdint>
#include <string>
#include <vector>

namespace bendwise::tools {

struct xyz {
  double x = 0, y = 0, z = 0;
};

struct corner_measure {
  int32_t index = 0;     // the vertex, in the polyline as given
  double turn_deg = 0;   // its turn
  double distance = 0;   // of the vertex from the curve
};

struct curve_measure {
  double extent = 0;
  double point_max = 0;        // largest distance of a polyline point from the curve
  double curve_max = 0;        // largest distance of a curve point from the polyline
  double curve_max_bound = 0;  // the true largest is at most this
  std::vector<corner_measure> corners;
  bool closed = false;
  double seam_gap = 0;
  double seam_kink_deg = 0;
  bool seam_is_corner = false;
  double polyline_turning = 0;  // signed, radians
  double curve_turning = 0;
  double polyline_abs_turning = 0;  // unsigned, radians
  double curve_abs_turning = 0;
  int32_t extra_loops = 0;
};

// Measures a curve given by its composite Bezier control polygon (P0, O0,
// I1, P1, ...: 3 * segments + 1 points) against a polyline of at least two
// points. Returns false with *error set when they cannot be measured (too
// few points, a count of control points that is not 3k + 1, a coordinate
// that is not finite).
bool measure_curve(const std::vector<xyz>& polyline, const std::vector<xyz>& control, curve_measure* out,
                   std::string* error);

}  // namespace bendwise::tools
