// The whole command, modifier_component::run_modifier from the static
// library, on the reference host: the selection, the dialog (answered with
// the segment count by a scripted policy), the stored count, the gathering
// of the points, the fit and the new line object with its handles.
//
// Each iteration runs on a new scene holding the one source line; making the
// scene is not timed. The time includes the reference host's own
// bookkeeping: it logs every call with its arguments as text (N get_point
// calls a run), which for large N costs more than the fit. peak_rss and run_rss as in bench/fitting: a child
// process that made the scene and ran the command once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/common/bench_points.h"
#include "fitting/curve_fit.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "refhost/host/ref_dialog.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "bench/common/plugin_run.h"

namespace {

using namespace bendwise;

using bench::run_once;
using bench::serve_texts;

void BM_RunModifier(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto segments = static_cast<std::int32_t>(state.range(1));
  const std::vector<vec3f> points = bench::spiral(n);
  ref_host host;
  serve_texts(host);
  host.set_dialog_policy(answer_dialog({segments}));
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<ref_scene>(host);
    ref_line_shape& source = scene->add_line("outline", points);
    scene->set_active({&source});
    state.ResumeTiming();
    if (!run_once(host, *scene)) state.SkipWithError("the command failed");
    state.PauseTiming();
    scene.reset();
    host.log().clear();  // the host logs every call; keep one run's worth
    state.ResumeTiming();
  }
  state.counters["M"] = clamp_control_count(n, segments);
  if (std::getenv("BENDWISE_BENCH_NO_RSS") == nullptr) {
    const bench::memory_probe probe = bench::probe_memory([n, segments] {
      ref_host h;
      serve_texts(h);
      h.set_dialog_policy(answer_dialog({segments}));
      ref_scene scene(h);
      ref_line_shape& source = scene.add_line("outline", bench::spiral(n));
      scene.set_active({&source});
      if (!run_once(h, scene)) std::_Exit(3);
    });
    state.counters["peak_rss"] = probe.peak_bytes;
    state.counters["run_rss"] = probe.peak_bytes - probe.before_bytes;
  }
}

BENCHMARK(BM_RunModifier)->Apply(bench::quoted_cases);

}  // namespace

BENCHMARK_MAIN();
