#pragma once
// The fitted curves as data to use (fit -o FILE): vector drawings and tables
// of Bezier points and handles, in the inputs' own coordinates.
//
//   - SVG from one SVG drawing: the same document, byte for byte, except that
//     each element whose subpaths were fitted gets its geometry replaced by
//     path data of cubic segments (M x y C ... [Z]) in the element's own
//     coordinates; its id, style, class and transform stay, a <rect>,
//     <circle>, <ellipse>, <polygon> or <polyline> becomes a <path> with the
//     same attributes less its geometry. A subpath that got no curve (too
//     short, or a failed fit kept going past) is written as its polyline.
//     Elements not fitted are not touched.
//   - SVG otherwise: a new drawing, one <path> of cubic segments per curve, in
//     the world coordinates of the plane chosen (the drawing's own units; an
//     SVG input's y pointing down as in its file), the y axis pointing up.
//   - CSV (RFC 4180): a header, then one row per curve point: the curve's
//     name, the point's index, the point, its in-handle and its out-handle
//     (empty where the point has none: the first point's in-handle, the last
//     one's out-handle).
//   - Text: per curve a comment line with its name, then one line per point
//     of nine numbers (point, in-handle, out-handle; a missing handle is its
//     point), a blank line between curves: polyline text that refhost reads
//     back as the curves' points.
// Coordinates are world coordinates (the file's own for text and OBJ, after
// the matrices for a scene document); an SVG drawing's are its user units with
// y pointing down, as in the file.
#include <optional>
#include <string>
#include <vector>

#include "refhost/measure/fit_report.h"
#include "refhost/files/input_files.h"

namespace bendwise {

enum class curve_format { svg, csv, text };

// Returns the format an output path's extension asks for (.svg; .csv; .txt
// .dat .xy .xyz .tsv), or nothing.
std::optional<curve_format> curve_format_of(const std::string& path);

// Which coordinate plane a new drawing shows: 0 xy, 1 xz, 2 yz.
enum class curve_plane { xy, xz, yz };

// The curves of reports[k] for k in which (reports[k] belongs to targets[k]);
// only those made are written.
struct curve_selection {
  const std::vector<fit_report>* reports = nullptr;
  const std::vector<fit_target>* targets = nullptr;
  const std::vector<input_source>* sources = nullptr;
  std::vector<std::size_t> which;
};

// Returns the CSV or text table.
std::string curves_table(const curve_selection& s, curve_format format);

// Returns a new SVG drawing of the curves.
std::string curves_drawing(const curve_selection& s, curve_plane plane);

// Returns the SVG drawing source (whose bytes were kept) with each fitted
// element's geometry replaced by its curves. Throws std::runtime_error when
// the document's elements cannot be found in its text (elements that come
// from entities of an internal DTD subset).
std::string drawing_with_curves(const input_source& source, const curve_selection& s);

}  // namespace bendwise
