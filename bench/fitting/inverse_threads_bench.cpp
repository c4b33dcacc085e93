// What the threaded banded inverse makes of its processors: the whole
// inverse on a given number of threads, against the same kernels with
// nothing shared between the threads.
//
//   BM_Inverse/threads:T     apply_negated_inverse at M control points on at
//                            most T threads (each owning a range of rows of
//                            every group: banded_inverse.cpp)
//   BM_SolvesApart/threads:T T threads, each solving (forward, back, tile)
//                            its share of the same M / 16 groups into a
//                            block of its own: no ring, no apply, no waits.
//                            What the kernels do when no solved block has
//                            to travel to another processor.
//
// Both take the normal matrix of a uniform cubic B-spline fit with every
// sample of its spans (its band Gram shape, totally positive), so the
// factors and the work per group are those of a real fit of that size. Run
// on pinned processors, e.g.
//   taskset -c 7-14 build/linux/bench/fitting/inverse_threads_bench
// BM_SolvesApart leaves out the apply and every wait, so BM_Inverse(T)
// against BM_SolvesApart(T) is about what the applies and the handing on
// between ranges cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "numerics/band_matrix.h"
#include "numerics/banded_inverse.h"
#include "numerics/inverse_kernels.h"

namespace {

using namespace bendwise;

// The Gram matrix of uniform cubic B-splines sampled densely (each entry
// the integral of a product of two basis functions, up to a common factor),
// with the clamped ends' rows left as the interior ones: banded, symmetric
// and positive definite, with the interior rows' proportions.
band_matrix gram(std::int32_t m) {
  static const double diagonal_band[4] = {2416.0 / 5040, 1191.0 / 5040, 120.0 / 5040, 1.0 / 5040};
  band_matrix a(m, 3);
  for (std::int32_t i = 0; i < m; ++i)
    for (std::int32_t d = -3; d <= 3; ++d)
      if (i + d >= 0 && i + d < m) a.at(i, i + d) = diagonal_band[d < 0 ? -d : d];
  return a;
}

std::vector<vec3f> right_hand_sides(std::int32_t m) {
  std::vector<vec3f> v(static_cast<std::size_t>(m));
  for (std::int32_t i = 0; i < m; ++i)
    v[static_cast<std::size_t>(i)] = vec3f{static_cast<float>(i % 17) * 0.25f - 2.0f, static_cast<float>(i % 5) - 2.0f, 0.5f};
  return v;
}

void BM_Inverse(benchmark::State& state) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  const band_matrix a = gram(m);
  const std::vector<vec3f> v0 = right_hand_sides(m);
  inverse_options options;
  options.threads = static_cast<std::int32_t>(state.range(1));
  inverse_report report;
  for (auto _ : state) {
    std::vector<vec3f> v = v0;
    report = apply_negated_inverse(a, v.data(), options);
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["threads_ran"] = report.threads;
  if (!report.solved) state.SkipWithError("the band did not carry the system");
}
BENCHMARK(BM_Inverse)
    ->ArgNames({"M", "threads"})
    ->ArgsProduct({{2003}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SolvesApart(benchmark::State& state) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  const auto threads = static_cast<std::int32_t>(state.range(1));
  const band_matrix a = gram(m);
  band_lu lu;
  if (!lu.factor(a).complete) {
    state.SkipWithError("the band did not carry the system");
    return;
  }
  const band_factors_view factors = lu.view();
  const inverse_kernel& kernel = inverse_kernels(simd_kernel::automatic);
  const std::int32_t groups = (m + inverse_group - 1) / inverse_group;
  std::vector<std::vector<double>> blocks(static_cast<std::size_t>(threads),
                                          std::vector<double>(static_cast<std::size_t>(m) * inverse_group));
  const auto solve_share = [&](std::int32_t t) {
    double* block = blocks[static_cast<std::size_t>(t)].data();
    double carried[forward_state_size + back_state_size];
    for (std::int32_t g = t; g < groups; g += threads) {
      const std::int32_t first = g * inverse_group;
      const std::int32_t columns = m - first < inverse_group ? m - first : inverse_group;
      kernel.forward(factors, block, first, columns, 0, m, carried);
      kernel.back(factors, block, first - factors.p > 0 ? first - factors.p : 0, 0, m, carried + forward_state_size);
      kernel.tile(block, m, 0, m);
    }
  };
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (std::int32_t t = 1; t < threads; ++t) workers.emplace_back(solve_share, t);
    solve_share(0);
    for (std::thread& w : workers) w.join();
    benchmark::DoNotOptimize(blocks[0].data());
  }
}
BENCHMARK(BM_SolvesApart)
    ->ArgNames({"M", "threads"})
    ->ArgsProduct({{2003}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
