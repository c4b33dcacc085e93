// The floor of the banded inverse applied to the right-hand sides, for our
// bits on this processor with AVX2 and no fused multiply-add: the M^2 true
// divisions that form the inverse's elements and the 3 M^2 single-rounded
// steps that apply them (a product, a subtraction and the round trip through
// single precision each), with as many independent chains as the kernels
// carry and nothing else: no substitution products, no memory beyond the
// caches. Built for AVX2 (this file only); the benchmark skips itself on a
// processor without it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "numerics/cpu_features.h"
#include "numerics/vector_lanes.h"

namespace {

using namespace bendwise;
typedef lanes_avx2::vd vd;

void BM_Floor(benchmark::State& state) {
  if (!cpu_runs_avx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const auto m = static_cast<std::int64_t>(state.range(0));
  const std::int64_t vectors = m * m / 4;  // four lanes a vector
  for (auto _ : state) {
    // Divisions: sixteen columns a row as the back substitution has them,
    // four vectors depending on the row before.
    vd q[4];
    for (auto& v : q) v = vd{} + 1.0;
    const double d = 1.0000001;
    for (std::int64_t i = 0; i < vectors; i += 4)
      for (auto& v : q) v = v / d;
    // Rounded steps: three coordinates of two chunks of rows, as the apply runs them.
    vd s[6];
    for (auto& v : s) v = vd{} + 0.5;
    const vd x = vd{} + 1e-9;
    for (std::int64_t i = 0; i < 3 * vectors; i += 6)
      for (auto& v : s) v = to_single<lanes_avx2>(v - 0.999 * x);
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(s);
  }
  state.counters["M"] = static_cast<double>(m);
}
BENCHMARK(BM_Floor)->ArgName("M")->Arg(203)->Arg(503)->Arg(2003)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
