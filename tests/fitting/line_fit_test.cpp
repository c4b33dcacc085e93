// The curve the command writes (fit_line_curve) for lines as people draw
// them and as instruments sample them: corners kept, straight runs straight,
// closed outlines closed and smooth at the seam, the least-squares fit kept
// to the bit on sampled data, and the soundness test that guards all of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fitting/bezier_path.h"
#include "fitting/curve_distance.h"
#include "fitting/curve_soundness.h"
#include "fitting/line_fit.h"
#include "fitting/sound_fit.h"
#include "numerics/failure.h"
#include "tests/fitting/sound_fit_shapes.h"

namespace bendwise {
namespace {

using testing::shape_file;

constexpr double pi = 3.14159265358979323846;

std::vector<vec3f> closed_polygon(const std::vector<std::pair<double, double>>& xy, double dx = 0, double dy = 0) {
  std::vector<vec3f> p;
  for (const auto& q : xy) p.push_back(vec3f{static_cast<float>(q.first + dx), static_cast<float>(q.second + dy), 0.0f});
  p.push_back(p.front());
  return p;
}

std::vector<vec3f> star(int tips, double outer, double inner) {
  std::vector<std::pair<double, double>> xy;
  for (int i = 0; i < 2 * tips; ++i) {
    const double a = pi * i / tips, r = i % 2 == 0 ? outer : inner;
    xy.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return closed_polygon(xy);
}

// A rectangle with rounded corners: straight sides meeting quarter arcs
// tangentially, the arcs flattened to `per_arc` chords.
std::vector<vec3f> rounded_rectangle(double w, double h, double r, int per_arc) {
  std::vector<std::pair<double, double>> xy;
  const double cx[4] = {w - r, r, r, w - r}, cy[4] = {h - r, h - r, r, r};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k <= per_arc; ++k) {
      const double a = pi / 2 * c + pi / 2 * k / per_arc;
      xy.push_back({cx[c] + r * std::cos(a), cy[c] + r * std::sin(a)});
    }
  return closed_polygon(xy);
}

std::vector<vec3f> circle(double r, int n, double dx = 0) {
  std::vector<std::pair<double, double>> xy;
  for (int i = 0; i < n; ++i) xy.push_back({r * std::cos(2 * pi * i / n), r * std::sin(2 * pi * i / n)});
  return closed_polygon(xy, dx);
}

std::vector<double> doubles(const std::vector<vec3f>& p) {
  std::vector<double> d;
  for (const vec3f& q : p) d.insert(d.end(), {q.x, q.y, q.z});
  return d;
}

// The path's points and handles with its frame added back, as the host gets them.
std::vector<double> world_polygon(const bezier_path& path) {
  std::vector<double> c(3 * (3 * path.segments + 1));
  path_control_polygon(path, c.data());
  for (std::size_t i = 0; i < c.size(); i += 3) {
    c[i] += path.origin.x;
    c[i + 1] += path.origin.y;
    c[i + 2] += path.origin.z;
  }
  return c;
}

// Distance of a point from the curve, by the fitting library's exact measure.
double point_to_curve(const vec3f& q, const std::vector<double>& polygon, int segments) {
  const double p[3] = {q.x, q.y, q.z};
  curve_distance_input in;
  in.curve = polygon.data();
  in.segment_count = segments;
  in.polyline = p;
  in.point_count = 1;
  curve_distance_result r;
  EXPECT_EQ(measure_curve_distance(in, &r), curve_distance_ok);
  return r.point_max;
}

// The vertices that turn by more than 45 degrees between distinct neighbours.
std::vector<vec3f> corner_vertices(const std::vector<vec3f>& p, bool closed) {
  std::vector<vec3f> v;
  for (const vec3f& q : p)
    if (v.empty() || std::memcmp(&q, &v.back(), sizeof q) != 0) v.push_back(q);
  if (closed) v.pop_back();
  const int n = static_cast<int>(v.size());
  std::vector<vec3f> corners;
  for (int i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
    const vec3f a = v[(i + n - 1) % n], b = v[i], c = v[(i + 1) % n];
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, w[3] = {c.x - b.x, c.y - b.y, c.z - b.z};
    if (angle_between(u, w) > pi / 4) corners.push_back(b);
  }
  return corners;
}

double handle_angle(const vec3f& a, const vec3f& p, const vec3f& b) {
  const double u[3] = {p.x - a.x, p.y - a.y, p.z - a.z}, w[3] = {b.x - p.x, b.y - p.y, b.z - p.z};
  return angle_between(u, w);
}

struct drawn_case {
  const char* name;
  std::vector<vec3f> points;
  int count;            // segments asked
  double both_ways;     // bound on the larger distance both ways, of the diagonal (0: not checked)
  bool corners_kept;    // every corner vertex within 0.005 of the diagonal
};

std::vector<drawn_case> drawn_cases() {
  const std::vector<vec3f> rect = closed_polygon({{0, 0}, {80, 0}, {80, 60}, {0, 60}});
  const std::vector<vec3f> rect_far = closed_polygon({{0, 0}, {80, 0}, {80, 60}, {0, 60}}, 1e5, -3e4);
  const std::vector<vec3f> l_shape = closed_polygon({{0, 0}, {50, 0}, {50, 10}, {10, 10}, {10, 40}, {0, 40}});
  const std::vector<vec3f> triangle = closed_polygon({{0, 0}, {30, 0}, {10, 25}});
  const std::vector<vec3f> star11 = star(5, 50, 20);
  std::vector<vec3f> stairs;  // open, every vertex a corner
  for (int i = 0; i < 5; ++i) stairs.push_back(vec3f{float(10 * i), float(10 * i), 0}), stairs.push_back(vec3f{float(10 * i + 10), float(10 * i), 0});
  const std::vector<vec3f> rr = rounded_rectangle(100, 60, 15, 8);
  const std::vector<vec3f> round = circle(40, 64);
  const std::vector<vec3f> round_far = circle(40, 64, 3e4);
  return {
      {"rectangle at its edge count", rect, 4, 1e-6, true},
      {"rectangle far from the origin", rect_far, 4, 1e-6, true},
      {"rectangle at one segment", rect, 1, 0, false},
      {"rectangle at two segments", rect, 2, 0, false},
      {"L-shape at its edges", l_shape, 6, 1e-6, true},
      {"triangle", triangle, 3, 1e-6, true},
      {"11-point star at its edges", star11, 10, 1e-6, true},
      {"star, fewer segments than corners", star11, 6, 0, false},
      {"open stairs", stairs, 9, 1e-6, true},
      {"rounded rectangle at 8", rr, 8, 0.01, false},
      {"rounded rectangle at 16", rr, 16, 0.003, false},
      {"circle at 4", round, 4, 0.01, false},
      {"circle at 12", round, 12, 0.002, false},
      {"circle far from the origin", round_far, 8, 0.004, false},
      {"circle at one segment", round, 1, 0, false},
      {"glyph E at its edges", shape_file("glyph_sans_E"), 12, 1e-6, true},
      {"glyph R at 16", shape_file("glyph_sans_R"), 16, 0.01, true},
      {"glyph R at 38", shape_file("glyph_sans_R"), 38, 0.002, true},
      {"glyph ampersand at 30", shape_file("glyph_sans_ampersand"), 30, 0.01, true},
      {"slot at 10", shape_file("slot"), 10, 0.004, false},
  };
}

// Every drawn case: a curve is written with the count asked, a closed line
// gets a closed curve smooth at its seam (unless the seam is a corner), the
// corners stay on the curve, the distance both ways keeps its bound, and the
// soundness test (as the reference host applies it) passes.
TEST(LineFit, DrawnShapesKeepTheirCornersEdgesAndSeams) {
  for (const drawn_case& c : drawn_cases()) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.points.size());
    const line_curve fit = fit_line_curve(c.points.data(), n, c.count);
    ASSERT_TRUE(fit.write);
    const bezier_path& path = fit.path;
    ASSERT_EQ(path.segments, c.count);
    const std::vector<double> line = doubles(c.points), polygon = world_polygon(path);
    const curve_soundness s = judge_curve(line.data(), n, polygon.data(), path.segments);
    EXPECT_TRUE(s.sound) << "follows " << s.follows << " loops " << s.loops << " closes " << s.closes;
    const double size = testing::extent(c.points);
    if (c.both_ways > 0) {
      EXPECT_LE(s.points_max, c.both_ways * size);
      EXPECT_LE(s.curve_max, c.both_ways * size);
    }
    const bool closed = polyline_is_closed(c.points.data(), n);
    if (closed) {
      EXPECT_EQ(std::memcmp(&path.points[0], &path.points[path.segments], sizeof(vec3f)), 0) << "the seam is open";
      const std::vector<vec3f> corners = corner_vertices(c.points, true);
      bool seam_corner = false;
      const vec3f seam{static_cast<float>(polygon[0]), static_cast<float>(polygon[1]), static_cast<float>(polygon[2])};
      for (const vec3f& q : corners) seam_corner = seam_corner || std::memcmp(&q, &seam, sizeof q) == 0;
      if (!seam_corner && path.segments > 2) {
        EXPECT_LT(handle_angle(path.in_handles[path.segments], path.points[0], path.out_handles[0]), pi / 180)
            << "a kink at the seam";
      }
    }
    if (c.corners_kept) {
      for (const vec3f& q : corner_vertices(c.points, closed))
        EXPECT_LE(point_to_curve(q, polygon, path.segments), 0.005 * size) << "corner at " << q.x << ", " << q.y;
    }
  }
}

// A run between two corners comes out straight: both handles on the chord.
TEST(LineFit, StraightRunsHaveCollinearHandles) {
  const std::vector<vec3f> rect = closed_polygon({{0, 0}, {80, 0}, {80, 60}, {0, 60}});
  const std::vector<vec3f> l_shape = closed_polygon({{0, 0}, {25, 0}, {50, 0}, {50, 10}, {10, 10}, {10, 40}, {0, 40}});
  for (const auto& shape : {rect, l_shape}) {
    const line_curve fit = fit_line_curve(shape.data(), static_cast<int>(shape.size()), static_cast<int>(shape.size()) - 1);
    ASSERT_TRUE(fit.write);
    for (int i = 0; i < fit.path.segments; ++i) {
      const vec3f a = fit.path.points[i], b = fit.path.points[i + 1];
      for (const vec3f& h : {fit.path.out_handles[i], fit.path.in_handles[i + 1]}) {
        const double cross = (b.x - a.x) * (h.y - a.y) - (b.y - a.y) * (h.x - a.x);
        EXPECT_NEAR(cross, 0.0, 1e-3) << "segment " << i;
      }
    }
  }
}

// On sampled data the written curve is the least-squares fit, to the bit.
TEST(LineFit, SampledDataKeepsTheLeastSquaresFit) {
  // (A spiky signal is not in the table: at N/6 its spikes are corners at
  // the segments' scale, and the drawn fit lies 4 times nearer.)
  for (const char* name : {"ecg_1000", "ecg_3000", "ecg_3d_600", "spiral", "helix_3d", "parabola_at_1e5", "repeated_sine"}) {
    const std::vector<vec3f> p = shape_file(name);
    const int n = static_cast<int>(p.size());
    for (int segments : {n / 6, n / 2}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(segments));
      const line_curve fit = fit_line_curve(p.data(), n, segments);
      ASSERT_TRUE(fit.write);
      EXPECT_NE(fit.route, curve_route::drawn);
      const bezier_path plain = bezier_path_of(fit_sound_curve(p.data(), n, segments + 3).curve);
      ASSERT_EQ(plain.segments, fit.path.segments);
      EXPECT_EQ(std::memcmp(plain.points.data(), fit.path.points.data(), sizeof(vec3f) * (plain.segments + 1)), 0);
      EXPECT_EQ(std::memcmp(plain.out_handles.data(), fit.path.out_handles.data(), sizeof(vec3f) * plain.segments), 0);
      EXPECT_EQ(std::memcmp(plain.in_handles.data() + 1, fit.path.in_handles.data() + 1, sizeof(vec3f) * plain.segments),
                0);
    }
  }
}

// Starting a closed outline at another of its points gives a closed curve
// near the same shape.
TEST(LineFit, ClosedOutlinesDoNotDependOnTheirStartPoint) {
  for (const auto& shape : {rounded_rectangle(100, 60, 15, 8), circle(40, 48), shape_file("glyph_sans_R")}) {
    if (!polyline_is_closed(shape.data(), static_cast<int>(shape.size()))) continue;
    const int n = static_cast<int>(shape.size());
    const double size = testing::extent(shape);
    const int segments = 12;
    const line_curve base = fit_line_curve(shape.data(), n, segments);
    ASSERT_TRUE(base.write);
    const std::vector<double> line = doubles(shape);
    const std::vector<double> base_polygon = world_polygon(base.path);
    const double base_distance = std::max(base.soundness.points_max, base.soundness.curve_max);
    for (int shift : {1, n / 3, n / 2 + 1}) {
      std::vector<vec3f> rotated;
      for (int i = 0; i < n - 1; ++i) rotated.push_back(shape[(i + shift) % (n - 1)]);
      rotated.push_back(rotated.front());
      const line_curve fit = fit_line_curve(rotated.data(), n, segments);
      ASSERT_TRUE(fit.write) << "shift " << shift;
      EXPECT_EQ(std::memcmp(&fit.path.points[0], &fit.path.points[segments], sizeof(vec3f)), 0);
      const double distance = std::max(fit.soundness.points_max, fit.soundness.curve_max);
      EXPECT_LE(distance, 2.0 * base_distance + 0.005 * size) << "shift " << shift;
      // Near the same shape: each curve's points near the other's.
      const std::vector<double> polygon = world_polygon(fit.path);
      const curve_soundness against = judge_curve(line.data(), n, polygon.data(), segments);
      EXPECT_LE(against.curve_max, base_distance + 0.01 * size);
    }
  }
}

// The dialog's range: N - 3 for a smooth open line, the edge count for a
// closed line or one with a corner.
TEST(LineFit, LargestCountIsTheEdgeCountWhereTheLineCanCarryIt) {
  struct range_case {
    const char* name;
    std::vector<vec3f> points;
    int largest;
  };
  std::vector<vec3f> arc;
  for (int i = 0; i < 20; ++i) arc.push_back(vec3f{float(std::cos(i * 0.05)), float(std::sin(i * 0.05)), 0});
  std::vector<vec3f> zigzag = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}, {5, 1, 0}};
  std::vector<vec3f> repeated = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  const range_case cases[] = {
      {"5-point rectangle", closed_polygon({{0, 0}, {80, 0}, {80, 60}, {0, 60}}), 4},
      {"11-point star", star(5, 50, 20), 10},
      {"smooth open arc", arc, 17},
      {"open zigzag", zigzag, 5},
      {"square with repeated points", repeated, 4},
  };
  for (const range_case& c : cases)
    EXPECT_EQ(largest_segment_count(c.points.data(), static_cast<int>(c.points.size())), c.largest) << c.name;
}

// The soundness test's own verdicts on curves made by hand.
TEST(LineFit, SoundnessTestSeesStraysLoopsAndOpenSeams) {
  // A unit square, closed, and curves along it.
  const std::vector<double> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
  const auto straight = [](std::vector<std::vector<double>> pts) {
    std::vector<double> c;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const auto& a = pts[i];
      const auto& b = pts[i + 1];
      c.insert(c.end(), {a[0], a[1], 0, a[0] + (b[0] - a[0]) / 3, a[1] + (b[1] - a[1]) / 3, 0, a[0] + 2 * (b[0] - a[0]) / 3,
                         a[1] + 2 * (b[1] - a[1]) / 3, 0});
    }
    c.insert(c.end(), {pts.back()[0], pts.back()[1], 0});
    return c;
  };
  const std::vector<double> exact = straight({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
  const std::vector<double> open = straight({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.2}});
  // Along the edge, with a small loop (0.03 high, within the distance
  // allowed) in the middle.
  std::vector<double> looped = {0, 0, 0, 0.2, 0, 0, 0.4, 0, 0, 0.5, 0, 0, 0.56, 0.04, 0, 0.44, 0.04, 0,
                                0.5, 0, 0, 0.7, 0, 0, 0.8, 0, 0, 1, 0, 0};
  const std::vector<double> line = {0, 0, 0, 1, 0, 0};
  // A curve from (0,0) to (1,0) that bulges 0.4 off the edge.
  const std::vector<double> bulge = {0, 0, 0, 0.3, 0.55, 0, 0.7, 0.55, 0, 1, 0, 0};
  struct verdict_case {
    const char* name;
    const std::vector<double>& polyline;
    const std::vector<double>& curve;
    bool sound, follows, loops, closes;
  };
  const verdict_case cases[] = {
      {"the square traced", square, exact, true, true, false, true},
      {"the square left open", square, open, false, true, false, false},
      {"a loop the edge does not make", line, looped, false, true, true, true},
      {"a bulge off a bare edge", line, bulge, false, false, false, true},
  };
  for (const verdict_case& c : cases) {
    const curve_soundness s = judge_curve(c.polyline.data(), static_cast<int>(c.polyline.size() / 3), c.curve.data(),
                                          static_cast<int>((c.curve.size() / 3 - 1) / 3));
    EXPECT_EQ(s.sound, c.sound) << c.name;
    EXPECT_EQ(s.follows, c.follows) << c.name;
    EXPECT_EQ(s.loops, c.loops) << c.name;
    EXPECT_EQ(s.closes, c.closes) << c.name;
  }
}

// Random drawn outlines (star-shaped polygons, some with repeated points,
// some far from the origin) at every count up to their edges: every one
// gets a closed curve of the count asked.
// The turning is summed from our own arctangent (the same bits on every
// platform); it must agree with the C library's atan2 from the smallest
// angles between a curve's tangent samples up to nearly opposite directions.
TEST(LineFit, AngleBetweenAgreesWithAtan2AndItsBoundsHoldIt) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> exponent(-12.0, 0.5);
  for (int i = 0; i < 20000; ++i) {
    const double a[3] = {unit(rng), unit(rng), unit(rng)};
    // b: a turned by about 10^e radians off a random perpendicular, or reversed.
    const double e = std::pow(10.0, exponent(rng));
    const double r[3] = {unit(rng), unit(rng), unit(rng)};
    const double flip = i % 4 == 0 ? -1.0 : 1.0;
    const double b[3] = {flip * a[0] + e * r[0], flip * a[1] + e * r[1], flip * a[2] + e * r[2]};
    const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
    const double expected = std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    const double got = angle_between(a, b);
    ASSERT_NEAR(got, expected, 4e-16 * std::max(1.0, expected) + 2e-16 * expected) << "case " << i;
    // The bounds hold the angle as computed, and are tight to its cube.
    const double low = angle_at_least(a, b), high = angle_at_most(a, b);
    ASSERT_LE(low, got) << "case " << i;
    ASSERT_GE(high, got) << "case " << i;
    ASSERT_GE(low, got - got * got * got / 6.0 - 2e-12 * got) << "case " << i;
    ASSERT_LE(high, got + got * got * got / 2.0 + 2e-12 * got) << "case " << i;
  }
  const double x[3] = {1, 0, 0}, y[3] = {0, 2, 0}, back[3] = {-3, 0, 0}, none[3] = {0, 0, 0};
  EXPECT_DOUBLE_EQ(angle_between(x, y), std::acos(-1.0) / 2);
  EXPECT_DOUBLE_EQ(angle_between(x, back), std::acos(-1.0));
  EXPECT_EQ(angle_between(x, none), 0.0);
}

TEST(LineFit, RandomOutlinesAlwaysGetAClosedCurve) {
  std::mt19937 random(20261225);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 60; ++trial) {
    const int corners = 3 + trial % 12;
    std::vector<std::pair<double, double>> xy;
    const double offset = trial % 3 == 0 ? 2e4 : 0.0;
    for (int i = 0; i < corners; ++i) {
      const double a = 2 * pi * (i + 0.8 * unit(random)) / corners, r = 10 + 40 * unit(random);
      xy.push_back({r * std::cos(a), r * std::sin(a)});
      if (trial % 4 == 1 && i % 3 == 0) xy.push_back(xy.back());
    }
    const std::vector<vec3f> p = closed_polygon(xy, offset, -offset);
    const int n = static_cast<int>(p.size());
    const int largest = largest_segment_count(p.data(), n);
    for (int segments = 1; segments <= largest; ++segments) {
      const line_curve fit = fit_line_curve(p.data(), n, segments);
      ASSERT_TRUE(fit.write) << "trial " << trial << " at " << segments << ": follows " << fit.soundness.follows
                             << " loops " << fit.soundness.loops << " (" << fit.soundness.extra_turn << " turns) closes "
                             << fit.soundness.closes;
      ASSERT_EQ(fit.path.segments, segments);
      EXPECT_EQ(std::memcmp(&fit.path.points[0], &fit.path.points[segments], sizeof(vec3f)), 0);
      EXPECT_TRUE(path_is_finite(fit.path));
    }
  }
}

TEST(LineFit, LinesWithNoLengthAreRefused) {
  const std::vector<vec3f> same(6, vec3f{3, 4, 5});
  EXPECT_THROW(fit_line_curve(same.data(), 6, 2), run_failure);
}

}  // namespace
}  // namespace bendwise
