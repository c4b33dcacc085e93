#pragma once
// The program's input files gathered into one scene: each polyline of a
// polyline text file, of an OBJ file or of an SVG drawing becomes a line
// object at the top of the scene (identity matrices); a scene document brings
// its shapes with their matrices and streams, and its scene matrix.
#include <cstddef>
#include <string>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/host/scene_data.h"
#include "refhost/files/svg_input.h"

namespace bendwise {

enum class input_format { polyline_text, obj, scene_document, svg };

// Returns the format by extension (.txt .xy .xyz .csv .tsv .dat, .obj, .json,
// .svg, any case), else by the content: '{' a scene document, '<' an SVG
// drawing, a number or a header row polyline text, "v " OBJ. Throws
// file_error naming the file when neither tells.
input_format detect_format(const std::string& path, const std::string& text);

// The name standard input goes by, as an input ("-" on the command line) and in messages.
constexpr const char* standard_input_name = "stdin";

// Where an SVG subpath came from, to write the drawing back with its curve in place.
struct svg_origin {
  std::size_t element_index = 0;  // the element's number among the document's elements, from 0
  int part = 0;                   // its subpath, from 1; 0 when the element has one
  int parts = 1;                  // how many subpaths the element has
  bool closed = false;            // the subpath was closed
  double to_drawing[6] = {1, 0, 0, 1, 0, 0};  // element coordinates to the drawing's, as matrix(a b c d e f)
  std::string element;            // "path", "rect", ...
};

// A line object the program fits, and where it came from.
struct fit_target {
  std::size_t shape = 0;  // index into the scene's shapes
  std::string file;
  line_number line = 0;    // where it starts in the file (0: a scene document's shape)
  std::string where;       // one name for it in messages and reports: "FILE", "FILE:LINE", "FILE:LINE (name)",
                           // "FILE: shape 2 (\"name\")"
  std::size_t input = 0;   // which input file, from 0
  input_format format = input_format::polyline_text;
  svg_origin svg;          // format svg: where in the drawing
};

// Returns a target of the first four members, the others as they start.
inline fit_target make_target(std::size_t shape, std::string file, line_number line, std::string where) {
  fit_target t;
  t.shape = shape;
  t.file = std::move(file);
  t.line = line;
  t.where = std::move(where);
  return t;
}

// Returns all of standard input (binary on Windows). Throws file_error when it cannot be read.
std::string read_standard_input();

// One input file as read.
struct input_source {
  std::string path;        // as given ("-": standard input)
  std::string name;        // as messages name it (standard_input_name for "-")
  input_format format = input_format::polyline_text;
  std::string svg_bytes;   // an SVG drawing's bytes, kept when input_options::keep_svg asks
  // Kept with svg_bytes: the drawing's subpaths too short to fit, and where they sit.
  std::vector<std::pair<svg_polyline, svg_place>> svg_unfitted;
};

struct input_options {
  std::string columns;     // polyline text: --columns "x,y[,z]" (names or numbers from 1); empty: the default
  double flatten = 0;      // SVG: the flattening tolerance in drawing units; 0: the default
  bool keep_svg = false;   // keep each SVG drawing's bytes (to write it back with its curves)
};

struct gathered_inputs {
  scene_data scene;
  std::vector<fit_target> targets;  // every line object that came from the inputs, in file order
  std::vector<input_source> sources;  // the input files, in the order given
  std::vector<std::string> notes;   // "FILE: ..." or "FILE:LINE: ...": what the readers chose or skipped
  // The drawings whose curves were flattened at the default tolerance, and that tolerance (said once a run).
  std::vector<std::pair<std::string, double>> flattened;
};

// Reads the files and appends their line objects to one scene. Throws
// file_error for an unreadable file, a malformed one, an unknown format, a
// text or OBJ line of fewer than four points, an SVG drawing with no subpath
// of four or more (shorter subpaths of a drawing are skipped with a note), or
// a scene document whose scene matrix differs from an earlier one's (one
// scene has one scene matrix). The path "-" reads standard input (its
// format told by its content), named standard_input_name in messages.
gathered_inputs gather_inputs(const std::vector<std::string>& paths, const input_options& options = {});

// The built-in sample: a wavy hand-drawn stroke of 40 points in the xy plane.
shape_data builtin_sample();

}  // namespace bendwise
