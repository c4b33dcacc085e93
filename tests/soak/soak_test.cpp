// Ten thousand runs of the command on one component against one scene:
// random lines (now and then too short, all in one place, or holding a NaN),
// random counts (INT_MIN and INT_MAX among them), cancels, a first shape that
// is not a line, random matrices. After a warm-up the process's heap must be
// exactly as large after the runs as before them, and the plug-in's own blocks
// back to where they were: the component holds nothing between runs.
//
// The same ten thousand runs under AddressSanitizer (a few seconds there).
#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/mat4.h"
#include "numerics/allocation.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "soak_host.h"
#include "tests/support/command_curve.h"
#include "tests/support/module_texts.h"
#include "tests/support/curve_checks.h"
#include "tests/support/run_checks.h"
#include "tests/support/sanitized.h"

namespace bendwise {
namespace {

constexpr int soak_runs = 10000;
#ifdef BENDWISE_TEST_SANITIZED
// Bytes the program holds from the heap now.
std::size_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }
#else
std::size_t heap_in_use() { return mallinfo2().uordblks; }
#endif

// glibc's per-thread cache keeps up to seven freed blocks of each small size,
// and mallinfo2 counts them as in use: the figure climbs to a plateau over the
// first few thousand runs without any leak. With the cache off (CTest sets
// GLIBC_TUNABLES=glibc.malloc.tcache_count=0 for this test) it is exact.
bool heap_figure_exact() {
#ifdef BENDWISE_TEST_SANITIZED
  return true;
#else
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::string(tunables).find("glibc.malloc.tcache_count=0") != std::string::npos;
#endif
}
constexpr int warm_up_runs = 1000;
constexpr std::size_t max_points = 96;

// Resident set size in kB, from /proc.
long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// One run's plan, drawn from the generator (no allocation).
struct plan {
  int n = 0;
  bool cancel = false, part = false, unselected = false, coincident = false, nan = false;
  std::int32_t entered = 0;
};

plan draw(std::mt19937& rng) {
  std::uniform_int_distribution<int> percent(0, 99);
  plan p;
  p.n = percent(rng) < 5 ? std::uniform_int_distribution<int>(0, 3)(rng)
                         : std::uniform_int_distribution<int>(4, static_cast<int>(max_points))(rng);
  p.cancel = percent(rng) < 15;
  p.part = percent(rng) < 4;
  p.unselected = percent(rng) < 2;
  p.coincident = percent(rng) < 3;
  p.nan = percent(rng) < 3;
  const int c = percent(rng);
  p.entered = c < 2 ? INT_MIN : c < 4 ? INT_MAX : std::uniform_int_distribution<int>(-5, p.n + 5)(rng);
  return p;
}

void arrange(testing::soak_host& host, const plan& p, std::mt19937& rng, std::vector<vec3f>& points) {
  std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
  std::uniform_real_distribution<float> step(0.1f, 5.0f);
  points.clear();
  vec3f at{coord(rng), coord(rng), coord(rng)};
  for (int j = 0; j < p.n; ++j) {
    points.push_back(at);
    if (!p.coincident) at = {at.x + step(rng), at.y + coord(rng) * 0.05f, at.z + step(rng) * 0.5f};
  }
  if (p.nan && p.n > 0) points[static_cast<std::size_t>(p.n) / 2].y = std::numeric_limits<float>::quiet_NaN();
  host.source.set_points(points);
  host.source.kind = p.part ? shape_kind_part : shape_kind_line;
  host.source_active = !p.unselected;
  host.dialog.cancel = p.cancel;
  host.dialog.entered = p.entered;
  // Affine matrices with a random scale and translation; now and then a last element of 2.
  std::uniform_real_distribution<float> scale(0.25f, 4.0f);
  host.source.shape = testing::soak_host::identity();
  host.source.parent = testing::soak_host::identity();
  host.scene = testing::soak_host::identity();
  for (int i = 0; i < 3; ++i) host.source.shape.m[i][i] = scale(rng);
  for (int i = 0; i < 3; ++i) host.source.parent.m[3][i] = coord(rng);
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) host.scene.m[3][3] = 2.0f;
  host.new_run();
}

// True when the command's curve for these points (carried into working space
// as the plug-in carries them) is refused by the soundness test: the one
// call writes nothing (or the points cannot be fitted at all).
bool refusal_justified(testing::soak_host& host, const std::vector<vec3f>& points, std::int32_t segments) {
  const mat4f working = mat4_multiply(host.source.global_matrix(0), host.scene);
  std::vector<vec3f> gathered;
  for (const vec3f& q : points) gathered.push_back(mat4_transform_point(q, working));
  if (testing::chord_parameters(gathered).empty()) return true;  // the inputs cannot be fitted
  return !testing::command_curve(gathered, segments).write;
}

TEST(Soak, ThousandsOfRunsLeaveMemoryFlatAndTheComponentEmpty) {
  testing::soak_host host(testing::english_texts(), max_points);
  const long live_before_component = allocation_fault::live();
  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, &host);
  auto* component = static_cast<modifier_component*>(static_cast<modifier_interface*>(out));
  ASSERT_NE(component, nullptr);

  std::mt19937 rng(20261222);
  std::vector<vec3f> points;
  points.reserve(max_points);
  const long live_at_start = allocation_fault::live();
  std::size_t heap_before = 0;
  long rss_before = 0;
  int succeeded = 0, nothing_to_do = 0, failed = 0, refused_fits = 0, faults = 0;

  for (int run = 0; run < warm_up_runs + soak_runs; ++run) {
    if (run == warm_up_runs) {
      heap_before = heap_in_use();
      rss_before = resident_kb();
    }
    const plan p = draw(rng);
    arrange(host, p, rng, points);
    const std::int64_t slips_before = host.books.slips;
    const bool ok = component->run_modifier(&host);

    // What every run must leave behind. Counted, not asserted one by one, so
    // that a fault does not flood the output (the first is reported).
    bool fault = host.books.outstanding() != 0 || host.books.over_releases != 0 || host.depth != 0 ||
                 host.building || allocation_fault::live() != live_at_start || host.books.slips != slips_before;
    const bool fits = !p.unselected && !p.part && p.n >= 4 && !p.cancel;
    const bool fittable = fits && !p.coincident && !p.nan;
    if (!fits) {
      fault = fault || !ok || host.created != 0;
      nothing_to_do += 1;
    } else if (!fittable) {
      fault = fault || ok || host.created != 0;
      failed += 1;
    } else {
      bool continue_checks = true;
      // A confirmed run on a good line: one new line of the clamped size
      // (the entered count within the range the stored points carry, plus
      // one point), finite, every handle and flag written; the count stored
      // as entered.
      const std::int32_t segments = testing::segments_for(points, p.entered);
      // Every line with two distinct parameters gets a curve, unless the
      // soundness test refuses the one the command would write: a refusal
      // must be that one call's. (The points are gathered as the plug-in
      // gathers them, through the working matrix.)
      if (!ok) {
        fault = fault || host.created != 0 || !refusal_justified(host, points, segments);
        failed += 1;
        refused_fits += 1;
        continue_checks = false;
      }
      fault = fault || (ok && (host.created != 1 || static_cast<long long>(host.made.points().size()) != segments + 1));
      const auto& made = host.made;
      for (std::size_t j = 0; continue_checks && !fault && j < made.points().size(); ++j) {
        fault = !testing::finite3(made.points()[j]) || !made.flags()[j] ||
                (j > 0 && !testing::finite3(made.in_handles()[j])) ||
                (j + 1 < made.points().size() && !testing::finite3(made.out_handles()[j]));
      }
      const testing::soak_stream& s = host.source.stream();
      fault = fault || s.count() != 2 || s.at(1).i != p.entered;
      if (ok) succeeded += 1;
    }
    if (fault && faults++ == 0)
      ADD_FAILURE() << "run " << run << ": n " << p.n << ", entered " << p.entered << ", cancel " << p.cancel
                    << ", result " << ok << ", created " << host.created << ", outstanding "
                    << host.books.outstanding() << ", slips " << host.books.slips - slips_before << ", live blocks "
                    << allocation_fault::live() - live_at_start;
  }
  const std::size_t heap_after = heap_in_use();
  const long rss_after = resident_kb();
  component->Release();

  std::printf("soak: %d runs after %d warm-up runs: %d fitted, %d with nothing to do, %d refused (%d of them "
              "by the soundness test)\n", soak_runs, warm_up_runs, succeeded, nothing_to_do, failed, refused_fits);
  std::printf("soak: heap in use %zu bytes before, %zu after; resident %ld kB before, %ld kB after\n", heap_before,
              heap_after, rss_before, rss_after);
  EXPECT_EQ(faults, 0);
  if (heap_figure_exact()) {
    // A leak repeats with the runs: even 4 bytes a run is 40,000 bytes here.
    // The worker threads' own blocks (a thread's start-up data, freed when
    // the next one joins) may leave the figure a block or two off either
    // way, by their timing alone (32 bytes measured), which is not a leak;
    // LeakSanitizer in the sanitizer build accounts for every block.
    const long grown = static_cast<long>(heap_after) - static_cast<long>(heap_before);
    EXPECT_LT(grown < 0 ? -grown : grown, 1024) << "the heap changed over the runs";
  }
  else
    std::printf("soak: heap figure not compared: run with GLIBC_TUNABLES=glibc.malloc.tcache_count=0 (as CTest does)\n");
#ifndef BENDWISE_TEST_SANITIZED
  // (AddressSanitizer keeps freed blocks in quarantine, so there the resident
  // set grows by design; its heap figure above is exact all the same.)
  EXPECT_LE(rss_after - rss_before, 256) << "the resident set grew";
#endif
  EXPECT_EQ(live_at_start, live_before_component + 1) << "the component is the one block held between runs";
  EXPECT_EQ(allocation_fault::live(), live_before_component);
  // Every kind of run occurred.
  EXPECT_GT(succeeded, soak_runs / 2);
  EXPECT_GT(nothing_to_do, soak_runs / 10);
  EXPECT_GT(failed, soak_runs / 100);
}

}  // namespace
}  // namespace bendwise
