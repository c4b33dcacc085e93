// fit -o: the curves as data to use. An SVG drawing comes back as itself
// with each fitted element's geometry replaced by its curve (read back with
// expat: the same elements, ids, styles and transforms; path data of cubic
// segments whose numbers, carried by the transforms written in the test, are
// the curve refhost reports in its scene document); tables of points and
// handles hold the same curve.
#include <expat.h>

#include <nlohmann/json.hpp>

#include <map>
#include <regex>

#include "program_fixture.h"

namespace bendwise {
namespace {

using testing::read_text;
using testing::write_text;
using Program = testing::program_test;

struct element {
  std::string name;
  std::map<std::string, std::string> attributes;
};

struct parsed {
  bool well_formed = false;
  std::vector<element> elements;
};

parsed parse(const std::string& text) {
  parsed out;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &out);
  XML_SetStartElementHandler(p, [](void* u, const XML_Char* name, const XML_Char** attrs) {
    element e;
    e.name = name;
    for (int i = 0; attrs[i]; i += 2) e.attributes[attrs[i]] = attrs[i + 1];
    static_cast<parsed*>(u)->elements.push_back(e);
  });
  out.well_formed = XML_Parse(p, text.data(), int(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return out;
}

std::vector<double> numbers_of(const std::string& d) {
  std::vector<double> v;
  static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), number); it != std::sregex_iterator(); ++it)
    v.push_back(std::stod(it->str()));
  return v;
}

// The world points of a curve in a scene document: P0, O0, I1, P1, O1, ...
std::vector<std::array<double, 3>> control_polygon(const nlohmann::json& shape) {
  std::vector<std::array<double, 3>> out;
  const auto& pts = shape["points"];
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i > 0) out.push_back({shape["in_handles"][i][0], shape["in_handles"][i][1], shape["in_handles"][i][2]});
    out.push_back({pts[i][0], pts[i][1], pts[i][2]});
    if (i + 1 < pts.size())
      out.push_back({shape["out_handles"][i][0], shape["out_handles"][i][1], shape["out_handles"][i][2]});
  }
  return out;
}

// The drawing: a style sheet, a comment holding markup, groups and element
// transforms, an element written with an end tag, text that stays.
const char* const icon = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <!-- not an element: <rect x="0" y="0" width="1" height="1"/> -->
  <style>.b { fill: #3465a4 }</style>
  <g transform="translate(4 6) scale(2)">
    <rect id="box" class="b" x="1" y="1" width="20" height="12" rx="3"/>
    <circle id="dot" style="fill:#cc0000;stroke:none" cx="8" cy="20" r="5" transform="rotate(30 8 20)"></circle>
    <path id="wave" fill="none" stroke="#000" d="M 0 24 C 5 18 10 30 15 24 S 25 18 28 26"/>
    <line id="short" x1="0" y1="0" x2="3" y2="3" stroke="#000"/>
  </g>
  <text x="2" y="60">label &amp; more</text>
</svg>
)svg";

TEST_F(Program, SvgOutputIsTheDrawingWithItsCurvesInItsOwnCoordinates) {
  write_text(path("icon.svg"), icon);
  const auto r = refhost("fit icon.svg --segments 8 -o out.svg --json out.json");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = read_text(path("out.svg"));
  const parsed before = parse(icon), after = parse(out);
  ASSERT_TRUE(after.well_formed) << out;

  // The same elements in the same order; the fitted shapes are paths now,
  // every attribute but their geometry as it was.
  ASSERT_EQ(before.elements.size(), after.elements.size());
  const std::map<std::string, std::vector<std::string>> geometry = {
      {"rect", {"x", "y", "width", "height", "rx"}}, {"circle", {"cx", "cy", "r"}}, {"path", {"d"}}};
  for (std::size_t i = 0; i < before.elements.size(); ++i) {
    const element &b = before.elements[i], &a = after.elements[i];
    const auto id = b.attributes.find("id");
    const bool fitted = id != b.attributes.end() && id->second != "short";
    SCOPED_TRACE(b.name + (id != b.attributes.end() ? " " + id->second : ""));
    if (!fitted) {
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.attributes, b.attributes);
      continue;
    }
    EXPECT_EQ(a.name, "path");
    std::map<std::string, std::string> kept = b.attributes;
    for (const std::string& g : geometry.at(b.name)) kept.erase(g);
    std::map<std::string, std::string> now = a.attributes;
    ASSERT_EQ(now.count("d"), 1u);
    now.erase("d");
    EXPECT_EQ(now, kept);
    EXPECT_TRUE(std::regex_match(a.attributes.at("d"),
                                 std::regex(R"(M \S+ \S+ C( \S+ \S+ \S+ \S+ \S+ \S+){8}( Z)?)")))
        << a.attributes.at("d");
  }
  // What is not an element stays byte for byte.
  EXPECT_NE(out.find("<!-- not an element: <rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/> -->"), std::string::npos);
  EXPECT_NE(out.find("<text x=\"2\" y=\"60\">label &amp; more</text>"), std::string::npos);
  EXPECT_NE(out.find("<path id=\"dot\""), std::string::npos);
  EXPECT_NE(out.find("></path>"), std::string::npos) << "the circle's end tag renamed with it";

  // The path data, carried by the transforms written above (the group's and
  // the element's) and with y negated as refhost's world has it, is the
  // curve the scene document holds, to single precision.
  const nlohmann::json doc = nlohmann::json::parse(read_text(path("out.json")));
  std::map<std::string, std::vector<std::array<double, 3>>> curves;
  for (const auto& f : doc["fits"]) {
    const std::string where = f["input"];
    const std::size_t q1 = where.find('"'), q2 = where.find('"', q1 + 1);
    curves[where.substr(q1 + 1, q2 - q1 - 1)] = control_polygon(doc["shapes"][f["curve"].get<std::size_t>()]);
  }
  ASSERT_EQ(curves.size(), 3u);
  const double deg = 30 * 3.14159265358979323846 / 180;
  for (const element& a : after.elements) {
    const auto id = a.attributes.find("id");
    if (a.name != "path" || id == a.attributes.end()) continue;
    SCOPED_TRACE(id->second);
    const std::vector<double> v = numbers_of(a.attributes.at("d"));
    const auto& want = curves.at(id->second);
    ASSERT_EQ(v.size(), 2 * want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      double x = v[2 * k], y = v[2 * k + 1];
      if (id->second == "dot") {  // rotate(30 8 20)
        const double dx = x - 8, dy = y - 20;
        x = 8 + std::cos(deg) * dx - std::sin(deg) * dy;
        y = 20 + std::sin(deg) * dx + std::cos(deg) * dy;
      }
      x = 4 + 2 * x, y = 6 + 2 * y;  // translate(4 6) scale(2)
      EXPECT_NEAR(x, want[k][0], 1e-4) << k;
      EXPECT_NEAR(-y, want[k][1], 1e-4) << k;
    }
  }
}

TEST_F(Program, TablesHoldEveryCurvePointAndHandle) {
  const std::string line = testing::polyline_text(testing::wavy(30));
  write_text(path("a.txt"), line);
  write_text(path("b.txt"), line);
  ASSERT_EQ(refhost("fit a.txt b.txt --segments 5 --json s.json -o c.csv").status, 0);
  ASSERT_EQ(refhost("fit a.txt b.txt --segments 5 -o c.txt").status, 0);
  const nlohmann::json doc = nlohmann::json::parse(read_text(path("s.json")));
  const std::string csv = read_text(path("c.csv"));
  std::istringstream rows(csv);
  std::string header;
  std::getline(rows, header);
  EXPECT_EQ(header, "curve,point,x,y,z,in_x,in_y,in_z,out_x,out_y,out_z\r");
  std::size_t fit = 0, point = 0, count = 0;
  for (std::string row; std::getline(rows, row);) {
    ASSERT_FALSE(row.empty());
    ASSERT_EQ(row.back(), '\r');  // RFC 4180 line ends
    row.pop_back();
    std::vector<std::string> f;
    std::size_t at = 0;
    for (std::size_t c; (c = row.find(',', at)) != std::string::npos; at = c + 1) f.push_back(row.substr(at, c - at));
    f.push_back(row.substr(at));
    ASSERT_EQ(f.size(), 11u) << row;
    const nlohmann::json& shape = doc["shapes"][doc["fits"][fit]["curve"].get<std::size_t>()];
    ASSERT_EQ(std::stoul(f[1]), point);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(std::stof(f[2 + c]), shape["points"][point][c].get<float>());
      if (point == 0) EXPECT_EQ(f[5 + c], "");
      else EXPECT_EQ(std::stof(f[5 + c]), shape["in_handles"][point][c].get<float>());
      if (point + 1 == shape["points"].size()) EXPECT_EQ(f[8 + c], "");
      else EXPECT_EQ(std::stof(f[8 + c]), shape["out_handles"][point][c].get<float>());
    }
    ++count;
    if (++point == shape["points"].size()) point = 0, ++fit;
  }
  EXPECT_EQ(fit, 2u);
  EXPECT_EQ(count, 12u);
  // The text form reads back as the curves' points: two polylines of six.
  const auto back = refhost("fit c.txt --segments 2");
  EXPECT_EQ(back.status, 0) << back.err;
  const auto rs = testing::reports(back.out);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].points, 6);
  EXPECT_EQ(rs[1].points, 6);
}

}  // namespace
}  // namespace bendwise
