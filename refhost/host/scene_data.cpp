/*
 * Builds a line shape from bare points, keeping their order and leaving the other fields at their
 * defaults.
 */
#include "refhost/host/scene_data.h"

namespace bendwise {

shape_data make_line_data(std::string name, const std::vector<vec3f>& points) {
  shape_data s;
  s.name = std::move(name);
  s.kind = 4;
  s.points.reserve(points.size());
  for (const vec3f& p : points) {
    line_point lp;
    lp.position = p;
    s.points.push_back(lp);
  }
  return s;
}

}  // namespace bendwise
