// measure_curve POLYLINE CURVE [--json]: how a cubic Bezier curve follows a
// polyline (definitions in curve_measure.h).
//   POLYLINE: text, one point a line (x y or x y z; spaces, tabs or commas;
//             '#' starts a comment); closed when its last point is its first.
//   CURVE:    JSON, {"control_points": [[x, y(, z)], ...]} or the bare array:
//             the composite Bezier control polygon P0, O0, I1, P1, ...
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/measure_curve/curve_measure.h"

namespace {

using bendwise::tools::xyz;

// Appends the points to *out as it reads, so a failure can leave the earlier ones there.
bool read_polyline(const std::string& path, std::vector<xyz>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return *error = path + ": cannot be read", false;
  std::string line;
  // Blank and comment lines are counted too, so that the number in a message matches the line in
  // the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    // The stream splits only on white space, so "1,2,3" must become "1 2 3" first. Doubled commas
    // count as one gap.
    for (char& c : line)
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    std::istringstream fields(line);
    std::vector<double> v;
    std::string field;
    while (fields >> field) {
      char* end = nullptr;
      // The whole field must be consumed: "1.5x" stops at the x and is refused. strtod does accept
      // "nan" and "inf"; measure_curve turns those away later.
      const double d = std::strtod(field.c_str(), &end);
      if (end == field.c_str() || *end != '\0')
        return *error = path + ":" + std::to_string(number) + ": not a number: " + field, false;
      v.push_back(d);
    }
    // A line that is blank or holds only a comment is skipped, not treated as an error.
    if (v.empty()) continue;
    if (v.size() < 2 || v.size() > 3)
      return *error = path + ":" + std::to_string(number) + ": a point has two or three coordinates", false;
    out->push_back({v[0], v[1], v.size() == 3 ? v[2] : 0.0});
  }
  return true;
}

// Checks the shape of each point but not their number, which is left to measure_curve. An empty
// array therefore succeeds here and is refused there.
bool read_curve(const std::string& path, std::vector<xyz>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return *error = path + ": cannot be read", false;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
    // points refers into doc and is not a copy, so doc must stay unchanged during the loop. at
    // throws when the key is absent.
    const nlohmann::json& points = doc.is_object() ? doc.at("control_points") : doc;
    for (const auto& p : points) {
      if (!p.is_array() || p.size() < 2 || p.size() > 3)
        return *error = path + ": a control point has two or three coordinates", false;
      // get throws on a coordinate that is not a number. That, a syntax error and an absent key
      // all end in the handler below, which puts the path before the library's message.
      out->push_back({p[0].get<double>(), p[1].get<double>(), p.size() == 3 ? p[2].get<double>() : 0.0});
    }
  } catch (const nlohmann::json::exception& e) {
    return *error = path + ": " + e.what(), false;
  }
  return true;
}

double degrees(double radians) { return radians * 180 / 3.14159265358979323846; }

}  // namespace

// Reads both files, measures, then prints either JSON or text. A file that cannot be read or a
// shape that cannot be measured gives a message on stderr and exit code 2.
int main(int argc, char** argv) {
  CLI::App app{"Measures how a cubic Bezier curve follows a polyline: distances both ways relative to the "
               "polyline's extent (the diagonal of its bounding box), its corners (turns above 45 degrees), "
               "the seam of a closed shape, loops the polyline does not make"};
  std::string polyline_path, curve_path;
  bool json = false;
  app.add_option("polyline", polyline_path, "polyline text: x y [z] a line; closed when its last point is its first")
      ->required();
  app.add_option("curve", curve_path, "JSON: {\"control_points\": [[x, y], ...]}, 3 * segments + 1 points")->required();
  app.add_flag("--json", json, "print one JSON object");
  // This macro returns from main itself on bad arguments and also after --help, so the code below
  // runs only with both paths set.
  CLI11_PARSE(app, argc, argv);

  std::vector<xyz> polyline, control;
  std::string error;
  bendwise::tools::curve_measure m;
  // The curve is not read if the polyline fails, so error holds the message of the first failure.
  if (!read_polyline(polyline_path, &polyline, &error) || !read_curve(curve_path, &control, &error)) {
    std::cerr << "measure_curve: " << error << "\n";
    return 2;
  }
  if (!bendwise::tools::measure_curve(polyline, control, &m, &error)) {
    std::cerr << "measure_curve: " << error << "\n";
    return 2;
  }
  // The extent is 0 when all polyline points coincide. Dividing by 1 then makes the relative
  // figures equal the absolute ones instead of infinite or NaN.
  const double e = m.extent > 0 ? m.extent : 1;
  if (json) {
    nlohmann::json out;
    out["points"] = polyline.size();
    // measure_curve has succeeded by now, so there are at least 4 control points and the unsigned
    // subtraction cannot wrap.
    out["segments"] = (control.size() - 1) / 3;
    out["extent"] = m.extent;
    out["points_to_curve"] = m.point_max;
    out["curve_to_polyline"] = m.curve_max;
    out["curve_to_polyline_bound"] = m.curve_max_bound;
    out["points_to_curve_rel"] = m.point_max / e;
    out["curve_to_polyline_rel"] = m.curve_max / e;
    // Set explicitly so that a shape without corners prints an empty array; the key would
    // otherwise be absent.
    out["corners"] = nlohmann::json::array();
    for (const auto& c : m.corners)
      out["corners"].push_back({{"index", c.index}, {"turn_deg", c.turn_deg}, {"distance", c.distance},
                                {"distance_rel", c.distance / e}});
    out["closed"] = m.closed;
    // The seam keys exist only for a closed polyline, so a reader of the JSON must look at
    // "closed" before using them.
    if (m.closed) {
      out["seam_gap"] = m.seam_gap;
      out["seam_gap_rel"] = m.seam_gap / e;
      out["seam_kink_deg"] = m.seam_kink_deg;
      out["seam_is_corner"] = m.seam_is_corner;
    }
    out["polyline_turning_deg"] = degrees(m.polyline_turning);
    out["curve_turning_deg"] = degrees(m.curve_turning);
    out["polyline_abs_turning_deg"] = degrees(m.polyline_abs_turning);
    out["curve_abs_turning_deg"] = degrees(m.curve_abs_turning);
    out["extra_loops"] = m.extra_loops;
    // The library writes a NaN as null, which is how a corner whose distance could not be measured
    // appears.
    std::cout << out.dump(1) << "\n";
    return 0;
  }
  std::printf("%zu points, %zu segments; extent (diagonal of the polyline's bounding box) %.6g\n", polyline.size(),
              (control.size() - 1) / 3, m.extent);
  std::printf("points to curve max %.6g (%.3g of the extent); curve to polyline max %.6g (%.3g of the extent)\n",
              m.point_max, m.point_max / e, m.curve_max, m.curve_max / e);
  // Counts the corners the curve passes close to. For an L with unit legs the extent is 1.414 and
  // the limit 0.00707, so a diagonal 0.707 from the vertex does not keep it. A NaN distance fails
  // the comparison and is not counted.
  size_t kept = 0;
  for (const auto& c : m.corners)
    if (c.distance <= 0.005 * e) ++kept;
  std::printf("corners (turn above 45 degrees): %zu, %zu within 0.005 of the extent\n", m.corners.size(), kept);
  for (const auto& c : m.corners)
    std::printf("  vertex %d: turn %.1f degrees, %.6g from the curve (%.3g of the extent)\n", c.index, c.turn_deg,
                c.distance, c.distance / e);
  if (m.closed)
    std::printf("closed: seam gap %.6g (%.3g of the extent), kink %.3f degrees%s\n", m.seam_gap, m.seam_gap / e,
                m.seam_kink_deg, m.seam_is_corner ? " (the seam is a corner)" : "");
  // Opposite turns cancel in the signed figures but add up in the unsigned ones: 90 degrees left
  // and then 90 right in the plane shows as 0 and 180.
  std::printf("turning: polyline %.1f degrees, curve %.1f degrees (unsigned %.1f and %.1f); extra loops %d\n",
              degrees(m.polyline_turning), degrees(m.curve_turning), degrees(m.polyline_abs_turning),
              degrees(m.curve_abs_turning), m.extra_loops);
  return 0;
}
