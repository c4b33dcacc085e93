#pragma once
// The curve as the new line object holds it: a chain of cubic Bezier
// segments, a point at the end of every segment and the two handles between.
// Every curve the command writes is made into this form once; the soundness
// test, the finiteness check and the writer all read the same values.
#include <stdint.h>

#include "fitting/fitted_curve.h"
#include "host/vec3f.h"
#include "numerics/buffer.h"

namespace bendwise {

// Owns its buffers. Segment i runs from points[i] (handle out_handles[i]) to
// points[i + 1] (handle in_handles[i + 1]); out_handles[segments] and
// in_handles[0] are not used and hold their point. A closed path's last
// point is its first, to the bit.
struct bezier_path {
  int32_t segments = 0;
  buffer<vec3f> points;       // segments + 1
  buffer<vec3f> out_handles;  // segments + 1
  buffer<vec3f> in_handles;   // segments + 1
  // The frame the path is in: what the host receives is each value plus
  // origin (leave_frame, fitting/local_frame.h).
  vec3f origin{0.0f, 0.0f, 0.0f};
  bool closed = false;
};

// Returns an empty path with room for the given number of segments (>= 1).
// Throws out_of_memory.
bezier_path make_bezier_path(int32_t segments);

// Returns the fitted B-spline in Bezier form, to the bit as the output
// stage has always written it (span_bezier, fitting/bezier_form.h): M - 3
// segments, in the curve's frame. Throws out_of_memory.
bezier_path bezier_path_of(const fitted_curve& curve);

// Returns true when every point and handle is finite with the origin added back.
bool path_is_finite(const bezier_path& path);

// Writes the path's control polygon P0, O0, I1, P1, O1, ... (3 segments + 1
// points, three doubles each, in the path's frame) into polygon.
void path_control_polygon(const bezier_path& path, double* polygon);

}  // namespace bendwise
