#pragma once
// The assembly of the banded normal equations from the samples, for the
// samples between the first and the last (which enter three equations only
// and are added by the solve itself). One kernel per lane width, the same
// bits from each: every coefficient and right-hand side takes its samples'
// contributions in sample order, each as the scalar expression would form it.
#include <stdint.h>

#include "fitting/basis.h"
#include "fitting/span_search.h"
#include "host/vec3f.h"

namespace bendwise {

// Which span each sample takes, as find_span says, in one pass: parameters
// never decrease, so on ordered knots the span only moves forward and a walk
// finds the same one as the search; anything else (knots out of order, a
// parameter that is not a number or goes back) asks find_span itself. Plain
// data, so that every kernel's file may hold it.
struct span_walk {
  const double* knots;
  int32_t control_count;
  bool ordered;   // K[3] ... K[M] non-decreasing
  int32_t span;   // the last sample's span
  double last_t;  // the last sample's parameter
};

namespace {
// Returns the span of sample `sample` at parameter t and moves the walk on.
// Internal to each file (the AVX2 kernel's among them).
inline int32_t next_span(span_walk& walk, int32_t sample, double t) {
  if (sample == 0 || !walk.ordered || !(t >= walk.last_t)) {
    walk.span = find_span(walk.knots, walk.control_count, sample, t);
  } else {
    const double* k = walk.knots;
    int32_t s = walk.span;
    while (s < walk.control_count - 4 && !(t <= k[s + 4])) s = s + 1;
    walk.span = s;
  }
  walk.last_t = t;
  return walk.span;
}
}  // namespace

// The normal equations A C = -rhs being assembled: the band of A (row 0's
// first slot and the stride between rows, half-bandwidth 3) and the M
// right-hand sides.
struct normal_equations {
  double* band;
  int32_t stride;
  vec3f* rhs;
};

// Adds samples from ... to - 1 (all four of their equations) to e, walking
// their spans on from walk. SSE2 and AVX2 kernels.
void assemble_samples_sse2(const vec3f* points, const double* params, int32_t from, int32_t to,
                           const basis_cubic* spans, span_walk& walk, const normal_equations& e);
void assemble_samples_avx2(const vec3f* points, const double* params, int32_t from, int32_t to,
                           const basis_cubic* spans, span_walk& walk, const normal_equations& e);

}  // namespace bendwise
