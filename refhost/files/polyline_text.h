#pragma once
// Polyline text: one point a line, its coordinates separated by spaces, tabs,
// semicolons or commas (a line with commas splits at each comma, so an empty
// CSV field is seen as one). '#' starts a comment, to the end of the line.
// A blank line ends a polyline: the lines between blank lines are one
// polyline each (comment lines do not separate).
//
// Columns: a first line of names ("x,y", "time;lead1;lead2") is a header.
// Without a choice, the columns named x, y and z (in any case) are taken when
// the header names x and y, else the first two or three columns; with more
// than three columns and no names, the first three, with a note. columns
// ("x,y[,z]" as given to --columns) picks columns by header name or by number
// from 1; z is 0 when only two are picked or a line has only two fields.
//
// The text may start with a UTF-8 byte-order mark, or be UTF-16 with one
// (refhost/files/text_encoding.h).
//
// Cost: one pass over the text (on up to 8 threads above 1 MiB); memory the
// text and 12 bytes a point for the stretches read, 12 more for the
// polylines they are joined into (a polyline read in one stretch is taken
// over, not copied), and nothing per field: a line of a million fields
// costs no more than its bytes.
#include <string>
#include <string_view>
#include <vector>

#include "host/vec3f.h"
#include "refhost/files/file_error.h"
#include "refhost/files/text_encoding.h"

namespace bendwise {

struct text_polyline {
  std::vector<vec3f> points;
  line_number first_line = 0;  // the line of its first point (1-based)
  line_number last_line = 0;   // the line of its last point
};

struct polyline_text {
  std::vector<text_polyline> lines;  // in file order; none for a text without points
  std::vector<std::string> notes;    // what the reader chose that the user should know
};

// Returns the polylines; throws file_error ("FILE:LINE: ...") for a field
// that is not a finite 32-bit number, a line without the picked columns, a
// header or --columns choice that names no column. file names the text in
// messages.
polyline_text read_polyline_text(std::string_view text, const std::string& file, const std::string& columns = "");
// Reads the file at path (file_error when it cannot be read).
polyline_text read_polyline_file(const std::string& path, const std::string& columns = "");


}  // namespace bendwise
