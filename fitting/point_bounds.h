#pragma once
// The bounding box of a run of points, in single precision.
#include <stdint.h>

#include "host/vec3f.h"

namespace bendwise {

// Writes the box of points[first..last] (last included; last >= first) into
// box as x0, y0, z0, x1, y1, z1. Exact: only comparisons. NaN coordinates are
// passed over unless the first point holds them.
inline void point_bounds(const vec3f* points, int32_t first, int32_t last, float box[6]) {
  float x0 = points[first].x, y0 = points[first].y, z0 = points[first].z;
  float x1 = x0, y1 = y0, z1 = z0;
  // Conditional moves, not branches: the comparisons follow the shape.
  for (int32_t i = first + 1; i <= last; ++i) {
    const vec3f& q = points[i];
    x0 = q.x < x0 ? q.x : x0;
    y0 = q.y < y0 ? q.y : y0;
    z0 = q.z < z0 ? q.z : z0;
    x1 = q.x > x1 ? q.x : x1;
    y1 = q.y > y1 ? q.y : y1;
    z1 = q.z > z1 ? q.z : z1;
  }
  box[0] = x0, box[1] = y0, box[2] = z0, box[3] = x1, box[4] = y1, box[5] = z1;
}

}  // namespace bendwise
