/*
 * Builds one SVG document as a string from a list of fit reports and a chosen coordinate plane. A
 * first pass projects the input points and control points to find their extent, and adds up the
 * counts for the title. The extent gives one scale and a frame, which turns projected points into
 * pixel text. A second pass then draws each report through that frame, and it must project with
 * the same view as the first or the drawing would not match its extent.
 */
#include "refhost/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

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

// Each source character is looked at once, so the ampersand of a replacement is not escaped again.
// Apostrophes pass unchanged, so an attribute holding the result needs double quotes.
std::string escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') o += ' ';
        else o += c;
    }
  }
  return o;
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Four significant digits keep a small distance readable: 0.00012 stays 0.00012, where num would
// give 0.00.
std::string short_num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

// Maps plane coordinates to picture pixels: uniform scale, v up.
struct frame {
  // v1 is the upper edge of the extent, because y grows downwards in SVG. With v1 = 10, scale = 2
  // and top = 100, v = 10 lands at 100 and v = 0 at 120.
  double u0 = 0, v1 = 0, scale = 1, left = 0, top = 0;
  std::string x(const plane_point& p) const { return num(left + (p.u - u0) * scale); }
  std::string y(const plane_point& p) const { return num(top + (v1 - p.v) * scale); }
  std::string xy(const plane_point& p) const { return x(p) + " " + y(p); }
};

}  // namespace

const char* curve_colour(std::size_t k) {
  static const char* const palette[] = {"#d62728", "#9467bd", "#2ca02c", "#ff7f0e", "#8c564b", "#e377c2"};
  return palette[k % (sizeof palette / sizeof palette[0])];
}

std::string svg_picture(const std::vector<fit_report>& reports, view_plane view) {
  // Extent of everything drawn, handles included.
  double u0 = std::numeric_limits<double>::infinity(), u1 = -u0, v0 = u0, v1 = -u0;
  // The limits start inverted, at plus and minus infinity, so the first finite point sets all
  // four. A point with a NaN or infinite coordinate is left out, as it would spoil the scale for
  // the rest.
  auto grow = [&](const point3& p3) {
    const plane_point p = project(p3, view);
    if (!std::isfinite(p.u) || !std::isfinite(p.v)) return;
    u0 = std::min(u0, p.u), u1 = std::max(u1, p.u), v0 = std::min(v0, p.v), v1 = std::max(v1, p.v);
  };
  std::size_t points = 0, segments = 0, made = 0;
  double worst = 0;
  for (const fit_report& r : reports) {
    for (const point3& p : r.input) grow(p);
    for (const bezier_segment& s : r.segments) grow(s.p0), grow(s.p1), grow(s.p2), grow(s.p3);
    points += r.input.size();
    // The point count takes in the input of every report, but segments and worst come only from
    // reports whose curve was made.
    if (r.made) ++made, segments += r.segments.size(), worst = std::max(worst, r.dev.max);
  }
  // With no finite point u0 is still above u1, and a unit square stands in. Testing u is enough,
  // since grow updates both axes together.
  if (!(u0 <= u1)) u0 = v0 = 0, u1 = v1 = 1;
  const double span = std::max({u1 - u0, v1 - v0, 1e-9});
  // A nearly flat axis is widened by 5% of the span on both sides, so that the scale is not
  // divided by its tiny size. A level line of length 10 at v = 3 gets v from 2.5 to 3.5.
  if (u1 - u0 < span * 1e-3) u0 -= span * 0.05, u1 += span * 0.05;
  if (v1 - v0 < span * 1e-3) v0 -= span * 0.05, v1 += span * 0.05;

  // Pictures are 960 pixels wide at most and at most 720 high for the drawing.
  const double margin = 28, max_w = 960 - 2 * margin, max_h = 720;
  // The tighter limit wins: an extent of 10 by 1 gives min(904 / 10, 720 / 1) = 90.4 pixels per
  // unit.
  const double scale = std::min(max_w / (u1 - u0), max_h / (v1 - v0));
  const std::size_t legend_lines = std::min<std::size_t>(reports.size(), 8) + (reports.size() > 8 ? 1 : 0);
  const double header = 34 + 18.0 * double(legend_lines) + 20;
  frame f{u0, v1, scale, margin, header + margin};
  const double width = 2 * margin + (u1 - u0) * scale, height = header + 2 * margin + (v1 - v0) * scale;
  const double width_px = std::max(width, 480.0);
  // A drawing narrower than 480 pixels is centred: at a width of 200, left grows by 140.
  f.left += (width_px - width) / 2;

  // Indexed by the enum's value, so the order must match view_plane.
  const char* const axes[] = {"xy", "xz", "yz"};
  std::string title = "Bendwise: " + std::to_string(made) + (made == 1 ? " curve, " : " curves, ") +
                      std::to_string(points) + " points in, " + std::to_string(segments) + " segments out";
  if (made) title += ", max distance " + short_num(worst);
  title += " (view " + std::string(axes[int(view)]) + ")";

  // Point markers shrink when there are many of them.
  const double dot = points > 2000 ? 1.0 : points > 300 ? 1.6 : 2.6;

  std::string o;
  o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width_px) + "\" height=\"" +
       num(height) + "\" viewBox=\"0 0 " + num(width_px) + " " + num(height) + "\">\n";
  o += "<title>" + escape(title) + "</title>\n";
  o += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  o += "<g font-family=\"DejaVu Sans, Noto Sans CJK JP, sans-serif\" fill=\"#202124\">\n";
  o += "<text x=\"" + num(margin) + "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" + escape(title) + "</text>\n";
  for (std::size_t k = 0; k < legend_lines; ++k) {
    const std::string text = k < 8 ? report_line(reports[k]) : "... and " + std::to_string(reports.size() - 8) + " more";
    o += "<text x=\"" + num(margin) + "\" y=\"" + num(44 + 18.0 * double(k)) + "\" font-size=\"12\">" +
         escape(text) + "</text>\n";
  }
  // A key to what is drawn, with a swatch of each.
  {
    const double y = 44 + 18.0 * double(legend_lines) + 2;
    double x = margin;
    // Writes one swatch with its text and moves x on, from 28 to 140 after the first. The swatch
    // argument is built before the call, so it still uses the old x.
    auto key = [&](const std::string& swatch, const char* text, double text_width) {
      o += swatch + "<text x=\"" + num(x + 22) + "\" y=\"" + num(y + 4) + "\" font-size=\"12\">" + text + "</text>";
      x += 22 + text_width;
    };
    key("<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x + 16) + "\" y2=\"" + num(y) +
            "\" stroke=\"#9aa0a6\" stroke-width=\"1\"/><circle cx=\"" + num(x + 8) + "\" cy=\"" + num(y) +
            "\" r=\"2.6\" fill=\"#5f6368\"/>",
        "input points", 90);
    key("<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x + 16) + "\" y2=\"" + num(y) +
            "\" stroke=\"" + curve_colour(0) + "\" stroke-width=\"3\"/>",
        "fitted curve", 90);
    key("<rect x=\"" + num(x + 4.5) + "\" y=\"" + num(y - 3.5) + "\" width=\"7\" height=\"7\" fill=\"#202124\"/>",
        "curve points", 90);
    key("<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x + 13) + "\" y2=\"" + num(y) +
            "\" stroke=\"#1f77b4\"/><circle cx=\"" + num(x + 13) + "\" cy=\"" + num(y) +
            "\" r=\"3\" fill=\"#ffffff\" stroke=\"#1f77b4\" stroke-width=\"1.2\"/>",
        "Bezier handles", 100);
  }
  o += "</g>\n";

  for (std::size_t k = 0; k < reports.size(); ++k) {
    const fit_report& r = reports[k];
    o += "<g class=\"line\">\n";
    // The input polyline and its points.
    o += "<polyline class=\"input\" fill=\"none\" stroke=\"#9aa0a6\" stroke-width=\"1\" points=\"";
    for (std::size_t i = 0; i < r.input.size(); ++i) {
      const plane_point p = project(r.input[i], view);
      o += (i ? " " : "") + f.x(p) + "," + f.y(p);
    }
    o += "\"/>\n<g class=\"input-points\" fill=\"#5f6368\">";
    for (const point3& q : r.input) {
      const plane_point p = project(q, view);
      o += "<circle cx=\"" + f.x(p) + "\" cy=\"" + f.y(p) + "\" r=\"" + num(dot) + "\"/>";
    }
    o += "</g>\n";
    if (r.made && !r.segments.empty()) {
      // Handles first, so that the curve is drawn over them.
      o += "<g class=\"handles\" stroke=\"#1f77b4\" stroke-width=\"1\">";
      for (const bezier_segment& s : r.segments) {
        const plane_point a = project(s.p0, view), b = project(s.p1, view), c = project(s.p2, view),
                          d = project(s.p3, view);
        o += "<line x1=\"" + f.x(a) + "\" y1=\"" + f.y(a) + "\" x2=\"" + f.x(b) + "\" y2=\"" + f.y(b) + "\"/>";
        o += "<line x1=\"" + f.x(d) + "\" y1=\"" + f.y(d) + "\" x2=\"" + f.x(c) + "\" y2=\"" + f.y(c) + "\"/>";
      }
      o += "</g>\n<g class=\"handle-ends\" fill=\"#ffffff\" stroke=\"#1f77b4\" stroke-width=\"1.2\">";
      for (const bezier_segment& s : r.segments)
        for (const point3* h : {&s.p1, &s.p2}) {
          const plane_point p = project(*h, view);
          o += "<circle cx=\"" + f.x(p) + "\" cy=\"" + f.y(p) + "\" r=\"3\"/>";
        }
      o += "</g>\n";
      // Each C command starts where the last one ended, so p0 is written for the first segment
      // only. The path relies on each segment starting at the previous one's p3.
      o += "<path class=\"curve\" fill=\"none\" stroke=\"" + std::string(curve_colour(k)) +
           "\" stroke-width=\"3\" stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M " +
           f.xy(project(r.segments.front().p0, view));
      for (const bezier_segment& s : r.segments)
        o += " C " + f.xy(project(s.p1, view)) + " " + f.xy(project(s.p2, view)) + " " + f.xy(project(s.p3, view));
      o += "\"/>\n<g class=\"curve-points\" fill=\"#202124\">";
      // Runs one past the last segment: three segments give four squares, one at each p0 and one
      // at the final p3.
      for (std::size_t i = 0; i <= r.segments.size(); ++i) {
        const plane_point p = project(i < r.segments.size() ? r.segments[i].p0 : r.segments.back().p3, view);
        // The frame returns text, so it is parsed back to move the corner by half of the 7-pixel
        // side.
        o += "<rect x=\"" + num(std::stod(f.x(p)) - 3.5) + "\" y=\"" + num(std::stod(f.y(p)) - 3.5) +
             "\" width=\"7\" height=\"7\"/>";
      }
      o += "</g>\n";
    }
    o += "</g>\n";
  }
  o += "</svg>\n";
  return o;
}

}  // namespace bendwise
