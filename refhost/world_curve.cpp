#include "refhost/world_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/mat4.h"

namespace bendwise {
namespace {

point3 to_p3(const vec3f& v) { return {v.x, v.y, v.z}; }

double dist2(const point3& a, const point3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

point3 bezier_segment::at(double u) const {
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

std::vector<bezier_segment> world_segments(const shape_data& shape, const mat4f& scene_matrix) {
  const mat4f w = world_matrix(shape, scene_matrix);
  std::vector<bezier_segment> out;
  const auto& pts = shape.points;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const vec3f a = pts[i].position, b = pts[i + 1].position;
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
  for (const bezier_segment& s : segments)
    for (int k = 0; k < samples_per_segment; ++k) out.push_back(s.at(double(k) / samples_per_segment));
  out.push_back(segments.back().p3);
  return out;
}

curve_distance::curve_distance(std::vector<bezier_segment> segments) : segments_(std::move(segments)) {
  for (const bezier_segment& s : segments_) {
    const point3* c[4] = {&s.p0, &s.p1, &s.p2, &s.p3};
    point3 lo = s.p0, hi = s.p0;
    for (const point3* p : c) {
      lo = {std::min(lo.x, p->x), std::min(lo.y, p->y), std::min(lo.z, p->z)};
      hi = {std::max(hi.x, p->x), std::max(hi.y, p->y), std::max(hi.z, p->z)};
    }
    box_lo_.push_back(lo);
    box_hi_.push_back(hi);
  }
}

double curve_distance::box_distance2(const point3& q, std::size_t k) const {
  auto gap = [](double v, double lo, double hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0.0); };
  const double dx = gap(q.x, box_lo_[k].x, box_hi_[k].x), dy = gap(q.y, box_lo_[k].y, box_hi_[k].y),
               dz = gap(q.z, box_lo_[k].z, box_hi_[k].z);
  return dx * dx + dy * dy + dz * dz;
}

double curve_distance::segment_distance(const point3& q, std::size_t k) const {
  const bezier_segment& s = segments_[k];
  constexpr int steps = 32;
  int best = 0;
  double best_d2 = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= steps; ++i) {
    const double d2 = dist2(s.at(double(i) / steps), q);
    if (d2 < best_d2) best_d2 = d2, best = i;
  }
  // Golden-section search over the two steps around the nearest sample.
  double a = double(std::max(best - 1, 0)) / steps, b = double(std::min(best + 1, steps)) / steps;
  const double g = 0.5 * (std::sqrt(5.0) - 1.0);
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = dist2(s.at(c), q), fd = dist2(s.at(d), q);
  for (int it = 0; it < 40; ++it) {
    if (fc < fd) {
      b = d, d = c, fd = fc;
      c = b - g * (b - a);
      fc = dist2(s.at(c), q);
    } else {
      a = c, c = d, fc = fd;
      d = a + g * (b - a);
      fd = dist2(s.at(d), q);
    }
  }
  return std::sqrt(std::min({best_d2, fc, fd}));
}

double curve_distance::distance(const point3& q) {
  if (segments_.empty()) return std::numeric_limits<double>::infinity();
  if (hint_ >= segments_.size()) hint_ = 0;
  double best = segment_distance(q, hint_);
  for (std::size_t k = 0; k < segments_.size(); ++k) {
    if (k == hint_ || !(box_distance2(q, k) < best * best)) continue;
    const double d = segment_distance(q, k);
    if (d < best) best = d, hint_ = k;
  }
  return best;
}

deviation curve_distance::measure(const std::vector<point3>& points) {
  deviation r;
  double sum2 = 0;
  for (const point3& q : points) {
    const double d = distance(q);
    r.max = std::max(r.max, d);
    if (std::isnan(d)) r.max = d;
    sum2 += d * d;
  }
  if (!points.empty()) r.rms = std::sqrt(sum2 / double(points.size()));
  return r;
}

bool curve_distance::all_within(const std::vector<point3>& points, double bound) {
  if (segments_.empty()) return points.empty();
  for (const point3& q : points) {
    if (hint_ >= segments_.size()) hint_ = 0;
    if (segment_distance(q, hint_) <= bound) continue;
    bool near = false;
    for (std::size_t k = 0; k < segments_.size() && !near; ++k) {
      if (k == hint_ || !(box_distance2(q, k) <= bound * bound)) continue;
      if (segment_distance(q, k) <= bound) near = true, hint_ = k;
    }
    if (!near) return false;
  }
  return true;
}

}  // namespace bendwise
