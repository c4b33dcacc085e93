#pragma once
// Wavefront OBJ as a source of polylines: "v x y z [w]" records give vertices
// (w, a rational weight, is ignored), each "l" record one line object through
// the vertices it names (1-based, negative counts back from the last vertex
// read so far, "v/vt" takes the vertex). "o" and "g" name the lines after them.
// Every other record (faces, normals, materials...) is ignored; '#' starts a comment.
// Encodings as refhost/files/text_encoding.h says (UTF-8, with or without a
// byte-order mark, or UTF-16 with one).
#include <string>
#include <string_view>
#include <vector>

#include "host/vec3f.h"
#include "refhost/files/file_error.h"

namespace bendwise {

struct obj_polyline {
  std::string name;  // of the last "o" or "g" before it; empty when none
  std::vector<vec3f> points;
  line_number line = 0;  // the line of its "l" record
};

// Returns one polyline per "l" record, in file order; throws file_error for a
// bad number, a wrong count of coordinates, or an index naming no vertex.
std::vector<obj_polyline> read_obj_text(std::string_view text, const std::string& file);
std::vector<obj_polyline> read_obj_file(const std::string& path);

}  // namespace bendwise
