// The line-based readers: polyline text and Wavefront OBJ.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "refhost/file_error.h"
#include "refhost/number_text.h"
#include "refhost/obj_file.h"
#include "refhost/polyline_text.h"

namespace bendwise {

std::string read_whole_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw file_error(path, 0, std::string("cannot read the file: ") + std::strerror(errno));
  // One read into a block of the file's size where it has one (a regular
  // file); growing the text as it comes costs a copy and fresh pages each time.
  std::string text;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) text.reserve(static_cast<std::size_t>(size) + 1);
    std::rewind(f);
  }
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) throw file_error(path, 0, "cannot read the file");
  return text;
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

// Splits at runs of the separator characters (at most a few of them); a
// plain loop, as find_first_of searches the separators once a character.
std::vector<std::string_view> split(std::string_view line, const char* separators) {
  std::vector<std::string_view> out;
  auto separator = [separators](char c) {
    for (const char* s = separators; *s; ++s)
      if (*s == c) return true;
    return false;
  };
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && separator(line[i])) ++i;
    if (i == n) break;
    std::size_t j = i;
    while (j < n && !separator(line[j])) ++j;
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

namespace {

std::string_view trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// The fields of a data line: split at each ';' when it has one, else at each
// ',' when it has one (so an empty field counts), else at runs of blanks.
void fields_of(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  const char strict = line.find(';') != std::string_view::npos ? ';' : line.find(',') != std::string_view::npos ? ',' : 0;
  if (strict == 0) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
      while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i == n) break;
      std::size_t j = i;
      while (j < n && line[j] != ' ' && line[j] != '\t') ++j;
      out.push_back(line.substr(i, j - i));
      i = j;
    }
    return;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(strict, start);
    out.push_back(trim(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  fields_of(line, out);
  return out;
}

bool is_number(std::string_view token) {
  float v = 0;
  return parse_float(token, &v) != float_parse::not_a_number;
}

std::string join(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

void append_utf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string text_as_utf8(std::string_view text, const std::string& file) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return std::string(text.substr(3));
  const bool le = text.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool be = text.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
  if (!le && !be) return std::string(text);
  if (text.size() % 2 != 0) throw file_error(file, 0, "UTF-16 text of an odd number of bytes");
  std::string out;
  out.reserve(text.size() / 2);
  int line = 1;
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const unsigned long unit = le ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
    unsigned long c = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (i + 3 >= text.size()) throw file_error(file, line, "UTF-16 text ends inside a character");
      const unsigned long low = le ? byte(i + 2) | (byte(i + 3) << 8) : (byte(i + 2) << 8) | byte(i + 3);
      if (low < 0xDC00 || low >= 0xE000) throw file_error(file, line, "UTF-16 text with a broken surrogate pair");
      c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      throw file_error(file, line, "UTF-16 text with a broken surrogate pair");
    }
    if (c == '\n') ++line;
    append_utf8(out, c);
  }
  return out;
}

namespace {

// What a line of polyline text holds, once the columns are known.
struct text_entry {
  int line = 0;        // within its chunk, from 1
  bool blank = false;  // ends a polyline
  vec3f point{};
};

// The lines of one stretch of the text: its points and blank lines, the first
// line with more than three fields (when no columns are picked), the first
// fault.
struct text_chunk {
  std::string_view text;
  std::vector<text_entry> entries;
  int lines = 0;            // how many lines the stretch holds
  int wide_line = 0;        // the first line of more than three fields (0: none)
  std::size_t wide_fields = 0;
  int error_line = 0;       // the first fault's line (0: none)
  std::string error;
};

// Reads a stretch of data lines (after the header, if any); line numbers in
// the chunk count from 1, and faults are kept, not thrown, so that stretches
// can be read side by side.
void read_chunk(text_chunk& c, const std::vector<int>& picks, const std::string& file) {
  c.entries.reserve(static_cast<std::size_t>(std::count(c.text.begin(), c.text.end(), '\n')) + 1);
  std::vector<std::string_view> fields;
  int needed = 0;
  for (int k : picks) needed = std::max(needed, k + 1);
  try {
    for_each_line(c.text, [&](int n, std::string_view line) {
      c.lines = n;
      const std::size_t hash = line.find('#');
      const std::string_view data = trim(line.substr(0, hash));
      if (data.empty()) {
        // A blank line ends a polyline; a comment line does not.
        if (hash == std::string_view::npos) c.entries.push_back({n, true, {}});
        return;
      }
      fields_of(data, fields);
      text_entry e;
      e.line = n;
      if (!picks.empty()) {
        if (int(fields.size()) < needed)
          throw file_error(file, n, "expected at least " + std::to_string(needed) + " fields, found " +
                                        std::to_string(fields.size()));
        e.point.x = number(fields[std::size_t(picks[0])], file, n);
        e.point.y = number(fields[std::size_t(picks[1])], file, n);
        if (picks.size() == 3) e.point.z = number(fields[std::size_t(picks[2])], file, n);
      } else {
        if (fields.size() < 2)
          throw file_error(file, n, "expected 2 or 3 coordinates, found " + std::to_string(fields.size()));
        if (fields.size() > 3 && c.wide_line == 0) c.wide_line = n, c.wide_fields = fields.size();
        e.point.x = number(fields[0], file, n);
        e.point.y = number(fields[1], file, n);
        if (fields.size() >= 3) e.point.z = number(fields[2], file, n);
      }
      c.entries.push_back(e);
    });
  } catch (const file_error& e) {
    c.error_line = e.line();
    c.error = e.message();
  }
}

// Below this many bytes the text is read on one thread.
constexpr std::size_t parallel_text = 1 << 20;

}  // namespace

polyline_text read_polyline_text(std::string_view raw, const std::string& file, const std::string& columns) {
  // Plain text is read where it lies; only a byte-order mark makes a copy.
  const bool marked = raw.size() >= 2 && (static_cast<unsigned char>(raw[0]) == 0xEF ||
                                          static_cast<unsigned char>(raw[0]) == 0xFF ||
                                          static_cast<unsigned char>(raw[0]) == 0xFE);
  const std::string converted = marked ? text_as_utf8(raw, file) : std::string();
  const std::string_view text = marked ? std::string_view(converted) : raw;
  polyline_text result;
  std::vector<std::string> header;  // names, when the first data line holds them
  std::vector<int> picks;           // 0-based columns, 2 or 3; empty: by each line's own count

  // The user's choice, resolved once the header (if any) is known.
  std::vector<std::string> wanted;
  if (!columns.empty()) {
    for (std::string_view w : fields_of(columns)) wanted.emplace_back(trim(w));
    if (wanted.size() != 2 && wanted.size() != 3)
      throw file_error(file, 0, "--columns takes 2 or 3 columns (x,y or x,y,z), not \"" + columns + "\"");
  }
  auto resolve = [&](int line) {
    if (wanted.empty()) {
      if (header.empty()) return;
      // Columns named x and y (and z), else the first two or three.
      int x = -1, y = -1, z = -1;
      for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string n = lower(header[i]);
        if (n == "x" && x < 0) x = int(i);
        if (n == "y" && y < 0) y = int(i);
        if (n == "z" && z < 0) z = int(i);
      }
      if (x >= 0 && y >= 0) {
        picks = {x, y};
        if (z >= 0) picks.push_back(z);
        return;
      }
      if (header.size() < 2)
        throw file_error(file, line, "the header names one column; a point needs 2 or 3");
      const std::size_t k = std::min<std::size_t>(header.size(), 3);
      for (std::size_t i = 0; i < k; ++i) picks.push_back(int(i));
      if (header.size() > 3)
        result.notes.push_back(std::to_string(header.size()) + " columns (" + join(header) + "); using " +
                               header[0] + ", " + header[1] + ", " + header[2] +
                               " as x, y, z (choose others with --columns)");
      return;
    }
    for (const std::string& w : wanted) {
      int index = -1;
      bool numeric = !w.empty();
      for (char c : w) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
      if (numeric) {
        index = std::atoi(w.c_str()) - 1;
        if (index < 0 || w.size() > 6) throw file_error(file, 0, "--columns: column " + w + " does not exist (they count from 1)");
      } else {
        for (std::size_t i = 0; i < header.size() && index < 0; ++i)
          if (lower(header[i]) == lower(w)) index = int(i);
        if (index < 0)
          throw file_error(file, header.empty() ? 0 : line,
                           header.empty() ? "--columns names '" + w + "', but the file has no header row of names"
                                          : "--columns names '" + w + "', which is not among the columns (" +
                                                join(header) + ")");
      }
      picks.push_back(index);
    }
  };

  // The lines up to the first data line: blank and comment lines hold no
  // point; the first data line may be a header of names.
  std::size_t offset = 0;
  int line = 0;
  bool resolved = false;
  std::vector<std::string_view> fields;
  while (offset < text.size() && !resolved) {
    const std::size_t end = text.find('\n', offset);
    std::string_view l = text.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++line;
    const std::string_view data = trim(l.substr(0, l.find('#')));
    if (!data.empty()) {
      resolved = true;
      fields_of(data, fields);
      bool names = true;
      for (std::string_view f : fields) names = names && !f.empty() && !is_number(f);
      if (names) for (std::string_view f : fields) header.emplace_back(f);
      resolve(line);
      if (!names) {
        --line;  // the data line is read with the rest
        break;
      }
    }
    offset = end == std::string_view::npos ? text.size() : end + 1;
  }
  if (!resolved) return result;

  // The rest in stretches of whole lines, read side by side when it is large.
  const std::string_view rest = text.substr(offset);
  const unsigned hardware = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const std::size_t parts = rest.size() < parallel_text ? 1 : hardware;
  std::vector<text_chunk> chunks(parts);
  std::size_t from = 0;
  for (std::size_t k = 0; k < parts; ++k) {
    std::size_t to = k + 1 == parts ? rest.size() : std::max(from, rest.size() * (k + 1) / parts);
    if (to < rest.size()) {
      const std::size_t nl = rest.find('\n', to);
      to = nl == std::string_view::npos ? rest.size() : nl + 1;
    }
    chunks[k].text = rest.substr(from, to - from);
    from = to;
  }
  if (parts == 1) {
    read_chunk(chunks[0], picks, file);
  } else {
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < parts; ++k) threads.emplace_back(read_chunk, std::ref(chunks[k]), std::cref(picks), std::cref(file));
    read_chunk(chunks[0], picks, file);
    for (std::thread& t : threads) t.join();
  }

  // In file order: the first fault, the first wide line, the polylines.
  text_polyline current;
  for (const text_chunk& c : chunks) {
    if (c.error_line > 0) throw file_error(file, line + c.error_line, c.error);
    if (c.wide_line > 0 && result.notes.empty())
      result.notes.push_back("line " + std::to_string(line + c.wide_line) + " has " + std::to_string(c.wide_fields) +
                             " fields; using the first three as x, y, z (choose others with --columns)");
    for (const text_entry& e : c.entries) {
      if (e.blank) {
        if (!current.points.empty()) result.lines.push_back(std::move(current));
        current = text_polyline();
        continue;
      }
      if (current.points.empty()) current.first_line = line + e.line;
      current.last_line = line + e.line;
      current.points.push_back(e.point);
    }
    line += c.lines;
  }
  if (!current.points.empty()) result.lines.push_back(std::move(current));
  return result;
}

polyline_text read_polyline_file(const std::string& path, const std::string& columns) {
  return read_polyline_text(read_whole_file(path), path, columns);
}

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
