#pragma once
// A line object seen in world space, as the program measures and draws it:
// its points carried by the shape's global matrix and the scene matrix with
// the same point transform the plug-in uses, and, for a curve made by the
// plug-in, its cubic Bezier segments (point, out-handle, in-handle, point).
#include <cstddef>
#include <vector>

#include "host/mat4f.h"
#include "host/vec3f.h"
#include "refhost/host/scene_data.h"

namespace bendwise {

// A point in double precision, for measuring.
struct point3 {
  double x = 0, y = 0, z = 0;
};

struct bezier_segment {
  point3 p0, p1, p2, p3;  // start, its out-handle, the end's in-handle, end
  // Returns the point at u in [0, 1] (Bernstein form).
  point3 at(double u) const;
};

// Returns shape matrix x parent matrix x scene matrix, multiplied as the plug-in does.
mat4f world_matrix(const shape_data& shape, const mat4f& scene_matrix);
// Returns the shape's points in world space.
std::vector<vec3f> world_points(const shape_data& shape, const mat4f& scene_matrix);
// Returns the same from a line's points and matrices, in double (the float
// world points widened), without a copy of the shape.
std::vector<point3> world_points3(const std::vector<line_point>& points, const mat4f& shape_matrix,
                                  const mat4f& parent_matrix, const mat4f& scene_matrix);
// Returns the Bezier segments between consecutive points in world space; a
// missing handle is taken as its point (a straight piece). Empty for fewer than two points.
std::vector<bezier_segment> world_segments(const shape_data& shape, const mat4f& scene_matrix);
// Returns every segment sampled at samples_per_segment equal steps of its
// parameter, both ends included once: segments x samples + 1 points.
std::vector<point3> sample_segments(const std::vector<bezier_segment>& segments, int samples_per_segment);

// How far a curve and its input polyline lie from each other, both ways
// (fitting/curve_distance.h states the accuracy).
struct deviation {
  double max = 0;        // largest distance of an input point from the curve
  double rms = 0;        // root mean square of those distances
  std::size_t worst = 0; // index of the input point at max
  double curve_max = 0;  // largest distance of a curve point from the polyline
  point3 curve_worst;    // that curve point
};

// Returns both directions' distances. Throws std::bad_alloc when scratch
// memory runs out and std::domain_error for empty or non-finite input.
deviation measure_deviation(const std::vector<point3>& input, const std::vector<bezier_segment>& segments);
// Returns true when every input point lies within bound of the curve (the first direction alone).
bool points_within_deviation(const std::vector<point3>& input, const std::vector<bezier_segment>& segments,
                             double bound);

// Returns true when every point of the curve lies within bound of the polyline (the second direction alone).
bool curve_within_deviation(const std::vector<point3>& input, const std::vector<bezier_segment>& segments,
                            double bound);

std::vector<point3> to_point3(const std::vector<vec3f>& points);

}  // namespace bendwise
