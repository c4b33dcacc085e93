// The whole fit (parameterise_points, place_knots, build_basis_tables,
// solve_control_points) for N points and S segments (M = min(N, S + 3)).
//
// Counters: the bytes of the blocks the workspace holds when the fit is done,
// as the allocator reports each block (malloc_usable_size; the input points,
// borrowed here, are not counted):
//   held_bytes    all of them, the LU workspace's included
//   basis_bytes   the basis tables: interval flags, order-2/3 tables, span_basis
//   solve_bytes   the normal rows, the control points and the LU workspace
// The solve also makes two M x M row matrices for the inversion and frees them
// before it returns; rowmat_bytes is their size, 2 ((M + 1) + M M) 8, which
// adds to the peak. basis_ms and solve_ms split the time per iteration.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fitting/basis.h"
#include "fitting/fit_workspace.h"
#include "fitting/knots.h"
#include "fitting/parameterise.h"
#include "fitting/solve.h"

namespace {

using namespace bendwise;

// A noisy spiral in 3D: smooth enough to fit, irregular enough for uneven knots.
std::vector<vec3f> spiral(std::int32_t n) {
  std::vector<vec3f> p(static_cast<std::size_t>(n));
  std::uint32_t seed = 12345;
  for (std::int32_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    const double a = 12.0 * 3.14159265 * i / n;
    const double r = 10.0 + 5.0 * std::sin(a / 7.0) + 0.05 * noise;
    p[static_cast<std::size_t>(i)] = vec3f{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                                           static_cast<float>(0.5 * a + 0.05 * noise)};
  }
  return p;
}

double block(const void* p) { return p == nullptr ? 0.0 : static_cast<double>(malloc_usable_size(const_cast<void*>(p))); }

double basis_blocks(const fit_workspace& w) {
  double b = block(w.interval_flags) + block(w.order2_table) + block(w.order3_table) + block(w.span_basis);
  for (std::int32_t r = 0; r < w.span_row_count; ++r) b += block(w.span_basis[r]);
  return b;
}

double solve_blocks(const fit_workspace& w) {
  double b = block(w.normal_rows) + static_cast<double>(sizeof(vec3f)) * w.control_count;  // control_points: new[]
  for (std::int32_t i = 0; i < w.normal_row_count; ++i) b += block(w.normal_rows[i].coefficients);
  const lu_workspace& s = w.solver;
  // factors and result are block matrices: the row pointers and one element block at row 0.
  if (s.factors != nullptr) b += block(s.factors) + block(s.factors[0]);
  if (s.result != nullptr) b += block(s.result) + block(s.result[0]);
  return b + block(s.column) + block(s.pivots);
}

double fit_blocks(const fit_workspace& w) {
  return block(w.point_params) + block(w.chord_lengths) + block(w.representative_points) + block(w.knots) +
         basis_blocks(w) + solve_blocks(w);
}

double elapsed_ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_WholeFit(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto segments = static_cast<std::int32_t>(state.range(1));
  std::int32_t m = segments + 3;
  if (m < 4) m = 4;
  if (m > n) m = n;
  std::vector<vec3f> input = spiral(n);
  double held = 0, basis = 0, solve = 0, basis_ms = 0, solve_ms = 0;
  for (auto _ : state) {
    fit_workspace w;
    w.points = input.data();  // borrowed: taken back before release_fit
    parameterise_points(w, n);
    place_knots(w, n, m);
    const auto t0 = std::chrono::steady_clock::now();
    build_basis_tables(w, m);
    const auto t1 = std::chrono::steady_clock::now();
    solve_control_points(w, n, m);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(w.control_points[m - 1]);
    basis_ms += elapsed_ms(t0, t1);
    solve_ms += elapsed_ms(t1, t2);
    held = fit_blocks(w);
    basis = basis_blocks(w);
    solve = solve_blocks(w);
    w.points = nullptr;
    release_fit(w);
    w.solver.release();
  }
  state.counters["M"] = m;
  state.counters["held_bytes"] = held;
  state.counters["basis_bytes"] = basis;
  state.counters["solve_bytes"] = solve;
  state.counters["rowmat_bytes"] = 2.0 * ((m + 1) + static_cast<double>(m) * m) * sizeof(double);
  state.counters["basis_ms"] = benchmark::Counter(basis_ms, benchmark::Counter::kAvgIterations);
  state.counters["solve_ms"] = benchmark::Counter(solve_ms, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_WholeFit)
    ->ArgNames({"N", "segments"})
    ->ArgsProduct({{1000, 10000, 100000}, {5, 50, 500}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
