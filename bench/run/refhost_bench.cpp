// What the refhost program costs next to the plug-in's own run, measured in
// the same process run on the same polyline (bench::spiral):
//   BM_PluginRun    the command in-process on the reference host, without the
//                   host's call log (as the refhost program runs it);
//   BM_Distance     both directions of the distance between that run's curve
//                   and the polyline (fitting/curve_distance), alone;
//   BM_RefhostFit   the refhost program end to end: a new process that loads
//                   the module, reads the polyline text, runs the command,
//                   measures both directions and prints its report line.
// docs/performance.md quotes BM_RefhostFit / BM_PluginRun at 100,000 points and 2,000
// segments (the ratio is printed as the counter "x_plugin" of BM_RefhostFit).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_points.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "refhost/host/ref_dialog.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "bench/common/plugin_run.h"
#include "refhost/files/number_text.h"
#include "refhost/measure/world_curve.h"

extern char** environ;

namespace {

using namespace bendwise;

using bench::run_once;
using bench::serve_texts;

// The plug-in's run time per case, kept for BM_RefhostFit's ratio.
std::map<std::pair<long, long>, double>& plugin_seconds() {
  static std::map<std::pair<long, long>, double> m;
  return m;
}

void BM_PluginRun(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto segments = static_cast<std::int32_t>(state.range(1));
  const std::vector<vec3f> points = bench::spiral(n);
  ref_host host;
  serve_texts(host);
  host.log().set_recording(false);  // as the refhost program runs it: no call log
  host.set_dialog_policy(answer_dialog({segments}));
  double total = 0;
  long runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<ref_scene>(host);
    scene->set_active({&scene->add_line("outline", points)});
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (!run_once(host, *scene)) state.SkipWithError("the command failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    state.PauseTiming();
    scene.reset();
    host.log().clear();
    state.ResumeTiming();
  }
  plugin_seconds()[{state.range(0), state.range(1)}] = total / double(runs);
}

void BM_Distance(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto segments = static_cast<std::int32_t>(state.range(1));
  ref_host host;
  serve_texts(host);
  host.set_dialog_policy(answer_dialog({segments}));
  ref_scene scene(host);
  scene.set_active({&scene.add_line("outline", bench::spiral(n))});
  if (!run_once(host, scene)) {
    state.SkipWithError("the command failed");
    return;
  }
  const std::vector<point3> input = to_point3(world_points(scene.shape(0).describe(), scene.scene_matrix()));
  const std::vector<bezier_segment> curve = world_segments(scene.shape(1).describe(), scene.scene_matrix());
  deviation d;

  for (auto _ : state) {
    d = measure_deviation(input, curve);
    benchmark::DoNotOptimize(d);
  }
  state.counters["point_max"] = d.max;
  state.counters["curve_max"] = d.curve_max;
}

// Runs the program once with its output to /dev/null and its standard error
// to err; returns its exit status.
int spawn(const std::vector<std::string>& args, const std::string& err) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int e = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_RefhostFit(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto segments = state.range(1);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("refhost_bench_" + std::to_string(getpid()) + "_" +
                                                std::to_string(n) + ".txt");
  {
    std::string text;
    for (const vec3f& p : bench::spiral(n))
      text += format_float(p.x) + " " + format_float(p.y) + " " + format_float(p.z) + "\n";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
      state.SkipWithError("cannot write the polyline");
      if (f) std::fclose(f);
      return;
    }
    std::fclose(f);
  }
  setenv("BENDWISE_PLUGIN", BENDWISE_MODULE_PATH, 1);
  const std::vector<std::string> args = {REFHOST_EXE, "fit", file.string(), "--segments", std::to_string(segments),
                                         "--timings"};
  const std::string err = file.string() + ".err";
  double total = 0, inside = 0;  // inside: the plug-in's run as the program timed it
  long runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (spawn(args, err) != 0) state.SkipWithError("refhost fit failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
    state.PauseTiming();
    double reading = 0, plugin = 0;
    if (std::FILE* f = std::fopen(err.c_str(), "r")) {
      if (std::fscanf(f, "refhost: timings: reading %lf ms, plug-in %lf ms", &reading, &plugin) == 2)
        inside += plugin / 1e3;
      std::fclose(f);
    }
    state.ResumeTiming();
  }
  std::filesystem::remove(file);
  std::filesystem::remove(err);
  if (runs > 0 && inside > 0) state.counters["x_plugin_inside"] = total / inside;
  const auto it = plugin_seconds().find({state.range(0), state.range(1)});
  if (it != plugin_seconds().end() && runs > 0) state.counters["x_plugin"] = total / double(runs) / it->second;
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "segments"})->Args({10000, 50})->Args({100000, 50})->Args({100000, 2000})->Unit(
      benchmark::kMillisecond);
}

// Registered in this order, so that the plug-in's time is known when the program's is measured.
BENCHMARK(BM_PluginRun)->Apply(cases);
BENCHMARK(BM_Distance)->Apply(cases);
BENCHMARK(BM_RefhostFit)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
