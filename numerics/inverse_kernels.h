#pragma once
// The vector kernels of the banded inverse: unit columns solved a group at
// a time, and the solved columns applied to the running sums.
//
// Each kernel exists for two-lane (SSE2) and four-lane (AVX2) vectors. A lane
// holds one column (substitutions) or one row (the apply); every lane takes
// exactly the scalar operations in the scalar order, so all kernels give the
// same bits. No fused multiply-add anywhere.
#include <stdint.h>

#include "numerics/band_factors.h"
#include "numerics/cpu_features.h"

namespace bendwise {

// Unit columns solved together. Their chains are independent, so carrying
// this many lets the divisions of one row overlap the products of the next.
inline constexpr int32_t inverse_group = 16;

// The half-bandwidth of the factors the kernels take: the cubic fit's.
inline constexpr int32_t inverse_bandwidth = 3;

// A block of n rows of inverse_group doubles: row i, lane c at i * inverse_group + c.
//
// The substitutions run over a range of rows, so that threads can share a
// group's rows: each range carries on from `state`, what the range next to
// it left there, and leaves its own there. A whole group is the range
// 0 ... n; split anywhere, the ranges taken in turn (the forward one from
// the top, the back one from the bottom) give the same bits.
inline constexpr int32_t forward_state_size = 4 * inverse_group;  // doubles
inline constexpr int32_t back_state_size = 2 * inverse_group;     // doubles
struct inverse_kernel {
  // Solves L y = P e for the unit columns first ... first + count - 1
  // (count <= inverse_group; lanes from count on are zero columns) in rows
  // from ... to - 1 of block, restricted to rows top ... n - 1, where top =
  // max(0, first - p): rows above top stay +0.0 and are neither read nor
  // written. A range that starts below top takes the running rows from
  // state (forward_state_size doubles, left there by the range above it);
  // every range that reaches below top leaves them there as they stand at
  // row `to`.
  void (*forward)(const band_factors_view& f, double* block, int32_t first, int32_t count, int32_t from, int32_t to,
                  double* state);
  // Solves U x = y in place over rows to - 1 down to from (rows above top
  // read as +0.0): rows `to` ... to + 2p must be solved already (by the
  // range below, its rows not yet tiled), and state (back_state_size
  // doubles) holds row to's values and the column sums below it, unless to
  // = n. Leaves row from's values and the sums down to it in state. Returns
  // true when the sums down to row from are finite: for from = 0, when
  // every x is (an overflowing sum aside).
  bool (*back)(const band_factors_view& f, double* block, int32_t top, int32_t from, int32_t to, double* state);
  // Rearranges the solved rows from ... to - 1 (from a multiple of 8; to one
  // too, or n) of a block of n rows for apply, in place, into the kernel's
  // own tiled layout (the rows a vector's lanes over rows take, each of
  // their columns in one piece); nothing but apply reads them then.
  void (*tile)(double* block, int32_t n, int32_t from, int32_t to);
  // For rows from ... to - 1 (from a multiple of 8 or 0) of a block of n
  // rows that tile has rearranged, and lanes c < count, in increasing c:
  // sums[k][i] = single(sums[k][i] - wide[k][c] * block[i][c]) for each of
  // the coordinates k < coordinates; sums hold single-precision values in doubles.
  void (*apply)(const double* block, int32_t n, int32_t from, int32_t to, int32_t count, const double* const* wide,
                double* const* sums, int32_t coordinates);
};

// Returns the kernels of kind (sse2 or avx2; automatic is resolved first).
const inverse_kernel& inverse_kernels(simd_kernel kind);

}  // namespace bendwise
