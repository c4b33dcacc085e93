#include "refhost/files/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "refhost/files/text_encoding.h"

namespace bendwise {
namespace {

struct plane_point {
  double u, v;
};

plane_point project(const point3& p, view_plane view) {
  switch (view) {
    case view_plane::xz: return {p.x, p.z};
    case view_plane::yz: return {p.y, p.z};
    default: return {p.x, p.y};
  }
}

// Text as XML 1.0 takes it: markup characters as references; control
// characters, which XML does not allow, as spaces; bytes that are not UTF-8
// (a file name in another encoding, a word split by the wrapping) and the
// non-characters U+FFFE and U+FFFF as U+FFFD, the replacement character.
std::string escape(const std::string& s) {
  std::string o;
  for (std::size_t i = 0; i < s.size();) {
    unsigned long c = 0;
    const std::size_t n = utf8_sequence(s, i, &c);
    if (n == 0 || c == 0xFFFE || c == 0xFFFF) {
      o += "\xEF\xBF\xBD";
      i += n == 0 ? 1 : n;
      continue;
    }
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default:
        if (c < 0x20 && c != '\t') o += ' ';
        else o.append(s, i, n);
    }
    i += n;
  }
  return o;
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

std::string short_num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

std::string grouped(std::size_t n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

// The width of text in pixels, estimated: Latin letters at 0.6 of the font
// size, the wide characters of CJK scripts (three-byte UTF-8 from U+2E80) at 1.
double text_width(const std::string& s, double font) {
  double w = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) w += 0.6;
    else if (c >= 0xE2 && c < 0xF0) w += (c > 0xE2 || (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xBA)) ? 1.0 : 0.6;
    else if (c >= 0xC0) w += 0.6;
  }
  return w * font;
}

// Splits a word wider than width into pieces that fit, after a '/', '_', '-'
// or '.' where one is near enough, else anywhere (not inside a UTF-8 character).
std::vector<std::string> split_word(const std::string& word, double width, double font) {
  std::vector<std::string> pieces;
  std::string rest = word;
  while (text_width(rest, font) > width) {
    std::size_t fit = 0;
    while (fit < rest.size() && text_width(rest.substr(0, fit + 1), font) <= width) ++fit;
    while (fit > 1 && (static_cast<unsigned char>(rest[fit]) & 0xC0) == 0x80) --fit;
    if (fit == 0) fit = 1;
    std::size_t cut = fit;
    for (std::size_t k = fit; k > fit / 2; --k)
      if (std::strchr("/_-.", rest[k - 1]) != nullptr) {
        cut = k;
        break;
      }
    pieces.push_back(rest.substr(0, cut));
    rest = rest.substr(cut);
  }
  pieces.push_back(rest);
  return pieces;
}

// Splits text into lines no wider than width (at spaces; a word wider than a
// line is split itself).
std::vector<std::string> wrap(const std::string& text, double width, double font) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = text.find(' ', i);
    const std::string word = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? text.size() : end + 1;
    for (const std::string& piece : split_word(word, width, font)) {
      const std::string candidate = line.empty() ? piece : line + " " + piece;
      if (!line.empty() && text_width(candidate, font) > width) {
        lines.push_back(line);
        line = piece;
      } else {
        line = candidate;
      }
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// Maps plane coordinates to picture pixels: a scale per axis (the same for
// equal aspect), v up.
struct frame {
  double u0 = 0, v1 = 0, su = 1, sv = 1, left = 0, top = 0;
  double px(const plane_point& p) const { return left + (p.u - u0) * su; }
  double py(const plane_point& p) const { return top + (v1 - p.v) * sv; }
  std::string x(const plane_point& p) const { return num(px(p)); }
  std::string y(const plane_point& p) const { return num(py(p)); }
  std::string xy(const plane_point& p) const { return x(p) + " " + y(p); }
};

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// A step of 1, 2 or 5 times a power of ten that cuts span into about four to
// ten pieces. Powers of ten by repeated multiplication, not pow(): the same
// bits on every platform, so the same picture.
double tick_step(double span) {
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / 6;
  double p = 1;
  int guard = 0;
  while (p > raw && guard++ < 400) p /= 10;
  while (p * 10 <= raw && guard++ < 800) p *= 10;
  for (double m : {1.0, 2.0, 5.0})
    if (p * m * 1.5 >= raw) return p * m;
  return p * 10;
}

std::string tick_label(double v, double step) {
  if (std::fabs(v) < step * 1e-6) v = 0;
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// The ticks from lo to hi a step apart, by index: a step below the
// resolution of values that far from zero would not move a running sum, so
// they stop where two would be one value, and at 40 whatever the step.
std::vector<double> tick_values(double lo, double hi, double step) {
  std::vector<double> ticks;
  const double first = std::ceil(lo / step);
  for (int i = 0; i < 40; ++i) {
    const double t = (first + i) * step;
    if (!(t <= hi + step * 1e-9) || (!ticks.empty() && t == ticks.back())) break;
    ticks.push_back(t);
  }
  return ticks;
}

// The axes: a frame round the drawing, ticks at round values on its lower
// and left edges with their labels, and the axes' names.
std::string axes(const frame& f, double u0, double u1, double v0, double v1, double w, double h, const char* names) {
  std::string o = "<g class=\"axes\" stroke=\"#5f6368\" stroke-width=\"0.8\" fill=\"none\">";
  o += "<rect x=\"" + num(f.left) + "\" y=\"" + num(f.top) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\"/>";
  std::string labels = "<g class=\"tick-labels\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"10\" fill=\"#3c4043\">";
  const double su = tick_step(u1 - u0), sv = tick_step(v1 - v0);
  for (double t : tick_values(u0, u1, su)) {
    const double x = f.px({t, v0});
    o += "<line x1=\"" + num(x) + "\" y1=\"" + num(f.top + h) + "\" x2=\"" + num(x) + "\" y2=\"" + num(f.top + h + 4) + "\"/>";
    labels += "<text x=\"" + num(x) + "\" y=\"" + num(f.top + h + 15) + "\" text-anchor=\"middle\">" +
              tick_label(t, su) + "</text>";
  }
  for (double t : tick_values(v0, v1, sv)) {
    const double y = f.py({u0, t});
    o += "<line x1=\"" + num(f.left - 4) + "\" y1=\"" + num(y) + "\" x2=\"" + num(f.left) + "\" y2=\"" + num(y) + "\"/>";
    labels += "<text x=\"" + num(f.left - 6) + "\" y=\"" + num(y + 3.5) + "\" text-anchor=\"end\">" +
              tick_label(t, sv) + "</text>";
  }
  labels += "<text x=\"" + num(f.left + w) + "\" y=\"" + num(f.top + h + 15) + "\" text-anchor=\"start\" dx=\"6\">" +
            std::string(1, names[0]) + "</text>";
  labels += "<text x=\"" + num(f.left) + "\" y=\"" + num(f.top - 6) + "\" text-anchor=\"middle\">" +
            std::string(1, names[1]) + "</text>";
  return o + "</g>\n" + labels + "</g>\n";
}

// The stroke of a line that got no curve.
const char* const failed_colour = "#e8710a";

// Pictures are 960 pixels wide at most and at most 720 high for the drawing
// (540 for data drawn to fit); the axes' labels take a band on the left and
// below.
constexpr double margin = 28, axis_left = 56, axis_below = 22;

// What the picture draws, in plane coordinates (handles included), and the
// counts its title and key give.
struct picture_extent {
  double u0 = std::numeric_limits<double>::infinity(), u1 = -u0, v0 = u0, v1 = -u0;
  std::size_t points = 0, segments = 0, made = 0, failed = 0;
  double worst = 0, worst_curve = 0;  // the largest distances, both ways, of the curves made
};

picture_extent measure_extent(const std::vector<fit_report>& reports, view_plane view) {
  picture_extent e;
  auto grow = [&](const point3& p3) {
    const plane_point p = project(p3, view);
    if (!std::isfinite(p.u) || !std::isfinite(p.v)) return;
    e.u0 = std::min(e.u0, p.u), e.u1 = std::max(e.u1, p.u), e.v0 = std::min(e.v0, p.v), e.v1 = std::max(e.v1, p.v);
  };
  for (const fit_report& r : reports) {
    for (const point3& p : r.input) grow(p);
    e.points += r.input.size();
    e.failed += r.outcome == fit_outcome::failed ? 1 : 0;
    if (r.outcome != fit_outcome::made) continue;
    for (const bezier_segment& s : r.segments) grow(s.p0), grow(s.p1), grow(s.p2), grow(s.p3);
    ++e.made, e.segments += r.segments.size();
    e.worst = std::max(e.worst, r.dev.max), e.worst_curve = std::max(e.worst_curve, r.dev.curve_max);
  }
  // Nothing finite: a unit square. A flat extent is widened to a tenth of the other side.
  if (!(e.u0 <= e.u1)) e.u0 = e.v0 = 0, e.u1 = e.v1 = 1;
  const double span = std::max({e.u1 - e.u0, e.v1 - e.v0, 1e-9});
  if (e.u1 - e.u0 < span * 1e-3) e.u0 -= span * 0.05, e.u1 += span * 0.05;
  if (e.v1 - e.v0 < span * 1e-3) e.v0 -= span * 0.05, e.v1 += span * 0.05;
  return e;
}

// The drawing's scale per axis and its size in pixels, and the picture's width.
struct picture_scale {
  double su = 1, sv = 1, drawing_w = 0, drawing_h = 0, width_px = 0, text_w = 0;
};

picture_scale scale_of(const picture_extent& e, bool equal_aspect) {
  const double max_w = 960 - margin - axis_left, max_h = equal_aspect ? 720 : 540;
  picture_scale s;
  s.su = equal_aspect ? std::min(max_w / (e.u1 - e.u0), max_h / (e.v1 - e.v0)) : max_w / (e.u1 - e.u0);
  s.sv = equal_aspect ? s.su : max_h / (e.v1 - e.v0);
  s.drawing_w = (e.u1 - e.u0) * s.su, s.drawing_h = (e.v1 - e.v0) * s.sv;
  s.width_px = std::max(margin + axis_left + s.drawing_w, 480.0);
  s.text_w = s.width_px - 2 * margin;
  return s;
}

// What is drawn of the points and handles: every k-th input point's marker,
// the handles or none; and what is left out, said in the key.
struct picture_detail {
  std::size_t marker_step = 1;
  bool handles = true;
  std::vector<std::string> notes;
};

picture_detail detail_of(const picture_extent& e, const picture_options& options) {
  picture_detail d;
  d.marker_step = options.points && e.points > picture_point_markers
                      ? (e.points + picture_point_markers - 1) / picture_point_markers
                      : 1;
  d.handles = options.handles && e.segments <= picture_handle_segments;
  if (!options.points) d.notes.push_back("input points not marked");
  else if (d.marker_step > 1)
    d.notes.push_back("input points: 1 in " + std::to_string(d.marker_step) + " of " + grouped(e.points) + " marked");
  if (!options.handles && e.made > 0) d.notes.push_back("handles and curve points not drawn");
  else if (!d.handles && e.made > 0)
    d.notes.push_back("handles and curve points not drawn (" + grouped(e.segments) + " segments, more than " +
                      std::to_string(picture_handle_segments) + ")");
  return d;
}

const char* const axes_names[] = {"xy", "xz", "yz"};

std::string title_of(const picture_extent& e, view_plane view) {
  std::string title = "Bendwise: " + std::to_string(e.made) + (e.made == 1 ? " curve, " : " curves, ") +
                      grouped(e.points) + " points in, " + grouped(e.segments) +
                      (e.segments == 1 ? " segment out" : " segments out");
  if (e.made) title += "; points to curve max " + short_num(e.worst) + "; curve to points max " + short_num(e.worst_curve);
  title += " (view " + std::string(axes_names[int(view)]) + ")";
  return title;
}

enum key_kind { key_input, key_curve, key_curve_points, key_handles, key_failed };

double key_width(key_kind k) { return k == key_handles ? 22.0 + 100 : k == key_failed ? 22.0 + 110 : 22.0 + 90; }

// The header above the drawing, laid out: the title, a line per report (at
// most 8), the key in as many rows as the width needs, its notes; all wrapped.
struct picture_header {
  struct text_line {
    std::string text;
    double size;
    bool bold;
  };
  std::vector<text_line> lines;
  std::vector<double> baselines;  // of lines
  std::vector<key_kind> entries;  // a swatch and a name for each kind of thing drawn
  double key_y = 0;               // the first row of the key
  std::vector<std::string> note_lines;
  double notes_y = 0;
  double height = 0;  // the whole header, to the drawing's margin
};

picture_header header_of(const std::vector<fit_report>& reports, const std::string& title, const picture_extent& e,
                         const picture_detail& d, const picture_scale& s) {
  picture_header h;
  for (const std::string& l : wrap(title, s.text_w, 16)) h.lines.push_back({l, 16, true});
  const std::size_t shown = std::min<std::size_t>(reports.size(), 8);
  for (std::size_t k = 0; k < shown; ++k)
    for (const std::string& l : wrap(report_line(reports[k]), s.text_w, 12)) h.lines.push_back({l, 12, false});
  if (reports.size() > shown) h.lines.push_back({"... and " + std::to_string(reports.size() - shown) + " more", 12, false});
  double y = 0;
  for (const picture_header::text_line& l : h.lines) {
    y += l.size * 1.45;
    h.baselines.push_back(y + 4);
  }
  h.entries.push_back(key_input);
  if (e.made > 0) h.entries.push_back(key_curve);
  if (e.made > 0 && d.handles) h.entries.push_back(key_curve_points), h.entries.push_back(key_handles);
  if (e.failed > 0) h.entries.push_back(key_failed);
  h.key_y = y + 18;
  int key_rows = 1;
  double x = margin;
  for (key_kind k : h.entries) {
    const double w = key_width(k);
    if (x > margin && x + w > s.width_px - margin) ++key_rows, x = margin;
    x += w;
  }
  for (const std::string& n : d.notes)
    for (const std::string& l : wrap(n, s.text_w, 12)) h.note_lines.push_back(l);
  h.notes_y = h.key_y + 18.0 * (key_rows - 1);
  h.height = h.notes_y + 12 + 17.4 * static_cast<double>(h.note_lines.size()) + 8;
  return h;
}

// The header's text and the key, with a swatch of each kind of thing drawn.
std::string draw_header(const picture_header& h, const picture_options& options, double width_px) {
  std::string o = "<g font-family=\"DejaVu Sans, Noto Sans CJK JP, sans-serif\" fill=\"#202124\">\n";
  for (std::size_t k = 0; k < h.lines.size(); ++k)
    o += "<text x=\"" + num(margin) + "\" y=\"" + num(h.baselines[k]) + "\" font-size=\"" + num(h.lines[k].size) +
         "\"" + (h.lines[k].bold ? " font-weight=\"bold\"" : "") + ">" + escape(h.lines[k].text) + "</text>\n";
  double x = margin, ky = h.key_y;
  for (key_kind k : h.entries) {
    const double w = key_width(k);
    if (x > margin && x + w > width_px - margin) x = margin, ky += 18;
    std::string swatch;
    const char* text = "";
    switch (k) {
      case key_input:
        swatch = "<line x1=\"" + num(x) + "\" y1=\"" + num(ky) + "\" x2=\"" + num(x + 16) + "\" y2=\"" + num(ky) +
                 "\" stroke=\"#9aa0a6\" stroke-width=\"1\"/>";
        if (options.points)
          swatch += "<circle cx=\"" + num(x + 8) + "\" cy=\"" + num(ky) + "\" r=\"2.6\" fill=\"#5f6368\"/>";
        text = options.points ? "input points" : "input line";
        break;
      case key_curve:
        swatch = "<line x1=\"" + num(x) + "\" y1=\"" + num(ky) + "\" x2=\"" + num(x + 16) + "\" y2=\"" + num(ky) +
                 "\" stroke=\"" + curve_colour(0) + "\" stroke-width=\"3\"/>";
        text = "fitted curve";
        break;
      case key_curve_points:
        swatch = "<rect x=\"" + num(x + 4.5) + "\" y=\"" + num(ky - 3.5) + "\" width=\"7\" height=\"7\" fill=\"#202124\"/>";
        text = "curve points";
        break;
      case key_handles:
        swatch = "<line x1=\"" + num(x) + "\" y1=\"" + num(ky) + "\" x2=\"" + num(x + 13) + "\" y2=\"" + num(ky) +
                 "\" stroke=\"#1f77b4\"/><circle cx=\"" + num(x + 13) + "\" cy=\"" + num(ky) +
                 "\" r=\"3\" fill=\"#ffffff\" stroke=\"#1f77b4\" stroke-width=\"1.2\"/>";
        text = "Bezier handles";
        break;
      case key_failed:
        swatch = "<line x1=\"" + num(x) + "\" y1=\"" + num(ky) + "\" x2=\"" + num(x + 16) + "\" y2=\"" + num(ky) +
                 "\" stroke=\"" + failed_colour + "\" stroke-width=\"2.5\" stroke-dasharray=\"4 2\"/>";
        text = "line without a curve";
        break;
    }
    o += swatch + "<text x=\"" + num(x + 22) + "\" y=\"" + num(ky + 4) + "\" font-size=\"12\">" + text + "</text>";
    x += w;
  }
  o += "\n";
  for (std::size_t k = 0; k < h.note_lines.size(); ++k)
    o += "<text x=\"" + num(margin) + "\" y=\"" + num(h.notes_y + 21 + 17.4 * double(k)) +
         "\" font-size=\"12\" font-style=\"italic\">" + escape(h.note_lines[k]) + "</text>\n";
  return o + "</g>\n";
}

// The input polylines as drawn: through the points that move them by half a
// pixel or more. Adds their length on the picture to *length_px.
std::vector<std::vector<plane_point>> drawn_polylines(const std::vector<fit_report>& reports, view_plane view,
                                                      const picture_scale& s, double* length_px) {
  std::vector<std::vector<plane_point>> drawn(reports.size());
  for (std::size_t k = 0; k < reports.size(); ++k) {
    std::vector<plane_point>& d = drawn[k];
    const std::vector<point3>& in = reports[k].input;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const plane_point p = project(in[i], view);
      if (!std::isfinite(p.u) || !std::isfinite(p.v)) continue;
      if (!d.empty() && i + 1 < in.size()) {
        const double du = (p.u - d.back().u) * s.su, dv = (p.v - d.back().v) * s.sv;
        if (du * du + dv * dv < 0.25) continue;
      }
      if (!d.empty()) {
        const double du = (p.u - d.back().u) * s.su, dv = (p.v - d.back().v) * s.sv;
        *length_px += std::sqrt(du * du + dv * dv);
      }
      d.push_back(p);
    }
  }
  return drawn;
}

// Stroke widths and marker sizes: strands of the drawing lie about its area
// over twice the input's length on the picture apart, and strokes stay well
// below that.
struct strokes {
  double curve_w, input_w, dot, handle_w;
};

strokes strokes_of(const picture_scale& s, double length_px) {
  const double spacing = s.drawing_w * std::max(s.drawing_h, 1.0) / std::max(2 * length_px, 1.0);
  return {clamp(spacing / 5, 0.8, 3.0), clamp(spacing / 10, 0.4, 1.0), clamp(spacing / 8, 0.7, 2.6),
          clamp(spacing / 10, 0.5, 1.0)};
}

// Where the drawing of lines stands: the markers counted across all inputs
// (so that 1 in k holds for the whole picture) and the curves' colours.
struct drawing_cursor {
  std::size_t point_index = 0;
  std::size_t colour = 0;
};

// One report's group: its input polyline, its points' markers, and for a
// curve made its handles, the curve and its points.
std::string draw_line(const fit_report& r, const std::vector<plane_point>& drawn, const frame& f,
                      const picture_options& options, const picture_detail& d, const strokes& w, drawing_cursor& at) {
  const view_plane view = options.view;
  std::string o = "<g class=\"line\">\n";
  // A line that got no curve stands out: dashed, in its own colour, thicker.
  const bool no_curve = r.outcome == fit_outcome::failed;
  o += std::string("<polyline class=\"") + (no_curve ? "input failed" : "input") + "\" fill=\"none\" stroke=\"" +
       (no_curve ? failed_colour : "#9aa0a6") + "\" stroke-width=\"" + num(no_curve ? std::max(2.0, 2 * w.input_w) : w.input_w) +
       (no_curve ? "\" stroke-dasharray=\"6 3" : "") + "\" stroke-linejoin=\"round\" points=\"";
  for (std::size_t i = 0; i < drawn.size(); ++i) o += (i ? " " : "") + f.x(drawn[i]) + "," + f.y(drawn[i]);
  o += "\"/>\n";
  if (options.points) {
    o += "<g class=\"input-points\" fill=\"#5f6368\">";
    for (const point3& q : r.input) {
      if (at.point_index++ % d.marker_step != 0) continue;
      const plane_point p = project(q, view);
      if (!std::isfinite(p.u) || !std::isfinite(p.v)) continue;
      o += "<circle cx=\"" + f.x(p) + "\" cy=\"" + f.y(p) + "\" r=\"" + num(w.dot) + "\"/>";
    }
    o += "</g>\n";
  }
  if (r.outcome == fit_outcome::made && !r.segments.empty()) {
    if (d.handles) {
      // Handles first, so that the curve is drawn over them.
      o += "<g class=\"handles\" stroke=\"#1f77b4\" stroke-width=\"" + num(w.handle_w) + "\">";
      for (const bezier_segment& s : r.segments) {
        const plane_point a = project(s.p0, view), b = project(s.p1, view), c = project(s.p2, view),
                          e = project(s.p3, view);
        o += "<line x1=\"" + f.x(a) + "\" y1=\"" + f.y(a) + "\" x2=\"" + f.x(b) + "\" y2=\"" + f.y(b) + "\"/>";
        o += "<line x1=\"" + f.x(e) + "\" y1=\"" + f.y(e) + "\" x2=\"" + f.x(c) + "\" y2=\"" + f.y(c) + "\"/>";
      }
      o += "</g>\n<g class=\"handle-ends\" fill=\"#ffffff\" stroke=\"#1f77b4\" stroke-width=\"" +
           num(w.handle_w * 1.2) + "\">";
      for (const bezier_segment& s : r.segments)
        for (const point3* h : {&s.p1, &s.p2}) {
          const plane_point p = project(*h, view);
          o += "<circle cx=\"" + f.x(p) + "\" cy=\"" + f.y(p) + "\" r=\"3\"/>";
        }
      o += "</g>\n";
    }
    o += "<path class=\"curve\" fill=\"none\" stroke=\"" + std::string(curve_colour(at.colour++)) +
         "\" stroke-width=\"" + num(w.curve_w) + "\" stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M " +
         f.xy(project(r.segments.front().p0, view));
    for (const bezier_segment& s : r.segments)
      o += " C " + f.xy(project(s.p1, view)) + " " + f.xy(project(s.p2, view)) + " " + f.xy(project(s.p3, view));
    o += "\"/>\n";
    if (d.handles) {
      o += "<g class=\"curve-points\" fill=\"#202124\">";
      for (std::size_t i = 0; i <= r.segments.size(); ++i) {
        const plane_point p = project(i < r.segments.size() ? r.segments[i].p0 : r.segments.back().p3, view);
        o += "<rect x=\"" + num(f.px(p) - 3.5) + "\" y=\"" + num(f.py(p) - 3.5) + "\" width=\"7\" height=\"7\"/>";
      }
      o += "</g>\n";
    }
  }
  return o + "</g>\n";
}

}  // namespace

const char* curve_colour(std::size_t k) {
  static const char* const palette[] = {"#d62728", "#9467bd", "#2ca02c", "#ff7f0e", "#8c564b", "#e377c2"};
  return palette[k % (sizeof palette / sizeof palette[0])];
}

std::string svg_picture(const std::vector<fit_report>& reports, const picture_options& options) {
  const picture_extent e = measure_extent(reports, options.view);
  const picture_scale s = scale_of(e, options.equal_aspect);
  const picture_detail d = detail_of(e, options);
  const std::string title = title_of(e, options.view);
  const picture_header h = header_of(reports, title, e, d, s);
  const frame f{e.u0, e.v1, s.su, s.sv, axis_left + (s.width_px - margin - axis_left - s.drawing_w) / 2, h.height + margin};
  const double height = h.height + 2 * margin + axis_below + s.drawing_h;
  double length_px = 0;
  const std::vector<std::vector<plane_point>> drawn = drawn_polylines(reports, options.view, s, &length_px);
  const strokes w = strokes_of(s, length_px);

  std::string o;
  o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(s.width_px) + "\" height=\"" +
       num(height) + "\" viewBox=\"0 0 " + num(s.width_px) + " " + num(height) + "\">\n";
  o += "<title>" + escape(title) + "</title>\n";
  o += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  o += draw_header(h, options, s.width_px);
  o += axes(f, e.u0, e.u1, e.v0, e.v1, s.drawing_w, s.drawing_h, axes_names[int(options.view)]);
  drawing_cursor at;
  for (std::size_t k = 0; k < reports.size(); ++k) o += draw_line(reports[k], drawn[k], f, options, d, w, at);
  o += "</svg>\n";
  return o;
}

}  // namespace bendwise
