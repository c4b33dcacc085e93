#pragma once
// Plain transcriptions, for the tests, of what the fit's soundness checks
// measure, written apart from the plug-in's code so that a test can hold a
// verdict to them: the chord-length parameters, the local frame, and the
// local deviation of a written curve from its polyline (the new line's
// Bezier spans, every segment of each stretch tried).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "command/output_line.h"
#include "fitting/bezier_form.h"
#include "fitting/fitted_curve.h"
#include "fitting/span_eval.h"
#include "host/vec3f.h"

namespace bendwise::testing {

// The fit's chord-length parameters: single-precision chords
// ((dx dx + dy dy) + dz dz, single square root), summed in double in order,
// divided by the total. Empty when the total is not a number above 0
// (fewer than two distinct parameters: the line cannot be fitted).
inline std::vector<double> chord_parameters(const std::vector<vec3f>& p) {
  std::vector<double> t(p.size(), 0.0);
  double total = 0.0;
  std::vector<double> chord(p.size(), 0.0);
  for (std::size_t i = 1; i < p.size(); ++i) {
    const float dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y, dz = p[i].z - p[i - 1].z;
    chord[i] = static_cast<double>(std::sqrt((dx * dx + dy * dy) + dz * dz));
    total += chord[i];
  }
  if (!(total > 0.0) || !std::isfinite(total)) return {};
  double run = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    run += chord[i];
    t[i] = run / total;
  }
  return t;
}

// The local frame's translation: per axis 2^k floor(lo / 2^k) when every
// coordinate is above 0, -2^k floor(-hi / 2^k) when every one is below,
// else 0, with 2^k the smallest power of two at least the largest extent.
inline vec3f frame_translation(const std::vector<vec3f>& p) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const vec3f& q : p) {
    const double c[3] = {q.x, q.y, q.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
  }
  double extent = 0.0;
  for (int a = 0; a < 3; ++a) extent = std::max(extent, hi[a] - lo[a]);
  if (!(extent > 0.0) || !std::isfinite(extent)) return vec3f{0.0f, 0.0f, 0.0f};
  int e = 0;
  const double mantissa = std::frexp(extent, &e);  // extent = mantissa 2^e, 0.5 <= mantissa < 1
  const double unit = std::ldexp(1.0, mantissa == 0.5 ? e - 1 : e);
  float tau[3] = {0.0f, 0.0f, 0.0f};
  for (int a = 0; a < 3; ++a) {
    if (lo[a] > 0.0) tau[a] = static_cast<float>(unit * std::floor(lo[a] / unit));
    if (hi[a] < 0.0) tau[a] = static_cast<float>(-unit * std::floor(-hi[a] / unit));
  }
  return vec3f{tau[0], tau[1], tau[2]};
}

inline double segment_distance(const double* q, const vec3f& a, const vec3f& b) {
  const double ab[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
  const double aq[3] = {q[0] - a.x, q[1] - a.y, q[2] - a.z};
  const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  double s = len2 > 0.0 ? (aq[0] * ab[0] + aq[1] * ab[1] + aq[2] * ab[2]) / len2 : 0.0;
  s = std::clamp(s, 0.0, 1.0);
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) sum += (aq[a] - s * ab[a]) * (aq[a] - s * ab[a]);
  return std::sqrt(sum);
}

// The curve a new line holds, in the fit's frame: its M - 2 points, the
// out-handles of points 0 ... M - 4 and the in-handles of points 1 ... M - 3;
// span r is the cubic Bezier curve from point r to point r + 1 and covers
// the knot interval k[r+3] ... k[r+4].
struct written_line {
  std::vector<vec3f> points, outs, ins;
};

// The new line that the output stage writes for curve, in the curve's frame
// (build_output_line's points and handles, without the frame added back).
inline written_line line_of(const fitted_curve& c) {
  const std::int32_t m = c.control_count;
  written_line line;
  for (std::int32_t j = 0; j <= m - 3; ++j) line.points.push_back(output_point(c, j));
  for (std::int32_t i = 0; i < m - 3; ++i) {
    const double length = c.knots[i + 4] - c.knots[i + 3];
    vec3f d0{}, d1{};
    span_start_derivative(c, 0.0, i, d0);
    if (i < m - 4)
      span_start_derivative(c, 0.0, i + 1, d1);
    else
      span_end_derivative(c, 0.0, i, d1);
    line.outs.push_back(handle_position(line.points[i], d0, length));
    line.ins.push_back(handle_position(line.points[i + 1], vec3f{-d1.x, -d1.y, -d1.z}, length));
  }
  return line;
}

// The local deviation of the written line from the polyline p at parameters
// t: for every span r of positive length (knots k, M control points), with a
// the last sample at or before k[r+3] and b the first at or after k[r+4],
// the Bezier span at Q + 1 evenly spaced parameters (Q = max(8,
// ceil(64 / (M - 3)))) against the segments a ... b (the point p[a] when
// a = b), every one of them tried; the largest of these distances. +inf when
// the line is not finite.
// With whole, every segment of the polyline is tried for every curve point
// instead (the distance from the curve's points to the whole polyline).
inline double brute_local_deviation(const std::vector<vec3f>& p, const std::vector<double>& t, const double* k,
                                    std::int32_t m, const written_line& line, bool whole = false) {
  const auto n = static_cast<std::int32_t>(p.size());
  const std::int32_t per_span = std::max<std::int32_t>(8, (64 + (m - 3) - 1) / (m - 3));
  double worst = 0.0;
  for (std::int32_t r = 0; r <= m - 4; ++r) {
    const double k0 = k[r + 3], k1 = k[r + 4];
    if (!(k1 > k0)) continue;
    std::int32_t a = static_cast<std::int32_t>(std::upper_bound(t.begin(), t.end(), k0) - t.begin()) - 1;
    std::int32_t b = static_cast<std::int32_t>(std::lower_bound(t.begin(), t.end(), k1) - t.begin());
    a = whole ? 0 : std::max(a, 0);
    b = whole ? n - 1 : std::min(b, n - 1);
    const vec3f* cp[4] = {&line.points[r], &line.outs[r], &line.ins[r], &line.points[r + 1]};
    for (std::int32_t q = 0; q <= per_span; ++q) {
      const double u = static_cast<double>(q) / per_span, v = 1.0 - u;
      const double w[4] = {v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u};
      double point[3] = {0.0, 0.0, 0.0};
      for (int j = 0; j < 4; ++j) {
        point[0] += w[j] * cp[j]->x;
        point[1] += w[j] * cp[j]->y;
        point[2] += w[j] * cp[j]->z;
      }
      if (!std::isfinite(point[0]) || !std::isfinite(point[1]) || !std::isfinite(point[2]))
        return std::numeric_limits<double>::infinity();
      double nearest = std::numeric_limits<double>::infinity();
      if (a == b) nearest = segment_distance(point, p[a], p[a]);
      for (std::int32_t j = a; j < b; ++j) nearest = std::min(nearest, segment_distance(point, p[j], p[j + 1]));
      worst = std::max(worst, nearest);
    }
  }
  return worst;
}

// The diagonal of the points' axis-aligned bounding box.
inline double box_diagonal(const std::vector<vec3f>& p) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const vec3f& q : p) {
    const double c[3] = {q.x, q.y, q.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
  }
  return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                   (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// p moved into the frame tau (p - tau in single precision, exact for the
// fit's own frame).
inline std::vector<vec3f> into_frame(const std::vector<vec3f>& p, const vec3f& tau) {
  std::vector<vec3f> out;
  for (const vec3f& q : p) out.push_back(vec3f{q.x - tau.x, q.y - tau.y, q.z - tau.z});
  return out;
}

}  // namespace bendwise::testing
