#pragma once
// One fitted line as the program reports it: the input polyline and the new
// curve in world space, and how far the input points lie from the curve.
#include <string>
#include <vector>

#include "refhost/world_curve.h"

namespace bendwise {

struct fit_report {
  std::string where;                     // the input it came from ("FILE", "FILE:LINE", "FILE: shape 2 ...")
  std::string name;                      // of the source line object
  std::vector<point3> input;             // the source's points, world space
  std::vector<bezier_segment> segments;  // the new curve, world space; empty when none was made
  bool made = false;                     // the command created a curve
  deviation dev;                         // of input from the curve (when made)
};

// Returns the report line: "WHERE NAME: N points in, S segments out, max
// distance X, rms distance Y" (or "..., no curve (cancelled)").
std::string report_line(const fit_report& r);

}  // namespace bendwise
