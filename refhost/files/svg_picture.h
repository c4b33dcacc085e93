#pragma once
// An SVG picture of fitted lines: the input polylines and their points, each
// fitted curve as one path of cubic Bezier segments, its points and handles,
// and a title with the counts and both directions of the distance. World
// coordinates, projected onto one coordinate plane, with the plane's second
// axis up, in a frame with ticks and labels at round values; one scale for
// both axes, or (equal_aspect false) each axis filling the picture.
//
// It stays readable for large lines: the input polyline is drawn through the
// points that move it by half a pixel or more, at most picture_point_markers
// point markers are drawn (every k-th, said in the key), handles and curve
// points are left out beyond picture_handle_segments segments (said in the
// key), strokes thin out as the drawing gets denser, and the title and report
// lines wrap to the picture's width.
#include <string>
#include <vector>

#include "refhost/measure/fit_report.h"

namespace bendwise {

enum class view_plane { xy, xz, yz };

struct picture_options {
  view_plane view = view_plane::xy;
  bool points = true;   // draw the input points' markers
  bool handles = true;  // draw the curves' handles and points
  bool equal_aspect = true;  // one scale for both axes (drawings, shapes); else each axis fills the picture (data)
};

constexpr std::size_t picture_point_markers = 2000;
constexpr std::size_t picture_handle_segments = 400;

// Returns the whole SVG document (UTF-8). The fitted curves are the only
// <path> elements, one per curve made, each of class "curve".
std::string svg_picture(const std::vector<fit_report>& reports, const picture_options& options);

// The stroke colour of the k-th curve ("#d62728" for the first).
const char* curve_colour(std::size_t k);

}  // namespace bendwise
