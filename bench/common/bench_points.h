#pragma once
// The polyline every benchmark fits, and a child-process probe of peak
// resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/vec3f.h"

namespace bendwise::bench {

// The point and segment counts that docs/performance.md's table quotes,
// for the fit alone and for the whole command alike.
inline void quoted_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "segments"})
      ->Args({1000, 5})
      ->Args({800, 200})
      ->Args({10000, 50})
      ->Args({10000, 500})
      ->Args({100000, 50})
      ->Args({100000, 2000})
      ->Unit(benchmark::kMillisecond);
}

// A noisy spiral in 3D: smooth enough to fit, irregular enough for uneven knots.
inline std::vector<vec3f> spiral(std::int32_t n) {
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

// An evenly sampled helix: equal chords, so that every segment count up to
// half the points leaves each basis function samples of its own.
inline std::vector<vec3f> helix(std::int32_t n) {
  std::vector<vec3f> p(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const double a = 40.0 * 3.14159265 * i / n;
    p[static_cast<std::size_t>(i)] = vec3f{static_cast<float>(10.0 * std::cos(a)), static_cast<float>(10.0 * std::sin(a)),
                                           static_cast<float>(0.2 * a)};
  }
  return p;
}

// Resident memory of this process now, in bytes (/proc/self/statm).
inline double resident_bytes() {
  long pages_total = 0, pages_resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(f);
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct memory_probe {
  double peak_bytes = 0.0;   // ru_maxrss of a child that ran the work once
  double before_bytes = 0.0; // the child's resident memory just before the work
};

// Runs work() once in a forked child and returns its peak resident memory
// (getrusage of that child alone, through wait4) and its resident memory
// before the work, so that their difference is what the work added.
template <class F>
memory_probe probe_memory(F work) {
  int pipe_fd[2];
  memory_probe probe;
  if (pipe(pipe_fd) != 0) return probe;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fd[0]);
    const double before = resident_bytes();
    work();
    if (write(pipe_fd[1], &before, sizeof before) != static_cast<ssize_t>(sizeof before)) _exit(2);
    _exit(0);
  }
  close(pipe_fd[1]);
  if (pid < 0) {
    close(pipe_fd[0]);
    return probe;
  }
  double before = 0.0;
  const bool got = read(pipe_fd[0], &before, sizeof before) == static_cast<ssize_t>(sizeof before);
  close(pipe_fd[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid && got && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    probe.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB on Linux
    probe.before_bytes = before;
  }
  return probe;
}

}  // namespace bendwise::bench
