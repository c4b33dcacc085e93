// The timing side of bench/compare_scipy.py: a host that loads bendwise.so as
// refhost does (plugin_module: by path, through its exports, the module's own
// texts) and times, on request, the whole command (create the component,
// run_modifier, release, as Ostrel's menu does) and the fit alone (fit_curve
// from the static library), on bench::spiral(N).
//
// It reads one request a line on standard input and answers each with one line,
// so that the script can interleave it with SciPy round by round in one run:
//   round N S SECONDS  ->  "run_ms fit_ms run_faults fit_faults runs fits threads"
//       each side called until SECONDS of timed calls have passed (at least 3
//       calls, after one untimed call); times are the mean of the timed calls,
//       faults the mean minor page faults (getrusage) of one timed call, threads
//       what the fit's inverse ran on.
//   memory N S         ->  "peak_bytes added_bytes faults heap_bytes"
//       a forked child makes the scene and runs the command once: its peak
//       resident memory, that peak less its resident memory just before the
//       run (the scene made), the run's minor page faults (a first run in a
//       process), and the most heap the run held at once (the plug-in's
//       blocks and the host's; bench/run/heap_count.h).
//   quit
// Making each run's scene (a copy of the points) is not timed. The host keeps
// no call log, as the refhost program runs it.
//
//   compare_driver [path/to/bendwise.so]
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/bench_points.h"
#include "bench/run/heap_count.h"
#include "fitting/curve_fit.h"
#include "refhost/module/plugin_module.h"
#include "refhost/host/ref_dialog.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"

namespace {

using namespace bendwise;
using clock_type = std::chrono::steady_clock;

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

struct command_case {
  const plugin_module& module;
  ref_host host;
  std::vector<vec3f> points;

  command_case(const plugin_module& m, std::int32_t n, std::int32_t segments) : module(m), points(bench::spiral(n)) {
    host.serve_module_text(&module.module());
    host.log().set_recording(false);
    host.set_dialog_policy(answer_dialog({segments}));
  }

  // Returns a new scene holding the line, active.
  std::unique_ptr<ref_scene> new_scene() {
    auto scene = std::make_unique<ref_scene>(host);
    scene->set_active({&scene->add_line("outline", points)});
    return scene;
  }

  // One run on a new scene; returns the seconds and faults of the command alone.
  bool run(double* seconds, long* faults) { return run_on(new_scene(), seconds, faults); }

  // One run on the scene given; the same.
  bool run_on(std::unique_ptr<ref_scene> scene, double* seconds, long* faults) {
    const std::size_t before = scene->shape_count();
    const long f0 = minor_faults();
    const auto t0 = clock_type::now();
    const bool ok = module.run_command(host, *scene);
    *seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    *faults = minor_faults() - f0;
    return ok && scene->shape_count() == before + 1;
  }
};

struct batch {
  double mean_ms = 0;
  double mean_faults = 0;
  long calls = 0;
};

template <class F>
batch time_calls(double budget, F call) {
  double seconds = 0;
  long faults = 0;
  if (!call(&seconds, &faults)) return batch{-1, 0, 0};  // untimed, and fail early
  batch b;
  double total = 0;
  long total_faults = 0;
  while (b.calls < 3 || total < budget) {
    if (!call(&seconds, &faults)) return batch{-1, 0, 0};
    total += seconds;
    total_faults += faults;
    b.calls = b.calls + 1;
  }
  b.mean_ms = total / static_cast<double>(b.calls) * 1e3;
  b.mean_faults = static_cast<double>(total_faults) / static_cast<double>(b.calls);
  return b;
}

void round(const plugin_module& module, std::int32_t n, std::int32_t segments, double budget) {
  command_case c(module, n, segments);
  const batch runs = time_calls(budget, [&](double* s, long* f) { return c.run(s, f); });
  const std::int32_t m = clamp_control_count(n, segments);
  int32_t threads = 0;
  const batch fits = time_calls(budget, [&](double* s, long* f) {
    const long f0 = minor_faults();
    const auto t0 = clock_type::now();
    const fitted_curve fit = fit_curve(c.points.data(), n, m, fit_options());
    *s = std::chrono::duration<double>(clock_type::now() - t0).count();
    *f = minor_faults() - f0;
    threads = fit.solve.threads;
    return fit.solve.solved;
  });
  std::printf("%.6f %.6f %.2f %.2f %ld %ld %d\n", runs.mean_ms, fits.mean_ms, runs.mean_faults, fits.mean_faults,
              runs.calls, fits.calls, threads);
}

// The first run in a fresh child: its peak resident memory, what it added,
// and its minor page faults.
void memory(const plugin_module& module, std::int32_t n, std::int32_t segments) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) {
    std::printf("error: no pipe\n");
    return;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fd[0]);
    command_case c(module, n, segments);
    double seconds = 0;
    long faults = 0;
    // The scene is made first: what the run adds is the command's alone.
    std::unique_ptr<ref_scene> scene = c.new_scene();
    const double before = bench::resident_bytes();
    const long long heap_before = heap_count::live();
    heap_count::reset_peak();
    if (!c.run_on(std::move(scene), &seconds, &faults)) _exit(3);
    const double told[3] = {before, static_cast<double>(faults), static_cast<double>(heap_count::peak() - heap_before)};
    if (write(pipe_fd[1], told, sizeof told) != static_cast<ssize_t>(sizeof told)) _exit(2);
    _exit(0);
  }
  close(pipe_fd[1]);
  double told[3] = {0, -1, -1};
  const bool got = pid > 0 && read(pipe_fd[0], told, sizeof told) == static_cast<ssize_t>(sizeof told);
  close(pipe_fd[0]);
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && got && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;  // KiB on Linux
    std::printf("%.0f %.0f %.0f %.0f\n", peak, peak - told[0], told[1], told[2]);
  } else {
    std::printf("error: the child's run failed\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : BENDWISE_MODULE_PATH;
  std::unique_ptr<plugin_module> module;
  try {
    module = std::make_unique<plugin_module>(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compare_driver: %s\n", e.what());
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string what;
    std::int32_t n = 0, segments = 0;
    double budget = 0;
    in >> what;
    if (what == "quit") break;
    if (what == "round" && in >> n >> segments >> budget && n >= 4 && segments >= 1) {
      round(*module, n, segments, budget);
    } else if (what == "memory" && in >> n >> segments && n >= 4 && segments >= 1) {
      memory(*module, n, segments);
    } else {
      std::printf("error: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
