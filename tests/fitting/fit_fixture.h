#pragma once
// Shared helpers of the fitting tests: polylines and a workspace that cleans up.
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "fitting/basis.h"
#include "fitting/fit_workspace.h"
#include "fitting/knots.h"
#include "fitting/parameterise.h"
#include "fitting/solve.h"
#include "numerics/allocation.h"

namespace bendwise::test {

// A fit_workspace whose buffers are all released when the test ends.
struct owned_workspace {
  fit_workspace w;
  owned_workspace() = default;
  owned_workspace(const owned_workspace&) = delete;
  owned_workspace& operator=(const owned_workspace&) = delete;
  ~owned_workspace() {
    release_fit(w);
    w.solver.release();
  }
  // Copies the polyline into w.points (heap_alloc, as the command fills it).
  void load(const std::vector<vec3f>& p) {
    w.points = static_cast<vec3f*>(heap_alloc(sizeof(vec3f) * p.size()));
    if (w.points == nullptr) throw bendwise::out_of_memory{};
    for (std::size_t i = 0; i < p.size(); ++i) w.points[i] = p[i];
  }
  // Parameters and knots of the fit of p with m control points.
  void knots(const std::vector<vec3f>& p, std::int32_t m) {
    load(p);
    const auto n = static_cast<std::int32_t>(p.size());
    parameterise_points(w, n);
    place_knots(w, n, m);
  }
  // The whole fit of p with m control points.
  void fit(const std::vector<vec3f>& p, std::int32_t m) {
    knots(p, m);
    const auto n = static_cast<std::int32_t>(p.size());
    build_basis_tables(w, m);
    solve_control_points(w, n, m);
  }
};

// Evenly spaced collinear points (i, 0, 0).
inline std::vector<vec3f> ramp(std::int32_t n) {
  std::vector<vec3f> p;
  for (std::int32_t i = 0; i < n; ++i) p.push_back(vec3f{static_cast<float>(i), 0.0f, 0.0f});
  return p;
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

}  // namespace bendwise::test
