#include "numerics/banded_inverse.h"

#include <stddef.h>

#include "numerics/buffer.h"
#include "numerics/inverse_kernels.h"
#include "numerics/worker_threads.h"

namespace bendwise {

namespace {

constexpr int32_t most_threads = 8;

int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t thread_count(int32_t n, int32_t groups, const inverse_options& options) {
  int32_t wanted = options.threads;
  if (wanted <= 0) wanted = n < threaded_inverse_size ? 1 : smaller(usable_processors(), n / rows_per_thread);
  wanted = smaller(wanted, most_threads);
  wanted = smaller(wanted, groups);
  return wanted < 1 ? 1 : wanted;
}

// What a range has done (see banded_job), alone in a cache line.
struct range_counts {
  int32_t forwarded;
  int32_t backed;
  int32_t applied;
  int32_t taken;
  int32_t pad[12];
};
static_assert(sizeof(range_counts) == 64, "a range's counts fill one cache line");

// The shared state of one banded run.
//
// On several threads the rows fall into ranges, one a thread, and every
// group is solved range by range: its forward substitution from the top
// range down, its back substitution from the bottom range up, each range
// carrying on from the running rows the range before left in the group's
// state; then each range tiles its rows and applies them to its own sums,
// in increasing group order. So a range's rows of every group, and its
// sums, stay with the thread that owns the range (only a few rows' worth of
// state crosses from range to range), and every sum still takes its steps
// in increasing j. Groups are solved into a ring of slots, several at once,
// each range taking the next group as soon as the ranges it waits for have
// passed it.
struct banded_job {
  band_factors_view factors;
  const inverse_kernel* kernel;
  int32_t n;
  int32_t groups;
  double* blocks;  // a ring of `slots` blocks of n x inverse_group (alone: one block)
  double* states;  // per slot: the forward then the back substitution's running rows
  // The widened vectors and the running sums of the coordinates that are applied.
  const double* wide[3];
  double* sums[3];
  int32_t coordinates;
  int32_t slots;
  int32_t ranges;
  int32_t* range_start;  // ranges + 1 rows: range r is range_start[r] ... range_start[r + 1] - 1
  // Shared among threads (atomic), per range, each range's in a cache line
  // of its own (a thread waiting on its neighbours reads only theirs): the
  // groups whose forward substitution, back substitution and apply have
  // passed its rows, and 1 while a thread works on it.
  range_counts* counts;
  int32_t next_home;   // the next range a thread takes as its own
  int32_t not_finite;  // set by a thread whose group is not finite
};

constexpr int32_t state_size = forward_state_size + back_state_size;

double* block_of(const banded_job& job, int32_t group) {
  return job.blocks + static_cast<ptrdiff_t>(group % job.slots) * job.n * inverse_group;
}
double* state_of(const banded_job& job, int32_t group) {
  return job.states + static_cast<ptrdiff_t>(group % job.slots) * state_size;
}

int32_t load(const int32_t& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void publish(int32_t& v, int32_t to) { __atomic_store_n(&v, to, __ATOMIC_RELEASE); }

// The tasks of range r, each for the next group of its kind; a task runs
// once the ranges it reads from have passed that group: the forward
// substitution after the range above (and once its slot's last group has
// been applied here), the back substitution after this range's forward
// and the range below's back, the apply after this range's back and the
// range above's back (which reads this range's first rows untiled).
bool forward_ready(const banded_job& job, int32_t r) {
  const int32_t g = load(job.counts[r].forwarded);
  return g < job.groups && (r == 0 || load(job.counts[r - 1].forwarded) > g) &&
         load(job.counts[r].applied) > g - job.slots;
}
bool back_ready(const banded_job& job, int32_t r) {
  const int32_t g = load(job.counts[r].backed);
  return g < job.groups && load(job.counts[r].forwarded) > g &&
         (r == job.ranges - 1 || load(job.counts[r + 1].backed) > g);
}
bool apply_ready(const banded_job& job, int32_t r) {
  const int32_t g = load(job.counts[r].applied);
  return g < job.groups && load(job.counts[r].backed) > g && (r == 0 || load(job.counts[r - 1].backed) > g);
}
bool range_ready(const banded_job& job, int32_t r) {
  return back_ready(job, r) || forward_ready(job, r) || apply_ready(job, r);
}

// The three steps of group g over rows from ... to - 1, in the group's slot
// (its block and its running rows), on one thread or on the range's.
void forward_rows(const banded_job& job, int32_t g, int32_t from, int32_t to) {
  const int32_t first = g * inverse_group;
  job.kernel->forward(job.factors, block_of(job, g), first, smaller(inverse_group, job.n - first), from, to,
                      state_of(job, g));
}
// Returns whether the group's values from row `from` down are finite.
bool back_rows(const banded_job& job, int32_t g, int32_t from, int32_t to) {
  const int32_t top = g * inverse_group - job.factors.p;
  return job.kernel->back(job.factors, block_of(job, g), top > 0 ? top : 0, from, to,
                          state_of(job, g) + forward_state_size);
}
// Tiles the rows and applies them to their sums (nothing to apply when no
// coordinate is).
void apply_rows(const banded_job& job, int32_t g, int32_t from, int32_t to) {
  if (job.coordinates == 0) return;
  const int32_t first = g * inverse_group;
  double* block = block_of(job, g);
  job.kernel->tile(block, job.n, from, to);
  const double* wide[3] = {job.wide[0] + first, nullptr, nullptr};
  for (int32_t k = 1; k < job.coordinates; ++k) wide[k] = job.wide[k] + first;
  job.kernel->apply(block, job.n, from, to, smaller(inverse_group, job.n - first), wide, job.sums, job.coordinates);
}

// Runs every task of range r that is ready, the back substitutions first
// (the others wait for them), while the range is this thread's alone;
// returns whether it ran any.
bool work_on_range(banded_job& job, thread_team& team, int32_t r) {
  if (!range_ready(job, r)) return false;
  int32_t idle = 0;
  if (!__atomic_compare_exchange_n(&job.counts[r].taken, &idle, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
    return false;
  const int32_t from = job.range_start[r], to = job.range_start[r + 1];
  bool worked = false;
  for (bool progress = true; progress;) {
    progress = false;
    // Runs the step on the range's next group when it is ready, then
    // publishes the count it advances and wakes the threads that wait on it.
    const auto step = [&](bool ready, int32_t& done, auto run) {
      if (!ready) return;
      const int32_t g = done;
      run(g);
      publish(done, g + 1);
      team_notify(team);
      progress = true;
    };
    step(back_ready(job, r), job.counts[r].backed, [&](int32_t g) {
      if (!back_rows(job, g, from, to) && r == 0) __atomic_store_n(&job.not_finite, 1, __ATOMIC_RELAXED);
    });
    step(forward_ready(job, r), job.counts[r].forwarded, [&](int32_t g) { forward_rows(job, g, from, to); });
    step(apply_ready(job, r), job.counts[r].applied, [&](int32_t g) { apply_rows(job, g, from, to); });
    worked = worked || progress;
  }
  publish(job.counts[r].taken, 0);
  return worked;
}

bool all_applied(const banded_job& job) {
  for (int32_t r = 0; r < job.ranges; ++r)
    if (load(job.counts[r].applied) < job.groups) return false;
  return true;
}

// Checks of its own range a thread makes, with a pause between them, before
// it looks at the others': a range whose owner is running is left to it
// (its rows are in that processor's cache), but one whose owner is held up
// (its processor taken by another process) or never started is taken over
// after this long, some microseconds.
constexpr int32_t own_range_patience = 256;

// Every thread owns a range and works on it; a thread with nothing to do
// there for a while works on any range that has work, and sleeps (after a
// short spin, team_wait) only when no range has any.
void run_banded(void* context, thread_team& team) {
  banded_job& job = *static_cast<banded_job*>(context);
  const int32_t home = __atomic_fetch_add(&job.next_home, 1, __ATOMIC_RELAXED) % job.ranges;
  int32_t waited = 0;
  for (;;) {
    if (work_on_range(job, team, home)) {
      waited = 0;
      continue;
    }
    if (waited < own_range_patience) {
      waited = waited + 1;
      __builtin_ia32_pause();
      continue;
    }
    // Every range, this one first, before the thread may sleep: a change
    // after `seen` was read wakes it.
    const uint32_t seen = team_events(team);
    bool worked = false;
    for (int32_t k = 0; k < job.ranges && !worked; ++k) worked = work_on_range(job, team, (home + k) % job.ranges);
    if (worked) {
      waited = 0;
      continue;
    }
    if (all_applied(job)) return;
    team_wait(team, seen);
    waited = 0;
  }
}

// The banded route on one thread, applied: each group solved, tiled and
// applied in turn, in one block.
void run_banded_alone(banded_job& job) {
  for (int32_t g = 0; g < job.groups; ++g) {
    forward_rows(job, g, 0, job.n);
    if (!back_rows(job, g, 0, job.n)) job.not_finite = 1;
    apply_rows(job, g, 0, job.n);
  }
}

// Splits the n rows into at most `parts` ranges of about the same work,
// each a multiple of 8 rows (the last aside) and at least 8; returns how
// many, their first rows in start[0 ...] and n after them. A row's back
// substitution, tiling and apply cost the same for every row, its forward
// substitution grows with the row (only the groups whose columns lie above
// it reach it): at row x n, 66 + 24 x in the shares of the one-core
// profile (back substitution 31 %, apply 29 %, forward 12 %, tiling 6 %),
// so the ranges end where 66 x + 12 x^2 reaches each part of 78.
int32_t split_rows(int32_t n, int32_t parts, int32_t* start) {
  int32_t count = 0;
  start[count++] = 0;
  for (int32_t k = 1; k < parts; ++k) {
    const double work = 78.0 * k / parts;
    const double x = (-66.0 + __builtin_sqrt(66.0 * 66.0 + 48.0 * work)) / 24.0;
    const int32_t row = static_cast<int32_t>(x * n) / 8 * 8;
    if (row - start[count - 1] >= 8 && n - row >= 8) start[count++] = row;
  }
  start[count] = n;
  return count;
}

// Runs the inverse in the band; returns false when the band cannot give the
// dense bits, or when options.refuse_singular turns the matrix away
// (report.refused).
bool banded_route(const band_matrix& a, banded_job& job, const inverse_options& options, inverse_report& report) {
  band_lu lu;
  const band_factor_report factored = lu.factor(a);
  // What the band met, as far as it got (all the zero rows; the pivots replaced before it stopped).
  report.zero_rows = factored.zero_rows;
  report.replaced_pivots = factored.replaced_pivots;
  // Refused before the M^2 work: a singular system's inverse is made of 1e20s.
  if (options.refuse_singular && (!factored.complete || factored.zero_rows > 0 || factored.replaced_pivots > 0)) {
    report.refused = true;
    return false;
  }
  if (!factored.complete) return false;
  const int32_t n = a.size();
  job.factors = lu.view();
  job.n = n;
  job.groups = (n + inverse_group - 1) / inverse_group;
  report.kernel = resolve_kernel(options.kernel);
  job.kernel = &inverse_kernels(report.kernel);
  const int32_t wanted = thread_count(n, job.groups, options);
  // Alone and applied, one block: each group is applied before the next is
  // solved.
  const bool alone = wanted == 1;
  // Several threads: a range of rows a thread (a multiple of 8 rows, so
  // that no tile or apply chunk straddles two), and a ring of a slot a
  // thread and two more, so that every range can have a group of its own
  // in hand while the groups before it pass.
  job.slots = alone ? 1 : wanted + 2;
  buffer<int32_t> range_start(alone ? 0 : wanted + 1);
  job.range_start = range_start.data();
  job.ranges = alone ? 1 : split_rows(n, wanted, job.range_start);
  const int64_t doubles = static_cast<int64_t>(job.slots) * n * inverse_group;
  if (doubles > INT32_MAX) fail_out_of_memory();
  buffer<double> blocks(static_cast<int32_t>(doubles));
  buffer<double> states(job.slots * state_size);
  // A cache line's worth more, for the counts to start on a line.
  buffer<range_counts> counts(alone ? 0 : job.ranges + 1);
  if (!alone) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(counts.data());
    job.counts = reinterpret_cast<range_counts*>((at + 63) / 64 * 64);
    for (int32_t r = 0; r < job.ranges; ++r) job.counts[r] = range_counts{};
  }
  job.blocks = blocks.data();
  job.states = states.data();
  job.next_home = 0;
  job.not_finite = 0;
  if (alone) {
    run_banded_alone(job);
  } else {
    report.threads = run_team(wanted, run_banded, &job);
  }
  if (__atomic_load_n(&job.not_finite, __ATOMIC_RELAXED) != 0) {
    report.refused = options.refuse_singular;
    return false;
  }
  report.zero_rows = factored.zero_rows;
  report.replaced_pivots = factored.replaced_pivots;
  return true;
}

}  // namespace

inverse_report apply_negated_inverse(const band_matrix& a, vec3f* v, const inverse_options& options) {
  if (a.bandwidth() != inverse_bandwidth) fail_run("apply_negated_inverse: the kernels take half-bandwidth 3");
  inverse_report report;
  const int32_t n = a.size();
  buffer<double> storage(6 * n);
  double* wide[3];
  double* sums[3];
  for (int32_t k = 0; k < 3; ++k) {
    wide[k] = storage.data() + static_cast<ptrdiff_t>(k) * n;
    sums[k] = storage.data() + static_cast<ptrdiff_t>(3 + k) * n;
  }
  for (int32_t j = 0; j < n; ++j) {
    wide[0][j] = static_cast<double>(v[j].x);
    wide[1][j] = static_cast<double>(v[j].y);
    wide[2][j] = static_cast<double>(v[j].z);
  }
  for (int32_t i = 0; i < 3 * n; ++i) sums[0][i] = 0.0;

  // A coordinate whose vectors are all zero sums exact zeros (+0.0 minus a
  // zero is +0.0) as long as the inverse is finite, which the banded route
  // makes sure of: it is left out there.
  banded_job job{};
  for (int32_t k = 0; k < 3; ++k) {
    bool all_zero = true;
    for (int32_t j = 0; j < n && all_zero; ++j) all_zero = wide[k][j] == 0.0;
    if (!all_zero) {
      job.wide[job.coordinates] = wide[k];
      job.sums[job.coordinates] = sums[k];
      job.coordinates = job.coordinates + 1;
    }
  }
  if (!banded_route(a, job, options, report)) {
    report.solved = false;
    for (int32_t i = 0; i < n; ++i) v[i] = vec3f{__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
    return report;
  }
  for (int32_t i = 0; i < n; ++i)
    v[i] = vec3f{static_cast<float>(sums[0][i]), static_cast<float>(sums[1][i]), static_cast<float>(sums[2][i])};
  return report;
}

}  // namespace bendwise
