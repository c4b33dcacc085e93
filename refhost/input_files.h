#pragma once
// The program's input files gathered into one scene: each polyline of a
// polyline text file, of an OBJ file or of an SVG drawing becomes a line
// object at the top of the scene (identity matrices); a scene document brings
// its shapes with their matrices and streams, and its scene matrix.
#include <cstddef>
#include <string>
#include <vector>

#include "refhost/file_error.h"
#include "refhost/scene_data.h"

namespace bendwise {

enum class input_format { polyline_text, obj, scene_document, svg };

// Returns the format by extension (.txt .xy .xyz .csv .tsv .dat, .obj, .json,
// .svg, any case), else by the content: '{' a scene document, '<' an SVG
// drawing, a number or a header row polyline text, "v " OBJ. Throws
// file_error naming the file when neither tells.
input_format detect_format(const std::string& path, const std::string& text);

// A line object the program fits, and where it came from.
struct fit_target {
  std::size_t shape = 0;  // index into the scene's shapes
  std::string file;
  line_number line = 0;    // where it starts in the file (0: a scene document's shape)
  std::string where;       // one name for it in messages and reports: "FILE", "FILE:LINE", "FILE:LINE (name)",
                           // "FILE: shape 2 (\"name\")"
};

struct input_options {
  std::string columns;     // polyline text: --columns "x,y[,z]" (names or numbers from 1); empty: the default
  double flatten = 0;      // SVG: the flattening tolerance in drawing units; 0: the default
};

struct gathered_inputs {
  scene_data scene;
  std::vector<fit_target> targets;  // every line object that came from the inputs, in file order
  std::vector<std::string> notes;   // "FILE: ..." or "FILE:LINE: ...": what the readers chose or skipped
};

// Reads the files and appends their line objects to one scene. Throws
// file_error for an unreadable file, a malformed one, an unknown format, a
// text or OBJ line of fewer than four points, an SVG drawing with no subpath
// of four or more (shorter subpaths of a drawing are skipped with a note), or
// a scene document whose scene matrix differs from an earlier one's (one
// scene has one scene matrix).
gathered_inputs gather_inputs(const std::vector<std::string>& paths, const input_options& options = {});

// The built-in sample: a wavy hand-drawn stroke of 40 points in the xy plane.
shape_data builtin_sample();

}  // namespace bendwise
