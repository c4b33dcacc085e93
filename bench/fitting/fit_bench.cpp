// The whole fit (fit_curve: parameters, knots, basis, normal equations,
// banded inverse applied to the right-hand sides) for N points and S
// segments (M = clamp_control_count(N, S)).
//
// Counters:
//   M            the control points
//   threads      threads the solve ran on (BENDWISE_BENCH_THREADS, default
//                automatic: one below the threshold, and one under taskset -c)
//   kernel       1 SSE2, 2 AVX2 (BENDWISE_BENCH_KERNEL=sse2 forces SSE2)
//   peak_rss     peak resident memory of a child process that made the input
//                and ran the fit once (getrusage)
//   fit_rss      what the fit added to the child's resident memory
//
// BM_Fit and BM_FitGrid hold the cases quoted in docs/performance.md; BM_FitGrowthN and
// BM_FitGrowthM the series bench/growth.py fits its exponents to.
//
// `fitting_bench --dump N S` writes the points, parameters and knots of that
// fit as text instead (bench/compare_scipy.py hands them to SciPy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/bench_points.h"
#include "fitting/curve_fit.h"
#include "fitting/knots.h"
#include "fitting/parameterise.h"
#include "fitting/sound_fit.h"
#include "tests/fitting/sound_fit_shapes.h"

namespace {

using namespace bendwise;

fit_options options_from_environment() {
  fit_options o;
  if (const char* t = std::getenv("BENDWISE_BENCH_THREADS")) o.threads = std::atoi(t);
  if (const char* k = std::getenv("BENDWISE_BENCH_KERNEL")) o.kernel = std::strcmp(k, "sse2") == 0 ? simd_kernel::sse2 : simd_kernel::automatic;
  return o;
}

void fit_case(benchmark::State& state, std::vector<vec3f> (*shape)(std::int32_t)) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::int32_t m = clamp_control_count(n, static_cast<std::int32_t>(state.range(1)));
  const std::vector<vec3f> input = shape(n);
  const fit_options options = options_from_environment();
  inverse_report report;
  for (auto _ : state) {
    const fitted_curve f = fit_curve(input.data(), n, m, options);
    benchmark::DoNotOptimize(f.control_points[m - 1]);
    report = f.solve;
  }
  state.counters["M"] = m;
  state.counters["threads"] = report.threads;
  state.counters["kernel"] = static_cast<double>(report.kernel);
  state.counters["solved"] = report.solved ? 1 : 0;
  if (std::getenv("BENDWISE_BENCH_NO_RSS") == nullptr) {
    const bench::memory_probe probe = bench::probe_memory([n, m, options, shape] {
      const std::vector<vec3f> points = shape(n);
      const fitted_curve f = fit_curve(points.data(), n, m, options);
      benchmark::DoNotOptimize(f.control_points[0]);
    });
    state.counters["peak_rss"] = probe.peak_bytes;
    state.counters["fit_rss"] = probe.peak_bytes - probe.before_bytes;
  }
}

void BM_Fit(benchmark::State& state) { fit_case(state, bench::spiral); }
BENCHMARK(BM_Fit)->Apply(bench::quoted_cases);

// The curve the command writes (fit_sound_curve: the local frame, the window-knot
// fit, its soundness test with the yardstick only when the verdict needs it,
// the second path where the window-knot curve is not sound, the last check), on the same
// cases. Counters: path (0 the window-knot fit, 1 the second), yardstick (1 when it was
// fitted), deviation (the local deviation, or the threshold it was within).
void sound_fit_case(benchmark::State& state, const std::vector<vec3f>& input, std::int32_t m) {
  const auto n = static_cast<std::int32_t>(input.size());
  const fit_options options = options_from_environment();
  fit_verdict verdict;
  for (auto _ : state) {
    const sound_fit f = fit_sound_curve(input.data(), n, m, options);
    benchmark::DoNotOptimize(f.curve.control_points[m - 1]);
    verdict = f.verdict;
  }
  state.counters["M"] = m;
  state.counters["path"] = static_cast<double>(verdict.path);
  state.counters["yardstick"] = verdict.yardstick >= 0.0 ? 1 : 0;
  state.counters["deviation"] = verdict.deviation;
  state.counters["weight"] = verdict.weight;
}

void BM_SoundFit(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  sound_fit_case(state, bench::spiral(n), clamp_control_count(n, static_cast<std::int32_t>(state.range(1))));
}
BENCHMARK(BM_SoundFit)->Apply(bench::quoted_cases);
// One segment, where the yardstick decides (a single cubic leaves the spiral
// far behind, as a good least-squares fit does), beside the window-knot fit alone.
BENCHMARK(BM_SoundFit)->ArgNames({"N", "segments"})->Args({10000, 1})->Args({100000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit)->ArgNames({"N", "segments"})->Args({10000, 1})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// The grid of point and segment counts docs/performance.md's fit table quotes.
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

// Where threads start to pay: the solve dominates at N = 2,000 (run with
// BENDWISE_BENCH_THREADS=1 and =N to compare).
void BM_FitThreadThreshold(benchmark::State& state) { BM_Fit(state); }
BENCHMARK(BM_FitThreadThreshold)
    ->ArgNames({"N", "segments"})
    ->ArgsProduct({{2000}, {100, 200, 300, 400, 600, 800, 1000, 1500}})
    ->Unit(benchmark::kMillisecond);

// The offered count on 100,000 points: half of them as segments. On the
// spiral that system is singular (basis functions without samples) and the
// band cannot carry the dense bits, so it is not solved (solved=0). On the
// evenly sampled helix it is regular and solved in the band.
void BM_FitOffered(benchmark::State& state) { fit_case(state, bench::spiral); }
BENCHMARK(BM_FitOffered)->ArgNames({"N", "segments"})->Args({100000, 50000})->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_FitOfferedHelix(benchmark::State& state) { fit_case(state, bench::helix); }
BENCHMARK(BM_FitOfferedHelix)->ArgNames({"N", "segments"})->Args({100000, 50000})->Unit(benchmark::kMillisecond)->Iterations(1);

// Every real-shaped case of tests/shapes/ (23 lines at 1, N/6, N/3, N/2 and
// N - 3 segments: 115 fits) once an iteration: the window-knot fit alone (fit_curve,
// which solves what the band carries and leaves the rest unsolved) and the
// curve the command writes (fit_sound_curve).
template <bool sound>
void shape_cases(benchmark::State& state) {
  std::vector<std::vector<vec3f>> shapes;
  for (const std::string& name : testing::shape_file_names()) shapes.push_back(testing::shape_file(name));
  int second = 0;
  for (auto _ : state) {
    second = 0;
    for (const std::vector<vec3f>& p : shapes) {
      const auto n = static_cast<std::int32_t>(p.size());
      for (std::int32_t s : testing::tested_counts(n)) {
        const std::int32_t m = clamp_control_count(n, s);
        if (sound) {
          const sound_fit f = fit_sound_curve(p.data(), n, m);
          second += f.verdict.path == fit_path::averaged_knots ? 1 : 0;
        } else {
          const fitted_curve f = fit_curve(p.data(), n, m);
          benchmark::DoNotOptimize(f.control_points[0]);
        }
      }
    }
  }
  if (sound) state.counters["second_path"] = second;
}
void BM_ShapesWindow(benchmark::State& state) { shape_cases<false>(state); }
void BM_ShapesSound(benchmark::State& state) { shape_cases<true>(state); }
BENCHMARK(BM_ShapesWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShapesSound)->Unit(benchmark::kMillisecond);

// The offered count on 100,000 points through the one call the command
// makes: the spiral's singular system goes to the second path at once (its
// factorisation meets the singular rows, nothing is inverted); the helix's
// regular one is the window-knot fit and its soundness test.
void BM_SoundFitOffered(benchmark::State& state) {
  sound_fit_case(state, bench::spiral(100000), clamp_control_count(100000, 50000));
}
BENCHMARK(BM_SoundFitOffered)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_SoundFitOfferedHelix(benchmark::State& state) {
  sound_fit_case(state, bench::helix(100000), clamp_control_count(100000, 50000));
}
BENCHMARK(BM_SoundFitOfferedHelix)->Unit(benchmark::kMillisecond)->Iterations(1);

// Text for bench/compare_scipy.py: "N M", then N lines "x y z t", then M + 7 knots.
int dump(std::int32_t n, std::int32_t segments) {
  const std::int32_t m = clamp_control_count(n, segments);
  const std::vector<vec3f> input = bench::spiral(n);
  std::vector<double> params(input.size()), chords(input.size()), knots(static_cast<std::size_t>(m) + 7);
  std::vector<vec3f> representative(static_cast<std::size_t>(m) - 2);
  parameterise_points(input.data(), n, params.data());
  place_knots(input.data(), n, m, chords.data(), representative.data(), knots.data());
  std::printf("%d %d\n", n, m);
  for (std::int32_t i = 0; i < n; ++i)
    std::printf("%.9g %.9g %.9g %.17g\n", static_cast<double>(input[i].x), static_cast<double>(input[i].y),
                static_cast<double>(input[i].z), params[i]);
  for (std::int32_t i = 0; i < m + 7; ++i) std::printf("%.17g\n", knots[i]);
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
