/*
 * Carries a line's points and Bezier handles into world space and measures how far a curve and a
 * polyline lie from each other. The transforms give float results, which are widened to double
 * only afterwards, so the float rounding stays in what is measured. Segments from world_segments
 * can be sampled into points or passed with a polyline to the three measuring functions. Those
 * flatten both inputs into coordinate arrays for the distance module and turn its failure codes
 * into C++ exceptions. No state is kept between calls.
 */
#include "refhost/measure/world_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "fitting/curve_distance.h"
#include "numerics/mat4.h"

namespace bendwise {
namespace {

point3 to_p3(const vec3f& v) { return {v.x, v.y, v.z}; }

}  // namespace

point3 bezier_segment::at(double u) const {
  // The four weights add up to 1: at u = 0.5 they are 0.125, 0.375, 0.375 and 0.125. At u = 0 and
  // u = 1 three of them are zero, which leaves p0 or p3.
  const double v = 1.0 - u;
  const double w0 = v * v * v, w1 = 3.0 * v * v * u, w2 = 3.0 * v * u * u, w3 = u * u * u;
  return {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y,
          w0 * p0.z + w1 * p1.z + w2 * p2.z + w3 * p3.z};
}

std::vector<point3> to_point3(const std::vector<vec3f>& points) {
  std::vector<point3> out;
  out.reserve(points.size());
  for (const vec3f& p : points) out.push_back(to_p3(p));
  return out;
}

mat4f world_matrix(const shape_data& shape, const mat4f& scene_matrix) {
  // The shape's global matrix is its own matrix times its parent's; the scene
  // matrix comes last, as in the plug-in's working matrix.
  return mat4_multiply(mat4_multiply(shape.shape_matrix, shape.parent_matrix), scene_matrix);
}

std::vector<vec3f> world_points(const shape_data& shape, const mat4f& scene_matrix) {
  const mat4f w = world_matrix(shape, scene_matrix);
  std::vector<vec3f> out;
  out.reserve(shape.points.size());
  for (const line_point& p : shape.points) out.push_back(mat4_transform_point(p.position, w));
  return out;
}

std::vector<point3> world_points3(const std::vector<line_point>& points, const mat4f& shape_matrix,
                                  const mat4f& parent_matrix, const mat4f& scene_matrix) {
  // Must keep the same order of products as world_matrix, or these points would no longer match
  // those of world_points.
  const mat4f w = mat4_multiply(mat4_multiply(shape_matrix, parent_matrix), scene_matrix);
  std::vector<point3> out;
  out.reserve(points.size());
  for (const line_point& p : points) out.push_back(to_p3(mat4_transform_point(p.position, w)));
  return out;
}

std::vector<bezier_segment> world_segments(const shape_data& shape, const mat4f& scene_matrix) {
  const mat4f w = world_matrix(shape, scene_matrix);
  std::vector<bezier_segment> out;
  const auto& pts = shape.points;
  // The size is unsigned, so size() - 1 on an empty line would wrap round to a huge reservation.
  if (pts.size() > 1) out.reserve(pts.size() - 1);
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const vec3f a = pts[i].position, b = pts[i + 1].position;
    // Handles are positions, not offsets, so they go through the same point transform. With both
    // missing the control points are a, a, b, b: a straight piece, but not at even speed, as u =
    // 0.25 lies only 0.15625 of the way along.
    const vec3f ah = pts[i].out_handle.value_or(a), bh = pts[i + 1].in_handle.value_or(b);
    out.push_back({to_p3(mat4_transform_point(a, w)), to_p3(mat4_transform_point(ah, w)),
                   to_p3(mat4_transform_point(bh, w)), to_p3(mat4_transform_point(b, w))});
  }
  return out;
}

std::vector<point3> sample_segments(const std::vector<bezier_segment>& segments, int samples_per_segment) {
  std::vector<point3> out;
  if (segments.empty()) return out;
  out.reserve(segments.size() * static_cast<std::size_t>(samples_per_segment) + 1);
  // Each segment stops one step short of its end, because the next one begins there; the last end
  // is added after the loop.
  for (const bezier_segment& s : segments)
    for (int k = 0; k < samples_per_segment; ++k) out.push_back(s.at(double(k) / samples_per_segment));
  out.push_back(segments.back().p3);
  return out;
}

namespace {

// The composite control polygon P0, O0, I1, P1, ... and the points, as the
// distance module takes them.
struct distance_arrays {
  // input points into these two vectors, so it is valid only while this object lives; a copy's
  // input would still point into the original.
  std::vector<double> curve, line;
  curve_distance_input input;
  distance_arrays(const std::vector<point3>& points, const std::vector<bezier_segment>& segments) {
    curve.reserve(3 * (3 * segments.size() + 1));
    auto put = [](std::vector<double>& v, const point3& p) {
      v.push_back(p.x);
      v.push_back(p.y);
      v.push_back(p.z);
    };
    for (std::size_t k = 0; k < segments.size(); ++k) {
      // A joint is stored once, so each later segment is taken to start at the previous p3. Two
      // segments give 7 control points, or 21 doubles.
      if (k == 0) put(curve, segments[k].p0);
      put(curve, segments[k].p1);
      put(curve, segments[k].p2);
      put(curve, segments[k].p3);
    }
    line.reserve(3 * points.size());
    for (const point3& p : points) put(line, p);
    // The pointers are taken after the last push_back, since growth could move the buffers.
    input.curve = curve.data();
    input.segment_count = static_cast<std::int32_t>(segments.size());
    input.polyline = line.data();
    input.point_count = static_cast<std::int32_t>(points.size());
  }
};

[[noreturn]] void distance_failed(std::int32_t status) {
  if (status == curve_distance_no_memory) throw std::bad_alloc();
  throw std::domain_error(status == curve_distance_not_finite ? "a coordinate is not a finite number"
                                                              : "no curve or no points to measure");
}

}  // namespace

deviation measure_deviation(const std::vector<point3>& input, const std::vector<bezier_segment>& segments) {
  const distance_arrays a(input, segments);
  curve_distance_result r;
  const std::int32_t status = measure_curve_distance(a.input, &r);
  if (status != curve_distance_ok) distance_failed(status);
  deviation d;
  d.max = r.point_max;
  d.rms = r.point_rms;
  d.worst = static_cast<std::size_t>(r.point_worst);
  d.curve_max = r.curve_max;
  d.curve_worst = {r.curve_worst[0], r.curve_worst[1], r.curve_worst[2]};
  return d;
}

bool points_within_deviation(const std::vector<point3>& input, const std::vector<bezier_segment>& segments,
                             double bound) {
  const distance_arrays a(input, segments);
  const std::int32_t answer = points_within_distance(a.input, bound);
  // A negative answer is a negated status, so the sign is turned back before it is reported.
  if (answer < 0) distance_failed(-answer);
  return answer == 1;
}

bool curve_within_deviation(const std::vector<point3>& input, const std::vector<bezier_segment>& segments,
                            double bound) {
  const distance_arrays a(input, segments);
  const std::int32_t answer = curve_within_distance(a.input, bound);
  if (answer < 0) distance_failed(-answer);
  return answer == 1;
}

}  // namespace bendwise
