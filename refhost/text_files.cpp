// The line-based readers: polyline text and Wavefront OBJ.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "refhost/file_error.h"
#include "refhost/number_text.h"
#include "refhost/obj_file.h"
#include "refhost/polyline_text.h"

namespace bendwise {

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw file_error(path, 0, std::string("cannot read the file: ") + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw file_error(path, 0, "cannot read the file");
  return s.str();
}

namespace {

// Calls f(line_number, line) for each line; '\r' before '\n' is dropped.
template <class F>
void for_each_line(std::string_view text, F f) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(number, line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string_view> split(std::string_view line, const char* separators) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    i = line.find_first_not_of(separators, i);
    if (i == std::string_view::npos) break;
    std::size_t j = line.find_first_of(separators, i);
    if (j == std::string_view::npos) j = line.size();
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

float number(std::string_view token, const std::string& file, int line) {
  float v = 0;
  const float_parse r = parse_float(token, &v);
  if (r != float_parse::ok) throw file_error(file, line, describe_float_error(r, token));
  return v;
}

}  // namespace

std::vector<vec3f> read_polyline_text(std::string_view text, const std::string& file) {
  std::vector<vec3f> points;
  for_each_line(text, [&](int n, std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') return;
    const std::vector<std::string_view> fields = split(line, " \t,");
    if (fields.size() != 2 && fields.size() != 3)
      throw file_error(file, n, "expected 2 or 3 coordinates, found " + std::to_string(fields.size()));
    vec3f p{number(fields[0], file, n), number(fields[1], file, n), 0.0f};
    if (fields.size() == 3) p.z = number(fields[2], file, n);
    points.push_back(p);
  });
  return points;
}

std::vector<vec3f> read_polyline_file(const std::string& path) { return read_polyline_text(read_whole_file(path), path); }

std::vector<obj_polyline> read_obj_text(std::string_view text, const std::string& file) {
  std::vector<vec3f> vertices;
  struct pending {
    obj_polyline line;
    std::vector<long long> indices;  // 0-based, resolved when the file is read
  };
  std::vector<pending> lines;
  std::string name;
  for_each_line(text, [&](int n, std::string_view line) {
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> f = split(line, " \t");
    if (f.empty()) return;
    if (f[0] == "v") {
      if (f.size() != 4 && f.size() != 5)
        throw file_error(file, n, "a v record takes 3 or 4 numbers, found " + std::to_string(f.size() - 1));
      vec3f p{number(f[1], file, n), number(f[2], file, n), number(f[3], file, n)};
      if (f.size() == 5) number(f[4], file, n);  // the weight must still be a number
      vertices.push_back(p);
    } else if (f[0] == "l") {
      pending p;
      p.line.name = name;
      p.line.line = n;
      for (std::size_t i = 1; i < f.size(); ++i) {
        const std::string_view ref = f[i].substr(0, f[i].find('/'));
        long long index = 0;
        const auto r = std::from_chars(ref.data(), ref.data() + ref.size(), index);
        if (ref.empty() || r.ec != std::errc() || r.ptr != ref.data() + ref.size())
          throw file_error(file, n, "'" + std::string(f[i].substr(0, 40)) + "' is not a vertex index");
        if (index == 0) throw file_error(file, n, "vertex index 0 (indices start at 1)");
        if (index < 0) {
          // Relative to the vertices read so far.
          index = static_cast<long long>(vertices.size()) + index;
          if (index < 0)
            throw file_error(file, n, "vertex index " + std::string(ref) + " reaches before the first vertex");
        } else {
          index -= 1;
        }
        p.indices.push_back(index);
      }
      lines.push_back(std::move(p));
    } else if (f[0] == "o" || f[0] == "g") {
      name.clear();
      for (std::size_t i = 1; i < f.size(); ++i) name += (i > 1 ? " " : "") + std::string(f[i]);
    }
  });
  std::vector<obj_polyline> out;
  for (pending& p : lines) {
    for (long long index : p.indices) {
      if (index >= static_cast<long long>(vertices.size()))
        throw file_error(file, p.line.line, "vertex index " + std::to_string(index + 1) + " names no vertex (" +
                                                std::to_string(vertices.size()) + " in the file)");
      p.line.points.push_back(vertices[static_cast<std::size_t>(index)]);
    }
    out.push_back(std::move(p.line));
  }
  return out;
}

std::vector<obj_polyline> read_obj_file(const std::string& path) { return read_obj_text(read_whole_file(path), path); }

}  // namespace bendwise
