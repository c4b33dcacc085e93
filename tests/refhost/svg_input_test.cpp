// SVG drawings read as polylines, against the geometry they describe: arcs
// and circles against their centres and radii, curves against the Bezier
// they flatten (every point on it, all of it within the tolerance), each
// transform against its matrix, every path command against an equivalent
// drawn with plain lines and cubics; what is not drawn is not read; what is
// malformed is refused or read up to the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/files/svg_input.h"

namespace bendwise {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string svg(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">\n" + body +
         "\n</svg>\n";
}

svg_drawing read(std::string_view text, double tolerance = 0.01) { return read_svg(text, "d.svg", tolerance); }

std::string error_of(std::string_view text) {
  try {
    read(text);
  } catch (const file_error& e) {
    return e.what();
  }
  return "(no error)";
}

double dist(const vec3f& p, double x, double y) { return std::hypot(double(p.x) - x, double(p.y) - y); }

// The distance from (x, y) to the polyline.
double to_polyline(const std::vector<vec3f>& p, double x, double y) {
  double best = 1e300;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const double ax = p[i].x, ay = p[i].y, dx = p[i + 1].x - ax, dy = p[i + 1].y - ay;
    const double dd = dx * dx + dy * dy;
    double t = dd > 0 ? ((x - ax) * dx + (y - ay) * dy) / dd : 0;
    t = std::fmin(1, std::fmax(0, t));
    best = std::fmin(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
  }
  return best;
}

TEST(SvgInput, CirclesArcsAndEllipsesLieOnTheirCurvesWithinTheTolerance) {
  struct case_t {
    const char* what;
    std::string body;
    double cx, cy, rx, ry;  // in picture coordinates (y negated); the ellipse is axis-aligned there
    bool closed;
  } cases[] = {
      {"circle", "<circle cx='50' cy='40' r='30'/>", 50, -40, 30, 30, true},
      {"ellipse", "<ellipse cx='10' cy='20' rx='40' ry='15'/>", 10, -20, 40, 15, true},
      {"half circle by an arc", "<path d='M 0 0 A 10 10 0 0 1 20 0'/>", 10, 0, 10, 10, false},
      {"relative arc, radii too small (scaled up)", "<path d='m 5 5 a 1 1 0 1 0 40 0'/>", 25, -5, 20, 20, false},
      {"circle under scale and translate", "<g transform='translate(100 100) scale(2)'><circle r='5'/></g>", 100,
       -100, 10, 10, true},
      {"rotated ellipse, rotated back", "<g transform='rotate(30)'><ellipse rx='20' ry='8' transform='rotate(-30)'/></g>",
       0, 0, 20, 8, true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const double tol = 0.01;
    const svg_drawing d = read(svg(c.body), tol);
    ASSERT_EQ(d.lines.size(), 1u);
    const std::vector<vec3f>& p = d.lines[0].points;
    ASSERT_GE(p.size(), 8u);
    // Every point on the ellipse (float rounding of the coordinates aside).
    for (const vec3f& q : p) {
      const double u = (q.x - c.cx) / c.rx, v = (q.y - c.cy) / c.ry;
      EXPECT_NEAR(std::hypot(u, v), 1.0, 1e-5) << q.x << " " << q.y;
    }
    // Every point of the ellipse within the tolerance of the polyline.
    const double sweep = c.closed ? 2 * kPi : kPi;
    const double start = std::atan2((p[0].y - c.cy) / c.ry, (p[0].x - c.cx) / c.rx);
    const double turn = std::atan2((p[1].y - c.cy) / c.ry, (p[1].x - c.cx) / c.rx) - start;
    const double direction = std::sin(turn) >= 0 ? 1 : -1;
    for (int k = 0; k <= 2000; ++k) {
      const double t = start + direction * sweep * k / 2000;
      EXPECT_LE(to_polyline(p, c.cx + c.rx * std::cos(t), c.cy + c.ry * std::sin(t)), tol + 1e-5) << k;
    }
    if (c.closed) {
      EXPECT_EQ(p.front().x, p.back().x);
      EXPECT_EQ(p.front().y, p.back().y);
    }
  }
}

TEST(SvgInput, CurvesAreFlattenedThroughPointsOnThemWithinTheTolerance) {
  // A cubic and a quadratic against their Bernstein forms.
  for (double tol : {1.0, 0.01, 1e-4}) {
    SCOPED_TRACE(tol);
    const svg_drawing d = read(svg("<path d='M 0 0 C 30 90 70 -90 100 0 Q 150 60 200 0'/>"), tol);
    ASSERT_EQ(d.lines.size(), 1u);
    const std::vector<vec3f>& p = d.lines[0].points;
    auto cubic = [](double u, double* x, double* y) {
      const double v = 1 - u;
      *x = 3 * v * v * u * 30 + 3 * v * u * u * 70 + u * u * u * 100;
      *y = -(3 * v * v * u * 90 + 3 * v * u * u * -90);
    };
    auto quad = [](double u, double* x, double* y) {
      const double v = 1 - u;
      *x = v * v * 100 + 2 * v * u * 150 + u * u * 200;
      *y = -(2 * v * u * 60);
    };
    // Each point lies on one of the two curves: its nearest sample, refined
    // by golden-section search.
    for (const vec3f& q : p) {
      const auto curve = q.x <= 100 ? +cubic : +quad;
      auto d = [&](double u) {
        double x, y;
        curve(u, &x, &y);
        return dist(q, x, y);
      };
      int k0 = 0;
      for (int k = 0; k <= 2000; ++k)
        if (d(k / 2000.0) < d(k0 / 2000.0)) k0 = k;
      double a = std::fmax(0, (k0 - 1) / 2000.0), b = std::fmin(1, (k0 + 1) / 2000.0);
      for (int it = 0; it < 100; ++it) {
        const double g = (std::sqrt(5.0) - 1) / 2, x1 = b - g * (b - a), x2 = a + g * (b - a);
        if (d(x1) < d(x2)) b = x2;
        else a = x1;
      }
      EXPECT_LE(d((a + b) / 2), 2e-5) << q.x << " " << q.y;
    }
    for (int k = 0; k <= 4000; ++k) {
      double x, y;
      cubic(k / 4000.0, &x, &y);
      EXPECT_LE(to_polyline(p, x, y), tol + 1e-4);
      quad(k / 4000.0, &x, &y);
      EXPECT_LE(to_polyline(p, x, y), tol + 1e-4);
    }
    EXPECT_GT(p.size(), tol < 0.1 ? 20u : 3u);
  }
}

// The points of the only polyline of body.
std::vector<vec3f> points_of(const std::string& body) {
  const svg_drawing d = read(svg(body), 0.001);
  EXPECT_EQ(d.lines.size(), 1u) << body;
  return d.lines.empty() ? std::vector<vec3f>() : d.lines[0].points;
}

void expect_same(const std::vector<vec3f>& a, const std::vector<vec3f>& b, double eps) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].x, b[i].x, eps) << i;
    EXPECT_NEAR(a[i].y, b[i].y, eps) << i;
  }
}

TEST(SvgInput, EveryCommandMatchesItsPlainEquivalent) {
  const std::pair<const char*, const char*> cases[] = {
      {"M 10 10 L 20 10 L 20 30", "M10,10 20,10 20,30"},                        // implicit lines after M
      {"m 10 10 l 10 0 l 0 20", "M 10 10 L 20 10 L 20 30"},                     // relative
      {"M 10 10 H 20 V 30 h -5 v -5", "M 10 10 L 20 10 L 20 30 L 15 30 L 15 25"},
      {"M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0", "M 0 0 C 0 10 10 10 10 0 C 10 -10 20 -10 20 0"},  // reflection
      {"M 0 0 c 0 10 10 10 10 0 s 10 -10 10 0", "M 0 0 C 0 10 10 10 10 0 C 10 -10 20 -10 20 0"},
      {"M 0 0 Q 5 10 10 0 T 20 0", "M 0 0 Q 5 10 10 0 Q 15 -10 20 0"},
      {"M 0 0 q 5 10 10 0 t 10 0", "M 0 0 Q 5 10 10 0 Q 15 -10 20 0"},
      {"M 0 0 S 10 10 20 0", "M 0 0 C 0 0 10 10 20 0"},                          // S without a cubic before
      {"M0,0L10-5.5.5.5e1", "M 0 0 L 10 -5.5 L 0.5 5"},                         // numbers that run together
      {"M 0 0 L 10 0 L 10 10 Z", "M 0 0 L 10 0 L 10 10 L 0 0"},               // closed
      {"M 0 0 a 10 10 0 00 20 0", "M 0 0 A 10 10 0 0 0 20 0"},                  // arc flags that run together
  };
  for (const auto& [path, plain] : cases) {
    SCOPED_TRACE(path);
    expect_same(points_of(std::string("<path d='") + path + "'/>"), points_of(std::string("<path d='") + plain + "'/>"),
                1e-6);
  }
  // The other elements against the paths they stand for.
  const std::pair<const char*, const char*> shapes[] = {
      {"<line x1='1' y1='2' x2='30' y2='40'/>", "<path d='M 1 2 L 30 40'/>"},
      {"<polyline points='0,0 10,0 10,10'/>", "<path d='M 0 0 L 10 0 L 10 10'/>"},
      {"<polygon points='0 0 10 0 10 10'/>", "<path d='M 0 0 L 10 0 L 10 10 Z'/>"},
      {"<rect x='1' y='2' width='30' height='20'/>", "<path d='M 1 2 H 31 V 22 H 1 Z'/>"},
      {"<rect width='30' height='20' rx='5'/>",
       "<path d='M 5 0 H 25 A 5 5 0 0 1 30 5 V 15 A 5 5 0 0 1 25 20 H 5 A 5 5 0 0 1 0 15 V 5 A 5 5 0 0 1 5 0 Z'/>"},
      {"<rect width='4' height='4' x='1mm' y='0.5in'/>", "<path d='M 3.7795276 48 h 4 v 4 h -4 Z'/>"},
  };
  for (const auto& [shape, path] : shapes) {
    SCOPED_TRACE(shape);
    expect_same(points_of(shape), points_of(path), 1e-5);
  }
}

TEST(SvgInput, TransformsComposeAsTheirMatrices) {
  // The point (3, 4) under each transform, against the matrix written out;
  // y is negated at the end.
  const double s30 = 0.5, c30 = std::sqrt(3.0) / 2, t20 = std::tan(20 * kPi / 180);
  struct case_t {
    const char* transform;
    double x, y;
  } cases[] = {
      {"translate(10)", 13, 4},
      {"translate(10, -2)", 13, 2},
      {"scale(2)", 6, 8},
      {"scale(2 -1)", 6, -4},
      {"rotate(30)", 3 * c30 - 4 * s30, 3 * s30 + 4 * c30},
      {"rotate(30 1 1)", 1 + 2 * c30 - 3 * s30, 1 + 2 * s30 + 3 * c30},
      {"skewX(20)", 3 + 4 * t20, 4},
      {"skewY(20)", 3, 4 + 3 * t20},
      {"matrix(1 2 3 4 5 6)", 1 * 3 + 3 * 4 + 5, 2 * 3 + 4 * 4 + 6},
      {"translate(10 0) scale(2)", 16, 8},  // the list applies right to left
      {"scale(2) translate(10 0)", 26, 8},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.transform);
    const std::vector<vec3f> p =
        points_of(std::string("<path transform='") + c.transform + "' d='M 3 4 L 3 4 L 3 4 L 3 4'/>");
    ASSERT_FALSE(p.empty());
    EXPECT_NEAR(p[0].x, c.x, 1e-5);
    EXPECT_NEAR(p[0].y, -c.y, 1e-5);
  }
  // Nested groups compose outer first; a nested <svg> places its content at x, y.
  const std::vector<vec3f> nested = points_of(
      "<g transform='translate(100 0)'><g transform='scale(3)'><svg x='1' y='2'>"
      "<path d='M 1 1 L 1 1 L 1 1 L 1 1'/></svg></g></g>");
  ASSERT_FALSE(nested.empty());
  EXPECT_NEAR(nested[0].x, 100 + 3 * (1 + 1), 1e-5);
  EXPECT_NEAR(nested[0].y, -(3 * (2 + 1)), 1e-5);
}

TEST(SvgInput, WhatIsNotDrawnIsNotRead) {
  const svg_drawing d = read(svg(
      "<defs><path id='in-defs' d='M 0 0 L 9 9 L 9 0 L 0 9'/></defs>"
      "<clipPath><rect width='5' height='5'/></clipPath>"
      "<g style='fill:red; display : none'><path d='M 0 0 L 9 9 L 9 0 L 0 9'/></g>"
      "<path display='none' d='M 0 0 L 9 9 L 9 0 L 0 9'/>"
      "<sodipodi:namedview xmlns:sodipodi='x'><path d='M 0 0 L 9 9 L 9 0 L 0 9'/></sodipodi:namedview>"
      "<use href='#in-defs'/>"
      "<path id='two' d='M 0 0 L 1 1 L 2 0 L 3 1 M 10 10 L 11 11 L 12 10 L 13 11 Z M 5 5'/>"
      "<text>not a path</text>"));
  ASSERT_EQ(d.lines.size(), 2u) << "the two subpaths of 'two' only";
  EXPECT_EQ(d.lines[0].id, "two");
  EXPECT_EQ(d.lines[0].part, 1);
  EXPECT_EQ(d.lines[1].part, 2);
  EXPECT_EQ(d.lines[1].points.size(), 5u) << "closed: back to its start";
  ASSERT_FALSE(d.notes.empty());
  EXPECT_NE(d.notes[0].find("<use> is not followed"), std::string::npos) << d.notes[0];
  // What is drawn but not rendered is not fitted either, and said with a count and its first line.
  const std::string shape = " d='M 0 0 L 9 9 L 9 0 L 0 9'/>";
  struct case_t {
    std::string body;
    std::size_t lines, unrendered;
  } cases[] = {
      {"<path visibility='hidden'" + shape, 0, 1},
      {"<path style='visibility:collapse'" + shape, 0, 1},
      {"<g visibility='hidden'><path" + shape + "<path visibility='visible'" + shape + "</g>", 1, 1},
      {"<g style='opacity: 0'><path" + shape + "<g><path visibility='visible'" + shape + "</g></g>", 0, 2},
      {"<path opacity='0%'" + shape, 0, 1},
      {"<path opacity='0.2' style='display:block'" + shape, 1, 0},
      {"<path style='opacity:1; display : none !important'" + shape, 0, 1},
      {"<path display='inline' style='display:none'" + shape, 0, 1},
      {"<path display='none' style='display:inline'" + shape, 1, 0},
      {"<defs><path visibility='hidden'" + shape + "</defs><path" + shape, 1, 0},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.body);
    const svg_drawing h = read(svg(c.body));
    EXPECT_EQ(h.lines.size(), c.lines);
    std::string said;
    for (const std::string& n : h.notes) said += n + "\n";
    if (c.unrendered == 0) {
      EXPECT_EQ(said.find("not rendered"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find("3: " + std::to_string(c.unrendered) + (c.unrendered == 1 ? " element is" : " elements are") +
                          " not rendered"), std::string::npos) << said;
    }
  }
  std::string said;
  for (const std::string& n : d.notes) said += n + "\n";
  EXPECT_NE(said.find("3: 1 <text> element is not fitted (text is not outlined)"), std::string::npos) << said;
}

TEST(SvgInput, EncodingsAndDeclarationsOfDrawingProgramsAreRead) {
  const std::string body = "<path d='M 0 0 L 10 0 L 10 10 L 0 10'/>";
  struct case_t {
    const char* what;
    std::string text;
  } cases[] = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + svg(body)},
      {"doctype with an internal entity",
       "<?xml version='1.0'?><!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN' "
       "'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd' [<!ENTITY ns_svg 'http://www.w3.org/2000/svg'>]>"
       "<svg xmlns='&ns_svg;'>" + body + "</svg>"},
      {"svg: prefix", "<svg:svg xmlns:svg='http://www.w3.org/2000/svg'><svg:path d='M 0 0 L 10 0 L 10 10 L 0 10'/></svg:svg>"},
      {"UTF-16", ""},
  };
  {
    const std::string text = svg(body);
    std::string utf16 = "\xFF\xFE";
    for (char c : text) utf16 += std::string{c, '\0'};
    cases[3].text = utf16;
  }
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    // Wine's XmlLite reads no internal subset; the system's does.
    if (std::string(c.what).find("internal entity") != std::string::npos &&
        error_of(c.text).find("internal subset, which this system's XML reader (XmlLite) does not read") !=
            std::string::npos)
      continue;
#endif
    const svg_drawing d = read(c.text);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].points.size(), 4u);
  }
  // A document type declaration that only names an external DTD, as drawing programs write it.
  const svg_drawing named = read("<?xml version='1.0'?>\n<!DOCTYPE svg PUBLIC '-//W3C//DTD SVG 1.1//EN'\n"
                                 "  'http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd'>\n" + svg(body).substr(22));
  ASSERT_EQ(named.lines.size(), 1u);
  EXPECT_EQ(named.lines[0].line, 5) << "lines are counted as written";
}

TEST(SvgInput, MalformedDrawingsAreRefusedOrReadUpToTheFault) {
  struct refused_case {
    std::string text;
    const char* message;
  } refused[] = {
      {"<svg><path d='M 0 0'></svg>", "d.svg:1: not well-formed XML: mismatched tag"},
      {"<html><path d='M 0 0 L 1 1'/></html>", "d.svg:1: the root element is <html>, not <svg>"},
      {svg("<path transform='rotate(30' d='M 0 0 L 1 1'/>"), "d.svg:3: malformed transform \"rotate(30\""},
  };
  for (const refused_case& c : refused) EXPECT_EQ(error_of(c.text), c.message) << c.text;
  // A declaration that is never closed, cut off where its encoding's name
  // would start: refused, and read no further than its bytes (held in a
  // block of exactly their size, so that under the sanitizers a read past
  // them fails).
  const std::string cut = "<?xml version=\"1.0\" encoding=         ";
  const std::unique_ptr<char[]> exact(new char[cut.size()]);
  std::memcpy(exact.get(), cut.data(), cut.size());
  const std::string open_declaration = error_of(std::string_view(exact.get(), cut.size()));
  EXPECT_EQ(open_declaration.rfind("d.svg:1: not well-formed XML: ", 0), 0u) << open_declaration;
  // An external entity is never loaded: the document is refused, and says nothing of the file.
  const std::string secret =
      error_of("<!DOCTYPE svg [<!ENTITY secret SYSTEM 'file:///etc/passwd'>]><svg><path id='&secret;' d='M 0 0'/></svg>");
  EXPECT_EQ(secret.rfind("d.svg:1: not well-formed XML: ", 0), 0u) << secret;
  EXPECT_EQ(secret.find("root:"), std::string::npos) << secret;
#ifndef _WIN32
  EXPECT_EQ(secret, "d.svg:1: not well-formed XML: reference to external entity in attribute");
#endif

  // Path data read up to the fault, as renderers draw it, with a note.
  const svg_drawing d = read(svg("<path d='M 0 0 L 10 0 L 10 10 L 0 10 L 5 X 7'/>"));
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].points.size(), 4u);
  ASSERT_EQ(d.notes.size(), 1u);
  EXPECT_EQ(d.notes[0], "3: <path>: a number missing after 'L' at character 30; the rest of it is not read");
#ifndef _WIN32
  // An external entity in content is never loaded either.
  const svg_drawing e = read("<!DOCTYPE svg [<!ENTITY secret SYSTEM 'file:///etc/passwd'>]><svg><title>&secret;</title>"
                             "<path d='M 0 0 L 1 0 L 1 1 L 0 1'/></svg>");
  EXPECT_EQ(e.lines.size(), 1u);
#endif
}

TEST(SvgInput, DefaultToleranceFollowsTheDrawingsSize) {
  for (double size : {1.0, 1000.0}) {
    const std::string s = std::to_string(size);
    const svg_drawing d = read_svg(svg("<circle r='" + s + "'/>"), "d.svg", 0);
    EXPECT_NEAR(d.tolerance, svg_default_tolerance * std::sqrt(8.0) * size, 1e-9 * size);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_GT(d.lines[0].points.size(), 50u);
    EXPECT_LT(d.lines[0].points.size(), 400u) << "the same number of points whatever the size";
  }
  // An element beyond the range of a double sizes nothing: the circle keeps
  // a tolerance relative to the drawing, not an absolute one.
  const svg_drawing far = read_svg(
      svg("<circle r='1000'/><g transform='scale(1e300)'><path d='M 0 0 L 1e300 1e300 L 1 1'/></g>"), "d.svg", 0);
  ASSERT_GE(far.lines.size(), 1u);
  EXPECT_LT(far.lines[0].points.size(), 400u);
  EXPECT_GT(far.tolerance, 0.01);
}

TEST(SvgInput, AToleranceFarFinerThanTheDrawingIsRefusedBeforeItCostsGigabytes) {
  const std::string two_curves = svg("<path d='M0 0 C 100 0 100 100 0 100 C -100 100 -100 0 0 0'/>");
  try {
    read_svg(two_curves, "d.svg", 1e-12);
    FAIL() << "read";
  } catch (const file_error& e) {
    EXPECT_NE(std::string(e.what()).find(": <path>: flattening the drawing's curves to within 1e-12 makes more "
                                         "than 16777216 points; choose a larger --flatten"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(read_svg(two_curves, "d.svg", 1e-3).lines.size(), 1u);
}

}  // namespace
}  // namespace bendwise
