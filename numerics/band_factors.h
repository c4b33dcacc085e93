#pragma once
// The LU factors of a band matrix as the substitution kernels read them.
#include <stdint.h>

namespace bendwise {

// The factors read by the substitution kernels: plain pointers, no ownership.
struct band_factors_view {
  const double* rows;        // row k: p multipliers of step k, then U(k, k ... k + 2p)
  int32_t stride;            // 3p + 1
  int32_t n;
  int32_t p;
  const int32_t* pivots;     // the row exchanged with row k at step k
  const int32_t* upper_end;  // the last column of U's row k that is not an exact zero
};

}  // namespace bendwise
