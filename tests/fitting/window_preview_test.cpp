// The window-knot curve judged on the band solve of its system: the bound
// it carries holds the exact curve, and the verdicts it gives are the exact
// ones, on lines like real ones at low, middle, high and the largest counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fitting/bezier_path.h"
#include "fitting/curve_fit.h"
#include "fitting/parameterise.h"
#include "fitting/sound_fit.h"
#include "fitting/window_preview.h"
#include "tests/support/polylines.h"

namespace bendwise {
namespace {

using testing::read_polyline_file;

struct line_case {
  std::string name;
  std::vector<vec3f> points;
};

std::vector<line_case> lines() {
  std::mt19937 rng(7);
  const std::string shapes = std::string(BENDWISE_SOURCE_DIR) + "/tests/shapes/";
  std::vector<line_case> out = {
      {"wavy", testing::wavy_points(400)},
      {"outline with long edges", testing::outline_with_long_edges()},
      {"spiky signal", testing::spiky_signal(600)},
      {"repeated runs", testing::with_repeated_runs(testing::wavy_points(300))},
      {"far from the origin", testing::moved(testing::wavy_points(300), 1.0e5f, -3.0e4f, 0.0f)},
      {"random walk in 3D", testing::random_polyline(rng, 500, true)},
  };
  // Dense samples of a smooth curve: at a fifth of the points the normal
  // matrix is at its worst conditioned of these (the double-precision errors
  // then outweigh the single-precision sums).
  std::vector<vec3f> dense(4000);
  for (int i = 0; i < 4000; ++i) {
    const double x = 0.0002 * i * 20.0 / 0.8;
    dense[i] = vec3f{float(x), float(3.0 * std::sin(x) + 0.3 * std::cos(3.1 * x)), 0.0f};
  }
  out.push_back({"dense smooth", dense});
  for (const char* file : {"ecg_1000.txt", "spikes.txt", "star.txt", "glyph_sans_S.txt", "parabola_at_1e5.txt",
                           "helix_3d.txt", "slot.txt"})
    out.push_back({file, read_polyline_file(shapes + file)});
  return out;
}

std::vector<int32_t> counts(int32_t n) {
  std::vector<int32_t> c = {4, 8, n / 6, n / 5, n / 3, n / 2, (3 * n) / 4, n - 1, n};
  std::vector<int32_t> out;
  for (int32_t m : c)
    if (m >= 4 && m <= n) out.push_back(m);
  return out;
}

double distance(const vec3f& a, const vec3f& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(WindowPreview, BoundHoldsTheExactCurve) {
  int bounded = 0;
  for (const line_case& line : lines()) {
    const auto n = static_cast<int32_t>(line.points.size());
    std::vector<double> t(n);
    parameterise_points(line.points.data(), n, t.data());
    for (const int32_t m : counts(n)) {
      SCOPED_TRACE(line.name + ", M = " + std::to_string(m));
      window_system system = assemble_window_system(line.points.data(), t.data(), n, m, simd_kernel::automatic);
      std::vector<vec3f> preview(m);
      const double reach = preview_window_curve(system.normal, system.curve.control_points.data(), preview.data());
      const fitted_curve exact = solve_window_system(system, fit_options());
      if (reach < 0.0 || !exact.solve.solved) continue;
      double apart = 0.0;
      for (int32_t i = 0; i < m; ++i) apart = std::max(apart, distance(preview[i], exact.control_points[i]));
      EXPECT_LE(apart, reach);
      ++bounded;
    }
  }
  // Most systems here are positive definite: the bound was tried, not skipped.
  EXPECT_GT(bounded, 40);
}

// What lets the fit take an exact curve as within the slack from a preview
// within half of it: two curves on the same knots part, as written, by no
// more than their control points do, plus eight units in the last place of
// the largest coordinate (every point of a span's Bezier form is a convex
// combination of its control points; the handles' rounding is the rest).
TEST(WindowPreview, WrittenFormsPartByNoMoreThanTheirControlPoints) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int compared = 0;
  for (const line_case& line : lines()) {
    const auto n = static_cast<int32_t>(line.points.size());
    for (const int32_t m : counts(n)) {
      SCOPED_TRACE(line.name + ", M = " + std::to_string(m));
      fitted_curve a = fit_curve(line.points.data(), n, m);
      if (!a.solve.solved) continue;
      fitted_curve b = fit_curve(line.points.data(), n, m);
      // b's control points moved by up to a part in 10^k of the curve's size, k from 3 to 7.
      double largest = 0.0, apart = 0.0;
      for (int32_t i = 0; i < m; ++i)
        for (const float v : {a.control_points[i].x, a.control_points[i].y, a.control_points[i].z})
          largest = std::max(largest, std::fabs(double(v)));
      const double size = largest * std::pow(10.0, -3.0 - (compared % 5));
      for (int32_t i = 0; i < m; ++i) {
        vec3f& c = b.control_points[i];
        c = vec3f{float(c.x + size * unit(rng)), float(c.y + size * unit(rng)), float(c.z + size * unit(rng))};
        apart = std::max(apart, distance(a.control_points[i], c));
        for (const float v : {c.x, c.y, c.z}) largest = std::max(largest, std::fabs(double(v)));
      }
      const bezier_path pa = bezier_path_of(a), pb = bezier_path_of(b);
      const double allowed = apart + 8.0 * (largest + apart) / 16777216.0;
      for (int32_t j = 0; j <= pa.segments; ++j) {
        ASSERT_LE(distance(pa.points[j], pb.points[j]), allowed) << "point " << j;
        if (j < pa.segments) {
          ASSERT_LE(distance(pa.out_handles[j], pb.out_handles[j]), allowed) << "out " << j;
        }
        if (j > 0) {
          ASSERT_LE(distance(pa.in_handles[j], pb.in_handles[j]), allowed) << "in " << j;
        }
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 60);
}

TEST(WindowPreview, VerdictsAreTheExactOnes) {
  int spared = 0;  // fits whose exact inverse the preview spared
  for (const line_case& line : lines()) {
    const auto n = static_cast<int32_t>(line.points.size());
    for (const int32_t m : counts(n)) {
      SCOPED_TRACE(line.name + ", M = " + std::to_string(m));
      judge_window_exactly(true);
      const sound_fit exact = fit_sound_curve(line.points.data(), n, m);
      judge_window_exactly(false);
      const sound_fit previewed = fit_sound_curve(line.points.data(), n, m);
      if (previewed.verdict.window_solve.refused && !exact.verdict.window_solve.refused) ++spared;
      EXPECT_EQ(exact.verdict.path, previewed.verdict.path);
      EXPECT_EQ(exact.verdict.write, previewed.verdict.write);
      EXPECT_EQ(exact.verdict.deviation, previewed.verdict.deviation);
      EXPECT_EQ(exact.verdict.yardstick, previewed.verdict.yardstick);
      EXPECT_EQ(exact.verdict.weight, previewed.verdict.weight);
      EXPECT_EQ(exact.verdict.chords, previewed.verdict.chords);
      EXPECT_EQ(exact.verdict.chord_knots, previewed.verdict.chord_knots);
      ASSERT_EQ(exact.curve.control_count, previewed.curve.control_count);
      for (int32_t i = 0; i < m; ++i) {
        const vec3f& a = exact.curve.control_points[i];
        const vec3f& b = previewed.curve.control_points[i];
        ASSERT_TRUE(std::memcmp(&a, &b, sizeof a) == 0) << "control point " << i;
      }
    }
  }
  // The lines include some whose window-knot curve strays at high counts.
  EXPECT_GT(spared, 0);
}

}  // namespace
}  // namespace bendwise
