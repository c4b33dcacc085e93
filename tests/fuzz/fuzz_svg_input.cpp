// The SVG reader on any bytes. It returns a drawing or throws file_error;
// every point it returns is finite, and there are at most svg_point_limit of
// them. Against a model where one is simple to state: every <polyline> and
// <polygon> under nothing but the root <svg> and plain <g> elements (no
// transform, style or display anywhere up the tree) whose points are plain
// decimals is read by the model too (expat, its own number scan), and the
// reader must give that element exactly the model's points: x, -y, a polygon
// closed with its first point.
//
// Cost per input byte, not only in all: the points made are at most
// points_per_byte for each byte (a piece of path data takes two bytes or more,
// and the default tolerance flattens a curve or an arc to a few hundred
// points), and under AddressSanitizer (the fuzzing build) the heap's peak
// while the drawing is read is at most heap_per_byte a byte of input plus
// heap_per_point a point made, above a fixed allowance: a reader that holds
// much more per command than the points it makes, or expands entities, fails.
#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/files/svg_input.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_SVG_HEAP_MEASURED 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

using bendwise::vec3f;

constexpr double points_per_byte = 300;
constexpr double heap_per_byte = 48, heap_per_point = 24, heap_allowance = 1 << 20;

#ifdef FUZZ_SVG_HEAP_MEASURED
// The heap in use and its peak since the last reset, from the sanitizer's
// allocation hooks (one thread: the reader's).
std::size_t heap_now = 0, heap_peak = 0;
bool heap_counting = false;
void on_malloc(const volatile void*, std::size_t size) {
  if (!heap_counting) return;
  heap_now += size;
  if (heap_now > heap_peak) heap_peak = heap_now;
}
void on_free(const volatile void* p) {
  if (!heap_counting || p == nullptr) return;
  const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
  heap_now = size > heap_now ? 0 : heap_now - size;
}
#endif

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_svg_input: %s\n", what.c_str());
  std::abort();
}

struct modelled {
  long long line = 0;
  std::string element;
  std::vector<vec3f> points;  // none: the element makes no line
};

struct model_state {
  XML_Parser parser = nullptr;
  std::vector<bool> plain;            // per open element: it and every ancestor are plain
  std::map<long long, int> per_line;  // polyline and polygon start tags on each line
  std::vector<modelled> elements;
  bool root_seen = false;
};

// Plain decimals: digits, at most one point, no exponent; separated by
// blanks or one comma between blanks. Returns false for anything else.
bool plain_numbers(const char* text, std::vector<double>& out) {
  std::string_view s(text);
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  blanks();
  bool need_number = false;
  while (i < s.size()) {
    const std::size_t from = i;
    if (s[i] == '-') ++i;
    std::size_t d = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++d;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t f = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++f;
      if (f == 0) return false;
    }
    if (d == 0 && (i == from || s[i - 1] == '-')) return false;
    if (i - from > 20) return false;  // (long numbers may underflow or overflow a double)
    out.push_back(std::strtod(std::string(s.substr(from, i - from)).c_str(), nullptr));
    need_number = false;
    const std::size_t before = i;
    blanks();
    if (i < s.size() && s[i] == ',') {
      ++i;
      blanks();
      need_number = true;
    } else if (i == before && i < s.size()) {
      return false;  // two numbers run together
    }
  }
  return !need_number;
}

void on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto& st = *static_cast<model_state*>(user);
  const long long line = static_cast<long long>(XML_GetCurrentLineNumber(st.parser));
  const std::string n = name;
  bool styled = false;
  const char* points = nullptr;
  for (int k = 0; attrs[k]; k += 2) {
    const std::string a = attrs[k];
    if (a == "transform" || a == "style" || a == "display" || a == "x" || a == "y" || a == "viewBox") styled = true;
    if (a == "points") points = attrs[k + 1];
  }
  const bool root = !st.root_seen;
  st.root_seen = true;
  const bool parent_plain = st.plain.empty() || st.plain.back();
  const bool container = (root && n == "svg") || (!root && n == "g");
  if (n == "polyline" || n == "polygon") {
    ++st.per_line[line];
    std::vector<double> v;
    if (parent_plain && !st.plain.empty() && !styled && points && plain_numbers(points, v)) {
      modelled m;
      m.line = line;
      m.element = n;
      bool finite = true;
      for (std::size_t k = 0; k + 1 < v.size(); k += 2) {
        const vec3f p{static_cast<float>(v[k]), static_cast<float>(0.0 - v[k + 1]), 0.0f};
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        m.points.push_back(p);
      }
      if (m.points.size() < 2 || !finite) m.points.clear();  // one point draws nothing; a point beyond a float, no line
      // A polygon ends at its first point again, unless its last point (as read, in double) is that one.
      const std::size_t last = (v.size() / 2 - 1) * 2;
      if (n == "polygon" && !m.points.empty() && (v[last] != v[0] || v[last + 1] != v[1]))
        m.points.push_back(m.points.front());
      st.elements.push_back(m);
    }
  }
  st.plain.push_back(parent_plain && container && !styled);
}

void on_end(void* user, const XML_Char*) {
  auto& st = *static_cast<model_state*>(user);
  if (!st.plain.empty()) st.plain.pop_back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bendwise::svg_drawing d;
#ifdef FUZZ_SVG_HEAP_MEASURED
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  heap_now = heap_peak = 0;
  heap_counting = hooked;
#endif
  bool refused = false;
  std::string said;  // the notes, or the refusal
  try {
    d = bendwise::read_svg(bytes, "fuzz.svg", 0);
    for (const std::string& n : d.notes) said += n + "\n";
  } catch (const bendwise::file_error& e) {
    refused = true;
    said = e.what();
  }
#ifdef FUZZ_SVG_HEAP_MEASURED
  heap_counting = false;
#endif
  std::size_t total = 0;
  for (const bendwise::svg_polyline& l : d.lines) {
    total += l.points.size();
    for (const vec3f& p : l.points)
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.z != 0.0f) fail("a point that is not finite or not in the plane");
  }
  if (total > bendwise::svg_point_limit) fail("more points than the limit");
  if (double(total) > points_per_byte * double(size) + 1000)
    fail(std::to_string(total) + " points from " + std::to_string(size) + " bytes");
#ifdef FUZZ_SVG_HEAP_MEASURED
  // Points made and then dropped held the heap but are not in the drawing:
  // a line with a point beyond a float's range is dropped once that point
  // is made, a drawing whose flattening passes the point limit is refused
  // once it does. Such a drawing is allowed the most points its bytes may
  // make.
  const bool dropped = said.find("beyond the range of a float") != std::string::npos ||
                       said.find("makes more than") != std::string::npos;
  const double made =
      dropped ? std::min(points_per_byte * double(size) + 1000, double(bendwise::svg_point_limit)) : double(total);
  if (double(heap_peak) > heap_per_byte * double(size) + heap_per_point * made + heap_allowance)
    fail("a heap peak of " + std::to_string(heap_peak) + " bytes for " + std::to_string(size) + " bytes making " +
         std::to_string(total) + " points");
#endif
  if (refused) return 0;

  model_state st;
  st.parser = XML_ParserCreate(nullptr);
  XML_SetUserData(st.parser, &st);
  XML_SetElementHandler(st.parser, on_start, on_end);
  const bool well_formed = XML_Parse(st.parser, bytes.data(), static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(st.parser);
  if (!well_formed) return 0;  // the reader read it (expat, the same parser, agrees it is XML)
  for (const modelled& m : st.elements) {
    if (st.per_line[m.line] != 1) continue;  // another element of its kind on the line: not told apart
    const bendwise::svg_polyline* got = nullptr;
    for (const bendwise::svg_polyline& l : d.lines)
      if (l.line == m.line && l.element == m.element) got = got ? got : &l;
    if (m.points.empty()) {
      if (got) fail("line " + std::to_string(m.line) + ": a <" + m.element + "> that draws nothing was read");
      continue;
    }
    if (!got) fail("line " + std::to_string(m.line) + ": a plain <" + m.element + "> was not read");
    if (got->points.size() != m.points.size())
      fail("line " + std::to_string(m.line) + ": " + std::to_string(got->points.size()) + " points, the model has " +
           std::to_string(m.points.size()));
    // By value: the reader's transform (1 x -0 + 0) may give +0 where the model
    // keeps -0, the same coordinate; every point is finite (checked above).
    for (std::size_t i = 0; i < m.points.size(); ++i)
      if (!(got->points[i].x == m.points[i].x && got->points[i].y == m.points[i].y &&
            got->points[i].z == m.points[i].z))
        fail("line " + std::to_string(m.line) + ": point " + std::to_string(i) + " differs from the model's");
  }
  return 0;
}
