#pragma once
// The polylines the tests fit: plain ones, random walks, and shapes like real
// lines (outlines with long bare edges, spiky signals, repeated points).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/vec3f.h"

namespace bendwise::testing {

// Evenly spaced collinear points (i, 0, 0).
inline std::vector<vec3f> ramp(std::int32_t n) {
  std::vector<vec3f> p;
  for (std::int32_t i = 0; i < n; ++i) p.push_back(vec3f{static_cast<float>(i), 0.0f, 0.0f});
  return p;
}

// Points along a wavy line: distinct, well spread, not collinear.
inline std::vector<vec3f> wavy_points(int n, float scale = 1.0f) {
  std::vector<vec3f> points;
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i);
    points.push_back({scale * t, scale * std::sin(0.7f * t) * 3.0f, scale * 0.25f * t});
  }
  return points;
}

// A random walk of n points: steps of random length (0.1 to 2) turning by up
// to `turn` radians, in the plane z = 0 unless three_d.
inline std::vector<vec3f> random_polyline(std::mt19937& rng, std::int32_t n, bool three_d, double turn = 0.6) {
  std::uniform_real_distribution<double> len(0.1, 2.0), ang(-turn, turn), unit(-1.0, 1.0);
  std::vector<vec3f> p;
  double x = unit(rng) * 10, y = unit(rng) * 10, z = three_d ? unit(rng) * 10 : 0.0;
  double heading = unit(rng) * 3.14159, pitch = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    p.push_back(vec3f{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    heading += ang(rng);
    if (three_d) pitch = std::fmax(-1.2, std::fmin(1.2, pitch + ang(rng)));
    const double l = len(rng);
    x += l * std::cos(heading) * std::cos(pitch);
    y += l * std::sin(heading) * std::cos(pitch);
    z += l * std::sin(pitch);
  }
  return p;
}

// A closed glyph-like outline in the plane: long straight edges that carry
// only their end points, joined by densely sampled round corners, the last
// point repeating the first.
inline std::vector<vec3f> outline_with_long_edges(int corner_points = 12, float size = 100.0f) {
  std::vector<vec3f> p;
  const float r = size * 0.1f;
  const float cx[4] = {size - r, size - r, r, r}, cy[4] = {r, size - r, size - r, r};
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i <= corner_points; ++i) {
      const float a = 1.5707963f * (static_cast<float>(c) - 1.0f + static_cast<float>(i) / corner_points);
      p.push_back(vec3f{cx[c] + r * std::cos(a), cy[c] + r * std::sin(a), 0.0f});
    }
  p.push_back(p.front());
  return p;
}

// A spiky signal: a flat baseline of short steps with sharp peaks every
// `period` samples (an ECG-like trace: chords short and long by turns).
inline std::vector<vec3f> spiky_signal(int n, int period = 40) {
  std::vector<vec3f> p;
  for (int i = 0; i < n; ++i) {
    const int phase = i % period;
    const float spike = phase == period / 2 ? 50.0f : (phase == period / 2 + 1 ? -15.0f : 0.0f);
    p.push_back(vec3f{static_cast<float>(i) * 0.5f, 0.3f * std::sin(0.05f * static_cast<float>(i)) + spike, 0.0f});
  }
  return p;
}

// p with runs of repeated points: point i appears 1 + (3 i) % 4 times (runs
// of one to four equal points), and the first and last points four times
// each (parameters equal to 0 after the first sample, and to 1 before the last).
inline std::vector<vec3f> with_repeated_runs(const std::vector<vec3f>& p) {
  std::vector<vec3f> out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::size_t copies = (i == 0 || i + 1 == p.size()) ? 4 : 1 + (3 * i) % 4;
    out.insert(out.end(), copies, p[i]);
  }
  return out;
}

// p lifted into 3D: its plane tilted by about 40 degrees about the x axis,
// and a slow twist out of that plane of a tenth of its size.
inline std::vector<vec3f> lifted(const std::vector<vec3f>& p) {
  const double size = [&] {
    double lo = 1e300, hi = -1e300;
    for (const vec3f& q : p) lo = std::fmin(lo, q.x), hi = std::fmax(hi, q.x);
    return hi - lo;
  }();
  std::vector<vec3f> out;
  const double c = 0.766, s = 0.643;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double twist = 0.1 * size * std::sin(0.05 * static_cast<double>(i));
    out.push_back(vec3f{p[i].x, static_cast<float>(c * p[i].y - s * (p[i].z + twist)),
                        static_cast<float>(s * p[i].y + c * (p[i].z + twist))});
  }
  return out;
}

// p moved by (dx, dy, dz), in single precision.
inline std::vector<vec3f> moved(std::vector<vec3f> p, float dx, float dy, float dz) {
  for (vec3f& q : p) q = vec3f{q.x + dx, q.y + dy, q.z + dz};
  return p;
}

// Diagonal of the axis-aligned bounding box.
inline double extent(const std::vector<vec3f>& p) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const vec3f& q : p) {
    const double c[3] = {q.x, q.y, q.z};
    for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], c[k]), hi[k] = std::fmax(hi[k], c[k]);
  }
  return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                   (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// Reads a polyline text file (x y [z] a line; '#' and blank lines skipped;
// spaces, tabs or commas); empty when it cannot be read.
inline std::vector<vec3f> read_polyline_file(const std::string& path) {
  std::vector<vec3f> out;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return out;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    float v[3] = {0.0f, 0.0f, 0.0f};
    int count = 0;
    char* at = line;
    while (count < 3) {
      while (*at == ' ' || *at == '\t' || *at == ',') ++at;
      char* end = nullptr;
      const float x = std::strtof(at, &end);
      if (end == at) break;
      v[count++] = x;
      at = end;
    }
    if (count >= 2) out.push_back(vec3f{v[0], v[1], v[2]});
  }
  std::fclose(f);
  return out;
}

}  // namespace bendwise::testing
