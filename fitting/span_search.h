#pragma once
// Which span of a clamped cubic knot vector a sample is evaluated on: the
// search that the assembly's walk stands in for and falls back on.
#include <stdint.h>

namespace bendwise {

// Returns the span 0 ... M - 4 on which sample `sample` with parameter t is
// evaluated: the span whose interval (K[i-1], K[i]] holds t, so a sample on an
// interior knot goes to the span on its left; the last span for t beyond the
// interior knots (t = 1) and for a t that is not a number. A parameter not
// above K[3] (the first sample, and any sample repeating the first point) is
// in span 0.
int32_t find_span(const double* knots, int32_t control_count, int32_t sample, double t);

}  // namespace bendwise
