#pragma once
// Polyline text: one point a line, "x y" or "x y z" (z defaults to 0), the
// numbers separated by spaces, tabs or commas; blank lines and lines starting
// with '#' are skipped. Any number of points is accepted (none included).
#include <string>
#include <string_view>
#include <vector>

#include "host/vec3f.h"

namespace bendwise {

// Returns the points; throws file_error ("FILE:LINE: ...") for a line that is
// not two or three finite 32-bit numbers. file names the text in messages.
std::vector<vec3f> read_polyline_text(std::string_view text, const std::string& file);
// Reads the file at path (file_error when it cannot be read).
std::vector<vec3f> read_polyline_file(const std::string& path);

}  // namespace bendwise
