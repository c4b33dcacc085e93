#pragma once
// An SVG picture of fitted lines: the input polylines and their points, each
// fitted curve as one path of cubic Bezier segments, its handles, and a title
// line with the counts and the deviation. World coordinates, projected onto
// one coordinate plane, with y (the plane's second axis) up.
#include <string>
#include <vector>

#include "refhost/fit_report.h"

namespace bendwise {

enum class view_plane { xy, xz, yz };

// Returns the whole SVG document (UTF-8). The fitted curves are the only
// <path> elements, one per curve made, each of class "curve".
std::string svg_picture(const std::vector<fit_report>& reports, view_plane view);

// The stroke colour of the k-th curve ("#d62728" for the first).
const char* curve_colour(std::size_t k);

}  // namespace bendwise
