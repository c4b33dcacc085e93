// The yardstick on shapes whose answers are known without it.
#include "tools/measure_curve/curve_measure.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bendwise::tools {
namespace {

constexpr double pi = 3.14159265358979323846;

// A straight piece as a cubic: handles at the thirds.
void straight(std::vector<xyz>* c, const xyz& to) {
  const xyz from = c->back();
  c->push_back({from.x + (to.x - from.x) / 3, from.y + (to.y - from.y) / 3, 0});
  c->push_back({from.x + 2 * (to.x - from.x) / 3, from.y + 2 * (to.y - from.y) / 3, 0});
  c->push_back(to);
}

// The four-arc Bezier circle of radius r from (r, 0) anticlockwise, handles
// k r long, k = 4 (sqrt 2 - 1) / 3: its radius is exact at the ends and the
// middle of each arc and 2.7253e-4 r too large at its worst (Goldapp, "Approximation
// of circular arcs by cubic polynomials", CAGD 8, 1991: 0.027 %).
std::vector<xyz> bezier_circle(double r) {
  const double k = 4 * (std::sqrt(2.0) - 1) / 3 * r;
  return {{r, 0, 0},  {r, k, 0},  {k, r, 0},  {0, r, 0},  {-k, r, 0}, {-r, k, 0}, {-r, 0, 0},
          {-r, -k, 0}, {-k, -r, 0}, {0, -r, 0}, {k, -r, 0}, {r, -k, 0}, {r, 0, 0}};
}

std::vector<xyz> circle_points(double r, int n) {
  std::vector<xyz> p;
  for (int i = 0; i < n; ++i) p.push_back({r * std::cos(2 * pi * i / n), r * std::sin(2 * pi * i / n), 0});
  p.push_back(p.front());
  return p;
}

curve_measure measured(const std::vector<xyz>& polyline, const std::vector<xyz>& control) {
  curve_measure m;
  std::string error;
  EXPECT_TRUE(measure_curve(polyline, control, &m, &error)) << error;
  return m;
}

TEST(MeasureCurve, SquareTracedByStraightCubicsIsExactWithFourCornersAndACornerSeam) {
  // The same square with and without repeated points: the zero edges are
  // passed over and a corner is named by its first copy.
  const std::vector<xyz> plain = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}};
  const std::vector<xyz> repeated = {{0, 0, 0}, {0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 4, 0},
                                     {0, 4, 0}, {0, 4, 0}, {0, 0, 0}, {0, 0, 0}};
  std::vector<xyz> c = {{0, 0, 0}};
  for (size_t i = 1; i < plain.size(); ++i) straight(&c, plain[i]);
  struct row {
    const std::vector<xyz>* polyline;
    std::vector<int> corner_index;
  };
  for (const row& r : {row{&plain, {0, 1, 2, 3}}, row{&repeated, {0, 2, 4, 5}}}) {
    const curve_measure m = measured(*r.polyline, c);
    EXPECT_DOUBLE_EQ(m.extent, std::sqrt(32.0));
    EXPECT_EQ(m.point_max, 0);
    EXPECT_EQ(m.curve_max, 0);
    ASSERT_EQ(m.corners.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(m.corners[i].index, r.corner_index[i]);
      EXPECT_NEAR(m.corners[i].turn_deg, 90, 1e-9);
      EXPECT_EQ(m.corners[i].distance, 0);
    }
    EXPECT_TRUE(m.closed);
    EXPECT_TRUE(m.seam_is_corner);
    EXPECT_EQ(m.seam_gap, 0);
    EXPECT_NEAR(m.seam_kink_deg, 90, 1e-9);
    EXPECT_NEAR(m.polyline_turning, 2 * pi, 1e-12);
    EXPECT_NEAR(m.curve_turning, 2 * pi, 1e-12);
    EXPECT_EQ(m.extra_loops, 0);
  }
}

TEST(MeasureCurve, FourArcCircleDeviatesByItsKnownAmountBothWaysWithNoCornerAndASmoothSeam) {
  // 3600 points on the true circle: its chords lie at most r (1 - cos(pi / 3600)) =
  // 3.8e-7 r inside it, so the curve's distance from them may exceed its radial
  // error by that much.
  const double r = 40;
  const curve_measure m = measured(circle_points(r, 3600), bezier_circle(r));
  EXPECT_NEAR(m.extent, 2 * std::sqrt(2.0) * r, 1e-9);
  EXPECT_NEAR(m.point_max / r, 2.7253e-4, 1e-8);
  EXPECT_GE(m.curve_max / r, 2.7252e-4);
  EXPECT_LE(m.curve_max / r, 2.7253e-4 + 3.9e-7);
  EXPECT_TRUE(m.corners.empty());
  EXPECT_TRUE(m.closed);
  EXPECT_FALSE(m.seam_is_corner);
  EXPECT_EQ(m.seam_gap, 0);
  EXPECT_NEAR(m.seam_kink_deg, 0, 1e-9);
  EXPECT_NEAR(m.curve_turning, 2 * pi, 1e-9);
  EXPECT_EQ(m.extra_loops, 0);
}

TEST(MeasureCurve, SeamGapAndKinkOfACircleLeftOpen) {
  // The last point moved down by gap, its in-handle moved in by h: the curve
  // arrives along (h, k r - gap) and leaves along (0, 1).
  const double r = 10, k = 4 * (std::sqrt(2.0) - 1) / 3 * r;
  struct row {
    double gap, h;
  };
  for (const row& c : {row{0.5, 0}, row{0, 1}, row{0.25, 2}}) {
    std::vector<xyz> curve = bezier_circle(r);
    curve[12].y -= c.gap;
    curve[11].x -= c.h;
    const curve_measure m = measured(circle_points(r, 720), curve);
    EXPECT_NEAR(m.seam_gap, c.gap, 1e-12);
    EXPECT_NEAR(m.seam_kink_deg, std::atan2(c.h, k - c.gap) * 180 / pi, 1e-9);
    EXPECT_FALSE(m.seam_is_corner);
  }
}

TEST(MeasureCurve, CutCornerIsMeasuredFromTheVertex) {
  // An open L traced by the straight cubic across it: the corner vertex lies
  // sqrt(2) / 2 from the diagonal, the diagonal's middle 1/2 from the L.
  const std::vector<xyz> l = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  std::vector<xyz> c = {{0, 0, 0}};
  straight(&c, {1, 1, 0});
  const curve_measure m = measured(l, c);
  EXPECT_FALSE(m.closed);
  EXPECT_NEAR(m.point_max, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(m.curve_max, 0.5, 1e-9);
  ASSERT_EQ(m.corners.size(), 1u);
  EXPECT_EQ(m.corners[0].index, 1);
  EXPECT_NEAR(m.corners[0].distance, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(m.polyline_turning, pi / 2, 1e-12);
  EXPECT_EQ(m.extra_loops, 0);
}

TEST(MeasureCurve, LoopTheSegmentDoesNotMakeIsCounted) {
  // From (0, 0) heading +x, up and back to (0.5, 1) heading -x, down and out
  // to (2, 0) heading +x again: one full anticlockwise turn over a straight
  // line; the same curve run backwards turns the other way.
  const std::vector<xyz> line = {{0, 0, 0}, {2, 0, 0}};
  std::vector<xyz> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 1, 0}, {0, 1, 0}, {0, 0, 0}, {2, 0, 0}};
  curve_measure m = measured(line, c);
  EXPECT_NEAR(m.curve_turning, 2 * pi, 1e-9);
  EXPECT_EQ(m.extra_loops, 1);
  std::vector<xyz> back(c.rbegin(), c.rend());
  m = measured({{2, 0, 0}, {0, 0, 0}}, back);
  EXPECT_NEAR(m.curve_turning, -2 * pi, 1e-9);
  EXPECT_EQ(m.extra_loops, 1);
}

TEST(MeasureCurve, RefusesWhatItCannotMeasure) {
  curve_measure m;
  std::string error;
  const std::vector<xyz> line = {{0, 0, 0}, {1, 0, 0}};
  EXPECT_FALSE(measure_curve(line, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, &m, &error));
  EXPECT_NE(error.find("3k + 1"), std::string::npos);
  EXPECT_FALSE(measure_curve({{0, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}}, &m, &error));
  EXPECT_FALSE(measure_curve(line, {{0, 0, 0}, {NAN, 0, 0}, {1, 1, 0}, {2, 0, 0}}, &m, &error));
}

}  // namespace
}  // namespace bendwise::tools
