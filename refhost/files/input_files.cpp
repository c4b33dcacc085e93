/*
 * Turns the paths given to a run into one scene to fit, with a list of targets that tell where its
 * lines came from. The bytes of a path are read, its format is settled by extension or else by
 * content, and the reader for that format yields the shapes appended to the scene. A target refers
 * to its shape and its source by index, so these lists only grow while inputs are gathered. A line
 * of fewer than four points is refused, except in an SVG drawing, where it is set aside with a
 * note as long as another subpath can be fitted. A fault found here is thrown as file_error and
 * ends the whole gathering.
 */
#include "refhost/files/input_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "refhost/files/file_error.h"
#include "refhost/files/obj_file.h"
#include "refhost/text/utf8_path.h"
#include "refhost/files/polyline_text.h"
#include "refhost/files/scene_document.h"
#include "refhost/files/svg_input.h"
#include "refhost/files/text_encoding.h"

namespace bendwise {
namespace {

// The plug-in fits nothing below four points (it ends its run without a
// curve), so the program refuses such a line up front with a clear message.
constexpr std::size_t fewest_points = 4;

// Counts a last line without a line feed too: "a\nb" and "a\nb\n" both give 2. Empty text gives 1,
// so that an error can still point at a line.
line_number line_count(const std::string& text) {
  line_number n = static_cast<line_number>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return std::max<line_number>(n, 1);
}

// Throws unless have reaches fewest_points. A line of 0 means that no line is known, and
// file_error then leaves it out of the message.
void need_points(std::size_t have, const std::string& file, line_number line, const std::string& what) {
  if (have >= fewest_points) return;
  throw file_error(file, line,
                   what + (have == 0 ? std::string(" has no points") : " has only " + std::to_string(have) +
                                                                           (have == 1 ? " point" : " points")) +
                       "; a curve needs at least 4");
}

// Compares bytes, with no tolerance: matrices that differ only in the sign of a zero count as
// different.
bool same_matrix(const mat4f& a, const mat4f& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Both slashes separate on every platform, so a backslash within a POSIX file name also cuts it.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Reads to the end of the stream in blocks of 64 KiB; empty input gives an empty string, not an
// error.
std::string read_standard_input() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they come: no CR-LF translation, no end at ^Z
#endif
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
  // fread returns 0 at the end and on a failure alike; without this test a broken read would pass
  // for a complete, shorter input.
  if (std::ferror(stdin)) throw file_error(standard_input_name, 0, "cannot read standard input");
  return text;
}

// A known extension decides alone, whatever the text holds: a .txt file that starts with '{' is
// still polyline text. Only for other names is the content looked at.
input_format detect_format(const std::string& path, const std::string& text) {
  const std::string e = lower_extension(path);
  if (e == ".txt" || e == ".xy" || e == ".xyz" || e == ".csv" || e == ".tsv" || e == ".dat")
    return input_format::polyline_text;
  if (e == ".obj") return input_format::obj;
  if (e == ".json") return input_format::scene_document;
  if (e == ".svg") return input_format::svg;
  // By content: the first character that is not blank and not in a '#' comment line.
  std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 byte-order mark
  // The converted text serves this decision only; the caller's bytes stay as they are. The
  // recursion goes one level deep, as the bytes FF and FE do not occur in UTF-8.
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
    return detect_format(path, text_as_utf8(text, path));  // UTF-16: told apart by its characters
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      // Stopping at either character handles CR, LF and CR-LF ends; the LF left over from a CR-LF
      // is then skipped as a blank.
      const std::size_t nl = text.find_first_of("\r\n", i);
      i = nl == std::string::npos ? text.size() : nl + 1;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '{') return input_format::scene_document;
    if (c == '<') return input_format::svg;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')
      return input_format::polyline_text;
    // The blank after the letter is required, so that a header such as "l,width" is not taken for
    // an OBJ record but reaches the test below.
    if ((c == 'v' || c == 'l' || c == 'o' || c == 'g') && i + 1 < text.size() &&
        (text[i + 1] == ' ' || text[i + 1] == '\t'))
      return input_format::obj;
    // A header row of names: a letter, and on the same line a separator and another name.
    if (std::isalpha(static_cast<unsigned char>(c))) {
      const std::size_t end = text.find_first_of("\r\n", i);
      const std::string line = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      if (line.find_first_of(",;\t") != std::string::npos) return input_format::polyline_text;
    }
    break;
  }
  line_number line =
      1 + static_cast<line_number>(std::count(text.begin(), text.begin() + static_cast<long>(std::min(i, text.size())), '\n'));
  // Nothing but blanks and comments was found, so no single line is at fault.
  if (i >= text.size()) line = 0;
  // Asked only once no format has matched, so that an unsupported encoding is named as the reason
  // instead of an unknown format.
  const std::string refused = refused_encoding(text);
  if (!refused.empty())
    throw file_error(path, 0, "is " + refused + "; save it as UTF-8 (or as UTF-16 with a byte-order mark)");
  throw file_error(path, line,
                   "unknown format: expected polyline text (.txt .xy .xyz .csv), Wavefront OBJ (.obj), an SVG "
                   "drawing (.svg) or a scene document (.json)");
}

// Inputs are handled in the order given, and their shapes and targets are appended in that order.
// A throw at any input discards what the earlier ones gave, as g is returned only at the end.
gathered_inputs gather_inputs(const std::vector<std::string>& paths, const input_options& options) {
  gathered_inputs g;
  bool have_scene_matrix = false;
  std::string scene_matrix_from;
  for (const std::string& given : paths) {
    const bool from_stdin = given == "-";
    const std::string path = from_stdin ? standard_input_name : given;
    std::error_code ec;
    // With ec this test does not throw: a path that cannot be examined counts as no folder, and
    // read_whole_file then reports the fault.
    if (!from_stdin && std::filesystem::is_directory(path_of(path), ec)) throw file_error(path, 0, "is a folder, not a file");
    // The file's bytes go as soon as they are read: only what was read from them stays.
    std::string text = from_stdin ? read_standard_input() : read_whole_file(path);
    const input_format format = detect_format(from_stdin ? std::string() : path, text);
    // The index that the new source is about to take. A path given twice is read twice and gets
    // two sources.
    const std::size_t input = g.sources.size();
    g.sources.push_back({given, path, format, {}, {}});
    const std::size_t first_target = g.targets.size();
    switch (format) {
      case input_format::polyline_text: {
        polyline_text t = read_polyline_text(text, path, options.columns);
        // Counted before the text is released below, and only when the error for an empty file
        // will need it.
        const line_number lines = t.lines.empty() ? line_count(text) : 0;
        // Swapping with a temporary gives the memory back at once, which clear() need not do.
        std::string().swap(text);
        for (const std::string& n : t.notes) g.notes.push_back(path + ": " + n);
        if (t.lines.empty()) need_points(0, path, lines, "the polyline");
        const std::string name = base_name(path);
        // All lines are checked before the first becomes a shape; the error points at the line
        // where the short polyline ends.
        for (const text_polyline& l : t.lines) need_points(l.points.size(), path, l.last_line, "the polyline");
        for (text_polyline& l : t.lines) {
          // One polyline takes the file's name; several, their first lines too.
          const bool one = t.lines.size() == 1;
          const std::string suffix = one ? "" : ":" + std::to_string(l.first_line);
          g.scene.shapes.push_back(make_line_data(name + suffix, l.points));
          l.points = std::vector<vec3f>();
          g.targets.push_back(make_target(g.scene.shapes.size() - 1, path, l.first_line, path + suffix));
        }
        break;
      }
      case input_format::svg: {
        const svg_drawing d = read_svg(text, path, options.flatten, options.keep_svg);
        // Must come after read_svg, which needs the text, and before the release below, which
        // would otherwise discard the bytes to be kept.
        if (options.keep_svg) g.sources.back().svg_bytes.swap(text);
        std::string().swap(text);
        // A drawing's notes begin with their line number, so the colon takes no space after it.
        for (const std::string& n : d.notes) g.notes.push_back(path + ":" + n);
        std::vector<std::string> short_ones;
        std::size_t fitted = 0;
        for (std::size_t k = 0; k < d.lines.size(); ++k) {
          const svg_polyline& l = d.lines[k];
          std::string label = l.element + (l.id.empty() ? "" : " \"" + excerpt(l.id, quote_bytes) + "\"");
          if (l.part > 0) label += ", part " + std::to_string(l.part);
          const std::string where = path + ":" + std::to_string(l.line) + " (" + label + ")";
          if (l.points.size() < fewest_points) {
            short_ones.push_back(std::to_string(l.line));
            // Kept with its place, so that a subpath without a curve can still be written out as
            // its polyline. places[k] belongs to lines[k] and is read only when keep_svg is set.
            if (options.keep_svg) g.sources.back().svg_unfitted.push_back({l, d.places[k]});
            continue;
          }
          g.scene.shapes.push_back(make_line_data(l.id.empty() ? l.element : l.id, l.points));
          fit_target t = make_target(g.scene.shapes.size() - 1, path, l.line, where);
          t.svg.part = l.part;
          t.svg.closed = l.closed;
          t.svg.element = l.element;
          if (options.keep_svg) {
            t.svg.element_index = d.places[k].element_index;
            t.svg.parts = d.places[k].parts;
            std::copy(d.places[k].to_drawing, d.places[k].to_drawing + 6, t.svg.to_drawing);
          }
          g.targets.push_back(t);
          ++fitted;
        }
        if (!short_ones.empty()) {
          std::string lines;
          // At most eight line numbers are listed; the count at the start of the note still covers
          // all the short subpaths.
          for (std::size_t k = 0; k < short_ones.size() && k < 8; ++k) lines += (k ? ", " : "") + short_ones[k];
          if (short_ones.size() > 8) lines += ", ...";
          g.notes.push_back(path + ": " + std::to_string(short_ones.size()) +
                            (short_ones.size() == 1 ? " subpath has" : " subpaths have") +
                            " fewer than 4 points and " + (short_ones.size() == 1 ? "is" : "are") +
                            " not fitted (line " + lines + ")");
        }
        if (fitted == 0) {
          // The notes are the reasons: what was left out, and why.
          std::string why;
          // The notes in g are lost with the throw, so the first three go into the message. Five
          // notes end it with "; and 2 more)".
          for (std::size_t k = 0; k < d.notes.size() && k < 3; ++k) why += (k ? "; line " : " (line ") + excerpt(d.notes[k], 200);
          if (d.notes.size() > 3) why += "; and " + std::to_string(d.notes.size() - 3) + " more";
          if (!why.empty()) why += ")";
          throw file_error(path, 0,
                           (d.lines.empty() ? "the drawing holds no path, polyline, polygon, line, rect, circle or "
                                              "ellipse to fit"
                                            : "no subpath of the drawing has 4 points or more; a curve needs 4") +
                               why);
        }
        // Recorded only when curves were flattened and the options set no tolerance, so that the
        // caller can tell which one was used.
        if (d.curved && fitted > 0 && options.flatten <= 0) g.flattened.push_back({path, d.tolerance});
        break;
      }
      case input_format::obj: {
        std::vector<obj_polyline> lines = read_obj_text(text, path);
        std::string().swap(text);
        if (lines.empty()) throw file_error(path, 0, "no line (\"l\" record) to fit");
        for (const obj_polyline& l : lines) need_points(l.points.size(), path, l.line, "the line");
        for (obj_polyline& l : lines) {
          // The shape is appended first, because the target takes its index as size() - 1.
          g.scene.shapes.push_back(make_line_data(l.name.empty() ? "line" : l.name, l.points));
          l.points = std::vector<vec3f>();
          g.targets.push_back(make_target(g.scene.shapes.size() - 1, path, l.line,
                                          path + ":" + std::to_string(l.line) +
                                              (l.name.empty() ? "" : " (" + excerpt(l.name, quote_bytes) + ")")));
        }
        break;
      }
      case input_format::scene_document: {
        scene_data d = read_scene_document(text, path);
        std::string().swap(text);
        // The gathered scene has a single scene matrix: the first document sets it, and a later
        // one must match it exactly, or its shapes would be placed by the wrong matrix.
        if (have_scene_matrix && !same_matrix(d.scene_matrix, g.scene.scene_matrix))
          throw file_error(path, 0, "its scene matrix differs from that of " + scene_matrix_from +
                                        "; fit these documents one at a time");
        if (!have_scene_matrix) {
          g.scene.scene_matrix = d.scene_matrix;
          have_scene_matrix = true;
          scene_matrix_from = path;
        }
        // Shapes of all kinds are appended, so shape i of this document lands at first + i: with 3
        // shapes already gathered, shape 1 becomes 4.
        const std::size_t first = g.scene.shapes.size();
        std::size_t lines = 0;
        for (std::size_t i = 0; i < d.shapes.size(); ++i) {
          shape_data& s = d.shapes[i];
          // Kind 4 is the line object. Other kinds stay in the scene but get no target.
          if (s.kind == 4) {
            const std::string what = "shape " + std::to_string(i) + " (\"" + excerpt(s.name, quote_bytes) + "\")";
            need_points(s.points.size(), path, 0, what);
            // Made before the shape is appended, hence first + i and not size() - 1; the name and
            // points must also be read before s is moved from.
            g.targets.push_back(make_target(first + i, path, 0, path + ": " + what));
            ++lines;
          }
          g.scene.shapes.push_back(std::move(s));
        }
        if (lines == 0) throw file_error(path, 0, "the scene holds no line object to fit");
        break;
      }
    }
    // make_target is not told the source or the format, so both are filled in here, for just the
    // targets this input added.
    for (std::size_t k = first_target; k < g.targets.size(); ++k) {
      g.targets[k].input = input;
      g.targets[k].format = format;
    }
  }
  return g;
}

// Forty points in the plane z = 0 with x rising throughout, built by make_line_data like the lines
// read from files. It returns the shape alone, without a source or a target.
shape_data builtin_sample() {
  // A wavy stroke with a little hand-drawn jitter; fixed numbers, so every
  // platform fits the same points.
  static const vec3f points[] = {
      {0.023f, -0.059f, 0.0f}, {0.283f, 0.505f, 0.0f},  {0.515f, 1.213f, 0.0f},  {0.785f, 1.721f, 0.0f},
      {0.989f, 2.198f, 0.0f},  {1.331f, 2.532f, 0.0f},  {1.508f, 2.974f, 0.0f},  {1.838f, 3.277f, 0.0f},
      {2.096f, 3.214f, 0.0f},  {2.314f, 3.252f, 0.0f},  {2.527f, 3.163f, 0.0f},  {2.853f, 3.041f, 0.0f},
      {3.051f, 2.593f, 0.0f},  {3.365f, 2.326f, 0.0f},  {3.541f, 1.701f, 0.0f},  {3.889f, 1.267f, 0.0f},
      {4.117f, 0.871f, 0.0f},  {4.367f, 0.500f, 0.0f},  {4.600f, -0.030f, 0.0f}, {4.894f, -0.259f, 0.0f},
      {5.099f, -0.516f, 0.0f}, {5.435f, -0.955f, 0.0f}, {5.672f, -1.218f, 0.0f}, {5.914f, -1.188f, 0.0f},
      {6.184f, -1.088f, 0.0f}, {6.395f, -1.024f, 0.0f}, {6.684f, -1.094f, 0.0f}, {6.904f, -0.810f, 0.0f},
      {7.189f, -0.402f, 0.0f}, {7.383f, 0.119f, 0.0f},  {7.628f, 0.342f, 0.0f},  {7.903f, 1.056f, 0.0f},
      {8.213f, 1.419f, 0.0f},  {8.443f, 1.788f, 0.0f},  {8.711f, 2.320f, 0.0f},  {8.956f, 2.700f, 0.0f},
      {9.298f, 3.292f, 0.0f},  {9.477f, 3.557f, 0.0f},  {9.672f, 3.942f, 0.0f},  {9.949f, 3.952f, 0.0f},
  };
  return make_line_data("sample", std::vector<vec3f>(std::begin(points), std::end(points)));
}

}  // namespace bendwise
