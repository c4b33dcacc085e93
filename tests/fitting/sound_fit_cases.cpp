// Writes the sound fit of every tested shape and count for
// sound_fit_scipy_test.py to hold to its properties: per case the verdict,
// what the window-knot solve met, the frame, the points (world) and their
// parameters, the written curve (knots, control points in the frame), the
// window-knot fit in the same frame (knots, control points), and the new
// line as the output stage writes it (points and handles, with the frame
// added back). Every number is written so that it reads back to the same bits.
//
// Usage: sound_fit_cases OUTPUT_FILE [NAME ...]   (all shapes without names)
#include <cstdio>
#include <string>
#include <vector>

#include "fitting/curve_fit.h"
#include "fitting/local_frame.h"
#include "fitting/parameterise.h"
#include "fitting/sound_fit.h"
#include "tests/fitting/sound_fit_shapes.h"
#include "tests/support/curve_checks.h"

namespace {

using namespace bendwise;

void write_points(std::FILE* f, const vec3f* c, std::size_t count, const vec3f& tau) {
  for (std::size_t i = 0; i < count; ++i) {
    const vec3f q = leave_frame(c[i], tau);
    std::fprintf(f, "%.9g %.9g %.9g\n", q.x, q.y, q.z);
  }
}

void write_case(std::FILE* f, const std::string& name, const std::vector<vec3f>& p, std::int32_t segments) {
  const auto n = static_cast<std::int32_t>(p.size());
  const std::int32_t m = clamp_control_count(n, segments);
  const sound_fit s = fit_sound_curve(p.data(), n, m);
  const fit_verdict& v = s.verdict;
  const vec3f tau = s.curve.origin;
  const vec3f zero{0.0f, 0.0f, 0.0f};
  std::vector<vec3f> local(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) local[i] = vec3f{p[i].x - tau.x, p[i].y - tau.y, p[i].z - tau.z};
  std::vector<double> params(p.size());
  parameterise_points(local.data(), n, params.data());
  fit_options refuse;
  refuse.refuse_singular = true;
  const fitted_curve window = fit_curve(local.data(), n, m, refuse);

  std::fprintf(f, "case %s %d %d %d\n", name.c_str(), n, m, segments);
  std::fprintf(f, "verdict %s %d %.17g %.17g %.17g %d %d %d\n", v.path == fit_path::window_knots ? "window" : "averaged",
               v.write ? 1 : 0, v.weight, v.deviation, v.yardstick, v.chords ? 1 : 0, v.chord_knots ? 1 : 0,
               v.distinct);
  std::fprintf(f, "window %d %d %d %d\n", v.window_solve.solved ? 1 : 0, v.window_solve.zero_rows,
               v.window_solve.replaced_pivots, v.window_solve.refused ? 1 : 0);
  std::fprintf(f, "origin %.9g %.9g %.9g\n", tau.x, tau.y, tau.z);
  for (std::int32_t i = 0; i < n; ++i) std::fprintf(f, "%.9g %.9g %.9g %.17g\n", p[i].x, p[i].y, p[i].z, params[i]);
  for (std::int32_t i = 0; i < m + 7; ++i) std::fprintf(f, "%.17g\n", s.curve.knots[i]);
  write_points(f, s.curve.control_points.data(), static_cast<std::size_t>(m), zero);
  for (std::int32_t i = 0; i < m + 7; ++i) std::fprintf(f, "%.17g\n", window.knots[i]);
  write_points(f, window.control_points.data(), static_cast<std::size_t>(m), zero);
  // The new line: M - 2 points, the out-handles of points 0 ... M - 4 and
  // the in-handles of points 1 ... M - 3.
  const testing::written_line line = testing::line_of(s.curve);
  write_points(f, line.points.data(), line.points.size(), tau);
  write_points(f, line.outs.data(), line.outs.size(), tau);
  write_points(f, line.ins.data(), line.ins.size(), tau);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE [NAME ...]\n", argv[0]);
    return 2;
  }
  std::vector<testing::named_polyline> shapes;
  for (const std::string& name : testing::shape_file_names()) shapes.push_back({name, testing::shape_file(name)});
  for (testing::named_polyline& s : testing::synthetic_shapes()) shapes.push_back(s);
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  for (const testing::named_polyline& s : shapes) {
    bool wanted = argc == 2;
    for (int a = 2; a < argc; ++a) wanted = wanted || s.name == argv[a];
    if (!wanted) continue;
    if (s.points.size() < 4) {
      std::fprintf(stderr, "%s: the shape could not be read\n", s.name.c_str());
      return 2;
    }
    for (std::int32_t segments : testing::tested_counts(static_cast<std::int32_t>(s.points.size())))
      write_case(f, s.name, s.points, segments);
  }
  return std::fclose(f) == 0 ? 0 : 2;
}
