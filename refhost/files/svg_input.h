#pragma once
// SVG drawings as polylines: every <path>, <polyline>, <polygon>, <line>,
// <rect>, <circle> and <ellipse> outside <defs> and the like, and not hidden
// (display="none", also in a style), each subpath one polyline, in document
// order. Transforms (matrix, translate, scale, rotate, skewX, skewY, on the
// element and on every enclosing <g> or <svg>) are applied. Path data takes
// every command (M L H V C S Q T A Z, absolute and relative); curves and arcs
// are flattened so that every point of the drawn curve lies within the
// tolerance of the polyline, whose points lie on the curve. A closed subpath
// ends with its first point again. Coordinates are the drawing's user units,
// with y negated: the drawing keeps its look in pictures whose y axis points
// up. Malformed path data is read up to the fault, as SVG renderers draw it,
// with a note. <use> is not followed (noted).
//
// XML is read with the platform's parser (refhost/xml/xml_events.h); the
// geometry uses only arithmetic and square roots, so Linux and Windows give
// the same bits.
#include <string>
#include <string_view>
#include <vector>

#include "host/vec3f.h"
#include "refhost/files/file_error.h"

namespace bendwise {

struct svg_polyline {
  std::vector<vec3f> points;
  line_number line = 0; // the line of its element
  std::string element;  // "path", "polygon", ...
  std::string id;       // the element's id, when it has one
  int part = 0;         // which subpath of its element, from 1; 0 when the element has only one
  bool closed = false;  // the subpath ends with a close (its last point is its first again)
};

// Where a polyline's element sits, for writing the drawing back with curves
// in its place: its number among the document's elements in order (from 0),
// how many subpaths it has, and the map from its own coordinates to the
// drawing's, its own transform included: (x, y) -> (a x + c y + e, b x + d y + f)
// as matrix(a b c d e f).
struct svg_place {
  std::size_t element_index = 0;
  int parts = 1;
  double to_drawing[6] = {1, 0, 0, 1, 0, 0};
};

struct svg_drawing {
  std::vector<svg_polyline> lines;
  std::vector<std::string> notes;  // "LINE: what was skipped or guessed"
  double tolerance = 0;            // the flattening tolerance used
  bool curved = false;             // some curve or arc was flattened (else every point is a vertex drawn)
  std::vector<svg_place> places;   // when asked: one per line, in order
};

// The default flattening tolerance: this fraction of the diagonal of the
// drawing's bounding box (control points included).
constexpr double svg_default_tolerance = 1e-4;

// Entities: drawing programs declare a few of plain text (Illustrator's
// namespace names). A declaration whose value holds markup, a reference or a
// parameter entity is refused, as is one of more than svg_entity_limit
// declarations, and a drawing whose references would expand it by more than
// svg_entity_expansion times its own size: a few hundred bytes of nested
// entities would otherwise make gigabytes. The rule is applied to the bytes
// before either platform's XML parser sees them.
constexpr std::size_t svg_entity_limit = 64;
constexpr std::size_t svg_entity_expansion = 4;

// The deepest nesting of elements read, alike on both platforms (XmlLite
// stops at 256 by default; expat has no limit): a deeper drawing is refused.
constexpr std::size_t svg_depth_limit = 100000;

// The most points the drawing may flatten to (about 256 MiB of them while
// they are made): a tolerance far finer than the drawing would otherwise
// make billions from a few curves.
constexpr std::size_t svg_point_limit = std::size_t(1) << 24;

// Returns the drawing; tolerance <= 0 takes the default. Throws file_error
// ("FILE:LINE: ...") for malformed XML, a root that is not <svg>, a
// malformed transform, or curves that flatten to more than svg_point_limit
// points. Cost: linear in the bytes (about 25 bytes of memory a byte for a
// polyline's points, while they are read) and in the points flattened.
// With places, the drawing's places are filled.
svg_drawing read_svg(std::string_view bytes, const std::string& file, double tolerance, bool places = false);

}  // namespace bendwise
