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
  double* blocks;  // one group's block (n x inverse_group) per thread, twice over
  // The widened vectors and the running sums of the coordinates that are
  // applied.
  const double* wide[3];
  double* sums[3];
  int32_t coordinates;
  thread_barrier barrier;
  int32_t not_finite;  // set (atomically) by a thread whose group is not finite
};

double* block_of(const banded_job& job, int32_t slot) {
  return job.blocks + static_cast<ptrdiff_t>(slot) * job.n * inverse_group;
}

// Thread index's rows of the sums: a share of n starting on a whole cache line.
int32_t share_start(int32_t n, int32_t index, int32_t count) {
  const int64_t start = static_cast<int64_t>(n) * index / count;
  return index == 0 ? 0 : static_cast<int32_t>(start - start % 8);
}

// One round: each thread solves one group into its slot of the round's half
// of the slots, all meet, then each applies the whole round, in increasing
// column order, to its own rows. The rounds alternate between the two halves,
// so one meeting a round is enough: a thread that starts solving round r + 1
// has met every other thread after it applied round r - 1, whose half it
// overwrites.
void run_banded(void* context, int32_t index, int32_t count) {
  banded_job& job = *static_cast<banded_job*>(context);
  const int32_t n = job.n;
  const int32_t from = share_start(n, index, count);
  const int32_t to = index + 1 == count ? n : share_start(n, index + 1, count);
  int32_t half = 0;
  for (int32_t round = 0; round < job.groups; round += count, half = count > 1 ? count - half : 0) {
    const int32_t mine = round + index;
    if (mine < job.groups) {
      const int32_t first = mine * inverse_group;
      const int32_t columns = smaller(inverse_group, n - first);
      double* block = block_of(job, half + index);
      job.kernel->forward(job.factors, block, first, columns);
      const int32_t top = first - job.factors.p > 0 ? first - job.factors.p : 0;
      if (!job.kernel->back(job.factors, block, top)) __atomic_store_n(&job.not_finite, 1, __ATOMIC_RELAXED);
      if (job.coordinates > 0) job.kernel->tile(block, n);
    }
    if (count > 1) job.barrier.wait(count);
    for (int32_t slot = 0; slot < count && round + slot < job.groups; ++slot) {
      const int32_t first = (round + slot) * inverse_group;
      const int32_t columns = smaller(inverse_group, n - first);
      const double* block = block_of(job, half + slot);
      if (job.coordinates > 0) {
        const double* wide[3] = {job.wide[0] + first, nullptr, nullptr};
        for (int32_t k = 1; k < job.coordinates; ++k) wide[k] = job.wide[k] + first;
        job.kernel->apply(block, n, from, to, columns, wide, job.sums, job.coordinates);
      }
    }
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
  // Two halves of slots, one block a thread in each; alone, one block (each
  // group is applied before the next is solved).
  const int64_t doubles = static_cast<int64_t>(wanted > 1 ? 2 * wanted : 1) * n * inverse_group;
  if (doubles > INT32_MAX) fail_out_of_memory();
  buffer<double> blocks(static_cast<int32_t>(doubles));
  job.blocks = blocks.data();
  job.not_finite = 0;
  if (wanted > 1) {
    report.threads = run_on_threads(wanted, run_banded, &job);
  } else {
    run_banded_alone(job);
  }
  if (__atomic_load_n(&job.not_finite, __ATOMIC_RELAXED) != 0) {
    report.refused = options.refuse_singular;
    return false;
  }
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
