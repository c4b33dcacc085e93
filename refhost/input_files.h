#pragma once
// The program's input files gathered into one scene: each polyline of a
// polyline text file or of an OBJ file becomes a line object at the top of
// the scene (identity matrices); a scene document brings its shapes with their
// matrices and streams, and its scene matrix.
#include <cstddef>
#include <string>
#include <vector>

#include "refhost/scene_data.h"

namespace bendwise {

enum class input_format { polyline_text, obj, scene_document };

// Returns the format by extension (.txt .xy .xyz .csv, .obj, .json, any case),
// else by the first meaningful character of the content. Throws file_error
// naming the file when neither tells.
input_format detect_format(const std::string& path, const std::string& text);

// A line object the program fits, and where it came from.
struct fit_target {
  std::size_t shape = 0;  // index into the scene's shapes
  std::string file;
  int line = 0;            // of its "l" record (OBJ), of the file's last line (text), 0 (scene document)
  std::string where;       // "FILE", "FILE:LINE" or "FILE: shape 2" for messages and reports
};

struct gathered_inputs {
  scene_data scene;
  std::vector<fit_target> targets;  // every line object that came from the inputs, in file order
};

// Reads the files and appends their line objects to one scene. Throws
// file_error for an unreadable file, a malformed one, an unknown format, a
// line of fewer than four points, or a scene document whose scene matrix
// differs from an earlier one's (one scene has one scene matrix).
gathered_inputs gather_inputs(const std::vector<std::string>& paths);

// The built-in sample: a wavy hand-drawn stroke of 40 points in the xy plane.
shape_data builtin_sample();

}  // namespace bendwise
