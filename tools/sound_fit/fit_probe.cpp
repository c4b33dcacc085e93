// Prints the inside of the fit of one polyline, for the measuring scripts
// (tests/fitting/sound_fit_oracle.py): the parameters, the knots, the control
// points, and what the solve met on the way: all-zero rows of the normal
// matrix, pivots that the LU decomposition replaced by 1e-20, and the smallest
// pivot relative to the largest magnitude of its row of the normal matrix
// (implicit scaling, as ludcmp weighs its rows).
//
// Usage: fit_probe POLYLINE_FILE CONTROL_COUNT OUTPUT_FILE
// Output file, one record a line: "n N", "m M", "zero_rows Z", "replaced_pivots R",
// "min_relative_pivot X", then N lines "t T", M + 7 lines "k K", M lines
// "c X Y Z", every number written so that it reads back to the same bits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fitting/basis.h"
#include "fitting/curve_fit.h"
#include "fitting/solve.h"
#include "tests/fitting/fit_steps.h"
#include "tests/support/polylines.h"
#include "tests/support/reference_lu.h"

using bendwise::vec3f;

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
  // The fit as the plug-in makes it, and its normal matrix again, factored
  // by the dense method (tests/support/reference_lu).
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

  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 2;
  }
  std::fprintf(out, "n %d\nm %d\nzero_rows %d\nreplaced_pivots %d\nmin_relative_pivot %.17g\n", n, m, zero_rows,
               replaced, min_relative);
  for (std::int32_t i = 0; i < n; ++i) std::fprintf(out, "t %.17g\n", placed.params[i]);
  for (std::int32_t i = 0; i < m + 7; ++i) std::fprintf(out, "k %.17g\n", w.knots[i]);
  for (std::int32_t i = 0; i < m; ++i)
    std::fprintf(out, "c %.9g %.9g %.9g\n", w.control_points[i].x, w.control_points[i].y, w.control_points[i].z);
  return std::fclose(out) == 0 ? 0 : 2;
}
