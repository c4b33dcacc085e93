#pragma once
// The curve the command writes for a line, as the tests expect it: the count
// entered clamped into the range the line carries, the one call that makes
// the curve, and the new line's points and handles as the host receives them.
#include <cstdint>
#include <vector>

#include "fitting/line_fit.h"
#include "fitting/local_frame.h"
#include "refhost/host/scene_data.h"
#include "tests/support/curve_checks.h"

namespace bendwise::testing {

// The number of segments a run writes for the entered count on the line's
// stored points: 1 ... largest_segment_count.
inline std::int32_t segments_for(const std::vector<vec3f>& stored, std::int32_t entered) {
  const std::int32_t largest = largest_segment_count(stored.data(), static_cast<std::int32_t>(stored.size()));
  return entered < 1 ? 1 : (entered > largest ? largest : entered);
}

// The command's curve for points already in working space and a count
// already clamped (segments_for).
inline line_curve command_curve(const std::vector<vec3f>& working, std::int32_t segments) {
  return fit_line_curve(working.data(), static_cast<std::int32_t>(working.size()), segments);
}

// The new line that build_output_line writes for path: its S + 1 points, the
// out-handles of points 0 ... S - 1 and the in-handles of points 1 ... S,
// each with the path's frame added back.
inline written_line line_of(const bezier_path& path) {
  written_line line;
  for (std::int32_t j = 0; j <= path.segments; ++j) {
    line.points.push_back(leave_frame(path.points[j], path.origin));
    if (j < path.segments) line.outs.push_back(leave_frame(path.out_handles[j], path.origin));
    if (j > 0) line.ins.push_back(leave_frame(path.in_handles[j], path.origin));
  }
  return line;
}

// The points and handles a new line holds, in the same order as line_of
// (a handle that is missing is left out, so a wrong layout shows as sizes).
inline written_line line_of(const std::vector<line_point>& made) {
  written_line line;
  for (const line_point& p : made) {
    line.points.push_back(p.position);
    if (p.out_handle) line.outs.push_back(*p.out_handle);
    if (p.in_handle) line.ins.push_back(*p.in_handle);
  }
  return line;
}

}  // namespace bendwise::testing
