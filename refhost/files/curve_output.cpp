/*
 * Turns fitted curves into output text in three forms: a table of points and handles, a new SVG
 * drawing, or the input SVG with its shapes rewritten as fitted paths. A selection holds indices
 * that are used for both the reports and their targets, so those two lists must run in parallel.
 * Both SVG forms build their path data with the same helper, which sends each point through a
 * projection and then a plane map. Rewriting the input first gathers new path data by element
 * number, then scans the raw text for the tags with those numbers, and last splices the edits in.
 * Markup outside the edits is copied unchanged, apart from the conversion of UTF-16 to UTF-8.
 */
#include "refhost/files/curve_output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "refhost/files/number_text.h"
#include "refhost/files/text_encoding.h"
#include "refhost/text/utf8_path.h"

namespace bendwise {
namespace {

// A number as written: the shortest text of the float nearest it (the
// curves are single precision; more digits would only show noise).
std::string number(double v) { return format_float(static_cast<float>(v)); }

// A point in the coordinates the output states: world, except that an SVG
// drawing's y points down again as in its file.
point3 own(const point3& p, const fit_target& t) {
  // Subtracting from 0.0 instead of negating gives plain 0 for a y of 0; a minus sign would give
  // negative zero.
  return t.format == input_format::svg ? point3{p.x, 0.0 - p.y, p.z} : p;
}

// Enough for text and for attribute values in double quotes; an apostrophe is left as it is, so
// the result must not go inside single quotes.
std::string xml_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b,c becomes "a""b,c".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string o = "\"";
  for (char c : s) o += c == '"' ? std::string("\"\"") : std::string(1, c);
  return o + "\"";
}

std::string curve_name(const fit_report& r) { return r.name.empty() ? r.where : r.name; }

// The made reports among the selection, in order.
std::vector<std::size_t> made(const curve_selection& s) {
  // The values returned are indices into reports and targets, not positions in which.
  std::vector<std::size_t> out;
  for (std::size_t k : s.which)
    if ((*s.reports)[k].outcome == fit_outcome::made) out.push_back(k);
  return out;
}

// ---- SVG path data ------------------------------------------------------------

// (x, y) -> (a x + c y + e, b x + d y + f) and its inverse.
struct plane_map {
  // The defaults are the identity, so a map that is never assigned leaves points where they are.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
  // Returns false when the map has no inverse.
  bool inverse(plane_map* out) const {
    // A determinant that is zero, infinite or not a number is refused before anything is written
    // to out. The coefficients a and d are read after out->a is set, so out must not be this same
    // object. Example: a=2, d=4, e=6, f=8 gives det 8 and the inverse a=0.5, d=0.25, e=-3, f=-2,
    // which takes (8, 12) back to (1, 1).
    const double det = a * d - b * c;
    if (!(det != 0) || !std::isfinite(det)) return false;
    out->a = d / det, out->b = -b / det, out->c = -c / det, out->d = a / det;
    out->e = -(out->a * e + out->c * f);
    out->f = -(out->b * e + out->d * f);
    return true;
  }
  void apply(double x, double y, double* ox, double* oy) const {
    // The shortcut hands the coordinates on with no arithmetic at all.
    if (identity()) {
      *ox = x, *oy = y;
      return;
    }
    *ox = a * x + c * y + e;
    *oy = b * x + d * y + f;
  }
};

std::string xy(const plane_map& m, double x, double y) {
  double ox = 0, oy = 0;
  m.apply(x, y, &ox, &oy);
  return number(ox) + " " + number(oy);
}

// Path data of a curve: M, then C with three points a segment, Z when closed.
// get(p) gives a world point's plane coordinates.
template <class F>
std::string curve_data(const std::vector<bezier_segment>& segments, bool closed, const plane_map& m, F get) {
  // Only the first segment's p0 is written, so each later segment must start where the one before
  // it ended. One C serves all segments, since SVG repeats the command for every further three
  // points: two segments give "M p0 C p1 p2 p3 p1 p2 p3".
  std::string d;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const bezier_segment& s = segments[k];
    double x = 0, y = 0;
    if (k == 0) {
      get(s.p0, &x, &y);
      d += "M " + xy(m, x, y) + " C";
    }
    for (const point3* p : {&s.p1, &s.p2, &s.p3}) {
      get(*p, &x, &y);
      d += " " + xy(m, x, y);
    }
  }
  if (closed) d += " Z";
  return d;
}

// Path data of a polyline (its last point dropped when it closes on the first).
template <class P, class F>
std::string polyline_data(const std::vector<P>& points, bool closed, const plane_map& m, F get) {
  std::string d;
  std::size_t n = points.size();
  // A closed polyline is expected to repeat its first point at the end, which is not checked here.
  // A square given as five points is written as four, and Z draws the last side. A single point is
  // kept.
  if (closed && n > 1) --n;
  for (std::size_t i = 0; i < n; ++i) {
    double x = 0, y = 0;
    get(points[i], &x, &y);
    d += (i == 0 ? "M " : " L ") + xy(m, x, y);
  }
  if (closed) d += " Z";
  return d;
}

// ---- Start tags in the document's text ------------------------------------------

struct raw_attribute {
  std::size_t begin = 0, end = 0;  // from the blank before its name to past its closing quote
  std::string name;
};

// All positions are byte offsets into the scanned text, with each end one past the last byte. The
// close_name pair stays 0, 0 for a self-closing tag.
struct raw_tag {
  std::size_t begin = 0, end = 0;   // '<' to past '>'
  std::size_t name_begin = 0, name_end = 0;
  bool self_closing = false;
  std::vector<raw_attribute> attributes;
  std::size_t close_name_begin = 0, close_name_end = 0;  // of its end tag, when it has one
};

// A colon counts as part of a name, so a prefixed name such as svg:path is read as one piece.
bool name_char(char c) {
  return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '=');
}

// Ends the rewrite by an exception, so the caller gets no partly edited document.
[[noreturn]] void unreadable() {
  throw std::runtime_error("its elements could not be found in its text (markup that entities of its document "
                           "type make?); write the curves as a table instead (-o NAME.csv or NAME.txt)");
}

// Finds the start tags numbered in wanted (counting every start tag in
// document order, as the XML parser reports elements) and their end tags.
std::map<std::size_t, raw_tag> find_tags(const std::string& t, const std::set<std::size_t>& wanted) {
  // Numbers start at 0 and follow the order of the start tags. In <svg><g/><path></path></svg>,
  // svg is 0, g is 1 and path is 2; g uses up a number but is never open, so </path> closes 2 and
  // </svg> closes 0.
  std::map<std::size_t, raw_tag> found;
  std::vector<std::size_t> open;  // element numbers of the tags not yet closed
  std::size_t count = 0, i = 0;
  auto skip_to = [&](const char* end) {
    const std::size_t at = t.find(end, i);
    if (at == std::string::npos) unreadable();
    i = at + std::char_traits<char>::length(end);
  };
  // Each branch must leave i just past the construct it read. Comments, CDATA and processing
  // instructions are jumped over whole, because a '<' inside them would otherwise be counted as an
  // element and shift all later numbers.
  while ((i = t.find('<', i)) != std::string::npos) {
    if (t.compare(i, 4, "<!--") == 0) {
      skip_to("-->");
    } else if (t.compare(i, 9, "<![CDATA[") == 0) {
      skip_to("]]>");
    } else if (t.compare(i, 2, "<?") == 0) {
      skip_to("?>");
    } else if (t.compare(i, 2, "<!") == 0) {
      // A document type declaration, with an internal subset in brackets.
      std::size_t j = i + 2;
      // A '>' ends the declaration only outside quotes and brackets. In <!DOCTYPE svg [<!ENTITY a
      // "x>y">]> the first '>' is quoted, the second is at depth 1, and the third ends it.
      int depth = 0;
      char quote = 0;
      for (; j < t.size(); ++j) {
        const char c = t[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      if (j >= t.size()) unreadable();
      i = j + 1;
    } else if (t.compare(i, 2, "</") == 0) {
      const std::size_t nb = i + 2;
      std::size_t ne = nb;
      while (ne < t.size() && name_char(t[ne])) ++ne;
      const std::size_t gt = t.find('>', ne);
      if (gt == std::string::npos || open.empty()) unreadable();
      // An end tag belongs to the tag opened last; its name is not compared with that tag's. The
      // name's position is kept only for a wanted element, so that it can be renamed later.
      const auto it = found.find(open.back());
      if (it != found.end()) it->second.close_name_begin = nb, it->second.close_name_end = ne;
      open.pop_back();
      i = gt + 1;
    } else {
      raw_tag tag;
      tag.begin = i;
      tag.name_begin = i + 1;
      std::size_t j = tag.name_begin;
      while (j < t.size() && name_char(t[j])) ++j;
      tag.name_end = j;
      for (;;) {
        // The attribute's range starts at the blanks before its name, so leaving an attribute out
        // also removes its separator, and copying one brings the separator along.
        const std::size_t blank = j;
        while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n')) ++j;
        if (j >= t.size()) unreadable();
        if (t[j] == '>') {
          ++j;
          break;
        }
        if (t[j] == '/' && j + 1 < t.size() && t[j + 1] == '>') {
          tag.self_closing = true;
          j += 2;
          break;
        }
        raw_attribute a;
        a.begin = blank;
        const std::size_t an = j;
        while (j < t.size() && name_char(t[j])) ++j;
        a.name = t.substr(an, j - an);
        while (j < t.size() && t[j] != '=' && t[j] != '>') ++j;
        if (j >= t.size() || t[j] != '=') unreadable();
        ++j;
        while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n')) ++j;
        if (j >= t.size() || (t[j] != '"' && t[j] != '\'')) unreadable();
        // The value runs to the next quote of the same kind, so a '>', a '/' or the other quote
        // inside it does not end the tag.
        const std::size_t q = t.find(t[j], j + 1);
        if (q == std::string::npos) unreadable();
        j = q + 1;
        a.end = j;
        if (an == blank) unreadable();  // attributes are separated by blanks
        tag.attributes.push_back(a);
      }
      tag.end = j;
      // Every start tag takes a number, wanted or not; otherwise the count would drift from the
      // element indices that the caller passes in.
      const std::size_t number_of_tag = count++;
      if (wanted.count(number_of_tag)) found[number_of_tag] = tag;
      if (!tag.self_closing) open.push_back(number_of_tag);
      i = j;
    }
  }
  return found;
}

// The attributes that hold an element's geometry, which its path data replaces.
bool geometry_attribute(const std::string& element, const std::string& qualified) {
  // The element comes without its prefix, the attribute with it. The same attribute can be
  // geometry on one element and not on another: x is dropped from a rect but kept on a path.
  const std::size_t colon = qualified.find(':');
  if (colon != std::string::npos) return false;  // xlink:..., inkscape:... are not geometry
  static const std::map<std::string, std::set<std::string>> names = {
      {"path", {"d"}},
      {"polyline", {"points"}},
      {"polygon", {"points"}},
      {"line", {"x1", "y1", "x2", "y2"}},
      {"rect", {"x", "y", "width", "height", "rx", "ry"}},
      {"circle", {"cx", "cy", "r"}},
      {"ellipse", {"cx", "cy", "rx", "ry"}},
  };
  const auto it = names.find(element);
  return it != names.end() && it->second.count(qualified) > 0;
}

// Replaces [begin, end) with text. The offsets refer to the text before any edit is applied.
struct edit {
  std::size_t begin, end;
  std::string text;
};

}  // namespace

// An empty result means that the extension names no known curve format.
std::optional<curve_format> curve_format_of(const std::string& path) {
  const std::string e = lower_extension(path);
  if (e == ".svg") return curve_format::svg;
  if (e == ".csv") return curve_format::csv;
  if (e == ".txt" || e == ".dat" || e == ".xy" || e == ".xyz" || e == ".tsv") return curve_format::text;
  return std::nullopt;
}

std::string curves_table(const curve_selection& s, curve_format format) {
  const bool csv = format == curve_format::csv;
  std::string o = csv ? "curve,point,x,y,z,in_x,in_y,in_z,out_x,out_y,out_z\r\n"
                      : "# Bendwise curves: per point x y z, in-handle x y z, out-handle x y z (a missing handle is "
                        "its point)\n";
  bool first = true;
  for (std::size_t k : made(s)) {
    const fit_report& r = (*s.reports)[k];
    const fit_target& t = (*s.targets)[k];
    const std::string name = curve_name(r);
    if (!csv) {
      if (!first) o += "\n";
      std::string line = name;
      // In the text format the name stands in a one-line comment, where a line break would make
      // the rest of it look like data. The CSV format keeps line breaks, inside quotes.
      for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
      o += "# " + line + "\n";
    }
    first = false;
    // A made report must have at least one segment, because the last point is read from back().
    // Two segments give three points: p0 of each, then p3 of the second. Point 1 has its in-handle
    // from segment 0 (p2) and its out-handle from segment 1 (p1); the first point has no in-handle
    // and the last no out-handle.
    const std::size_t n = r.segments.size() + 1;
    for (std::size_t i = 0; i < n; ++i) {
      const point3 p = own(i < r.segments.size() ? r.segments[i].p0 : r.segments.back().p3, t);
      std::optional<point3> in, out;
      if (i > 0) in = own(r.segments[i - 1].p2, t);
      if (i < r.segments.size()) out = own(r.segments[i].p1, t);
      auto three = [&](const std::optional<point3>& q, const char* sep) {
        // A missing handle keeps the columns aligned: three empty CSV fields, or the point itself
        // in text, so that each row there still has nine numbers.
        if (!q) return csv ? std::string(",,") : number(p.x) + sep + number(p.y) + sep + number(p.z);
        return number(q->x) + sep + number(q->y) + sep + number(q->z);
      };
      if (csv) {
        o += csv_field(name) + "," + std::to_string(i) + "," + three(p, ",") + "," + three(in, ",") + "," +
             three(out, ",") + "\r\n";
      } else {
        o += three(p, " ") + "  " + three(in, " ") + "  " + three(out, " ") + "\n";
      }
    }
  }
  return o;
}

std::string curves_drawing(const curve_selection& s, curve_plane plane) {
  const std::vector<std::size_t> ks = made(s);
  // Curves of SVG drawings alone keep the drawings' coordinates, y down; any
  // other input's are world coordinates, y up, in a group that turns them.
  bool flip = false;
  // One input that is not SVG is enough to put all curves in world coordinates, so a mixed
  // selection still shares one direction of y.
  for (std::size_t k : ks) flip = flip || (*s.targets)[k].format != input_format::svg;
  auto get = [plane, flip](const point3& world, const fit_target& t, double* x, double* y) {
    const point3 p = flip ? world : own(world, t);
    *x = plane == curve_plane::yz ? p.y : p.x;
    *y = plane == curve_plane::xy ? p.y : p.z;
  };
  // The handles count towards the bounds as well. A Bezier curve stays within the hull of its
  // control points, so the box holds the whole curve, though it may be larger than needed.
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  for (std::size_t k : ks) {
    const fit_report& r = (*s.reports)[k];
    const fit_target& t = (*s.targets)[k];
    for (const bezier_segment& g : r.segments)
      for (const point3* p : {&g.p0, &g.p1, &g.p2, &g.p3}) {
        double x = 0, y = 0;
        get(*p, t, &x, &y);
        lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
        lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
      }
  }
  // With nothing to draw, the bounds are still infinite; a unit box takes their place.
  if (ks.empty()) lo[0] = lo[1] = 0, hi[0] = hi[1] = 1;
  double w = hi[0] - lo[0], h = hi[1] - lo[1];
  const double size = std::max({w, h, 1e-30});
  const double margin = 0.02 * size;
  w = std::max(w, 1e-3 * size) + 2 * margin;
  h = std::max(h, 1e-3 * size) + 2 * margin;
  // The drawing's own y axis points down: a group turns it up for world
  // coordinates, so the path data holds the coordinates themselves. The view
  // box is in the drawing's units.
  const double vx = lo[0] - margin, vy = flip ? -(hi[1] + margin) : lo[1] - margin;
  // The longer side becomes 800 pixels: a box of 104 by 4.1 gives 800 by 32. The shorter side is
  // held to at least one pixel.
  const double px = 800.0 / std::max(w, h);
  char head[400];
  std::snprintf(head, sizeof head,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"%s %s %s %s\">\n",
                std::max(1.0, std::round(w * px)), std::max(1.0, std::round(h * px)), number(vx).c_str(),
                number(vy).c_str(), number(w).c_str(), number(h).c_str());
  std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += head;
  o += std::string("<g") + (flip ? " transform=\"scale(1,-1)\"" : "") +
       " fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\">\n";
  std::set<std::string> ids;
  const plane_map none;
  for (std::size_t k : ks) {
    const fit_report& r = (*s.reports)[k];
    const fit_target& t = (*s.targets)[k];
    std::string id = curve_name(r);
    // An id must be unique within the document. Two curves named a become a and a-2; if a-2 is
    // already taken, the next number is tried.
    for (int n = 2; ids.count(id); ++n) id = curve_name(r) + "-" + std::to_string(n);
    ids.insert(id);
    const std::string d =
        curve_data(r.segments, t.svg.closed, none, [&](const point3& p, double* x, double* y) { get(p, t, x, y); });
    o += "<path id=\"" + xml_escape(id) + "\" vector-effect=\"non-scaling-stroke\" d=\"" + d + "\"/>\n";
  }
  o += "</g>\n</svg>\n";
  return o;
}

std::string drawing_with_curves(const input_source& source, const curve_selection& s) {
  // The document as UTF-8: UTF-16 converted (its declaration then says UTF-8).
  std::string text = source.svg_bytes;
  const bool utf16 = text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') ||
                                          (text[0] == '\xFE' && text[1] == '\xFF'));
  if (utf16) {
    text = text_as_utf8(text, source.name);
    if (text.compare(0, 5, "<?xml") == 0) {
      const std::size_t end = text.find("?>");
      const std::size_t enc = text.find("encoding", 0);
      if (enc != std::string::npos && enc < end) {
        const std::size_t q1 = text.find_first_of("\"'", enc);
        const std::size_t q2 = q1 == std::string::npos ? q1 : text.find(text[q1], q1 + 1);
        // Only the value between the quotes changes, so encoding="UTF-16" becomes
        // encoding="UTF-8". The bytes returned are UTF-8, and a parser that believed the old value
        // would misread them.
        if (q2 != std::string::npos && q2 < end) text.replace(q1 + 1, q2 - q1 - 1, "UTF-8");
      }
    }
  }

  // Every subpath of an element, by part: fitted, failed or too short.
  struct part_data {
    std::string d;
    bool curve = false;
  };
  struct element_data {
    std::string name;
    // The number of subpaths the element has in all, compared later with how many were gathered.
    // The map below is ordered by part number, so the subpaths are joined in that order.
    int parts = 1;
    plane_map to_element;
    bool invertible = true;
    std::map<int, part_data> by_part;
  };
  std::map<std::size_t, element_data> elements;
  auto element_for = [&](std::size_t index, const std::string& name, int parts, const double* m) -> element_data& {
    element_data& e = elements[index];
    // An element without parts is new. The caller adds a part straight after each call, so name,
    // parts and map are set once per element.
    if (e.by_part.empty()) {
      e.name = name;
      e.parts = parts;
      const plane_map to_drawing{m[0], m[1], m[2], m[3], m[4], m[5]};
      // When there is no inverse, to_element stays the identity; the data built with it is not
      // used, because such an element is left out of wanted.
      e.invertible = to_drawing.identity() ? true : to_drawing.inverse(&e.to_element);
    }
    return e;
  };
  // World points are (x, -y) of the drawing.
  auto drawing_xy = [](const point3& p, double* x, double* y) { *x = p.x, *y = 0.0 - p.y; };
  bool any_curve = false;
  for (std::size_t k : s.which) {
    const fit_report& r = (*s.reports)[k];
    const fit_target& t = (*s.targets)[k];
    // The selection may span several inputs; only curves whose source has this document's path are
    // put into it.
    if (t.format != input_format::svg || (*s.sources)[t.input].path != source.path) continue;
    element_data& e = element_for(t.svg.element_index, t.svg.element, t.svg.parts, t.svg.to_drawing);
    part_data& p = e.by_part[t.svg.part];
    if (r.outcome == fit_outcome::made) {
      p.d = curve_data(r.segments, t.svg.closed, e.to_element, drawing_xy);
      p.curve = true;
      any_curve = true;
    } else {
      // A part whose fit was not made is written back as straight lines through its input points.
      // The element's path data is replaced as a whole, so the part would otherwise vanish.
      p.d = polyline_data(r.input, t.svg.closed, e.to_element, drawing_xy);
    }
  }
  for (const auto& [l, place] : source.svg_unfitted) {
    const auto it = elements.find(place.element_index);
    if (it == elements.end()) continue;  // no part of it fitted: the element stays as it is
    auto flat_xy = [](const vec3f& p, double* x, double* y) { *x = p.x, *y = 0.0 - double(p.y); };
    it->second.by_part[l.part].d = polyline_data(l.points, l.closed, it->second.to_element, flat_xy);
  }
  // With no fitted curve there is nothing to replace, and the text is returned without being
  // scanned for tags.
  if (!any_curve) return text;

  std::set<std::size_t> wanted;
  // An element is rewritten only when all its parts are at hand, since a missing one would be lost
  // from the drawing. Others, and those whose transform cannot be inverted, keep their original
  // markup.
  for (const auto& [index, e] : elements)
    if (e.invertible && static_cast<int>(e.by_part.size()) == e.parts) wanted.insert(index);
  const std::map<std::size_t, raw_tag> tags = find_tags(text, wanted);

  std::vector<edit> edits;
  for (std::size_t index : wanted) {
    const element_data& e = elements.at(index);
    const auto it = tags.find(index);
    if (it == tags.end()) unreadable();
    const raw_tag& tag = it->second;
    const std::string qualified = text.substr(tag.name_begin, tag.name_end - tag.name_begin);
    const std::size_t colon = qualified.find(':');
    const std::string local = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
    // Checks that the tag found by number is the element the parser meant. Elements that come from
    // expanded entities would shift the parser's numbers against those counted in the text.
    if (local != e.name) unreadable();
    std::string d;
    // Each part starts with an absolute M, so the parts can be joined without depending on one
    // another.
    for (const auto& [part, p] : e.by_part) d += (d.empty() ? "" : " ") + p.d;
    // Keeps the namespace prefix: svg:rect becomes svg:path.
    const std::string path_name = colon == std::string::npos ? "path" : qualified.substr(0, colon + 1) + "path";
    std::string rebuilt = "<" + path_name;
    // Other attributes are copied byte for byte, a transform included. That fits, because the path
    // data was mapped back into the element's own coordinates.
    for (const raw_attribute& a : tag.attributes)
      if (!geometry_attribute(e.name, a.name)) rebuilt += text.substr(a.begin, a.end - a.begin);
    rebuilt += " d=\"" + d + "\"";
    rebuilt += tag.self_closing ? "/>" : ">";
    edits.push_back({tag.begin, tag.end, rebuilt});
    // The end tag must be renamed with its start tag, and the content between them stays: <rect
    // x="1" id="r">...</rect> becomes <path id="r" d="...">...</path>.
    if (!tag.self_closing && tag.close_name_end > tag.close_name_begin && e.name != "path")
      edits.push_back({tag.close_name_begin, tag.close_name_end, path_name});
  }
  // The copy below moves only forward, so edits must be in text order. An element's end tag is
  // queued right after its start tag, ahead of any element nested between them.
  std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.begin < b.begin; });
  std::string o;
  o.reserve(text.size() + text.size() / 4);
  std::size_t at = 0;
  for (const edit& x : edits) {
    // Copies the untouched text since the last edit; at stays an offset into the original,
    // whatever the length of the replacements.
    o.append(text, at, x.begin - at);
    o += x.text;
    at = x.end;
  }
  o.append(text, at, std::string::npos);
  return o;
}

}  // namespace bendwise
