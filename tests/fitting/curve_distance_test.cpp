// The distances between a curve and a polyline, both directions, against a
// brute-force oracle on shapes like real ones: glyph outlines with long bare
// edges and repeated points, a spiky signal, a noisy 3D helix, lines far from
// the origin, a curve that loops away between its points, S-shaped segments
// and points near their centres of curvature.
//
// The oracle knows nothing of the module's method: every point against every
// segment, sampled at 512 steps and every local minimum of the samples refined
// by golden-section search in long double; every segment sampled at 4096 steps
// against every piece of the polyline, which brackets the curve's largest
// distance by the Lipschitz bound of the sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fitting/curve_distance.h"
#include "numerics/allocation.h"
#include "numerics/worker_threads.h"

namespace bendwise {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct p3 {
  double x, y, z;
};

p3 operator+(p3 a, p3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
p3 operator-(p3 a, p3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
p3 operator*(double s, p3 a) { return {s * a.x, s * a.y, s * a.z}; }
double norm(p3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// A case: the polyline, and the curve as its composite control polygon.
struct shape_case {
  std::string name;
  std::vector<p3> line;
  std::vector<p3> curve;  // 3 * segments + 1
  int segments() const { return int(curve.size() - 1) / 3; }
};

curve_distance_input input_of(const shape_case& c) {
  curve_distance_input in;
  in.curve = &c.curve[0].x;
  in.segment_count = c.segments();
  in.polyline = &c.line[0].x;
  in.point_count = int32_t(c.line.size());
  return in;
}

// ---- Shapes ---------------------------------------------------------------

// Points rounded to float, as the plug-in's geometry is.
p3 f(double x, double y, double z = 0) { return {double(float(x)), double(float(y)), double(float(z))}; }

// A smooth curve through every step-th point and the ends of long chords
// (Catmull-Rom tangents), its handles jittered by a fraction of the chord: a
// curve that follows the points the way a least-squares fit does, without
// being one.
std::vector<p3> follow(const std::vector<p3>& line, int step, double jitter, unsigned seed) {
  double total = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) total += norm(line[i + 1] - line[i]);
  const double long_chord = 5.0 * total / double(line.size() - 1);
  std::vector<p3> knots;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool corner = (i > 0 && norm(line[i] - line[i - 1]) > long_chord) ||
                        (i + 1 < line.size() && norm(line[i + 1] - line[i]) > long_chord);
    if ((i % std::size_t(step) == 0 || corner || i + 1 == line.size()) &&
        (knots.empty() || norm(line[i] - knots.back()) > 0))
      knots.push_back(line[i]);
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<p3> c;
  for (std::size_t k = 0; k + 1 < knots.size(); ++k) {
    const p3 a = knots[k], b = knots[k + 1];
    const p3 ta = k > 0 ? 0.5 * (b - knots[k - 1]) : b - a;
    const p3 tb = k + 2 < knots.size() ? 0.5 * (knots[k + 2] - a) : b - a;
    const double chord = norm(b - a);
    const p3 ja{u(rng) * jitter * chord, u(rng) * jitter * chord, u(rng) * jitter * chord};
    const p3 jb{u(rng) * jitter * chord, u(rng) * jitter * chord, u(rng) * jitter * chord};
    if (k == 0) c.push_back(a);
    c.push_back(a + (1.0 / 3.0) * ta + ja);
    c.push_back(b - (1.0 / 3.0) * tb + jb);
    c.push_back(b);
  }
  return c;
}

// A glyph-like closed outline: a bowl of dense points, long straight edges
// that carry only their end points, a run of repeated points.
std::vector<p3> glyph() {
  std::vector<p3> p;
  for (int i = 0; i <= 60; ++i) {
    const double a = kPi * i / 60.0;
    p.push_back(f(300 + 250 * std::cos(a), 400 + 300 * std::sin(a)));
  }
  p.push_back(f(50, 400));
  p.push_back(f(50, 400));
  p.push_back(f(50, 400));
  p.push_back(f(50, -200));   // a long bare edge
  p.push_back(f(550, -200));  // another
  p.push_back(f(550, 400));
  p.push_back(f(550, 400));
  return p;
}

// An ECG-like signal: flat stretches of short chords and sharp spikes.
std::vector<p3> spiky() {
  std::vector<p3> p;
  std::mt19937 rng(360);
  std::normal_distribution<double> noise(0.0, 0.004);
  for (int i = 0; i < 400; ++i) {
    const double t = i / 360.0;
    const double phase = std::fmod(t, 0.8);
    double v = 0.1 * std::sin(2 * kPi * t / 0.8) + noise(rng);
    if (phase > 0.30 && phase < 0.33) v += (phase < 0.315 ? (phase - 0.30) : (0.33 - phase)) * 80.0;
    p.push_back(f(t, v));
  }
  return p;
}

std::vector<p3> helix(double offset) {
  std::vector<p3> p;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (int i = 0; i < 300; ++i) {
    const double a = 0.06 * i;
    p.push_back(f(offset + 3 * std::cos(a) + noise(rng), offset + 3 * std::sin(a) + noise(rng), 0.4 * a));
  }
  return p;
}

std::vector<shape_case> cases() {
  std::vector<shape_case> out;
  const std::vector<p3> g = glyph(), s = spiky(), h = helix(0), far = helix(1.0e5);
  out.push_back({"glyph, a segment per 6 points", g, follow(g, 6, 0.05, 1)});
  out.push_back({"glyph, 2 segments", g, follow(g, 34, 0.0, 2)});
  out.push_back({"spiky signal, a segment per 10 points", s, follow(s, 10, 0.1, 3)});
  out.push_back({"spiky signal, a segment per 2 points", s, follow(s, 2, 0.02, 4)});
  out.push_back({"noisy helix, a segment per 20 points", h, follow(h, 20, 0.05, 5)});
  out.push_back({"helix far from the origin", far, follow(far, 15, 0.05, 6)});
  {
    // A curve that makes a loop far off the page between two points of a long edge.
    shape_case c{"glyph with a runaway loop", g, follow(g, 6, 0.0, 7)};
    const std::size_t k = c.curve.size() - 7;  // a segment near the end, on the bare edges
    c.curve[k + 1] = c.curve[k + 1] + p3{-4000, 3000, 0};
    c.curve[k + 2] = c.curve[k + 2] + p3{4000, 3000, 0};
    out.push_back(c);
  }
  {
    // S-shaped segments with points placed near their centres of curvature
    // and on both sides: the squared distance has several local minima.
    shape_case c{"S-shaped segments", {}, {}};
    c.curve = {{0, 0, 0}, {1, 3, 0}, {2, -3, 0}, {3, 0, 0}, {4, 3, 0}, {5, -3, 0}, {6, 0, 0}};
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-2.0, 8.0), v(-3.0, 3.0);
    for (int i = 0; i < 200; ++i) c.line.push_back({u(rng), v(rng), 0.1 * v(rng)});
    out.push_back(c);
  }
  {
    // A straight line reproduced exactly: every distance is rounding.
    shape_case c{"straight line", {}, {}};
    for (int i = 0; i <= 40; ++i) c.line.push_back(f(i * 0.25, i * 0.5, -i * 0.125));
    c.curve = follow(c.line, 8, 0.0, 10);
    out.push_back(c);
  }
  {
    // Repeated points, a segment of no length, a polyline of one point.
    shape_case c{"degenerate pieces", {}, {}};
    c.line = {f(1, 1), f(1, 1), f(1, 1), f(2, 1), f(2, 1), f(2, 3)};
    c.curve = {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1.3, 0.9, 0}, {1.8, 1.2, 0}, {2, 1, 0},
               {2.2, 1.5, 0}, {1.9, 2.5, 0}, {2, 3, 0}};
    out.push_back(c);
    shape_case one{"a polyline of one point", {f(0.5, 0.5, 0.5)}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}}};
    out.push_back(one);
  }
  return out;
}

// ---- The oracle ---------------------------------------------------------------

using ld = long double;

struct lp3 {
  ld x, y, z;
};

lp3 bezier(const p3* c, ld u) {
  const ld v = 1 - u, w0 = v * v * v, w1 = 3 * v * v * u, w2 = 3 * v * u * u, w3 = u * u * u;
  return {w0 * c[0].x + w1 * c[1].x + w2 * c[2].x + w3 * c[3].x, w0 * c[0].y + w1 * c[1].y + w2 * c[2].y + w3 * c[3].y,
          w0 * c[0].z + w1 * c[1].z + w2 * c[2].z + w3 * c[3].z};
}

ld dist(const lp3& a, const p3& q) {
  const ld dx = a.x - q.x, dy = a.y - q.y, dz = a.z - q.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

ld legs_of(const p3* s) {
  ld legs = 0;
  for (int i = 0; i < 3; ++i) legs = std::max<ld>(legs, norm(s[i + 1] - s[i]));
  return legs;
}

// Golden-section search of the unimodal f over [a, b]; returns the best point.
template <class F>
ld golden(F f, ld a, ld b, bool maximise) {
  const ld g = (std::sqrt(5.0L) - 1) / 2;
  for (int it = 0; it < 80; ++it) {
    const ld x1 = b - g * (b - a), x2 = a + g * (b - a);
    if ((f(x1) < f(x2)) != maximise) b = x2;
    else a = x1;
  }
  return (a + b) / 2;
}

// The distance from q to the curve: every segment sampled, then every local
// minimum of the samples that the sampling's Lipschitz bound (|B'| <= 3 x the
// longest control leg) lets beat the best sample refined.
ld oracle_point(const shape_case& c, const p3& q) {
  constexpr int steps = 512;
  const int m = c.segments();
  std::vector<ld> d(std::size_t(m) * (steps + 1));
  ld best = 1e300L;
  for (int k = 0; k < m; ++k)
    for (int i = 0; i <= steps; ++i) {
      d[std::size_t(k) * (steps + 1) + std::size_t(i)] = dist(bezier(&c.curve[std::size_t(3 * k)], ld(i) / steps), q);
      best = std::min(best, d[std::size_t(k) * (steps + 1) + std::size_t(i)]);
    }
  const ld sampled = best;
  for (int k = 0; k < m; ++k) {
    const p3* s = &c.curve[std::size_t(3 * k)];
    const ld* dk = &d[std::size_t(k) * (steps + 1)];
    const ld reach = 3 * legs_of(s) / steps;
    for (int i = 0; i <= steps; ++i) {
      const bool local = (i == 0 || dk[i] <= dk[i - 1]) && (i == steps || dk[i] <= dk[i + 1]);
      if (!local || dk[i] > sampled + reach) continue;
      const auto f = [&](ld u) { return dist(bezier(s, u), q); };
      best = std::min(best, f(golden(f, ld(std::max(i - 1, 0)) / steps, ld(std::min(i + 1, steps)) / steps, false)));
    }
  }
  return best;
}

double to_polyline(const std::vector<p3>& line, const lp3& x) {
  double best = 1e300;
  for (std::size_t j = 0; j + 1 < std::max<std::size_t>(line.size(), 2); ++j) {
    const p3 a = line[j], b = line[std::min(j + 1, line.size() - 1)];
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const double wx = double(x.x) - a.x, wy = double(x.y) - a.y, wz = double(x.z) - a.z;
    const double dd = dx * dx + dy * dy + dz * dz;
    double t = dd > 0 ? (wx * dx + wy * dy + wz * dz) / dd : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double rx = wx - t * dx, ry = wy - t * dy, rz = wz - t * dz;
    best = std::min(best, std::sqrt(rx * rx + ry * ry + rz * rz));
  }
  return best;
}

// Returns [lo, hi] around the curve's largest distance from the polyline: hi
// from the samples and the Lipschitz bound, lo attained by a curve point after
// refining the samples' local maxima that could come near it.
std::pair<ld, ld> oracle_curve(const shape_case& c) {
  constexpr int steps = 512;
  const int m = c.segments();
  std::vector<double> d(std::size_t(m) * (steps + 1));
  ld top = 0, slack = 0;
  for (int k = 0; k < m; ++k) {
    const p3* s = &c.curve[std::size_t(3 * k)];
    slack = std::max(slack, 3 * legs_of(s) / steps / 2);
    for (int i = 0; i <= steps; ++i) {
      d[std::size_t(k) * (steps + 1) + std::size_t(i)] = to_polyline(c.line, bezier(s, ld(i) / steps));
      top = std::max<ld>(top, d[std::size_t(k) * (steps + 1) + std::size_t(i)]);
    }
  }
  ld lo = top;
  for (int k = 0; k < m; ++k) {
    const p3* s = &c.curve[std::size_t(3 * k)];
    const double* dk = &d[std::size_t(k) * (steps + 1)];
    for (int i = 0; i <= steps; ++i) {
      const bool local = (i == 0 || dk[i] >= dk[i - 1]) && (i == steps || dk[i] >= dk[i + 1]);
      if (!local || dk[i] + 2 * slack < top) continue;
      const auto f = [&](ld u) { return ld(to_polyline(c.line, bezier(s, u))); };
      lo = std::max(lo, f(golden(f, ld(std::max(i - 1, 0)) / steps, ld(std::min(i + 1, steps)) / steps, true)));
    }
  }
  return {lo, top + slack};
}

double extent(const shape_case& c) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const auto* v : {&c.line, &c.curve})
    for (const p3& p : *v) {
      lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
      lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
      lo[2] = std::min(lo[2], p.z), hi[2] = std::max(hi[2], p.z);
    }
  return norm(p3{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

double longest_leg(const shape_case& c) {
  double l = 0;
  for (std::size_t i = 0; i + 1 < c.curve.size(); ++i) l = std::max(l, norm(c.curve[i + 1] - c.curve[i]));
  return l;
}

double magnitude(const shape_case& c) {
  double s = 0;
  for (const auto* v : {&c.line, &c.curve})
    for (const p3& p : *v) s = std::max({s, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  return s;
}

// ---- Tests ------------------------------------------------------------------------

TEST(CurveDistance, BothDirectionsAgreeWithTheBruteForceOracle) {
  for (const shape_case& c : cases()) {
    SCOPED_TRACE(c.name);
    curve_distance_result r;
    ASSERT_EQ(measure_curve_distance(input_of(c), &r), curve_distance_ok);

    // Points to the curve: every point's own distance (measured alone), max and rms.
    // The stated guarantee: never below the true distance beyond rounding,
    // above it by at most 3 L 2^-30; the oracle itself is good to ~1e-15.
    const double rounding = 1e-12 * magnitude(c) + 1e-300;
    const double slack = 3.0 * longest_leg(c) * std::ldexp(1.0, -30) + rounding;
    ld max = 0, sum2 = 0;
    int worst = 0;
    for (std::size_t i = 0; i < c.line.size(); ++i) {
      const ld d = oracle_point(c, c.line[i]);
      if (d > max) max = d, worst = int(i);
      sum2 += d * d;
      shape_case alone{c.name, {c.line[i]}, c.curve};
      curve_distance_result one;
      ASSERT_EQ(measure_curve_distance(input_of(alone), &one), curve_distance_ok);
      EXPECT_GE(one.point_max, double(d) - rounding) << "point " << i;
      EXPECT_LE(one.point_max, double(d) + slack) << "point " << i;
    }
    const double rms = double(std::sqrt(sum2 / ld(c.line.size())));
    EXPECT_GE(r.point_max, double(max) - rounding) << "worst point " << worst;
    EXPECT_LE(r.point_max, double(max) + slack) << "worst point " << worst;
    EXPECT_NEAR(r.point_rms, rms, slack);
    ASSERT_GE(r.point_worst, 0);
    EXPECT_NEAR(double(oracle_point(c, c.line[std::size_t(r.point_worst)])), r.point_max, slack);

    // Curve to the polyline: the two brackets overlap, and the module's is as
    // narrow as it says.
    const auto [lo, hi] = oracle_curve(c);
    EXPECT_LE(r.curve_max, double(hi) + rounding);
    EXPECT_GE(r.curve_max_bound, double(lo) - rounding);
    EXPECT_LE(r.curve_max_bound - r.curve_max,
              std::max(1e-6 * r.curve_max, std::ldexp(extent(c), -22)) + rounding);
    // Its worst point is where it says, at the distance it says.
    ASSERT_GE(r.curve_worst_segment, 0);
    const lp3 at = bezier(&c.curve[std::size_t(3 * r.curve_worst_segment)], r.curve_worst_u);
    EXPECT_NEAR(to_polyline(c.line, at), r.curve_max, rounding + 1e-9 * extent(c));
    std::printf("%-40s points to curve max %.9g (oracle %.9Lg), curve to points max %.9g in [%.9Lg, %.9Lg]\n",
                c.name.c_str(), r.point_max, max, r.curve_max, lo, hi);
  }
}

TEST(CurveDistance, PointsOnAndBesideTheCurveAreAtTheirOffset) {
  // A point on the curve is at distance 0; moved along the normal by less than
  // the radius of curvature, it is at that offset.
  shape_case c{"helix", helix(0), {}};
  c.curve = follow(c.line, 25, 0.0, 11);
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int k = 0; k < c.segments(); ++k) {
    const p3* s = &c.curve[std::size_t(3 * k)];
    for (int t = 0; t < 5; ++t) {
      const double v = 0.1 + 0.8 * u(rng), w = 1 - v;
      const p3 at = (w * w * w) * s[0] + (3 * w * w * v) * s[1] + (3 * w * v * v) * s[2] + (v * v * v) * s[3];
      const p3 d = (3 * w * w) * (s[1] - s[0]) + (6 * w * v) * (s[2] - s[1]) + (3 * v * v) * (s[3] - s[2]);
      p3 n{-d.y, d.x, 0};  // horizontal normal of a helix tangent
      n = (1.0 / norm(n)) * n;
      for (double offset : {0.0, 1e-6, 1e-3, 0.05}) {
        shape_case probe{"probe", {at + offset * n}, c.curve};
        curve_distance_result r;
        ASSERT_EQ(measure_curve_distance(input_of(probe), &r), curve_distance_ok);
        EXPECT_NEAR(r.point_max, offset, 3.0 * longest_leg(c) * std::ldexp(1.0, -30) + 1e-12) << "segment " << k << " u " << v;
      }
    }
  }
}

TEST(CurveDistance, WithinAgreesWithTheMeasuredDistances) {
  for (const shape_case& c : cases()) {
    SCOPED_TRACE(c.name);
    curve_distance_result r;
    ASSERT_EQ(measure_curve_distance(input_of(c), &r), curve_distance_ok);
    const double both = std::max(r.point_max, r.curve_max_bound);
    const double lower = std::max(r.point_max, r.curve_max);
    for (double factor : {0.5, 0.99, 1.01, 2.0}) {
      const double bound = (factor < 1 ? lower : both) * factor;
      if (bound == 0) continue;
      EXPECT_EQ(curve_within_distance(input_of(c), bound), factor < 1 ? 0 : 1) << "bound " << bound;
    }
  }
}

TEST(CurveDistance, RunawayLoopIsSeenOnlyFromTheCurve) {
  // The loop leaves the points far behind, yet every point stays near the curve.
  const std::vector<shape_case> all = cases();
  const shape_case& loop = *std::find_if(all.begin(), all.end(), [](const shape_case& c) {
    return c.name == "glyph with a runaway loop";
  });
  curve_distance_result r;
  ASSERT_EQ(measure_curve_distance(input_of(loop), &r), curve_distance_ok);
  EXPECT_LT(r.point_max, 50.0);
  EXPECT_GT(r.curve_max, 1000.0);
  EXPECT_GT(r.curve_worst[1], 1000.0) << "the worst curve point is up in the loop";
}

TEST(CurveDistance, TheSameBitsOnOneThreadAndOnMany) {
  // Large enough to be shared among threads: 30,000 points, 1,500 segments.
  std::vector<p3> line;
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (int i = 0; i < 30000; ++i) {
    const double a = 0.002 * i;
    line.push_back(f(5 * std::cos(a) + noise(rng), 5 * std::sin(a) + noise(rng), 0.3 * a + noise(rng)));
  }
  const shape_case c{"large helix", line, follow(line, 20, 0.05, 18)};
  curve_distance_result many, one;
  ASSERT_EQ(measure_curve_distance(input_of(c), &many), curve_distance_ok);
  limit_thread_starts(0);
  const int32_t status = measure_curve_distance(input_of(c), &one);
  const int32_t within_one = curve_within_distance(input_of(c), many.point_max);
  limit_thread_starts(-1);
  ASSERT_EQ(status, curve_distance_ok);
  auto bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  EXPECT_TRUE(bits(many.point_max, one.point_max)) << many.point_max << " " << one.point_max;
  EXPECT_TRUE(bits(many.point_rms, one.point_rms)) << many.point_rms << " " << one.point_rms;
  EXPECT_EQ(many.point_worst, one.point_worst);
  EXPECT_TRUE(bits(many.curve_max, one.curve_max)) << many.curve_max << " " << one.curve_max;
  EXPECT_TRUE(bits(many.curve_max_bound, one.curve_max_bound));
  EXPECT_EQ(many.curve_worst_segment, one.curve_worst_segment);
  EXPECT_TRUE(bits(many.curve_worst_u, one.curve_worst_u));
  EXPECT_EQ(within_one, curve_within_distance(input_of(c), many.point_max));
  std::printf("on %d threads at most: points to curve %.9g, curve to points %.9g\n", usable_processors(),
              many.point_max, many.curve_max);
}

TEST(CurveDistance, RefusesWhatItCannotMeasure) {
  const shape_case c = cases().front();
  struct bad_case {
    const char* what;
    int segments, points;
    double poison;
    int32_t status;
  } table[] = {
      {"no segment", 0, int(c.line.size()), 0, curve_distance_empty},
      {"no point", c.segments(), 0, 0, curve_distance_empty},
      {"NaN", c.segments(), int(c.line.size()), std::nan(""), curve_distance_not_finite},
      {"infinity", c.segments(), int(c.line.size()), HUGE_VAL, curve_distance_not_finite},
  };
  for (const bad_case& b : table) {
    SCOPED_TRACE(b.what);
    shape_case d = c;
    if (b.poison != 0) d.line[3].y = b.poison;
    curve_distance_input in = input_of(d);
    in.segment_count = b.segments;
    in.point_count = b.points;
    curve_distance_result r;
    r.point_max = 7;
    EXPECT_EQ(measure_curve_distance(in, &r), b.status);
    EXPECT_EQ(r.point_max, 0.0) << "the result is reset";
    EXPECT_EQ(curve_within_distance(in, 1.0), -b.status);
  }
}

TEST(CurveDistance, EveryFailedAllocationIsReportedAndLeavesNothing) {
  const shape_case c = cases().front();
  const long live = allocation_fault::live();
  int failures = 0;
  for (long k = 1; k < 20; ++k) {
    allocation_fault::arm(k);
    curve_distance_result r;
    const int32_t status = measure_curve_distance(input_of(c), &r);
    const long failed = allocation_fault::failures();
    allocation_fault::disarm();
    EXPECT_EQ(allocation_fault::live(), live) << "allocation " << k;
    if (failed == 0) {
      EXPECT_EQ(status, curve_distance_ok);
      break;
    }
    EXPECT_EQ(status, curve_distance_no_memory) << "allocation " << k;
    ++failures;
  }
  EXPECT_EQ(failures, 9) << "the segments' boxes, the two trees, the three neighbour arrays and the results of the "
                            "three passes";
}

}  // namespace
}  // namespace bendwise
