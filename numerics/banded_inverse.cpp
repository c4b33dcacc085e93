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

// The shared state of one banded run.
struct banded_job {
  band_factors_view factors;
  const inverse_kernel* kernel;
  int32_t n;
  int32_t groups;
  double* blocks;  // a ring of `slots` blocks of n x inverse_group (alone and applied: one block)
  // The applied variant: the widened vectors and the running sums of the
  // coordinates that are applied.
  const double* wide[3];
  double* sums[3];
  int32_t coordinates;
  int32_t slots;
  int32_t chunk_rows;  // rows of one chunk (a multiple of 8)
  int32_t chunks;
  // Shared among threads (atomic):
  int32_t next_solve;  // the next group to solve
  int32_t* solved;     // per group: 1 once solved (and tiled) in its slot
  int32_t* applied;    // per chunk: the groups applied to its rows, in order
  int32_t* taken;      // per chunk: 1 while a thread applies to it
  int32_t not_finite;  // set by a thread whose group is not finite
};

double* block_of(const banded_job& job, int32_t slot) {
  return job.blocks + static_cast<ptrdiff_t>(slot) * job.n * inverse_group;
}

void solve_group(banded_job& job, int32_t group) {
  const int32_t n = job.n;
  const int32_t first = group * inverse_group;
  const int32_t columns = smaller(inverse_group, n - first);
  double* block = block_of(job, group % job.slots);
  job.kernel->forward(job.factors, block, first, columns);
  const int32_t top = first - job.factors.p > 0 ? first - job.factors.p : 0;
  if (!job.kernel->back(job.factors, block, top)) __atomic_store_n(&job.not_finite, 1, __ATOMIC_RELAXED);
  if (job.coordinates > 0) job.kernel->tile(block, n);
}

void apply_group(banded_job& job, int32_t group, int32_t chunk) {
  const int32_t n = job.n;
  const int32_t from = chunk * job.chunk_rows;
  const int32_t to = smaller(n, from + job.chunk_rows);
  const int32_t first = group * inverse_group;
  const int32_t columns = smaller(inverse_group, n - first);
  const double* block = block_of(job, group % job.slots);
  if (job.coordinates > 0) {
    const double* wide[3] = {job.wide[0] + first, nullptr, nullptr};
    for (int32_t k = 1; k < job.coordinates; ++k) wide[k] = job.wide[k] + first;
    job.kernel->apply(block, n, from, to, columns, wide, job.sums, job.coordinates);
  }
}

// The threads share the work without a fixed split (worker_threads.h's
// team): the groups are solved in increasing order into a ring of slots,
// any thread taking the next one, as long as its slot is free (every chunk
// has applied the group that held it); the rows fall into chunks, and a
// thread takes a chunk no other holds and applies to it, in increasing
// order, every solved group it has not had. So every sum takes its steps in
// increasing j whoever does them, and a thread that is held up (its
// processor taken by another process) holds up only the one group or chunk
// it has: the others carry on until the ring comes round to it.
void run_banded(void* context, thread_team& team) {
  banded_job& job = *static_cast<banded_job*>(context);
  int32_t chunk_start = 0;
  for (;;) {
    const uint32_t seen = team_events(team);
    bool busy = false;
    // A group to solve, when its slot is free.
    const int32_t group = __atomic_load_n(&job.next_solve, __ATOMIC_ACQUIRE);
    if (group < job.groups) {
      bool free = true;
      const int32_t previous = group - job.slots;  // the slot's last group
      for (int32_t c = 0; c < job.chunks && free && previous >= 0; ++c)
        free = __atomic_load_n(&job.applied[c], __ATOMIC_ACQUIRE) > previous;
      int32_t expected = group;
      if (free && __atomic_compare_exchange_n(&job.next_solve, &expected, group + 1, false, __ATOMIC_ACQ_REL,
                                              __ATOMIC_RELAXED)) {
        solve_group(job, group);
        __atomic_store_n(&job.solved[group], 1, __ATOMIC_RELEASE);
        team_notify(team);
        continue;
      }
      busy = true;
    }
    // A chunk with a solved group it has not applied.
    bool finished = true;
    bool worked = false;
    for (int32_t k = 0; k < job.chunks && !worked; ++k) {
      const int32_t c = (chunk_start + k) % job.chunks;
      int32_t g = __atomic_load_n(&job.applied[c], __ATOMIC_ACQUIRE);
      if (g >= job.groups) continue;
      finished = false;
      if (__atomic_load_n(&job.solved[g], __ATOMIC_ACQUIRE) == 0) continue;
      int32_t idle = 0;
      if (!__atomic_compare_exchange_n(&job.taken[c], &idle, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) continue;
      // Read again: another thread may have applied to it in the meantime.
      g = __atomic_load_n(&job.applied[c], __ATOMIC_ACQUIRE);
      while (g < job.groups && __atomic_load_n(&job.solved[g], __ATOMIC_ACQUIRE) != 0) {
        apply_group(job, g, c);
        g = g + 1;
        __atomic_store_n(&job.applied[c], g, __ATOMIC_RELEASE);
      }
      __atomic_store_n(&job.taken[c], 0, __ATOMIC_RELEASE);
      team_notify(team);
      worked = true;
      chunk_start = c + 1;
    }
    if (worked) continue;
    if (finished && !busy) return;
    team_wait(team, seen);
  }
}

// The banded route on one thread, applied: each group solved, tiled and
// applied in turn, in one block.
void run_banded_alone(banded_job& job) {
  const int32_t n = job.n;
  const int32_t p = job.factors.p;
  double* block = block_of(job, 0);
  for (int32_t g = 0; g < job.groups; ++g) {
    const int32_t first = g * inverse_group;
    const int32_t columns = smaller(inverse_group, n - first);
    job.kernel->forward(job.factors, block, first, columns);
    if (!job.kernel->back(job.factors, block, first - p > 0 ? first - p : 0)) job.not_finite = 1;
    if (job.coordinates == 0) continue;
    const double* wide[3] = {job.wide[0] + first, nullptr, nullptr};
    for (int32_t k = 1; k < job.coordinates; ++k) wide[k] = job.wide[k] + first;
    job.kernel->tile(block, n);
    job.kernel->apply(block, n, 0, n, columns, wide, job.sums, job.coordinates);
  }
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
  // solved. Otherwise a ring of a slot a thread and two more (every thread
  // can be solving while two solved groups wait for their chunks; measured
  // at M = 2,003 on 8 threads, as fast as two slots a thread within the
  // noise, for 10 blocks of M x 16 doubles instead of 16), and chunks of
  // rows of four a thread (at least 64 rows: small enough that a thread
  // held up holds up few rows, large enough that a group's rows stay in
  // cache).
  const bool alone = wanted == 1;
  job.slots = alone ? 1 : wanted + 2;
  job.chunk_rows = (n / (4 * wanted) + 7) / 8 * 8;
  if (job.chunk_rows < 64) job.chunk_rows = 64;
  job.chunks = (n + job.chunk_rows - 1) / job.chunk_rows;
  const int64_t doubles = static_cast<int64_t>(job.slots) * n * inverse_group;
  if (doubles > INT32_MAX) fail_out_of_memory();
  buffer<double> blocks(static_cast<int32_t>(doubles));
  buffer<int32_t> flags(alone ? 0 : job.groups + 2 * job.chunks);
  for (int32_t i = 0; i < flags.size(); ++i) flags.data()[i] = 0;
  job.blocks = blocks.data();
  job.solved = flags.data();
  job.applied = flags.data() + job.groups;
  job.taken = flags.data() + job.groups + job.chunks;
  job.next_solve = 0;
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
