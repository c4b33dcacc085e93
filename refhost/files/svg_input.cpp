#include "refhost/files/svg_input.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include "refhost/files/file_error.h"
#include "refhost/files/text_encoding.h"
#include "refhost/xml/xml_events.h"

namespace bendwise {
namespace {

// ---- Trigonometry from arithmetic alone ------------------------------------
//
// The C library's sin, cos and atan2 differ in their last bits between glibc
// and the Windows runtime; these use only +, -, *, / and floor, so both
// platforms flatten an arc to the same points. About 1e-16 relative error.

const double pi = 3.14159265358979323846;

// Sine and cosine of x: the argument reduced by multiples of pi/2 (pi/2 split
// in three parts, Cody and Waite), then Taylor series on [-pi/4, pi/4].
void sin_cos(double x, double* s, double* c) {
  if (!std::isfinite(x)) {  // an arc of no finite angle: its quadrant would be a NaN cast to int
    *s = *c = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  const double k = std::floor(x * 0.63661977236758134308 + 0.5);
  const double r = ((x - k * 1.57079632673412561417e+00) - k * 6.07710050630396597660e-11) -
                   k * 2.02226624879595063154e-21;
  const double r2 = r * r;
  const double sr =
      r + r * r2 *
              (-1.0 / 6 +
               r2 * (1.0 / 120 +
                     r2 * (-1.0 / 5040 +
                           r2 * (1.0 / 362880 +
                                 r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0)))))));
  const double cr =
      1 + r2 * (-0.5 +
                r2 * (1.0 / 24 +
                      r2 * (-1.0 / 720 +
                            r2 * (1.0 / 40320 +
                                  r2 * (-1.0 / 3628800 +
                                        r2 * (1.0 / 479001600.0 + r2 * (-1.0 / 87178291200.0 +
                                                                        r2 * (1.0 / 20922789888000.0))))))));
  const double m = k - 4.0 * std::floor(k / 4.0);
  const int quadrant = static_cast<int>(m);
  switch (quadrant) {
    case 0: *s = sr, *c = cr; break;
    case 1: *s = cr, *c = -sr; break;
    case 2: *s = -sr, *c = -cr; break;
    default: *s = -cr, *c = sr; break;
  }
}

// atan of t in [0, 1]: reduced to |u| <= tan(pi/12) through
// atan(t) = pi/6 + atan((t sqrt3 - 1) / (t + sqrt3)), then its series.
double atan_unit(double t) {
  const double sqrt3 = 1.7320508075688772935;
  double base = 0;
  if (t > 0.26794919243112270647) {
    t = (t * sqrt3 - 1.0) / (t + sqrt3);
    base = pi / 6;
  }
  const double t2 = t * t;
  double sum = 0;
  for (int k = 29; k >= 1; k -= 2) sum = 1.0 / k - t2 * sum;
  return base + t * sum;
}

double atan2_of(double y, double x) {
  if (x == 0 && y == 0) return 0;
  const double ax = std::fabs(x), ay = std::fabs(y);
  double a = ax >= ay ? atan_unit(ay / ax) : pi / 2 - atan_unit(ax / ay);
  if (x < 0) a = pi - a;
  return y < 0 ? -a : a;
}

// ---- Plane geometry ----------------------------------------------------------

struct pt {
  double x = 0, y = 0;
};

pt operator+(pt a, pt b) { return {a.x + b.x, a.y + b.y}; }
pt operator-(pt a, pt b) { return {a.x - b.x, a.y - b.y}; }
pt operator*(double s, pt a) { return {s * a.x, s * a.y}; }
double dot(pt a, pt b) { return a.x * b.x + a.y * b.y; }

// An affine map (x, y) -> (a x + c y + e, b x + d y + f), as SVG's matrix(a b c d e f).
struct affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  pt apply(pt p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  pt linear(pt p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
};

// Returns p after q: (p * q)(x) = p(q(x)), the order of a transform list.
affine operator*(const affine& p, const affine& q) {
  return {p.a * q.a + p.c * q.b, p.b * q.a + p.d * q.b, p.a * q.c + p.c * q.d,
          p.b * q.c + p.d * q.d, p.a * q.e + p.c * q.f + p.e, p.b * q.e + p.d * q.f + p.f};
}

double distance_to_chord(pt p, pt a, pt b) {
  const pt d = b - a, w = p - a;
  const double dd = dot(d, d);
  double t = dd > 0 ? dot(w, d) / dd : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const pt r = w - t * d;
  return std::sqrt(dot(r, r));
}

// One piece of a subpath, in drawing coordinates (transforms applied).
struct piece {
  enum kind_t { line, cubic, arc } kind = line;
  pt p1, p2, end;       // cubic: the two control points; every kind: its end
  pt centre, u, v;      // arc: points centre + u cos t + v sin t ...
  double t0 = 0, dt = 0;  // ... for t from t0 over dt
};

// The subpaths of one element, held compactly: each piece's kind in a byte
// and its points in one array (a line 1, a cubic 3, an arc 5: centre, u, v,
// (t0, dt), end), about 17 bytes for a short command where a piece would
// take 120. Pieces are decoded one at a time when they are used.
struct subpath {
  pt start;
  std::uint32_t first = 0, count = 0;  // its pieces: kinds[first, first + count) (at most svg_point_limit)
  std::uint32_t coord = 0;             // where its pieces' points start in coords
  bool closed = false;
};

struct path_store {
  std::vector<subpath> paths;
  std::vector<unsigned char> kinds;
  std::vector<pt> coords;
};

// Calls f(piece) for each piece of s, in order.
template <class F>
void for_each_piece(const path_store& store, const subpath& s, F f) {
  std::size_t c = s.coord;
  for (std::size_t k = s.first; k < s.first + s.count; ++k) {
    piece p;
    p.kind = static_cast<piece::kind_t>(store.kinds[k]);
    const pt* q = store.coords.data() + c;
    switch (p.kind) {
      case piece::line: p.end = q[0], c += 1; break;
      case piece::cubic: p.p1 = q[0], p.p2 = q[1], p.end = q[2], c += 3; break;
      case piece::arc: p.centre = q[0], p.u = q[1], p.v = q[2], p.t0 = q[3].x, p.dt = q[3].y, p.end = q[4], c += 5; break;
    }
    f(p);
  }
}

// ---- Reading numbers -------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct scanner {
  std::string_view s;
  std::size_t i = 0;
  bool out_of_range = false;  // the last number() that failed read a number beyond a double's range

  void skip_space() {
    while (i < s.size() && is_space(s[i])) ++i;
  }
  // Skips blanks and at most one comma (the separator between numbers).
  void skip_separator() {
    skip_space();
    if (i < s.size() && s[i] == ',') {
      ++i;
      skip_space();
    }
  }
  bool at_end() {
    skip_space();
    return i >= s.size();
  }
  // Reads one number as SVG writes it (sign, digits, point, exponent; "1.5.5"
  // is 1.5 then .5); false, with nothing consumed, when none starts here.
  bool number(double* out) {
    skip_space();
    std::size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t digits_from = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    bool any = j > digits_from;
    if (j < s.size() && s[j] == '.') {
      ++j;
      const std::size_t f = j;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      any = any || j > f;
    }
    if (!any) return false;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
      const std::size_t e = k;
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
      if (k > e) j = k;
    }
    std::size_t from = i;
    if (s[from] == '+') ++from;  // from_chars takes no plus sign
    double v = 0;
    const auto r = std::from_chars(s.data() + from, s.data() + j, v);
    out_of_range = r.ec == std::errc::result_out_of_range;
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    *out = v;
    i = j;
    return true;
  }
  // Reads an arc flag: a single '0' or '1', which may run into what follows.
  bool flag(bool* out) {
    skip_space();
    if (i >= s.size() || (s[i] != '0' && s[i] != '1')) return false;
    *out = s[i] == '1';
    ++i;
    return true;
  }
};

// Returns the attribute's value, or null.
const std::string* attribute(const std::vector<xml_attribute>& attrs, const char* name) {
  for (const xml_attribute& a : attrs)
    if (a.name == name) return &a.value;
  return nullptr;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A length attribute in user units: a number with an optional absolute unit
// (at 96 user units an inch). Returns false when it is missing (fallback
// taken), malformed or relative (a percentage, em), with *bad set then: 1,
// or 2 for a number beyond a double's range.
bool length(const std::vector<xml_attribute>& attrs, const char* name, double fallback, double* out, int* bad) {
  const std::string* v = attribute(attrs, name);
  if (v == nullptr) {
    *out = fallback;
    return true;
  }
  scanner sc{*v};
  double x = 0;
  if (!sc.number(&x)) {
    *bad = std::max(*bad, sc.out_of_range ? 2 : 1);
    return false;
  }
  std::string unit(v->substr(sc.i));
  while (!unit.empty() && is_space(unit.back())) unit.pop_back();
  unit = lower(unit);
  double scale = 1;
  if (unit.empty() || unit == "px") scale = 1;
  else if (unit == "in") scale = 96;
  else if (unit == "cm") scale = 96 / 2.54;
  else if (unit == "mm") scale = 96 / 25.4;
  else if (unit == "pt") scale = 96.0 / 72;
  else if (unit == "pc") scale = 16;
  else {
    *bad = std::max(*bad, 1);
    return false;
  }
  *out = x * scale;
  return true;
}

// Parses a transform list ("translate(10 20) rotate(45)"); false when malformed.
bool parse_transform(std::string_view text, affine* out) {
  scanner sc{text};
  affine m;
  for (;;) {
    sc.skip_separator();
    if (sc.i >= text.size()) break;
    std::size_t j = sc.i;
    while (j < text.size() && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z'))) ++j;
    const std::string_view name = text.substr(sc.i, j - sc.i);
    sc.i = j;
    sc.skip_space();
    if (sc.i >= text.size() || text[sc.i] != '(') return false;
    ++sc.i;
    double v[6];
    int n = 0;
    for (;;) {
      sc.skip_separator();
      if (sc.i < text.size() && text[sc.i] == ')') {
        ++sc.i;
        break;
      }
      if (n == 6 || !sc.number(&v[n])) return false;
      ++n;
    }
    affine t;
    if (name == "matrix" && n == 6) {
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      t.e = v[0];
      t.f = n == 2 ? v[1] : 0;
    } else if (name == "scale" && (n == 1 || n == 2)) {
      t.a = v[0];
      t.d = n == 2 ? v[1] : v[0];
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      double s = 0, c = 1;
      sin_cos(v[0] * pi / 180, &s, &c);
      t = {c, s, -s, c, 0, 0};
      if (n == 3) {
        const affine to{1, 0, 0, 1, v[1], v[2]}, back{1, 0, 0, 1, -v[1], -v[2]};
        t = to * t * back;
      }
    } else if ((name == "skewX" || name == "skewY") && n == 1) {
      double s = 0, c = 1;
      sin_cos(v[0] * pi / 180, &s, &c);
      if (c == 0) return false;
      if (name == "skewX") t.c = s / c;
      else t.b = s / c;
    } else {
      return false;
    }
    m = m * t;
  }
  *out = m;
  return true;
}

// ---- From elements to subpaths ---------------------------------------------------

// Builds subpaths in drawing coordinates from commands in an element's own.
class path_builder {
 public:
  // Points beyond budget (all the drawing's points so far, counted in
  // *points) are not kept: the builder stops and over() says so, before the
  // memory they would take is spent.
  path_builder(const affine& m, path_store& store, std::size_t* points, std::size_t budget)
      : m_(m), points_(points), budget_(budget), store_(store), first_path_(store.paths.size()) {}
  bool over() const { return *points_ > budget_; }

  void move(pt p) {
    finish();
    current_ = start_ = p;
    open_ = true;
    after_close_ = false;
    path_.start = m_.apply(p);
    path_.first = static_cast<std::uint32_t>(store_.kinds.size());
    path_.coord = static_cast<std::uint32_t>(store_.coords.size());
  }
  void line(pt p) {
    ensure_open();
    if (!add(piece::line)) return;
    store_.coords.push_back(m_.apply(p));
    current_ = p;
  }
  void cubic(pt c1, pt c2, pt p) {
    ensure_open();
    if (!add(piece::cubic)) return;
    store_.coords.push_back(m_.apply(c1));
    store_.coords.push_back(m_.apply(c2));
    store_.coords.push_back(m_.apply(p));
    current_ = p;
  }
  // An elliptical arc of SVG's endpoint form (implementation notes F.6.5).
  void arc(double rx, double ry, double angle, bool large, bool sweep, pt p) {
    ensure_open();
    const pt p0 = current_;
    if (p0.x == p.x && p0.y == p.y) return;
    rx = std::fabs(rx), ry = std::fabs(ry);
    if (rx == 0 || ry == 0) return line(p);
    double sp = 0, cp = 1;
    sin_cos(angle * pi / 180, &sp, &cp);
    const pt h = 0.5 * (p0 - p);
    const pt q{cp * h.x + sp * h.y, -sp * h.x + cp * h.y};
    const double lambda = q.x * q.x / (rx * rx) + q.y * q.y / (ry * ry);
    if (lambda > 1) {
      const double g = std::sqrt(lambda);
      rx *= g, ry *= g;
    }
    const double num = rx * rx * ry * ry - rx * rx * q.y * q.y - ry * ry * q.x * q.x;
    const double den = rx * rx * q.y * q.y + ry * ry * q.x * q.x;
    double k = den > 0 && num > 0 ? std::sqrt(num / den) : 0;
    if (large == sweep) k = -k;
    const pt cq{k * rx * q.y / ry, -k * ry * q.x / rx};
    const pt mid = 0.5 * (p0 + p);
    const pt centre{cp * cq.x - sp * cq.y + mid.x, sp * cq.x + cp * cq.y + mid.y};
    const pt a{(q.x - cq.x) / rx, (q.y - cq.y) / ry}, b{(-q.x - cq.x) / rx, (-q.y - cq.y) / ry};
    const double t0 = atan2_of(a.y, a.x);
    double dt = atan2_of(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y);
    if (!sweep && dt > 0) dt -= 2 * pi;
    if (sweep && dt < 0) dt += 2 * pi;
    ellipse(centre, pt{rx * cp, rx * sp}, pt{-ry * sp, ry * cp}, t0, dt, p);
  }
  // centre + u cos t + v sin t for t from t0 over dt, ending at end (element coordinates).
  void ellipse(pt centre, pt u, pt v, double t0, double dt, pt end) {
    ensure_open();
    if (!add(piece::arc)) return;
    store_.coords.push_back(m_.apply(centre));
    store_.coords.push_back(m_.linear(u));
    store_.coords.push_back(m_.linear(v));
    store_.coords.push_back({t0, dt});
    store_.coords.push_back(m_.apply(end));
    current_ = end;
  }
  void close() {
    if (!open_) return;
    path_.closed = true;
    finish();
    current_ = start_;
    after_close_ = true;
  }
  pt current() const { return current_; }
  // Finishes the last subpath; returns where the element's subpaths start in the store and how many it made.
  std::pair<std::size_t, std::size_t> take() {
    finish();
    return {first_path_, store_.paths.size() - first_path_};
  }

 private:
  // A command after a close starts a new subpath at the closed one's start.
  void ensure_open() {
    if (open_) return;
    if (after_close_) {
      const pt s = start_;
      move(s);
    }
  }
  void finish() {
    if (open_ && path_.count > 0) {
      store_.paths.push_back(path_);
      ++*points_;  // its start
    }
    path_ = subpath();
    open_ = false;
  }
  // Counts one more piece of the open subpath; false (nothing kept) past the budget.
  bool add(piece::kind_t kind) {
    if (++*points_ > budget_) return false;
    store_.kinds.push_back(static_cast<unsigned char>(kind));
    ++path_.count;
    return true;
  }

  affine m_;
  std::size_t* points_;
  std::size_t budget_;
  path_store& store_;  // the drawing's: every element's pieces in three arrays
  std::size_t first_path_;
  pt current_, start_;
  subpath path_;
  bool open_ = false, after_close_ = false;
};

// Reads path data into b; returns the empty string, or what is wrong and
// where (the path up to there is kept, as renderers draw it).
std::string read_path_data(std::string_view d, path_builder& b) {
  scanner sc{d};
  char command = 0;
  pt last_control;  // of the last C/S or Q/T, for the reflections of S and T
  char last_kind = 0;
  bool first = true;
  while (!sc.at_end()) {
    const char ch = d[sc.i];
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (letter) {
      if (std::strchr("MmLlHhVvCcSsQqTtAaZz", ch) == nullptr)
        return std::string("unknown command '") + ch + "' at character " + std::to_string(sc.i + 1);
      command = ch;
      ++sc.i;
    } else if (command == 0 || command == 'Z' || command == 'z') {
      return "a number where a command belongs at character " + std::to_string(sc.i + 1);
    }
    if (first && command != 'M' && command != 'm') return "path data must start with M";
    first = false;
    const bool rel = command >= 'a';
    const pt cur = b.current();
    const pt base = rel ? cur : pt{0, 0};
    const std::size_t at = sc.i;
    auto missing = [&]() {
      if (sc.out_of_range)
        return "a number beyond the range of a double after '" + std::string(1, command) + "' at character " +
               std::to_string(sc.i + 1);
      return "a number missing after '" + std::string(1, command) + "' at character " + std::to_string(at + 1);
    };
    double v[7];
    auto numbers = [&](int n) {
      for (int k = 0; k < n; ++k) {
        if (k > 0) sc.skip_separator();
        if (!sc.number(&v[k])) return false;
      }
      sc.skip_separator();
      return true;
    };
    char kind = 0;
    switch (command) {
      case 'M':
      case 'm':
        if (!numbers(2)) return missing();
        b.move(base + pt{v[0], v[1]});
        command = rel ? 'l' : 'L';  // further pairs are lines
        break;
      case 'L':
      case 'l':
        if (!numbers(2)) return missing();
        b.line(base + pt{v[0], v[1]});
        break;
      case 'H':
      case 'h':
        if (!numbers(1)) return missing();
        b.line({rel ? cur.x + v[0] : v[0], cur.y});
        break;
      case 'V':
      case 'v':
        if (!numbers(1)) return missing();
        b.line({cur.x, rel ? cur.y + v[0] : v[0]});
        break;
      case 'C':
      case 'c':
        if (!numbers(6)) return missing();
        last_control = base + pt{v[2], v[3]};
        b.cubic(base + pt{v[0], v[1]}, last_control, base + pt{v[4], v[5]});
        kind = 'C';
        break;
      case 'S':
      case 's': {
        if (!numbers(4)) return missing();
        const pt c1 = last_kind == 'C' ? cur + (cur - last_control) : cur;
        last_control = base + pt{v[0], v[1]};
        b.cubic(c1, last_control, base + pt{v[2], v[3]});
        kind = 'C';
        break;
      }
      case 'Q':
      case 'q':
      case 'T':
      case 't': {
        const bool smooth = command == 'T' || command == 't';
        if (!numbers(smooth ? 2 : 4)) return missing();
        const pt q = smooth ? (last_kind == 'Q' ? cur + (cur - last_control) : cur) : base + pt{v[0], v[1]};
        const pt p = smooth ? base + pt{v[0], v[1]} : base + pt{v[2], v[3]};
        // The quadratic raised to a cubic: its control points two thirds of the way to q.
        b.cubic(cur + (2.0 / 3.0) * (q - cur), p + (2.0 / 3.0) * (q - p), p);
        last_control = q;
        kind = 'Q';
        break;
      }
      case 'A':
      case 'a': {
        bool large = false, sweep = false;
        if (!numbers(3)) return missing();
        if (!sc.flag(&large)) return missing();
        sc.skip_separator();
        if (!sc.flag(&sweep)) return missing();
        sc.skip_separator();
        double e[2];
        if (!sc.number(&e[0])) return missing();
        sc.skip_separator();
        if (!sc.number(&e[1])) return missing();
        sc.skip_separator();
        b.arc(v[0], v[1], v[2], large, sweep, base + pt{e[0], e[1]});
        break;
      }
      case 'Z':
      case 'z':
        b.close();
        sc.skip_separator();
        break;
    }
    last_kind = kind;
  }
  return std::string();
}

// The points of a subpath: curves subdivided (de Casteljau) until both inner
// control points lie within tol of the chord, so the curve lies within tol of
// it (it is in the control points' hull); arcs stepped so that the sagitta
// of every step, at most r dt^2 / 8 for the larger radius r, is within tol.
// Flattening stops once out holds more than budget points (the caller refuses the drawing).
// Where flattened points go: straight into the polyline's single-precision
// points (y negated), with the last one kept in double for the next piece.
// A point a float cannot hold empties the polyline and marks it.
struct point_sink {
  std::vector<vec3f>* out;
  pt last;
  std::size_t count = 0;
  bool beyond_float = false;
  void push(pt q) {
    last = q;
    ++count;
    if (beyond_float) return;
    const vec3f v{static_cast<float>(q.x), static_cast<float>(0.0 - q.y), 0.0f};
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
      beyond_float = true;
      *out = std::vector<vec3f>();
      return;
    }
    out->push_back(v);
  }
};

void flatten_cubic(pt p0, pt p1, pt p2, pt p3, double tol, int depth, std::size_t budget, point_sink& out) {
  if (out.count > budget) return;
  if (depth >= 24 || (distance_to_chord(p1, p0, p3) <= tol && distance_to_chord(p2, p0, p3) <= tol)) {
    out.push(p3);
    return;
  }
  const pt a = 0.5 * (p0 + p1), b = 0.5 * (p1 + p2), c = 0.5 * (p2 + p3);
  const pt ab = 0.5 * (a + b), bc = 0.5 * (b + c), m = 0.5 * (ab + bc);
  flatten_cubic(p0, a, ab, m, tol, depth + 1, budget, out);
  flatten_cubic(m, bc, c, p3, tol, depth + 1, budget, out);
}

// Flattens s into out, stopping once out has counted more than budget points.
void flatten(const path_store& store, const subpath& s, double tol, std::size_t budget, point_sink& out) {
  out.push(s.start);
  for_each_piece(store, s, [&](const piece& p) {
    if (out.count > budget) return;
    switch (p.kind) {
      case piece::line: out.push(p.end); break;
      case piece::cubic: flatten_cubic(out.last, p.p1, p.p2, p.end, tol, 0, budget, out); break;
      case piece::arc: {
        const double r = std::sqrt(dot(p.u, p.u) + dot(p.v, p.v));
        const double step = r > 0 ? std::sqrt(8 * tol / r) : pi;
        const double steps = std::ceil(std::fabs(p.dt) / std::min(step, pi / 4));
        // An arc whose size is not a number (coordinates beyond a double's
        // range) gets its end point alone; it is dropped later with a note.
        const int n = steps >= 1 ? static_cast<int>(std::min(steps, 100000.0)) : 1;
        for (int k = 1; k < n && out.count <= budget; ++k) {
          double sn = 0, cs = 1;
          sin_cos(p.t0 + p.dt * k / n, &sn, &cs);
          out.push(p.centre + cs * p.u + sn * p.v);
        }
        out.push(p.end);
        break;
      }
    }
  });
  if (s.closed && (out.last.x != s.start.x || out.last.y != s.start.y)) out.push(s.start);
}

// Elements whose content is never drawn as it stands.
bool skipped_container(const std::string& name) {
  static const char* const names[] = {"defs", "symbol", "clipPath", "mask", "marker", "pattern", "metadata",
                                      "title", "desc", "style", "script", "foreignObject", "linearGradient",
                                      "radialGradient", "filter"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// A presentation property, from the style attribute (which wins) or its own
// attribute; lower case, blanks removed; empty when neither gives it.
std::string property(const std::vector<xml_attribute>& attrs, const char* name) {
  std::string value;
  if (const std::string* a = attribute(attrs, name)) value = lower(*a);
  if (const std::string* style = attribute(attrs, "style")) {
    const std::string st = lower(*style);
    std::size_t at = 0;
    while (at < st.size()) {
      const std::size_t end = std::min(st.find(';', at), st.size());
      const std::string decl = st.substr(at, end - at);
      const std::size_t colon = decl.find(':');
      if (colon != std::string::npos) {
        std::string key = decl.substr(0, colon), v = decl.substr(colon + 1);
        key.erase(std::remove_if(key.begin(), key.end(), is_space), key.end());
        if (key == name) value = v;
      }
      at = end + 1;
    }
  }
  value.erase(std::remove_if(value.begin(), value.end(), is_space), value.end());
  const std::size_t important = value.find("!important");
  if (important != std::string::npos) value.erase(important);
  return value;
}

// Not rendered, with everything inside: display none, or an opacity of 0.
bool hidden(const std::vector<xml_attribute>& attrs) {
  if (property(attrs, "display") == "none") return true;
  const std::string opacity = property(attrs, "opacity");
  if (!opacity.empty()) {
    scanner sc{opacity};
    double v = 1;
    if (sc.number(&v) && (sc.i == opacity.size() || opacity[sc.i] == '%') && v <= 0) return true;
  }
  return false;
}

bool drawn_element(const std::string& name) {
  return name == "path" || name == "polyline" || name == "polygon" || name == "line" || name == "rect" ||
         name == "circle" || name == "ellipse";
}

struct shape_paths {
  std::size_t first = 0, count = 0;  // its subpaths in the drawing's store
  line_number line = 0;
  std::string element, id;
};

class svg_reader final : public xml_visitor {
 public:
  svg_reader() = default;

  void open(const std::string& qualified, const std::vector<xml_attribute>& attrs, std::int64_t line) override {
    if (stack_.size() == svg_depth_limit && error_.empty())
      error_line_ = line, error_ = "elements nested more than " + std::to_string(svg_depth_limit) +
                                   " deep; refhost reads drawings nested up to that depth";
    element_index_ = elements_++;
    frame f;
    f.m = stack_.empty() ? affine() : stack_.back().m;
    f.skip = !stack_.empty() && stack_.back().other_skip;
    // Elements of other vocabularies (inkscape:..., sodipodi:...) are not drawn.
    std::string name = qualified;
    const std::size_t colon = qualified.find(':');
    if (colon != std::string::npos) {
      if (qualified.compare(0, colon, "svg") == 0) name = qualified.substr(colon + 1);
      else f.skip = true;
    }
    if (stack_.empty() && name != "svg") {
      if (error_.empty()) error_line_ = line, error_ = "the root element is <" + excerpt(qualified, quote_bytes) + ">, not <svg>";
      f.skip = true;
    }
    if (!f.skip && skipped_container(name)) f.skip = true;
    // What is not rendered is not fitted, and said: display none or opacity 0
    // hide an element and all inside it; visibility is inherited, and a child
    // may make itself visible again.
    f.unrendered = !stack_.empty() && stack_.back().unrendered;
    f.invisible = !stack_.empty() && stack_.back().invisible;
    if (!f.skip && !f.unrendered && hidden(attrs)) f.unrendered = true;
    const std::string visibility = property(attrs, "visibility");
    if (visibility == "hidden" || visibility == "collapse") f.invisible = true;
    if (visibility == "visible") f.invisible = false;
    if (!f.skip && (f.unrendered || f.invisible) && drawn_element(name)) {
      if (unrendered_shapes == 0) unrendered_line = line;
      ++unrendered_shapes;
    }
    if (!f.skip && !f.unrendered && name == "text") {
      if (texts == 0) text_line = line;
      ++texts;
    }
    f.other_skip = f.skip;
    if (f.unrendered) f.skip = true;
    if (!f.skip) {
      if (const std::string* t = attribute(attrs, "transform")) {
        affine local;
        if (!parse_transform(*t, &local)) {
          if (error_.empty()) error_line_ = line, error_ = "malformed transform \"" + excerpt(*t, quote_bytes) + "\"";
          f.skip = f.other_skip = true;
        } else {
          f.m = f.m * local;
        }
      }
      if (name == "svg" && !stack_.empty()) {
        // A nested viewport: its position applies; its viewBox is not read.
        int bad = 0;
        double x = 0, y = 0;
        length(attrs, "x", 0, &x, &bad);
        length(attrs, "y", 0, &y, &bad);
        f.m = f.m * affine{1, 0, 0, 1, x, y};
        if (attribute(attrs, "viewBox")) note(line, "a nested <svg>'s viewBox is not applied");
      }
      if (name == "use") note(line, "<use> is not followed; what it refers to is not fitted there");
      if (!f.skip && !f.invisible) shape(name, attrs, line, f.m);
    }
    stack_.push_back(f);
  }
  void close() override {
    if (!stack_.empty()) stack_.pop_back();
  }

  std::vector<shape_paths> shapes;
  path_store store;
  std::vector<std::string> notes;
  std::size_t unrendered_shapes = 0, texts = 0;  // drawn elements not rendered; <text> elements
  line_number unrendered_line = 0, text_line = 0;  // the first of each
  std::string error_;
  line_number error_line_ = 0;
  std::size_t points_ = 0;  // the points of every subpath kept so far, before flattening

 private:
  struct frame {
    affine m;
    bool skip = false;
    bool other_skip = false;  // skipped for another reason: not drawn content, another vocabulary, a fault
    bool unrendered = false;  // display none or opacity 0, here or above
    bool invisible = false;   // visibility hidden, inherited
  };

  void note(line_number line, const std::string& what) { notes.push_back(std::to_string(line) + ": " + what); }

  void shape(const std::string& name, const std::vector<xml_attribute>& attrs, line_number line, const affine& m) {
    if (!error_.empty()) return;  // the drawing is refused: nothing more is kept
    path_builder b(m, store, &points_, svg_point_limit);
    int bad = 0;
    std::string problem;
    if (name == "path") {
      const std::string* d = attribute(attrs, "d");
      if (d == nullptr) return;
      problem = read_path_data(*d, b);
    } else if (name == "line") {
      double x1, y1, x2, y2;
      length(attrs, "x1", 0, &x1, &bad), length(attrs, "y1", 0, &y1, &bad);
      length(attrs, "x2", 0, &x2, &bad), length(attrs, "y2", 0, &y2, &bad);
      if (!bad) b.move({x1, y1}), b.line({x2, y2});
    } else if (name == "polyline" || name == "polygon") {
      const std::string* text = attribute(attrs, "points");
      if (text == nullptr) return;
      scanner sc{*text};
      bool first = true;
      for (;;) {
        double x = 0, y = 0;
        sc.skip_separator();
        if (sc.at_end()) break;
        if (!sc.number(&x)) {
          problem = (sc.out_of_range ? "a number beyond the range of a double at character "
                                     : "a point list that is not numbers at character ") +
                    std::to_string(sc.i + 1);
          break;
        }
        sc.skip_separator();
        if (!sc.number(&y)) {
          problem = sc.out_of_range ? "a number beyond the range of a double at character " + std::to_string(sc.i + 1)
                                    : std::string("an odd number of coordinates");
          break;
        }
        if (first) b.move({x, y});
        else b.line({x, y});
        first = false;
      }
      if (name == "polygon") b.close();
    } else if (name == "rect") {
      double x, y, w, h, rx, ry;
      length(attrs, "x", 0, &x, &bad), length(attrs, "y", 0, &y, &bad);
      length(attrs, "width", 0, &w, &bad), length(attrs, "height", 0, &h, &bad);
      const bool has_rx = attribute(attrs, "rx") != nullptr, has_ry = attribute(attrs, "ry") != nullptr;
      length(attrs, "rx", 0, &rx, &bad), length(attrs, "ry", 0, &ry, &bad);
      if (!bad && !(w > 0 && h > 0)) return;  // a rectangle of no size is not drawn
      if (!bad) {
        if (has_rx && !has_ry) ry = rx;
        if (has_ry && !has_rx) rx = ry;
        rx = std::min(std::max(rx, 0.0), w / 2), ry = std::min(std::max(ry, 0.0), h / 2);
        if (rx > 0 && ry > 0) {
          b.move({x + rx, y});
          b.line({x + w - rx, y});
          b.arc(rx, ry, 0, false, true, {x + w, y + ry});
          b.line({x + w, y + h - ry});
          b.arc(rx, ry, 0, false, true, {x + w - rx, y + h});
          b.line({x + rx, y + h});
          b.arc(rx, ry, 0, false, true, {x, y + h - ry});
          b.line({x, y + ry});
          b.arc(rx, ry, 0, false, true, {x + rx, y});
        } else {
          b.move({x, y});
          b.line({x + w, y});
          b.line({x + w, y + h});
          b.line({x, y + h});
        }
        b.close();
      }
    } else if (name == "circle" || name == "ellipse") {
      double cx, cy, rx, ry;
      length(attrs, "cx", 0, &cx, &bad), length(attrs, "cy", 0, &cy, &bad);
      if (name == "circle") {
        length(attrs, "r", 0, &rx, &bad);
        ry = rx;
      } else {
        length(attrs, "rx", 0, &rx, &bad), length(attrs, "ry", 0, &ry, &bad);
      }
      if (!bad && rx > 0 && ry > 0) {
        b.move({cx + rx, cy});
        b.ellipse({cx, cy}, {rx, 0}, {0, ry}, 0, 2 * pi, {cx + rx, cy});
        b.close();
      }
    } else {
      return;
    }
    if (bad) note(line, "<" + name + (bad == 2 ? "> has a length beyond the range of a double; not fitted"
                                               : "> has a length that is not a number in absolute units; not fitted"));
    if (!problem.empty()) note(line, "<" + name + ">: " + problem + "; the rest of it is not read");
    shape_paths s;
    if (b.over()) {
      error_line_ = line;
      error_ = "the drawing holds more than " + std::to_string(svg_point_limit) +
               " points in its own coordinates (before any curve is flattened); refhost reads at most that many";
      return;
    }
    std::tie(s.first, s.count) = b.take();
    s.line = line;
    s.element = name;
    if (const std::string* id = attribute(attrs, "id")) s.id = *id;
    if (s.count == 0) return;
    shapes.push_back(std::move(s));
    if (keep_places) places.push_back({element_index_, m});
  }

 public:
  bool keep_places = false;
  std::vector<std::pair<std::size_t, affine>> places;  // with keep_places: one per shape

 private:
  std::vector<frame> stack_;
  std::size_t elements_ = 0, element_index_ = 0;
};

// Only finite points size the drawing: one element beyond the range of a
// double (dropped later with a note) must not leave the others a tolerance
// that is not relative to anything.
void grow(double* lo, double* hi, pt p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  lo[0] = std::min(lo[0], p.x), lo[1] = std::min(lo[1], p.y);
  hi[0] = std::max(hi[0], p.x), hi[1] = std::max(hi[1], p.y);
}

// The line of text[at], counting LF, CRLF and CR as line ends.
line_number line_at(std::string_view text, std::size_t at) {
  line_number line = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i)
    line += text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ? 1 : 0;
  return line;
}

// Applies the entity rule of svg_input.h to the document's bytes. UTF-16 is
// looked at through its low bytes, which hold every character of the markup.
void check_entities(std::string_view bytes, const std::string& file) {
  std::string narrow;
  std::string_view text = bytes;
  const bool le = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '<' && bytes[1] == 0));
  const bool be = bytes.size() >= 2 && ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == 0 && bytes[1] == '<'));
  if (le || be) {
    narrow.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const char lo = le ? bytes[i] : bytes[i + 1], hi = le ? bytes[i + 1] : bytes[i];
      narrow += hi == 0 ? lo : '?';
    }
    text = narrow;
  }
  const std::size_t doctype = text.find("<!DOCTYPE");
  if (doctype == std::string_view::npos) return;
  const std::size_t open = text.find_first_of("[>", doctype);
  if (open == std::string_view::npos || text[open] != '[') return;
  const std::size_t close = text.find("]>", open);
  const std::size_t end = close == std::string_view::npos ? text.size() : close;
  struct entity {
    std::string_view name;
    std::size_t length;
  };
  std::vector<entity> entities;
  for (std::size_t at = text.find("<!ENTITY", open); at < end; at = text.find("<!ENTITY", at + 8)) {
    const line_number line = line_at(text, at);
    auto refuse = [&](const std::string& why) { throw file_error(file, line, "an entity declaration " + why); };
    if (entities.size() == svg_entity_limit)
      refuse("beyond the " + std::to_string(svg_entity_limit) + " that refhost reads");
    std::size_t i = at + 8;
    auto skip = [&] { while (i < end && is_space(text[i])) ++i; };
    skip();
    if (i < end && text[i] == '%') refuse("of a parameter entity (<!ENTITY % ...>), which refhost does not read");
    const std::size_t name_at = i;
    while (i < end && !is_space(text[i]) && text[i] != '"' && text[i] != '\'') ++i;
    const std::string_view name = text.substr(name_at, i - name_at);
    skip();
    if (text.compare(i, 6, "SYSTEM") == 0 || text.compare(i, 6, "PUBLIC") == 0) continue;  // external: never loaded
    if (i >= end || (text[i] != '"' && text[i] != '\'')) refuse("that is malformed");
    const std::size_t value_end = text.find(text[i], i + 1);
    if (value_end == std::string_view::npos || value_end > end) refuse("that is malformed");
    const std::string_view value = text.substr(i + 1, value_end - i - 1);
    if (value.find_first_of("<&%") != std::string_view::npos)
      refuse("\"" + excerpt(name, quote_bytes) + "\" whose value holds markup or a reference; refhost reads "
             "entities of plain text only (nested ones expand a few bytes to gigabytes)");
    entities.push_back({name, value.size()});
    at = value_end;
  }
  // What the references would add, counted before anything is expanded.
  const std::string_view body = text.substr(std::min(text.size(), end));
  double added = 0;
  for (const entity& e : entities) {
    const std::string reference = "&" + std::string(e.name) + ";";
    for (std::size_t at = body.find(reference); at != std::string_view::npos; at = body.find(reference, at + 1))
      added += static_cast<double>(e.length);
  }
  if (added > static_cast<double>(svg_entity_expansion) * static_cast<double>(text.size()))
    throw file_error(file, line_at(text, open),
                     "its entities would expand the drawing's " + std::to_string(text.size()) + " bytes by " +
                         std::to_string(static_cast<unsigned long long>(added)) + "; refhost expands at most " +
                         std::to_string(svg_entity_expansion) + " times the drawing's size");
}

// The encodings both platforms' XML readers are held to, whatever each could
// read by itself (XmlLite replaced invalid UTF-8 where expat refuses it, and
// refused ISO-8859-1 where expat reads it): UTF-16 (marked, or told by its
// first '<') is left to the parser; a drawing declared ISO-8859-1 or
// US-ASCII is converted to UTF-8 here, its declaration saying so; any
// other declared encoding is refused; UTF-8 (declared, or by default) must
// be valid. Returns the bytes to parse: bytes itself, or *converted.
std::string_view prepare_encoding(std::string_view bytes, const std::string& file, std::string* converted) {
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF') ||
                            (bytes[0] == '<' && bytes[1] == 0) || (bytes[0] == 0 && bytes[1] == '<')))
    return bytes;
  const std::size_t from = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::string encoding;
  std::size_t value_at = 0, value_size = 0;
  if (bytes.compare(from, 5, "<?xml") == 0) {
    // A declaration never closed ends with the bytes: the scans below stop there.
    const std::size_t end = std::min(bytes.find("?>", from), bytes.size());
    const std::size_t key = bytes.find("encoding", from);
    if (key != std::string_view::npos && key < end) {
      std::size_t i = key + 8;
      while (i < end && (is_space(bytes[i]) || bytes[i] == '=')) ++i;
      if (i < end && (bytes[i] == '"' || bytes[i] == '\'')) {
        const std::size_t close = bytes.find(bytes[i], i + 1);
        if (close != std::string_view::npos && close < end) {
          value_at = i + 1, value_size = close - i - 1;
          encoding = lower(std::string(bytes.substr(value_at, value_size)));
        }
      }
    }
  }
  if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") {
    unsigned long c = 0;
    for (std::size_t i = from; i < bytes.size();) {
      if (static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
        continue;
      }
      const std::size_t n = utf8_sequence(bytes, i, &c);
      if (n == 0) {
        char b[120];
        std::snprintf(b, sizeof b, "not valid UTF-8: byte 0x%02X%s", static_cast<unsigned char>(bytes[i]),
                      encoding.empty() ? " (a drawing that declares no encoding is UTF-8)" : "");
        throw file_error(file, line_at(bytes, i), b);
      }
      i += n;
    }
    return bytes;
  }
  const bool ascii = encoding == "us-ascii" || encoding == "ascii";
  if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "latin-1" || encoding == "iso_8859-1" || ascii) {
    converted->reserve(bytes.size() + bytes.size() / 8);
    converted->append(bytes.substr(0, value_at));
    converted->append("UTF-8");
    for (std::size_t i = value_at + value_size; i < bytes.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x80) {
        *converted += static_cast<char>(b);
      } else if (ascii) {
        char m[80];
        std::snprintf(m, sizeof m, "not US-ASCII, as its declaration says: byte 0x%02X", b);
        throw file_error(file, line_at(bytes, i), m);
      } else {
        *converted += static_cast<char>(0xC0 | (b >> 6));
        *converted += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return *converted;
  }
  throw file_error(file, line_at(bytes, 0),
                   "is declared in the encoding \"" + excerpt(encoding, quote_bytes) +
                       "\"; refhost reads drawings in UTF-8, UTF-16, ISO-8859-1 or US-ASCII");
}

}  // namespace

svg_drawing read_svg(std::string_view raw, const std::string& file, double tolerance, bool places) {
  // XML reads UTF-8 and UTF-16, marked or not; UTF-32 it does not.
  if (refused_encoding(raw) == "UTF-32 text") throw file_error(file, 0, "is UTF-32 text; save it as UTF-8 or UTF-16");
  std::string converted;
  const std::string_view bytes = prepare_encoding(raw, file, &converted);
  check_entities(bytes, file);
  svg_reader reader;
  reader.keep_places = places;
  try {
    parse_xml_elements(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reader);
  } catch (const xml_error& e) {
    throw file_error(file, e.line(), std::string("not well-formed XML: ") + e.what());
  }
  if (!reader.error_.empty()) throw file_error(file, reader.error_line_, reader.error_);

  // The default tolerance from the size of what is kept: a subpath whose
  // points or control points lie beyond the range of a float (dropped below
  // with a note) sizes nothing, or the others would be flattened to within
  // a tolerance sized by a drawing that is not there.
  bool curved = false;
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  const path_store& store = reader.store;
  for (const shape_paths& s : reader.shapes)
    for (std::size_t k = s.first; k < s.first + s.count; ++k) {
      const subpath& p = store.paths[k];
      double plo[2] = {HUGE_VAL, HUGE_VAL}, phi[2] = {-HUGE_VAL, -HUGE_VAL};
      grow(plo, phi, p.start);
      for_each_piece(store, p, [&](const piece& q) {
        grow(plo, phi, q.end);
        if (q.kind == piece::cubic) grow(plo, phi, q.p1), grow(plo, phi, q.p2);
        curved = curved || q.kind != piece::line;
        if (q.kind == piece::arc) {
          const double rx = std::fabs(q.u.x) + std::fabs(q.v.x), ry = std::fabs(q.u.y) + std::fabs(q.v.y);
          grow(plo, phi, q.centre - pt{rx, ry}), grow(plo, phi, q.centre + pt{rx, ry});
        }
      });
      const double reach = std::max(std::max(std::fabs(plo[0]), std::fabs(plo[1])),
                                    std::max(std::fabs(phi[0]), std::fabs(phi[1])));
      if (plo[0] > phi[0] || !(reach <= double(FLT_MAX))) continue;
      grow(lo, hi, {plo[0], plo[1]}), grow(lo, hi, {phi[0], phi[1]});
    }
  svg_drawing out;
  const double diagonal = lo[0] <= hi[0] ? std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1])) : 0;
  out.tolerance = tolerance > 0 ? tolerance : svg_default_tolerance * diagonal;
  if (!(out.tolerance > 0)) out.tolerance = svg_default_tolerance;
  out.notes = reader.notes;
  out.curved = curved;
  auto count_of = [](std::size_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); };
  if (reader.unrendered_shapes > 0)
    out.notes.push_back(std::to_string(reader.unrendered_line) + ": " +
                        count_of(reader.unrendered_shapes, " element is", " elements are") +
                        " not rendered (display none, visibility hidden or opacity 0, in an attribute or a style "
                        "attribute) and not fitted; rules of a <style> sheet are not read");
  if (reader.texts > 0)
    out.notes.push_back(std::to_string(reader.text_line) + ": " + count_of(reader.texts, " <text> element is", " <text> elements are") +
                        " not fitted (text is not outlined)");
  std::size_t flattened = 0;
  for (std::size_t e = 0; e < reader.shapes.size(); ++e) {
    const shape_paths& s = reader.shapes[e];
    int part = 0;
    for (std::size_t k = s.first; k < s.first + s.count; ++k) {
      const subpath& p = store.paths[k];
      svg_polyline l;
      l.line = s.line;
      l.element = s.element;
      l.id = s.id;
      l.part = s.count > 1 ? ++part : 0;
      // A line's points are known; a curve's grow from there.
      l.points.reserve(std::min<std::size_t>(p.count + 2, svg_point_limit - flattened + 1));
      point_sink sink{&l.points, {}};
      flatten(store, p, out.tolerance, svg_point_limit - flattened, sink);
      flattened += sink.count;
      l.closed = p.closed;
      if (flattened > svg_point_limit) {
        char b[200];
        std::snprintf(b, sizeof b,
                      "<%s>: flattening the drawing's curves to within %g makes more than %zu points; choose a "
                      "larger --flatten",
                      s.element.c_str(), out.tolerance, svg_point_limit);
        throw file_error(file, s.line, b);
      }
      if (sink.beyond_float)
        out.notes.push_back(std::to_string(s.line) + ": <" + s.element +
                            "> reaches beyond the range of a float once transformed; not fitted");
      if (l.points.empty()) continue;
      out.lines.push_back(std::move(l));
      if (places) {
        const affine& m = reader.places[e].second;
        out.places.push_back({reader.places[e].first, static_cast<int>(s.count), {m.a, m.b, m.c, m.d, m.e, m.f}});
      }
    }
  }
  return out;
}

}  // namespace bendwise
