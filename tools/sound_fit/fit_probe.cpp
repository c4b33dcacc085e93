// Prints the inside of the fit of one polyline for the measuring scripts of
// tools/sound_fit/: the parameters, what the window-knot solve meets (all-zero
// rows of the normal matrix, pivots that the LU decomposition replaces by
// 1e-20, and the smallest pivot relative to the largest magnitude of its row
// of the normal matrix: implicit scaling, as ludcmp weighs its rows), the
// local frame, and three curves with their knots, control points and the new
// line they make (points and handles, with the frame added back):
// "window", the window-knot fit (fit_curve) of the points as they are;
// "framed", the same fit in the local frame; "sound", the curve the command
// writes (fit_sound_curve), with its verdict.
//
// Usage: fit_probe POLYLINE_FILE CONTROL_COUNT OUTPUT_FILE
// Output file, one record a line: "n N", "m M", "zero_rows Z",
// "replaced_pivots R", "min_relative_pivot X", "frame X Y Z", N lines "t T";
// then for each curve "curve NAME SOLVED", M + 7 lines "k K", M lines
// "c X Y Z" (in the curve's frame), M - 2 lines "p X Y Z", M - 3 lines
// "o X Y Z" (out-handles) and M - 3 lines "i X Y Z" (in-handles); last
// "verdict PATH WRITE WEIGHT DEVIATION YARDSTICK CHORDS CHORD_KNOTS" of the
// sound curve. Every number is written so that it reads back to the same bits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fitting/basis.h"
#include "fitting/curve_fit.h"
#include "fitting/local_frame.h"
#include "fitting/solve.h"
#include "fitting/sound_fit.h"
#include "tests/fitting/fit_steps.h"
#include "tests/support/curve_checks.h"
#include "tests/support/polylines.h"
#include "tests/support/reference_lu.h"

namespace {

using bendwise::vec3f;

void write_points(std::FILE* out, const char* key, const std::vector<vec3f>& c, const vec3f& tau) {
  for (const vec3f& q0 : c) {
    const vec3f q = bendwise::leave_frame(q0, tau);
    std::fprintf(out, "%s %.9g %.9g %.9g\n", key, q.x, q.y, q.z);
  }
}

void write_curve(std::FILE* out, const char* name, const bendwise::fitted_curve& c, bool solved) {
  const std::int32_t m = c.control_count;
  std::fprintf(out, "curve %s %d\n", name, solved ? 1 : 0);
  for (std::int32_t i = 0; i < m + 7; ++i) std::fprintf(out, "k %.17g\n", c.knots[i]);
  for (std::int32_t i = 0; i < m; ++i)
    std::fprintf(out, "c %.9g %.9g %.9g\n", c.control_points[i].x, c.control_points[i].y, c.control_points[i].z);
  const bendwise::testing::written_line line = bendwise::testing::line_of(c);
  write_points(out, "p", line.points, c.origin);
  write_points(out, "o", line.outs, c.origin);
  write_points(out, "i", line.ins, c.origin);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s POLYLINE_FILE CONTROL_COUNT OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  const std::vector<vec3f> p = bendwise::testing::read_polyline_file(argv[1]);
  if (p.empty()) {
    std::fprintf(stderr, "%s: no points read\n", argv[1]);
    return 2;
  }
  const auto n = static_cast<std::int32_t>(p.size());
  const auto m = static_cast<std::int32_t>(std::atoi(argv[2]));
  if (n < 4 || m < 4 || m > n) {
    std::fprintf(stderr, "%s: need 4 <= M <= N (N = %d, M = %d)\n", argv[0], n, m);
    return 2;
  }
  // The window-knot fit as the plug-in makes it, and its normal matrix
  // again, factored by the dense method (tests/support/reference_lu).
  const bendwise::fitted_curve w = bendwise::fit_curve(p.data(), n, m);
  const bendwise::testing::placed_knots placed = bendwise::testing::place(p, m);
  std::vector<bendwise::basis_cubic> spans(static_cast<std::size_t>(4 * (m - 3)));
  bendwise::build_basis_tables(placed.knots.data(), m, spans.data());
  bendwise::band_matrix a(m, 3);
  std::vector<vec3f> rhs(static_cast<std::size_t>(m), vec3f{0.0f, 0.0f, 0.0f});
  bendwise::assemble_normal_equations(p.data(), placed.params.data(), n, placed.knots.data(), spans.data(), m, a,
                                      rhs.data(), bendwise::simd_kernel::automatic);
  const auto mm = static_cast<std::size_t>(m);
  std::vector<double> dense(mm * mm, 0.0);
  for (std::int32_t i = 0; i < m; ++i)
    for (std::int32_t j = i - 3 < 0 ? 0 : i - 3; j <= i + 3 && j < m; ++j) dense[i * mm + j] = a.at(i, j);
  std::vector<double> big(mm, 0.0);
  for (std::int32_t i = 0; i < m; ++i)
    for (std::int32_t j = 0; j < m; ++j) big[i] = std::fmax(big[i], std::fabs(dense[i * mm + j]));
  std::vector<std::int32_t> pivots;
  double parity = 0.0;
  int replaced = 0;
  const int zero_rows = bendwise::reference::ludcmp(dense, m, pivots, parity, &replaced);
  double min_relative = INFINITY;
  for (std::int32_t i = 0; i < m; ++i)
    if (big[i] > 0.0) min_relative = std::fmin(min_relative, std::fabs(dense[i * mm + i]) / big[i]);

  // The same fit in the local frame, and the curve the command writes.
  const vec3f tau = bendwise::local_frame(p.data(), n);
  std::vector<vec3f> local(p.size());
  for (std::size_t i = 0; i < p.size(); ++i)
    local[i] = vec3f{tau.x == 0.0f ? p[i].x : p[i].x - tau.x, tau.y == 0.0f ? p[i].y : p[i].y - tau.y,
                     tau.z == 0.0f ? p[i].z : p[i].z - tau.z};
  bendwise::fitted_curve framed = bendwise::fit_curve(local.data(), n, m);
  framed.origin = tau;
  const bendwise::sound_fit s = bendwise::fit_sound_curve(p.data(), n, m);
  const bendwise::fit_verdict& v = s.verdict;

  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 2;
  }
  std::fprintf(out, "n %d\nm %d\nzero_rows %d\nreplaced_pivots %d\nmin_relative_pivot %.17g\n", n, m, zero_rows,
               replaced, min_relative);
  std::fprintf(out, "frame %.9g %.9g %.9g\n", tau.x, tau.y, tau.z);
  for (std::int32_t i = 0; i < n; ++i) std::fprintf(out, "t %.17g\n", placed.params[i]);
  write_curve(out, "window", w, w.solve.solved);
  write_curve(out, "framed", framed, framed.solve.solved);
  write_curve(out, "sound", s.curve, true);
  std::fprintf(out, "verdict %s %d %.17g %.17g %.17g %d %d\n", v.path == bendwise::fit_path::window_knots ? "window" : "averaged",
               v.write ? 1 : 0, v.weight, v.deviation, v.yardstick, v.chords ? 1 : 0, v.chord_knots ? 1 : 0);
  return std::fclose(out) == 0 ? 0 : 2;
}
