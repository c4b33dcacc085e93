#pragma once
// What a new line object must look like, whatever the run was fed or however
// the host behaved: shared by the misbehaviour tests, the soak and the fuzz
// targets. Each check returns a description of the first fault found, or an
// empty string.
#include <cmath>
#include <string>

#include "refhost/host/ref_scene.h"

namespace bendwise::testing {

inline bool finite3(const vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Returns "" when s is a well-formed output line: at least two points, all
// finite; point 0 has an out-handle only, the last point an in-handle only,
// every other point both; every handle finite and every flag set; a finite
// transformation. When complete is false (a host call failed after the line
// was finished, so its handles may be missing) only what exists is checked
// for finite values.
inline std::string output_line_fault(const ref_shape& s, bool complete = true) {
  if (s.kind() != shape_kind_line) return "the new shape is not a line";
  const auto& pts = s.points();
  if (pts.size() < 2) return "the new line has " + std::to_string(pts.size()) + " points";
  for (std::size_t j = 0; j < pts.size(); ++j) {
    const line_point& p = pts[j];
    const std::string at = " at point " + std::to_string(j);
    if (!finite3(p.position)) return "a point is not finite" + at;
    if (p.out_handle && !finite3(*p.out_handle)) return "an out-handle is not finite" + at;
    if (p.in_handle && !finite3(*p.in_handle)) return "an in-handle is not finite" + at;
    if (!complete) continue;
    if (p.out_handle.has_value() != (j + 1 < pts.size())) return "out-handle presence wrong" + at;
    if (p.in_handle.has_value() != (j > 0)) return "in-handle presence wrong" + at;
    if (!p.handle_flag) return "a handle flag is not set" + at;
  }
  for (const auto& row : s.shape_matrix().m)
    for (float e : row)
      if (!std::isfinite(e)) return "the new line's transformation is not finite";
  return std::string();
}

}  // namespace bendwise::testing
