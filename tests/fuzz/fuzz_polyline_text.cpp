// The polyline text reader on any bytes, against a model: a second,
// deliberately plain reading of the same format (split the text at line
// ends, each line at its separators, numbers by strtof after a check of their
// form). Whatever the input, the reader and the model must agree: both
// refuse it, at the same line, or both read the same polylines, point for
// point to the bit, with the same first and last lines. The first byte picks
// the --columns choice from a table; the rest is the text.
//
// The reader returns or throws file_error; anything else is a fault.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/files/number_text.h"
#include "refhost/files/polyline_text.h"
#include "refhost/files/text_encoding.h"

namespace {

using bendwise::vec3f;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_polyline_text: %s\n", what.c_str());
  std::abort();
}

struct model_line {
  std::vector<vec3f> points;
  long long first = 0, last = 0;
};

struct model_result {
  long long error_line = -1;  // -1: read
  std::vector<model_line> lines;
};

struct refusal {
  long long line;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_fields(std::string_view data) {
  std::vector<std::string_view> out;
  char sep = 0;
  if (data.find(';') != std::string_view::npos) sep = ';';
  else if (data.find(',') != std::string_view::npos) sep = ',';
  if (sep) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = data.find(sep, from);
      out.push_back(trim(data.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
      if (at == std::string_view::npos) return out;
      from = at + 1;
    }
  }
  std::string_view rest = data;
  for (;;) {
    rest = trim(rest);
    if (rest.empty()) return out;
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t') ++n;
    out.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
}

bool digits(std::string_view s, std::size_t& i) {
  const std::size_t from = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > from;
}

// A decimal number's form: sign, digits with a point, an exponent.
bool decimal_form(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const bool whole = digits(s, i);
  bool fraction = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits(s, i);
  }
  if (!whole && !fraction) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(s, i)) return false;
  }
  return i == s.size();
}

float model_number(std::string_view token, long long line) {
  if (!decimal_form(token)) throw refusal{line};
  const std::string t(token);
  errno = 0;
  const float v = std::strtof(t.c_str(), nullptr);
  if (std::isinf(v)) throw refusal{line};  // beyond the float range
  return v;                                // (a value too small is a zero or a subnormal of its sign)
}

// Names are fields that are not numbers of any kind (inf and nan are numbers
// that a reader refuses, not names): the reader's own classification.
bool number_like(std::string_view f) {
  float v = 0;
  return bendwise::parse_float(f, &v) != bendwise::float_parse::not_a_number;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

model_result model(std::string_view text, const std::string& columns) {
  model_result r;
  try {
    std::vector<std::string> wanted;
    if (!columns.empty()) {
      for (std::string_view w : split_fields(columns)) wanted.emplace_back(trim(w));
      if (wanted.size() != 2 && wanted.size() != 3) throw refusal{0};
    }
    // A line ends at LF, at CRLF or at a lone CR.
    std::vector<std::string_view> lines;
    for (std::size_t from = 0, i = 0; from < text.size(); from = i) {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      lines.push_back(text.substr(from, i - from));
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (i < text.size()) ++i;
    }
    bool first_data = true;
    std::vector<std::size_t> picks;
    model_line current;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const long long number = static_cast<long long>(k) + 1;
      const std::size_t hash = lines[k].find('#');
      const std::string_view data = trim(lines[k].substr(0, hash));
      if (data.empty()) {
        if (hash == std::string_view::npos && !current.points.empty()) {
          r.lines.push_back(current);
          current = model_line();
        }
        continue;
      }
      const std::vector<std::string_view> f = split_fields(data);
      if (first_data) {
        first_data = false;
        bool names = true;
        for (std::string_view x : f) names = names && !x.empty() && !number_like(x);
        // A name the header gives two columns is refused at the header.
        auto find = [&](std::string_view name) -> long long {
          long long found = -1;
          for (std::size_t i = 0; i < f.size(); ++i)
            if (same_name(f[i], name)) {
              if (found >= 0) throw refusal{number};
              found = static_cast<long long>(i);
            }
          return found;
        };
        if (wanted.empty()) {
          if (names) {
            const long long x = find("x"), y = find("y"), z = find("z");
            if (x >= 0 && y >= 0) {
              picks = {std::size_t(x), std::size_t(y)};
              if (z >= 0) picks.push_back(std::size_t(z));
            } else {
              if (f.size() < 2) throw refusal{number};
              for (std::size_t i = 0; i < f.size() && i < 3; ++i) picks.push_back(i);
            }
          }
        } else {
          for (const std::string& w : wanted) {
            bool numeric = !w.empty();
            for (char c : w) numeric = numeric && c >= '0' && c <= '9';
            if (numeric) {
              if (w.size() > 6 || std::atoi(w.c_str()) < 1) throw refusal{0};
              picks.push_back(std::size_t(std::atoi(w.c_str()) - 1));
            } else {
              if (!names) throw refusal{0};
              const long long i = find(w);
              if (i < 0) throw refusal{number};
              picks.push_back(std::size_t(i));
            }
            // A column taken twice is refused.
            for (std::size_t k = 0; k + 1 < picks.size(); ++k)
              if (picks[k] == picks.back()) throw refusal{0};
          }
        }
        if (names) continue;  // the header holds no point
      }
      vec3f p{0, 0, 0};
      // A row with an empty field in a column read is skipped (and counted),
      // when it has the fields the columns need.
      {
        std::size_t needed = 0;
        for (std::size_t i : picks) needed = std::max(needed, i + 1);
        bool empty_field = false;
        if (!picks.empty()) {
          if (f.size() >= needed)
            for (std::size_t i : picks) empty_field = empty_field || f[i].empty();
        } else if (f.size() >= 2) {
          for (std::size_t i = 0; i < std::min<std::size_t>(f.size(), 3); ++i) empty_field = empty_field || f[i].empty();
        }
        if (empty_field) continue;
      }
      if (!picks.empty()) {
        std::size_t needed = 0;
        for (std::size_t i : picks) needed = std::max(needed, i + 1);
        if (f.size() < needed) throw refusal{number};
        p.x = model_number(f[picks[0]], number);
        p.y = model_number(f[picks[1]], number);
        if (picks.size() == 3) p.z = model_number(f[picks[2]], number);
      } else {
        if (f.size() < 2) throw refusal{number};
        p.x = model_number(f[0], number);
        p.y = model_number(f[1], number);
        if (f.size() >= 3) p.z = model_number(f[2], number);
      }
      if (current.points.empty()) current.first = number;
      current.last = number;
      current.points.push_back(p);
    }
    if (!current.points.empty()) r.lines.push_back(current);
  } catch (const refusal& e) {
    r.error_line = e.line;
    r.lines.clear();
  }
  return r;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char* const column_choices[] = {"",    "",      "",        "x,y", "x,y,z", "1,2",        "2,1,3",
                                      "y,x", "3,1",   "z;x;y",   "a",   "1,2,3,4", "time,lead2", "0,1",
                                      "1234567,1", " x , y ", "x,x",  "2,y"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string columns = column_choices[data[0] % (sizeof column_choices / sizeof *column_choices)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  bendwise::polyline_text got;
  long long refused_at = -1;
  try {
    got = bendwise::read_polyline_text(text, "fuzz.txt", columns);
    for (const bendwise::text_polyline& l : got.lines)
      for (const vec3f& p : l.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) fail("a point that is not finite was read");
  } catch (const bendwise::file_error& e) {
    refused_at = e.line();
  }

  // The model reads UTF-8 alone; a byte-order mark it steps over.
  std::string_view plain = text;
  if (plain.substr(0, 3) == "\xEF\xBB\xBF") plain.remove_prefix(3);
  else if (plain.size() >= 2 && (static_cast<unsigned char>(plain[0]) >= 0xFE || bendwise::refused_encoding(text) != ""))
    return 0;  // UTF-16 or refused: the reader's conversion, not the format, decides
  // Fields in double quotes (RFC 4180: separators and quotes inside them)
  // the model does not read; such inputs are held to the checks above only.
  if (plain.find('"') != std::string_view::npos || columns.find('"') != std::string::npos) return 0;
  const model_result want = model(plain, columns);
  if (want.error_line >= 0 || refused_at >= 0) {
    if (want.error_line != refused_at)
      fail("the reader " + (refused_at >= 0 ? "refused at line " + std::to_string(refused_at) : std::string("read it")) +
           ", the model " +
           (want.error_line >= 0 ? "refused at line " + std::to_string(want.error_line) : std::string("read it")));
    return 0;
  }
  if (got.lines.size() != want.lines.size())
    fail(std::to_string(got.lines.size()) + " polylines read, the model reads " + std::to_string(want.lines.size()));
  for (std::size_t k = 0; k < want.lines.size(); ++k) {
    const bendwise::text_polyline& g = got.lines[k];
    const model_line& w = want.lines[k];
    if (g.first_line != w.first || g.last_line != w.last)
      fail("polyline " + std::to_string(k) + " spans other lines than the model's");
    if (g.points.size() != w.points.size()) fail("polyline " + std::to_string(k) + " has another number of points");
    for (std::size_t i = 0; i < w.points.size(); ++i)
      if (!same_bits(g.points[i].x, w.points[i].x) || !same_bits(g.points[i].y, w.points[i].y) ||
          !same_bits(g.points[i].z, w.points[i].z))
        fail("polyline " + std::to_string(k) + " point " + std::to_string(i) + " differs from the model's");
  }
  return 0;
}
