// Threads that never lose: the banded inverse on its automatic threads
// against one thread, on up to eight processors while a thread of this
// process spins on one of them (as a host's own busy thread, or another
// program, would). With a fixed split of the rows, the thread that shares
// that processor held every round up, and the run took several times the
// one-thread time; with work taken from a shared counter and waits that
// sleep, the other threads take its share.
//
// A bound that can fail: the median of interleaved runs on the threads must
// be within 1.2 times the median on one thread, with the same bits. Skipped
// in a sanitizer build (its speeds are not the product's), with fewer
// than four usable processors (two threads, one of them on the busy
// processor, cannot promise a gain), and when other processes' load leaves
// this one less than two processors' worth of a plain parallel loop.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "numerics/band_matrix.h"
#include "numerics/banded_inverse.h"
#include "numerics/worker_threads.h"
#include "tests/support/sanitized.h"

namespace bendwise {
namespace {

// A regular band matrix of n rows, bandwidth 3, diagonally dominant (the
// band route solves it without a pivot exchange), with right-hand sides.
struct system {
  band_matrix a;
  std::vector<vec3f> v;
  explicit system(std::int32_t n) : a(n, 3), v(static_cast<std::size_t>(n)) {
    std::mt19937_64 rng(24);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = std::max(0, i - 3); j <= std::min(n - 1, i + 3); ++j) a.at(i, j) = i == j ? 8.0 : u(rng);
      v[static_cast<std::size_t>(i)] = vec3f{static_cast<float>(u(rng)), static_cast<float>(u(rng)),
                                             static_cast<float>(u(rng))};
    }
  }
};

// Keeps one processor busy from a thread of this process until stopped.
class spinner {
 public:
  explicit spinner(int cpu) {
    worker_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
      }
    });
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pinned_ = pthread_setaffinity_np(worker_.native_handle(), sizeof set, &set) == 0;
  }
  ~spinner() {
    stop_.store(true);
    worker_.join();
  }
  bool pinned() const { return pinned_; }

 private:
  std::atomic<bool> stop_{false};
  std::thread worker_;
  bool pinned_ = false;
};

// How many processors' worth of work `threads` threads of this process get
// done at this moment, against one: the speed of a plain parallel loop
// (each thread a chain of its own, nothing shared). Under other processes'
// load it falls towards 1, and then no way of sharing work can gain.
double spare_speedup(int threads) {
  auto chain = [](long steps) {
    volatile double x = 1.0;
    for (long i = 0; i < steps; ++i) x = x * 1.0000001 + 1e-9;
  };
  const long steps = 4000000;
  auto t0 = std::chrono::steady_clock::now();
  chain(steps);
  const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> team;
  for (int t = 1; t < threads; ++t) team.emplace_back(chain, steps / threads);
  chain(steps / threads);
  for (std::thread& t : team) t.join();
  const double many = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return one / many;
}

double median(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x[x.size() / 2];
}

TEST(ThreadContention, ThreadsNeverSlowerThanOneWithABusyProcessor) {
#ifdef BENDWISE_TEST_SANITIZED
  GTEST_SKIP() << "speeds under the sanitizers are not the product's";
#endif
  if (usable_processors() < 4) GTEST_SKIP() << "fewer than four usable processors";
  // This thread (and so the threads it starts) on eight of the usable
  // processors at most, one of which the spinner takes: every thread the
  // automatic choice makes has a processor of its own but one, which shares.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t set;
  CPU_ZERO(&set);
  int busy_cpu = -1;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 8; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    if (busy_cpu < 0) busy_cpu = cpu;
    CPU_SET(cpu, &set);
    taken = taken + 1;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
  struct restore {
    cpu_set_t all;
    ~restore() { sched_setaffinity(0, sizeof all, &all); }
  } restore_affinity{all};

  const system s(2003);  // M at 2,000 segments
  auto run = [&](std::int32_t threads, std::vector<vec3f>* out, inverse_report* report) {
    *out = s.v;
    const auto t0 = std::chrono::steady_clock::now();
    *report = apply_negated_inverse(s.a, out->data(), inverse_options{simd_kernel::automatic, threads});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<vec3f> one, many;
  inverse_report one_report, many_report;
  run(1, &one, &one_report);  // warm up
  run(0, &many, &many_report);
  ASSERT_GT(many_report.threads, 1) << "the automatic choice should thread at this size";

  spinner busy(busy_cpu);
  ASSERT_TRUE(busy.pinned());
  const double spare_before = spare_speedup(many_report.threads);
  std::vector<double> alone, threaded;
  for (int round = 0; round < 9; ++round) {
    alone.push_back(run(1, &one, &one_report));
    threaded.push_back(run(0, &many, &many_report));
    ASSERT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(vec3f)), 0) << "round " << round;
  }
  std::printf("processor %d busy: one thread %.2f ms, %d threads %.2f ms (medians of 9; threaded %.2f-%.2f)\n",
              busy_cpu, median(alone) * 1e3, many_report.threads, median(threaded) * 1e3,
              *std::min_element(threaded.begin(), threaded.end()) * 1e3,
              *std::max_element(threaded.begin(), threaded.end()) * 1e3);
  const double spare = std::min(spare_before, spare_speedup(many_report.threads));
  std::printf("a plain parallel loop on %d threads ran %.2f times as fast as on one\n", many_report.threads, spare);
  // The bound holds where the processors are there to be had: other
  // processes' load that leaves this one less than two processors' worth
  // tells nothing about how the work is shared.
  if (spare < 2.0) GTEST_SKIP() << "the machine is saturated by other load: " << spare << " processors' worth";
  EXPECT_LE(median(threaded), 1.2 * median(alone));
}

}  // namespace
}  // namespace bendwise
