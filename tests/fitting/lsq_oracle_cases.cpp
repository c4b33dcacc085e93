// Writes fits of random polylines for lsq_oracle.py to check against SciPy:
// per case the parameters, the samples, the knots and the fitted control
// points, every number written so that it reads back to the same bits.
//
// Usage: lsq_oracle_cases OUTPUT_FILE
#include <cstdio>
#include <random>
#include <vector>

#include "fitting/curve_fit.h"
#include "fitting/parameterise.h"
#include "tests/support/polylines.h"

namespace {

using bendwise::vec3f;

void write_case(std::FILE* f, int id, const std::vector<vec3f>& p, std::int32_t m, bool three_d) {
  const auto n = static_cast<std::int32_t>(p.size());
  const bendwise::fitted_curve w = bendwise::fit_curve(p.data(), n, m);
  std::vector<double> params(p.size());
  bendwise::parameterise_points(p.data(), n, params.data());
  std::fprintf(f, "case %d %d %d %d\n", id, n, m, three_d ? 3 : 2);
  for (std::int32_t i = 0; i < n; ++i) std::fprintf(f, "%.17g\n", params[i]);
  for (std::int32_t i = 0; i < n; ++i) std::fprintf(f, "%.9g %.9g %.9g\n", p[i].x, p[i].y, p[i].z);
  for (std::int32_t i = 0; i < m + 7; ++i) std::fprintf(f, "%.17g\n", w.knots[i]);
  for (std::int32_t i = 0; i < m; ++i)
    std::fprintf(f, "%.9g %.9g %.9g\n", w.control_points[i].x, w.control_points[i].y, w.control_points[i].z);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::mt19937 rng(1234567);
  int id = 0;
  for (int round = 0; round < 80; ++round) {
    const bool three_d = round % 2 == 1;
    const auto n = static_cast<std::int32_t>(150 + rng() % 450);
    const auto segments = static_cast<std::int32_t>(1 + round % 40);
    std::vector<vec3f> p = bendwise::testing::random_polyline(rng, n, three_d, round % 3 == 0 ? 1.5 : 0.6);
    // Some lines begin with repeated points (parameter 0 after the first
    // sample) or repeat a point inside (two samples sharing a parameter).
    if (round % 4 == 2 || round % 8 == 7) p[1] = p[2] = p[0];
    if (round % 5 == 3) p[static_cast<std::size_t>(n / 3)] = p[static_cast<std::size_t>(n / 3 - 1)];
    write_case(f, id++, p, segments + 3, three_d);
  }
  return std::fclose(f) == 0 ? 0 : 2;
}
