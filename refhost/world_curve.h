#pragma once
// A line object seen in world space, as the program measures and draws it:
// its points carried by the shape's global matrix and the scene matrix with
// the same point transform the plug-in uses, and, for a curve made by the
// plug-in, its cubic Bezier segments (point, out-handle, in-handle, point).
#include <cstddef>
#include <vector>

#include "host/mat4f.h"
#include "host/vec3f.h"
#include "refhost/scene_data.h"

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
// Returns the Bezier segments between consecutive points in world space; a
// missing handle is taken as its point (a straight piece). Empty for fewer than two points.
std::vector<bezier_segment> world_segments(const shape_data& shape, const mat4f& scene_matrix);
// Returns every segment sampled at samples_per_segment equal steps of its
// parameter, both ends included once: segments x samples + 1 points.
std::vector<point3> sample_segments(const std::vector<bezier_segment>& segments, int samples_per_segment);

// How far input points lie from a curve.
struct deviation {
  double max = 0;  // largest distance of a point from the curve
  double rms = 0;  // root mean square of those distances
};

// Distance of points from a curve of Bezier segments. Per point and segment:
// the segment sampled at 32 equal parameter steps, then a golden-section
// minimisation of the squared distance over the two steps around the nearest
// sample. Segments whose control-point box (which holds the segment) lies
// farther than the best distance found so far are skipped, so the result is
// the nearest point over all segments, searched from the previous point's
// nearest segment first (input points usually follow the curve).
class curve_distance {
 public:
  explicit curve_distance(std::vector<bezier_segment> segments);
  // Returns the distance of q from the curve (infinity when there are no segments).
  double distance(const point3& q);
  // Returns max and rms over the points.
  deviation measure(const std::vector<point3>& points);
  // Returns true when every point lies within bound of the curve (stops at the first that does not).
  bool all_within(const std::vector<point3>& points, double bound);

 private:
  double segment_distance(const point3& q, std::size_t k) const;
  double box_distance2(const point3& q, std::size_t k) const;

  std::vector<bezier_segment> segments_;
  std::vector<point3> box_lo_, box_hi_;
  std::size_t hint_ = 0;
};

std::vector<point3> to_point3(const std::vector<vec3f>& points);

}  // namespace bendwise
