// The Wavefront OBJ reader on any bytes, against a model: a second, plain
// reading of the records the reader takes (v, l, o, g; '#' comments; indices
// from 1, negative ones back from the last vertex read; forward references
// resolved at the end). Both must refuse the input at the same line, or read
// the same line objects: names, lines, points to the bit.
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
#include "refhost/files/obj_file.h"
#include "refhost/files/text_encoding.h"

namespace {

using bendwise::vec3f;

// Aborts instead of returning, because the fuzzer takes an abnormal end of the process as a
// finding and keeps the input that caused it.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_obj_file: %s\n", what.c_str());
  std::abort();
}

// Thrown by the model's helpers and caught in model(), which turns it into a return value; the
// line counts from 1.
struct refusal {
  long long line;
};

// One 'l' record. The indices are stored from 0 while the text is read; the points are filled in
// only once the last vertex is known.
struct model_line {
  std::string name;
  long long line = 0;
  std::vector<long long> indices;
  std::vector<vec3f> points;
};

// Splits at spaces and tabs only. The views point into the caller's text, so they must not outlive
// it; a blank line gives an empty list.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t from = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > from) out.push_back(s.substr(from, i - from));
  }
  return out;
}

// Guards strtof, which would also take "inf", "nan", hexadecimal and a number followed by other
// characters. "1.", ".5" and "-2e3" pass; ".", "1e" and "1x" do not.
bool decimal_form(std::string_view s) {
  std::size_t i = 0, d = 0, f = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++d;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++f;
  }
  if (d + f == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  return i == s.size();
}

float model_number(std::string_view token, long long line) {
  if (!decimal_form(token)) throw refusal{line};
  const float v = std::strtof(std::string(token).c_str(), nullptr);
  // A number too large for a float, such as 1e39, comes back from strtof as infinity and is
  // refused; one too small is kept as whatever strtof rounds it to.
  if (std::isinf(v)) throw refusal{line};
  return v;
}

// An index: an optional sign and digits before any '/', within 64 bits.
bool index_of(std::string_view t, long long* out) {
  // Without a '/', find gives npos and the whole token is taken; "7/2/3" gives "7".
  const std::string_view ref = t.substr(0, t.find('/'));
  std::size_t i = ref.size() && (ref[0] == '-' || ref[0] == '+') ? 1 : 0;
  if (ref.size() && ref[0] == '+') return false;  // (no plus sign in an index)
  // Nothing is left to read in "/2" or a lone "-".
  if (i == ref.size()) return false;
  for (std::size_t k = i; k < ref.size(); ++k)
    if (ref[k] < '0' || ref[k] > '9') return false;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // index.
  errno = 0;
  const long long v = std::strtoll(std::string(ref).c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *out = v;
  return true;
}

// Returns the line of the refusal, or -1 when the whole text was read.
long long model(std::string_view text, std::vector<model_line>& out) {
  std::vector<vec3f> vertices;
  std::string name;
  try {
    long long number = 0;
    // A line ends at LF, at CRLF or at a lone CR.
    for (std::size_t from = 0, i = 0; from < text.size(); from = i) {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
      std::string_view l = text.substr(from, i - from);
      // Steps from the CR onto its LF, and the next statement passes the LF, so CRLF counts as one
      // line.
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (i < text.size()) ++i;
      ++number;
      while (l.size() >= 3 && l.substr(0, 3) == "\xEF\xBB\xBF") l.remove_prefix(3);
      // The comment is cut before splitting, so "v 1 2 3#x" still has four words.
      const std::vector<std::string_view> w = words(l.substr(0, l.find('#')));
      if (w.empty()) continue;
      if (w[0] == "v") {
        if (w.size() != 4 && w.size() != 5) throw refusal{number};
        const vec3f p{model_number(w[1], number), model_number(w[2], number), model_number(w[3], number)};
        // The optional fourth number must be well formed, but its value is dropped.
        if (w.size() == 5) model_number(w[4], number);
        vertices.push_back(p);
      } else if (w[0] == "l") {
        model_line m;
        m.name = name;
        m.line = number;
        for (std::size_t k = 1; k < w.size(); ++k) {
          long long i = 0;
          if (!index_of(w[k], &i) || i == 0) throw refusal{number};
          // With 5 vertices read, -1 becomes 4 and -6 becomes -1, which is refused below. A
          // positive index may exceed the vertices so far; it is checked at the end.
          i = i < 0 ? static_cast<long long>(vertices.size()) + i : i - 1;
          if (i < 0) throw refusal{number};
          m.indices.push_back(i);
        }
        // An 'l' without indices still makes a line object, with no points.
        out.push_back(m);
      } else if (w[0] == "o" || w[0] == "g") {
        // The name holds for the 'l' records that follow, its words joined by single spaces; a
        // bare 'o' or 'g' empties it.
        name.clear();
        for (std::size_t k = 1; k < w.size(); ++k) name += (k > 1 ? " " : "") + std::string(w[k]);
      }
    }
    // Runs after the whole text, so a malformed record anywhere is reported before an index beyond
    // the last vertex, even if that index stands on an earlier line.
    for (model_line& m : out)
      for (long long i : m.indices) {
        if (i >= static_cast<long long>(vertices.size())) throw refusal{m.line};
        m.points.push_back(vertices[static_cast<std::size_t>(i)]);
      }
  } catch (const refusal& r) {
    out.clear();
    return r.line;
  }
  return -1;
}

// Compares bits because == would let 0.0 pass for -0.0.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<bendwise::obj_polyline> got;
  // The same "not refused" value as model() returns, so the two can be compared directly.
  long long refused_at = -1;
  try {
    got = bendwise::read_obj_text(text, "fuzz.obj");
  } catch (const bendwise::file_error& e) {
    refused_at = e.line();
  }
  std::string_view plain = text;
  // One leading byte order mark is taken off here; a text that had one skips the encoding test
  // below.
  if (plain.substr(0, 3) == "\xEF\xBB\xBF") plain.remove_prefix(3);
  else if (plain.size() >= 2 && (static_cast<unsigned char>(plain[0]) >= 0xFE || bendwise::refused_encoding(text) != ""))
    return 0;  // UTF-16 or refused: decided by the conversion
  std::vector<model_line> want;
  const long long model_refused = model(plain, want);
  if (model_refused >= 0 || refused_at >= 0) {
    // Also catches one side refusing what the other read, since -1 differs from every line number.
    if (model_refused != refused_at)
      fail("the reader " + (refused_at >= 0 ? "refused at line " + std::to_string(refused_at) : std::string("read it")) +
           ", the model " +
           (model_refused >= 0 ? "refused at line " + std::to_string(model_refused) : std::string("read it")));
    return 0;
  }
  // The sizes must agree before the loops below use the model's indices on the reader's result.
  if (got.size() != want.size()) fail("another number of line objects than the model's");
  for (std::size_t k = 0; k < want.size(); ++k) {
    if (got[k].name != want[k].name || got[k].line != want[k].line) fail("line object " + std::to_string(k) + ": name or line");
    if (got[k].points.size() != want[k].points.size()) fail("line object " + std::to_string(k) + ": point count");
    for (std::size_t i = 0; i < want[k].points.size(); ++i) {
      const vec3f &a = got[k].points[i], &b = want[k].points[i];
      if (!same_bits(a.x, b.x) || !same_bits(a.y, b.y) || !same_bits(a.z, b.z))
        fail("line object " + std::to_string(k) + " point " + std::to_string(i) + " differs from the model's");
    }
  }
  return 0;
}
