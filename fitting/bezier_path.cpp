/*
 * Turns a fitted B-spline into a chain of Bezier segments by one forward walk over its spans, into
 * arrays sized by make_bezier_path. The finiteness test adds the origin back to each value, while
 * the control polygon stays in the path's frame.
 */
#include "fitting/bezier_path.h"

#include "fitting/bezier_form.h"
#include "fitting/local_frame.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

bool finite(const vec3f& p) { return is_finite(p.x) && is_finite(p.y) && is_finite(p.z); }

}  // namespace

bezier_path make_bezier_path(int32_t segments) {
  // INT32_MAX is refused because segments + 1 would overflow.
  if (segments < 1 || segments == INT32_MAX) fail_run("make_bezier_path: needs at least one segment");
  bezier_path p;
  p.segments = segments;
  p.points = buffer<vec3f>(segments + 1);
  p.out_handles = buffer<vec3f>(segments + 1);
  p.in_handles = buffer<vec3f>(segments + 1);
  return p;
}

bezier_path bezier_path_of(const fitted_curve& curve) {
  const int32_t segments = curve.control_count - 3;
  bezier_path p = make_bezier_path(segments);
  bezier_spans spans(curve);
  for (int32_t r = 0; r < segments; ++r) {
    const bezier_span b = spans.at(r);
    p.points[r] = b.start;
    p.out_handles[r] = b.out;
    p.in_handles[r + 1] = b.in;
    // Every other end point is stored as the next span's start.
    if (r == segments - 1) p.points[r + 1] = b.end;
  }
  // path_is_finite reads these two unused handles too, so they must not be left unset.
  p.in_handles[0] = p.points[0];
  p.out_handles[segments] = p.points[segments];
  p.origin = curve.origin;
  return p;
}

bool path_is_finite(const bezier_path& path) {
  for (int32_t i = 0; i <= path.segments; ++i)
    if (!finite(leave_frame(path.points[i], path.origin)) || !finite(leave_frame(path.out_handles[i], path.origin)) ||
        !finite(leave_frame(path.in_handles[i], path.origin)))
      return false;
  return true;
}

void path_control_polygon(const bezier_path& path, double* polygon) {
  const auto put = [&](int32_t k, const vec3f& v) {
    polygon[3 * k] = v.x;
    polygon[3 * k + 1] = v.y;
    polygon[3 * k + 2] = v.z;
  };
  for (int32_t i = 0; i < path.segments; ++i) {
    put(3 * i, path.points[i]);
    put(3 * i + 1, path.out_handles[i]);
    put(3 * i + 2, path.in_handles[i + 1]);
  }
  // With 2 segments the loop fills entries 0 to 5 and this one is entry 6, 21 doubles in all.
  put(3 * path.segments, path.points[path.segments]);
}

}  // namespace bendwise
