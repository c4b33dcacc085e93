// The curve the command writes (fit_sound_curve): on every real-shaped and
// synthetic line at each tested count the window-knot curve to the bit where
// it is kept and every curve within the bound of its polyline; the local
// frame, translation invariance, lines kept straight, the inputs refused, the
// straight edges of outlines followed, and the parts (averaged knots, the
// local deviation, the points' distance, the band Cholesky factor). The
// same cases held to their properties with SciPy as the oracle (the path's
// reasons, the knots' formula, the objective's minimiser, factors against
// SciPy's fit): sound_fit_scipy_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fitting/averaged_knots.h"
#include "fitting/bezier_path.h"
#include "fitting/curve_fit.h"
#include "fitting/local_deviation.h"
#include "fitting/local_frame.h"
#include "fitting/parameterise.h"
#include "fitting/penalised_fit.h"
#include "fitting/sound_fit.h"
#include "numerics/band_cholesky.h"
#include "tests/fitting/sound_fit_shapes.h"
#include "tests/support/curve_checks.h"
#include "tests/support/polylines.h"
#include "tests/support/same_bits.h"

namespace bendwise {
namespace {

std::vector<vec3f> shape_named(const std::string& name) {
  for (const testing::named_polyline& s : testing::synthetic_shapes())
    if (s.name == name) return s.points;
  return testing::shape_file(name);
}

// Every real-shaped and synthetic line at the counts 1, N/6, N/3, N/2 and
// N - 3 (sound_fit_shapes.h). Which path each takes is held to its reasons
// by sound_fit_scipy_test.py; here, what either path writes.
std::vector<testing::named_polyline> every_shape() {
  std::vector<testing::named_polyline> out;
  for (const std::string& name : testing::shape_file_names()) out.push_back({name, testing::shape_file(name)});
  for (testing::named_polyline& s : testing::synthetic_shapes()) out.push_back(s);
  return out;
}

TEST(SoundFit, EveryShapeIsWrittenInItsFrameAndStaysNearItsPoints) {
  int window = 0, second = 0;
  for (const testing::named_polyline& shape : every_shape()) {
    const std::vector<vec3f>& p = shape.points;
    ASSERT_GE(p.size(), 4u) << shape.name;
    const auto n = static_cast<std::int32_t>(p.size());
    for (std::int32_t segments : testing::tested_counts(n)) {
      SCOPED_TRACE(shape.name + " at " + std::to_string(segments) + " segments");
      const std::int32_t m = clamp_control_count(n, segments);
      const sound_fit s = fit_sound_curve(p.data(), n, m);
      ASSERT_TRUE(s.verdict.write) << "refused by the last check";
      // The frame is the rule's, measured apart.
      const vec3f tau = testing::frame_translation(p);
      ASSERT_TRUE(testing::same_bits(&tau, &s.curve.origin, 1));
      const std::vector<vec3f> local = testing::into_frame(p, tau);
      if (s.verdict.path == fit_path::window_knots) {
        // The window-knot curve, where kept, is fit_curve's in the frame to the bit.
        window += 1;
        const fitted_curve f = fit_curve(local.data(), n, m);
        EXPECT_SAME_BITS(s.curve.knots.data(), f.knots.data(), static_cast<std::size_t>(m + 7));
        EXPECT_SAME_BITS(s.curve.control_points.data(), f.control_points.data(), static_cast<std::size_t>(m));
      } else {
        second += 1;
      }
      // What the new line would hold stays within the bound of its stretch
      // of the polyline (measured by brute force on its Bezier spans).
      const double strays = testing::brute_local_deviation(local, testing::chord_parameters(local),
                                                           s.curve.knots.data(), m, testing::line_of(s.curve));
      EXPECT_LE(strays, stray_bound * testing::box_diagonal(local));
    }
  }
  std::printf("%d cases on the window-knot path, %d on the second\n", window, second);
}

TEST(SoundFit, TheFrameIsExactAndZeroNearTheOrigin) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-3.0, 7.0), size(-4.0, 4.0);
  int moved = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const double centre[3] = {unit(rng) * std::pow(10.0, exponent(rng)), unit(rng) * std::pow(10.0, exponent(rng)),
                              unit(rng) * std::pow(10.0, exponent(rng))};
    const double extent = std::pow(10.0, size(rng));
    std::vector<vec3f> p;
    for (int i = 0; i < 20; ++i)
      p.push_back(vec3f{static_cast<float>(centre[0] + unit(rng) * extent), static_cast<float>(centre[1] + unit(rng) * extent),
                        trial % 3 == 0 ? static_cast<float>(centre[2]) : static_cast<float>(centre[2] + unit(rng) * extent)});
    const vec3f tau = local_frame(p.data(), 20);
    const vec3f rule = testing::frame_translation(p);
    ASSERT_TRUE(testing::same_bits(&tau, &rule, 1)) << "trial " << trial;
    moved += frame_is_zero(tau) ? 0 : 1;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY}, e = 0.0;
    for (const vec3f& q : p) {
      const double c[3] = {q.x, q.y, q.z};
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], c[a]);
        hi[a] = std::max(hi[a], c[a]);
        // Exact: the single-precision difference is the real one.
        const float t = a == 0 ? tau.x : a == 1 ? tau.y : tau.z;
        const float d = (a == 0 ? q.x : a == 1 ? q.y : q.z) - t;
        ASSERT_EQ(static_cast<double>(d), c[a] - static_cast<double>(t)) << "trial " << trial;
      }
    }
    for (int a = 0; a < 3; ++a) e = std::max(e, hi[a] - lo[a]);
    for (int a = 0; a < 3; ++a) {
      const float t = a == 0 ? tau.x : a == 1 ? tau.y : tau.z;
      if (lo[a] <= e && hi[a] >= -e) {
        EXPECT_EQ(t, 0.0f) << "an axis within its extent of the origin moved";
      }
    }
  }
  EXPECT_GT(moved, 1000);
}

// The shape moved by (offset, offset, -offset): with coordinates on a grid
// of 1/16 every offset up to 1e6 is exact in single precision.
std::vector<vec3f> on_grid(const std::vector<vec3f>& p) {
  std::vector<vec3f> out;
  for (const vec3f& q : p)
    out.push_back(vec3f{std::round(q.x * 16.0f) / 16.0f, std::round(q.y * 16.0f) / 16.0f, std::round(q.z * 16.0f) / 16.0f});
  return out;
}

// The largest coordinate difference between two written lines (a less b,
// each with its frame added back and moved back by the offset).
double line_difference(const testing::written_line& a, const testing::written_line& b) {
  double worst = 0.0;
  const std::vector<vec3f>* pa[3] = {&a.points, &a.outs, &a.ins};
  const std::vector<vec3f>* pb[3] = {&b.points, &b.outs, &b.ins};
  for (int part = 0; part < 3; ++part)
    for (std::size_t j = 0; j < pa[part]->size(); ++j) {
      const vec3f& x = (*pa[part])[j];
      const vec3f& y = (*pb[part])[j];
      worst = std::max({worst, std::fabs(double(x.x) - y.x), std::fabs(double(x.y) - y.y), std::fabs(double(x.z) - y.z)});
    }
  return worst;
}

// The written line of curve with its frame added back, moved by -shift.
testing::written_line world_line(const fitted_curve& curve, const vec3f& shift) {
  testing::written_line line = testing::line_of(curve);
  for (auto* part : {&line.points, &line.outs, &line.ins})
    for (vec3f& q : *part) {
      const vec3f w = leave_frame(q, curve.origin);
      q = vec3f{w.x - shift.x, w.y - shift.y, w.z - shift.z};
    }
  return line;
}

// The window-knot fit's own rounding: its curve against the least squares on the same
// window knots solved in double and rounded once (the penalised system at
// weight 0), as written lines.
double window_own_error(const std::vector<vec3f>& p, std::int32_t m) {
  const auto n = static_cast<std::int32_t>(p.size());
  const fitted_curve window = fit_curve(p.data(), n, m);
  std::vector<double> t(p.size());
  parameterise_points(p.data(), n, t.data());
  fitted_curve exact;
  exact.point_count = n;
  exact.control_count = m;
  exact.knots = buffer<double>(m + 7);
  exact.span_basis = buffer<basis_cubic>(4 * (m - 3));
  exact.control_points = buffer<vec3f>(m);
  for (std::int32_t i = 0; i < m + 7; ++i) exact.knots[i] = window.knots[i];
  for (std::int32_t i = 0; i < 4 * (m - 3); ++i) exact.span_basis[i] = window.span_basis[i];
  penalised_system system;
  system.assemble(p.data(), t.data(), n, exact.knots.data(), exact.span_basis.data(), m, false);
  if (!system.solve(0.0, exact.control_points.data())) return std::numeric_limits<double>::infinity();
  return line_difference(testing::line_of(window), testing::line_of(exact));
}

// The smallest power of two at least the points' largest extent along an axis.
double unit_above(const std::vector<vec3f>& p) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY}, e = 0.0;
  for (const vec3f& q : p) {
    const double c[3] = {q.x, q.y, q.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
  }
  for (int a = 0; a < 3; ++a) e = std::max(e, hi[a] - lo[a]);
  double unit = 1.0;
  while (unit < e) unit *= 2.0;
  while (unit / 2.0 >= e) unit /= 2.0;
  return unit;
}

// Float steps of coordinates below 2^(k+1) that the window-knot fit's single-precision
// fit may be off the exact least squares on its knots (measured: up to 137,
// a one-segment fit of the slot at 1e4, whose 53 samples each round the
// sums; without the frame 768 to 237,568 at 1e5 and 1e6).
constexpr double window_steps = 256.0;

TEST(SoundFit, TheSameCurveAtEveryOffsetUpToTheInputsResolution) {
  // The curve at an offset is the curve at the origin moved, to within two
  // float steps of the written coordinates there (the second path works in
  // double and rounds once) plus, on the window-knot path, the window-knot fit's own
  // single-precision rounding at both places, which the local frame keeps
  // from growing with the offset.
  struct offset_case {
    const char* shape;
    std::int32_t segments;
    fit_path path;
  } cases[] = {
      {"glyph_sans_R", 6, fit_path::window_knots},  {"glyph_sans_R", 13, fit_path::averaged_knots},
      {"helix_3d", 25, fit_path::window_knots},     {"helix_3d", 147, fit_path::averaged_knots},
      {"slot", 1, fit_path::window_knots},          {"slot", 17, fit_path::averaged_knots},
  };
  for (const offset_case& c : cases) {
    const std::vector<vec3f> base = on_grid(testing::shape_file(c.shape));
    const auto n = static_cast<std::int32_t>(base.size());
    const std::int32_t m = clamp_control_count(n, c.segments);
    const float size = static_cast<float>(testing::box_diagonal(base));
    const double own = c.path == fit_path::window_knots ? window_own_error(base, m) : 0.0;
    const sound_fit at_origin = fit_sound_curve(base.data(), n, m);
    ASSERT_TRUE(frame_is_zero(at_origin.curve.origin));
    const testing::written_line origin_line = world_line(at_origin.curve, vec3f{0.0f, 0.0f, 0.0f});
    for (float offset : {1e3f, 1e4f, 1e5f, 1e6f}) {
      SCOPED_TRACE(std::string(c.shape) + " at " + std::to_string(c.segments) + " segments, offset " +
                   std::to_string(offset));
      const std::vector<vec3f> p = testing::moved(base, offset, offset, -offset);
      const sound_fit s = fit_sound_curve(p.data(), n, m);
      ASSERT_EQ(s.verdict.path, c.path);
      ASSERT_TRUE(s.verdict.write);
      const double worst = line_difference(world_line(s.curve, vec3f{offset, offset, -offset}), origin_line);
      const double spacing = std::nextafter(offset + size, INFINITY) - (offset + size);
      if (c.path == fit_path::averaged_knots) {
        EXPECT_LE(worst, 2.0 * spacing);
        continue;
      }
      // The window-knot fit's own rounding at the offset, in its frame, is that of
      // coordinates below 2^(k+1) (2^k the smallest power of two at least
      // the line's largest extent), as near the origin: within a fixed
      // number of their float steps. Without the frame it grows with the
      // offset (checked far out, where it must fail that bound).
      const double local_step = unit_above(base) * std::ldexp(1.0, -23);
      const double own_here = window_own_error(testing::into_frame(p, s.curve.origin), m);
      EXPECT_LE(own_here, window_steps * local_step);
      if (offset >= 1e5f) {
        EXPECT_GT(window_own_error(p, m), window_steps * local_step) << "the fault the frame mends";
      }
      // So the curves differ by their own roundings and the float steps of
      // the written coordinates.
      EXPECT_LE(worst, own_here + own + 2.0 * spacing) << "float spacing " << spacing;
    }
  }
}

TEST(SoundFit, LinesAreKeptStraightOnTheSecondPath) {
  // Unevenly spaced points on the line s (1, 2, 3), one of them repeated,
  // far from the origin and near it, at every count: the new line stays on it.
  const float s[] = {0.0f, 0.125f, 0.25f, 3.0f, 3.25f, 9.0f, 9.0f, 10.0f, 10.5f, 17.0f, 30.0f, 30.25f};
  for (float offset : {0.0f, 5e3f}) {
    std::vector<vec3f> p;
    for (float v : s) p.push_back(vec3f{offset + v, offset + 2.0f * v, 3.0f * v});
    const auto n = static_cast<std::int32_t>(p.size());
    const double size = testing::box_diagonal(p);
    const double spacing = std::nextafter(offset + 100.0f, INFINITY) - (offset + 100.0f);
    int second = 0;
    for (std::int32_t m = 4; m <= n; ++m) {
      const sound_fit f = fit_sound_curve(p.data(), n, m);
      ASSERT_TRUE(f.verdict.write);
      second += f.verdict.path == fit_path::averaged_knots ? 1 : 0;
      const testing::written_line line = testing::line_of(f.curve);
      for (const auto* part : {&line.points, &line.outs, &line.ins})
        for (const vec3f& q0 : *part) {
          const vec3f q = leave_frame(q0, f.curve.origin);
          // Distance from the line through (offset, offset, 0) along (1, 2, 3).
          const double d[3] = {q.x - offset, q.y - offset, q.z};
          const double along = (d[0] + 2 * d[1] + 3 * d[2]) / 14.0;
          const double off = std::sqrt(std::pow(d[0] - along, 2) + std::pow(d[1] - 2 * along, 2) +
                                       std::pow(d[2] - 3 * along, 2));
          // The window-knot fit keeps collinear points on their line up to its own
          // rounding, within the slack it is held to; the second path's
          // penalty cannot bend it (the frame's last addition aside).
          if (f.verdict.path == fit_path::window_knots)
            EXPECT_LT(off, sound_slack * size) << "M " << m;
          else
            EXPECT_LT(off, 1e-6 * size + 2.0 * spacing) << "M " << m;
        }
    }
    EXPECT_GT(second, 0) << "the second path was tried";
  }
}

TEST(SoundFit, InputsThatCannotBeFittedAreRefused) {
  std::mt19937 rng(5);
  std::vector<vec3f> walk = testing::random_polyline(rng, 40, true);
  std::vector<vec3f> tiny, with_nan = walk, with_inf = walk, huge;
  for (const vec3f& q : walk) tiny.push_back(vec3f{q.x * 1e-25f, q.y * 1e-25f, q.z * 1e-25f});
  for (const vec3f& q : walk) huge.push_back(vec3f{q.x * 1e30f, q.y * 1e30f, q.z * 1e30f});
  with_nan[7].y = std::numeric_limits<float>::quiet_NaN();
  with_inf[0].x = std::numeric_limits<float>::infinity();
  struct refused {
    const char* what;
    std::vector<vec3f> points;
  } cases[] = {
      {"all points in one place", std::vector<vec3f>(12, vec3f{1e6f, -3.0f, 2.5f})},
      {"chords that vanish in single precision", tiny},
      {"chords beyond the float range", huge},
      {"a coordinate that is not a number", with_nan},
      {"an infinite coordinate", with_inf},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<std::int32_t>(c.points.size());
    ASSERT_TRUE(testing::chord_parameters(c.points).empty()) << "fewer than two distinct parameters";
    for (std::int32_t m : {4, n / 2, n}) EXPECT_THROW(fit_sound_curve(c.points.data(), n, m), run_failure);
  }
  // Two distinct points, repeated: two distinct parameters are enough.
  std::vector<vec3f> two(5, vec3f{0.0f, 0.0f, 0.0f});
  two.insert(two.end(), 5, vec3f{1.0f, 2.0f, 0.0f});
  for (std::int32_t m = 4; m <= 10; ++m) {
    const sound_fit f = fit_sound_curve(two.data(), 10, m);
    EXPECT_TRUE(f.verdict.write) << "M " << m;
  }
}

TEST(SoundFit, AveragedKnotsGiveEveryBasisFunctionASampleOfItsOwn) {
  // Schoenberg-Whitney: for M <= D there are samples t_0 < ... < t_{M-1}
  // with t_j in the support (K[j], K[j+4]) of basis function j (t = 0 for
  // the first, 1 for the last), on very uneven parameters with runs of repeats.
  std::mt19937 rng(7);
  std::exponential_distribution<double> step(1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int checked = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 4 + static_cast<int>(rng() % 80);
    std::vector<double> t(1, 0.0);
    for (int i = 1; i < n; ++i) t.push_back(t.back() + (unit(rng) < 0.2 ? 0.0 : std::pow(step(rng), 3.0)));
    if (!(t.back() > 0.0)) continue;
    const double total = t.back();
    for (double& v : t) v /= total;
    t.back() = 1.0;
    std::vector<double> u(t.size());
    const std::int32_t d = distinct_parameters(t.data(), n, u.data());
    for (std::int32_t m = 4; m <= d; ++m) {
      std::vector<double> k(static_cast<std::size_t>(m + 7));
      place_averaged_knots(u.data(), d, m, k.data());
      ASSERT_TRUE(std::is_sorted(k.begin(), k.end()));
      std::int32_t at = 0;
      for (std::int32_t j = 0; j < m; ++j) {
        bool found = false;
        while (at < d && !found) {
          const double x = u[at++];
          found = (k[j] < x && x < k[j + 4]) || (j == 0 && x == 0.0) || (j == m - 1 && x == 1.0);
        }
        ASSERT_TRUE(found) << "basis function " << j << " of " << m << " has no sample of its own, D " << d;
      }
      checked += 1;
    }
  }
  EXPECT_GT(checked, 3000);
}

// A random walk of 8 or more points (fewer than 8 + most) fitted at a
// random count, as the gauge's tests take them: the points, their
// parameters, and the sound fit.
struct fitted_walk {
  std::vector<vec3f> p;
  std::vector<double> t;
  std::int32_t n = 0, m = 0;
  sound_fit f;
};

fitted_walk fit_random_walk(std::mt19937& rng, int trial, std::uint32_t most) {
  fitted_walk w;
  w.n = static_cast<std::int32_t>(8 + rng() % most);
  w.p = testing::random_polyline(rng, w.n, trial % 2 == 1, trial % 3 == 0 ? 1.5 : 0.5);
  w.m = 4 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(w.n - 3));
  w.t.resize(w.p.size());
  parameterise_points(w.p.data(), w.n, w.t.data());
  w.f = fit_sound_curve(w.p.data(), w.n, w.m);
  return w;
}

// A random walk long enough for the first looks of the long-curve measures
// (polyline_gauge::stray_spans spans), fitted at a count that gives it that
// many spans, or under 400 control points where shorter is asked for.
fitted_walk fit_long_walk(std::mt19937& rng, int trial, bool shorter) {
  const std::int32_t spans = polyline_gauge::stray_spans;
  fitted_walk w;
  w.n = spans + 200 + static_cast<std::int32_t>(rng() % 1500);
  w.m = shorter ? 4 + static_cast<std::int32_t>(rng() % 400)
                : spans + 3 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(w.n - spans - 3));
  w.p = testing::random_polyline(rng, w.n, trial % 2 == 1, 0.5);
  w.t.resize(w.p.size());
  parameterise_points(w.p.data(), w.n, w.t.data());
  w.f = fit_sound_curve(w.p.data(), w.n, w.m);
  return w;
}

TEST(SoundFit, LocalDeviationIsTheBruteForceMeasureOfTheCurve) {
  // The gauge's search (hints, floor, ceiling, boxes) gives the distance the
  // plain search over every segment gives, on random walks fitted at
  // random counts; and never less than the distance to the whole polyline.
  std::mt19937 rng(19);
  for (int trial = 0; trial < 60; ++trial) {
    const fitted_walk w = fit_random_walk(rng, trial, 300);
    const auto& [p, t, n, m, f] = w;
    if (!frame_is_zero(f.curve.origin)) continue;
    const polyline_gauge gauge(p.data(), t.data(), n);
    const double exact = gauge.local_deviation(f.curve, 0.0);
    const double brute = testing::brute_local_deviation(p, t, f.curve.knots.data(), m, testing::line_of(f.curve));
    const double size = gauge.diagonal();
    SCOPED_TRACE("trial " + std::to_string(trial) + ", N " + std::to_string(n) + ", M " + std::to_string(m));
    // Both measure the written line; they differ in the rounding of the
    // Bezier evaluation and the segment distances alone.
    EXPECT_NEAR(exact, brute, 1e-12 * size);
    for (double floor : {0.5 * exact, 2.0 * exact}) EXPECT_EQ(gauge.local_deviation(f.curve, floor), std::max(floor, exact));
    EXPECT_GT(gauge.local_deviation(f.curve, 0.0, 0.5 * exact), 0.5 * exact);
    // Against every segment of the polyline: no more than the local measure.
    const double whole = testing::brute_local_deviation(p, t, f.curve.knots.data(), m, testing::line_of(f.curve), true);
    EXPECT_LE(whole, brute);
  }
}

// The largest distance from the points p to the written line, sampled at
// per_span + 1 points a span and joined by segments, every segment tried.
double brute_points_to_curve(const std::vector<vec3f>& p, const double* k, std::int32_t m,
                             const testing::written_line& line, std::int32_t per_span) {
  std::vector<vec3f> dense;
  for (std::int32_t r = 0; r <= m - 4; ++r) {
    if (!(k[r + 4] > k[r + 3])) continue;
    const vec3f* cp[4] = {&line.points[r], &line.outs[r], &line.ins[r], &line.points[r + 1]};
    for (std::int32_t q = dense.empty() ? 0 : 1; q <= per_span; ++q) {
      const double u = static_cast<double>(q) / per_span, v = 1.0 - u;
      const double w[4] = {v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u};
      double c[3] = {0.0, 0.0, 0.0};
      for (int j = 0; j < 4; ++j) {
        c[0] += w[j] * cp[j]->x;
        c[1] += w[j] * cp[j]->y;
        c[2] += w[j] * cp[j]->z;
      }
      dense.push_back(vec3f{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
    }
  }
  double worst = 0.0;
  for (const vec3f& q : p) {
    const double c[3] = {q.x, q.y, q.z};
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j + 1 < dense.size(); ++j)
      nearest = std::min(nearest, testing::segment_distance(c, dense[j], dense[j + 1]));
    worst = std::max(worst, nearest);
  }
  return worst;
}

TEST(SoundFit, PointsToCurveIsTheBruteForceMeasureOfTheCurve) {
  // The gauge over the curve's own points (hints, floor, ceiling, boxes)
  // gives the distance the plain search over every curve segment gives, on
  // random walks fitted at random counts. (It measures the curve as its
  // sampled points joined by chords; on a tight bend the chords cut it, by
  // up to 7% of the distance on these walks, which is why the test of the
  // curve itself below samples it densely.)
  std::mt19937 rng(23);
  for (int trial = 0; trial < 60; ++trial) {
    const fitted_walk w = fit_random_walk(rng, trial, 300);
    const auto& [p, t, n, m, f] = w;
    if (!frame_is_zero(f.curve.origin)) continue;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", N " + std::to_string(n) + ", M " + std::to_string(m));
    const polyline_gauge gauge(p.data(), t.data(), n);
    const double size = gauge.diagonal();
    const double exact = gauge.points_to_curve(f.curve, 0.0);
    const testing::written_line line = testing::line_of(f.curve);
    const std::int32_t per_span = std::max<std::int32_t>(8, (64 + (m - 3) - 1) / (m - 3));
    EXPECT_NEAR(exact, brute_points_to_curve(p, f.curve.knots.data(), m, line, per_span), 1e-12 * size);
    for (double floor : {0.5 * exact, 2.0 * exact}) EXPECT_EQ(gauge.points_to_curve(f.curve, floor), std::max(floor, exact));
    if (exact > 0.0) {
      EXPECT_GT(gauge.points_to_curve(f.curve, 0.0, 0.5 * exact), 0.5 * exact);
    }
  }
}

TEST(SoundFit, DeviationAndDistanceGiveTheTwoMeasuresBits) {
  // One sampling of the curve for both measures: the same bits as the two
  // calls, for ceilings above both, between them and below the deviation,
  // with one room for the samples reused by curves of every size.
  std::mt19937 rng(29);
  std::normal_distribution<double> jolt(0.0, 1.0);
  curve_samples samples;
  for (int trial = 0; trial < 80; ++trial) {
    fitted_walk w = fit_random_walk(rng, trial, 400);
    auto& [p, t, n, m, f] = w;
    if (!frame_is_zero(f.curve.origin)) continue;
    if (trial % 4 == 0)  // a curve that strays
      for (std::int32_t i = 0; i < m; ++i) f.curve.control_points[i].y += static_cast<float>(jolt(rng));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", N " + std::to_string(n) + ", M " + std::to_string(m));
    const polyline_gauge gauge(p.data(), t.data(), n);
    const double deviation = gauge.local_deviation(f.curve, 0.0);
    const double distance = gauge.points_to_curve(f.curve, deviation);
    for (const double ceiling : {std::numeric_limits<double>::infinity(), 1.5 * distance,
                                 0.5 * (deviation + distance), deviation, 0.5 * deviation}) {
      double d = -1.0;
      const double both = gauge.deviation_and_distance(f.curve, ceiling, &d, samples);
      const double alone = gauge.local_deviation(f.curve, 0.0, ceiling);
      EXPECT_EQ(d, alone);
      if (alone < ceiling) {
        EXPECT_EQ(both, gauge.points_to_curve(f.curve, alone, ceiling));
      }
    }
  }
}

TEST(SoundFit, StrayDeviationAnswersAsTheMeasureDoesAboutItsCeiling) {
  // Within the ceiling, the same bits as local_deviation; above it, above it
  // as local_deviation is, and a distance the curve has (no more than its
  // whole deviation). Curves long enough to be looked at first at every
  // stray_stride-th span (and one in four too short to be) that stray
  // everywhere, over a few spans and at one span, which that first look
  // may pass over, on random walks.
  std::mt19937 rng(31);
  std::normal_distribution<double> jolt(0.0, 1.0);
  int strayed = 0;
  for (int trial = 0; trial < 24; ++trial) {
    fitted_walk w = fit_long_walk(rng, trial, trial % 4 == 3);
    auto& [p, t, n, m, f] = w;
    if (!frame_is_zero(f.curve.origin)) continue;
    const int kind = trial % 3;
    const std::int32_t lone = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(m - 4));
    for (std::int32_t i = 0; i < m; ++i) {
      const bool moved = kind == 0 || (kind == 1 && i % 37 == 0) || (kind == 2 && i == lone);
      if (moved) f.curve.control_points[i].y += static_cast<float>(3.0 * jolt(rng));
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ", N " + std::to_string(n) + ", M " + std::to_string(m));
    const polyline_gauge gauge(p.data(), t.data(), n);
    const bezier_path written = bezier_path_of(f.curve);
    for (const bezier_path* form : {static_cast<const bezier_path*>(nullptr), &written}) {
      const double whole = gauge.local_deviation(f.curve, 0.0, std::numeric_limits<double>::infinity(), form);
      for (const double ceiling : {std::numeric_limits<double>::infinity(), 2.0 * whole, whole, 0.5 * whole, 0.1 * whole}) {
        for (const double floor : {0.0, 0.05 * whole}) {
          const double alone = gauge.local_deviation(f.curve, floor, ceiling, form);
          const double stray = gauge.stray_deviation(f.curve, floor, ceiling, form);
          if (alone <= ceiling) {
            EXPECT_EQ(stray, alone);
          } else {
            ++strayed;
            EXPECT_GT(stray, ceiling);
            EXPECT_LE(stray, whole);
          }
        }
      }
    }
  }
  EXPECT_GT(strayed, 50);
}

TEST(SoundFit, DeviationAndDistanceOnALongCurveAnswersOnTheCeilingsSide) {
  // A curve long enough to be looked at first (for the spans apart, then
  // for a point at the ceiling) must land on the same side of the ceiling
  // as the two whole measures, with their bits below it. The ceilings take
  // in the exact distance and deviation and the doubles around them (where
  // a point ties the ceiling, or its square rounds across it), on curves
  // that follow their points, stray everywhere and stray at one span, and
  // against points of which some lie near the curve far from their own
  // parameters (the segment there, tried first, is not the nearest).
  std::mt19937 rng(37);
  std::normal_distribution<double> jolt(0.0, 1.0);
  curve_samples samples;
  int above = 0, below = 0;
  for (int trial = 0; trial < 12; ++trial) {
    fitted_walk w = fit_long_walk(rng, trial, false);
    auto& [p, t, n, m, f] = w;
    if (!frame_is_zero(f.curve.origin)) continue;
    const int kind = trial % 4;
    const std::int32_t lone = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(m - 4));
    for (std::int32_t i = 0; i < m; ++i)
      if (kind == 1 || (kind == 2 && i == lone)) f.curve.control_points[i].x += static_cast<float>(jolt(rng));
    if (kind == 3)
      for (std::int32_t i = 100; i + 40 < n; i += 97) p[i] = p[i + 40];
    SCOPED_TRACE("trial " + std::to_string(trial) + ", N " + std::to_string(n) + ", M " + std::to_string(m));
    const polyline_gauge gauge(p.data(), t.data(), n);
    const double deviation = gauge.local_deviation(f.curve, 0.0);
    const double distance = gauge.points_to_curve(f.curve, 0.0);
    const double both_exact = std::max(deviation, distance);
    for (const double ceiling :
         {std::numeric_limits<double>::infinity(), 1.5 * both_exact, 1.1 * distance, 1.01 * distance,
          std::nextafter(distance, 1.0), distance, std::nextafter(distance, 0.0), std::nextafter(deviation, 1.0),
          deviation, std::nextafter(deviation, 0.0), 0.5 * (deviation + distance), 0.5 * std::min(deviation, distance)}) {
      double d = -1.0;
      const double both = gauge.deviation_and_distance(f.curve, ceiling, &d, samples);
      if (both_exact < ceiling) {
        ++below;
        EXPECT_EQ(d, deviation);
        EXPECT_EQ(both, both_exact);
      } else {
        ++above;
        EXPECT_GE(both, ceiling);
        EXPECT_LE(both, both_exact);
        EXPECT_TRUE(d == deviation || d >= ceiling) << d;
      }
    }
  }
  EXPECT_GT(above, 30);
  EXPECT_GT(below, 15);
}

// Outlines whose straight edges carry only their end points, at counts where
// the second path's first ladder bowed off the edges or left the corners
// (the larger of the two distances, points to curve and curve to polyline,
// of that ladder alone: glyph_sans_E 10 segments 0.14, slot 8 0.10,
// glyph_sans_R 20 0.085 and 38 0.053, glyph_sans_ampersand 102 0.088,
// rounded_rectangle 10 0.10, outline_bare_edges 26 0.091). With the points
// along the chords the curve follows the edges (on the averaged knots alone:
// 0.071, 0.029, 0.059, 0.045, 0.018, 0.032 and 0.0032; on the knots averaged
// over their parameters too, which spread over the edges, the bounds below:
// the measured distances with a quarter's margin).
struct bare_edge_case {
  const char* shape;
  std::int32_t segments;
  double larger;  // the largest either distance may be (relative to the diagonal)
};
const bare_edge_case bare_edge_cases[] = {
    {"glyph_sans_E", 10, 0.065},          {"slot", 8, 0.011},
    {"glyph_sans_R", 20, 0.024},          {"glyph_sans_R", 38, 0.014},
    {"glyph_sans_ampersand", 102, 0.005}, {"rounded_rectangle", 10, 0.025},
    {"outline_bare_edges", 26, 0.0038},
};

TEST(SoundFit, TheSecondPathFollowsTheStraightEdgesOfOutlines) {
  for (const bare_edge_case& c : bare_edge_cases) {
    SCOPED_TRACE(std::string(c.shape) + " at " + std::to_string(c.segments) + " segments");
    const std::vector<vec3f> p = shape_named(c.shape);
    const auto n = static_cast<std::int32_t>(p.size());
    const std::int32_t m = clamp_control_count(n, c.segments);
    const sound_fit f = fit_sound_curve(p.data(), n, m);
    ASSERT_EQ(f.verdict.path, fit_path::averaged_knots);
    EXPECT_TRUE(f.verdict.chords && f.verdict.chord_knots);
    const std::vector<vec3f> local = testing::into_frame(p, f.curve.origin);
    const std::vector<double> t = testing::chord_parameters(local);
    const testing::written_line line = testing::line_of(f.curve);
    const double size = testing::box_diagonal(local);
    // Both measured densely, by brute force: 64 curve points a span.
    const double off_line = testing::brute_local_deviation(local, t, f.curve.knots.data(), m, line, true);
    const double off_points = brute_points_to_curve(local, f.curve.knots.data(), m, line, 64);
    EXPECT_LE(std::max(off_line, off_points), c.larger * size)
        << "curve to line " << off_line / size << ", points to curve " << off_points / size;
  }
}

TEST(BandCholesky, SolvesPositiveDefiniteBandsAndRefusesTheRest) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (std::int32_t n : {1, 2, 4, 7, 50, 300}) {
    for (std::int32_t p : {0, 1, 3}) {
      // A = B B^T + I for a random lower band B: positive definite.
      band_matrix a(n, p);
      std::vector<double> dense(static_cast<std::size_t>(n) * n, 0.0), b(static_cast<std::size_t>(n) * n, 0.0);
      for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = std::max(0, i - p); j <= i; ++j) b[static_cast<std::size_t>(i) * n + j] = unit(rng);
      for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j) {
          double s = i == j ? 1.0 : 0.0;
          for (std::int32_t k = 0; k < n; ++k) s += b[static_cast<std::size_t>(i) * n + k] * b[static_cast<std::size_t>(j) * n + k];
          dense[static_cast<std::size_t>(i) * n + j] = s;
          if (j <= i && j >= i - p) a.at(i, j) = s;
        }
      std::vector<double> x(static_cast<std::size_t>(n)), rhs(static_cast<std::size_t>(n), 0.0);
      for (double& v : x) v = unit(rng);
      for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j) rhs[i] += dense[static_cast<std::size_t>(i) * n + j] * x[j];
      band_cholesky f;
      ASSERT_TRUE(f.factor(a)) << "n " << n << ", p " << p;
      // Three right-hand sides at once, a stride apart: each the same bits as alone.
      const std::ptrdiff_t stride = n + 3;
      std::vector<double> three(static_cast<std::size_t>(3 * stride));
      for (double& v : three) v = unit(rng);
      std::vector<std::vector<double>> alone;
      for (int c = 0; c < 3; ++c) {
        alone.emplace_back(three.begin() + c * stride, three.begin() + c * stride + n);
        f.solve(alone.back().data());
      }
      f.solve_three(three.data(), stride);
      for (int c = 0; c < 3; ++c) EXPECT_SAME_BITS(three.data() + c * stride, alone[c].data(), static_cast<std::size_t>(n));
      f.solve(rhs.data());
      for (std::int32_t i = 0; i < n; ++i) EXPECT_NEAR(rhs[i], x[i], 1e-10) << "n " << n << ", p " << p;
    }
  }
  // Not positive definite: a negative pivot, a zero one, one that lost its digits.
  struct refused {
    const char* what;
    double d0, off, d1;
  } cases[] = {{"indefinite", 1.0, 2.0, 1.0}, {"singular", 1.0, 1.0, 1.0}, {"nearly singular", 1.0, 1.0, 1.0 + 1e-15}};
  for (const refused& c : cases) {
    band_matrix a(2, 1);
    a.at(0, 0) = c.d0, a.at(1, 0) = c.off, a.at(1, 1) = c.d1;
    band_cholesky f;
    EXPECT_FALSE(f.factor(a)) << c.what;
  }
}

}  // namespace
}  // namespace bendwise
