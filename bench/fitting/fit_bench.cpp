// The whole fit (parameterise_points, place_knots, build_basis_tables,
// solve_control_points) for N points and S segments (M = min(N, S + 3)).
//
// Counters:
//   basis_ms, solve_ms  the two dominant stages, per iteration
//   held_bytes          the blocks the workspace holds when the fit is done,
//                       as the allocator sizes them (malloc_usable_size); the
//                       input points are borrowed and not counted
//   peak_rss            peak resident memory of a child process that made
//                       the input and ran the fit once (getrusage)
//   fit_rss             what the fit added to the child's resident memory
//
// BM_Fit and BM_FitGrid hold the cases quoted in the README; BM_FitGrowthN and
// BM_FitGrowthM the series bench/growth.py fits its exponents to.
//
// `fitting_bench --dump N S` writes the points, parameters and knots of that
// fit as text instead (bench/compare_scipy.py hands them to SciPy).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/common/bench_points.h"
#include "fitting/basis.h"
#include "fitting/fit_workspace.h"
#include "fitting/knots.h"
#include "fitting/parameterise.h"
#include "fitting/solve.h"

namespace {

using namespace bendwise;

double block(const void* p) { return p == nullptr ? 0.0 : static_cast<double>(malloc_usable_size(const_cast<void*>(p))); }

double held_blocks(const fit_workspace& w) {
  double b = block(w.point_params) + block(w.chord_lengths) + block(w.representative_points) + block(w.knots) +
             block(w.interval_flags) + block(w.order2_table) + block(w.order3_table) + block(w.span_basis);
  // Rows are blocks of their own, or carved from one block.
  if (w.span_block != nullptr) {
    b += block(w.span_block);
  } else {
    for (std::int32_t r = 0; r < w.span_row_count; ++r) b += block(w.span_basis[r]);
  }
  b += block(w.normal_rows) + static_cast<double>(sizeof(vec3f)) * w.control_count;  // control_points: new[]
  if (w.normal_block != nullptr) {
    b += block(w.normal_block);
  } else {
    for (std::int32_t i = 0; i < w.normal_row_count; ++i) b += block(w.normal_rows[i].coefficients);
  }
  const lu_workspace& s = w.solver;
  if (s.factors != nullptr) b += block(s.factors) + block(s.factors[0]);
  if (s.result != nullptr) b += block(s.result) + block(s.result[0]);
  return b + block(s.column) + block(s.pivots);
}

double elapsed_ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One fit of the points (borrowed) into a fresh workspace, released at the end.
struct timed_fit {
  double basis_ms = 0.0, solve_ms = 0.0, held = 0.0;
  void run(std::vector<vec3f>& input, std::int32_t m) {
    const auto n = static_cast<std::int32_t>(input.size());
    fit_workspace w;
    w.points = input.data();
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
    held = held_blocks(w);
    w.points = nullptr;
    release_fit(w);
    w.solver.release();
  }
};

void BM_Fit(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::int32_t m = bench::control_count(n, static_cast<std::int32_t>(state.range(1)));
  std::vector<vec3f> input = bench::spiral(n);
  timed_fit f;
  for (auto _ : state) f.run(input, m);
  state.counters["M"] = m;
  state.counters["held_bytes"] = f.held;
  state.counters["basis_ms"] = benchmark::Counter(f.basis_ms, benchmark::Counter::kAvgIterations);
  state.counters["solve_ms"] = benchmark::Counter(f.solve_ms, benchmark::Counter::kAvgIterations);
  if (std::getenv("BENDWISE_BENCH_NO_RSS") == nullptr) {
    const bench::memory_probe probe = bench::probe_memory([n, m] {
      std::vector<vec3f> points = bench::spiral(n);
      timed_fit once;
      once.run(points, m);
    });
    state.counters["peak_rss"] = probe.peak_bytes;
    state.counters["fit_rss"] = probe.peak_bytes - probe.before_bytes;
  }
}

BENCHMARK(BM_Fit)->Apply(bench::quoted_cases);

// The grid of point and segment counts the README's fit table quotes.
void BM_FitGrid(benchmark::State& state) { BM_Fit(state); }
BENCHMARK(BM_FitGrid)
    ->ArgNames({"N", "segments"})
    ->ArgsProduct({{1000, 10000, 100000}, {5, 50, 500}})
    ->Unit(benchmark::kMillisecond);

void BM_FitGrowthN(benchmark::State& state) { BM_Fit(state); }
BENCHMARK(BM_FitGrowthN)
    ->ArgNames({"N", "segments"})
    ->ArgsProduct({{1000, 3000, 10000, 30000, 100000, 300000, 1000000}, {50}})
    ->Unit(benchmark::kMillisecond);

void BM_FitGrowthM(benchmark::State& state) { BM_Fit(state); }
BENCHMARK(BM_FitGrowthM)
    ->ArgNames({"N", "segments"})
    ->ArgsProduct({{100000}, {50, 100, 200, 500, 1000, 2000, 4000}})
    ->Unit(benchmark::kMillisecond);

// Text for bench/compare_scipy.py: "N M", then N lines "x y z t", then M + 7 knots.
int dump(std::int32_t n, std::int32_t segments) {
  const std::int32_t m = bench::control_count(n, segments);
  std::vector<vec3f> input = bench::spiral(n);
  fit_workspace w;
  w.points = input.data();
  parameterise_points(w, n);
  place_knots(w, n, m);
  std::printf("%d %d\n", n, m);
  for (std::int32_t i = 0; i < n; ++i)
    std::printf("%.9g %.9g %.9g %.17g\n", static_cast<double>(input[i].x), static_cast<double>(input[i].y),
                static_cast<double>(input[i].z), w.point_params[i]);
  for (std::int32_t i = 0; i < m + 7; ++i) std::printf("%.17g\n", w.knots[i]);
  w.points = nullptr;
  release_fit(w);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--dump") == 0) return dump(std::atoi(argv[2]), std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
