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
struct inverse_kernel {
  // Solves L y = P e for the unit columns first ... first + count - 1
  // (count <= inverse_group; lanes from count on are zero columns) into
  // rows top ... n - 1 of block, where top = max(0, first - p): rows
  // above top stay +0.0 and are neither read nor written.
  void (*forward)(const band_factors_view& f, double* block, int32_t first, int32_t count);
  // Solves U x = y in place over every row (rows above top read as +0.0);
  // returns true when every x is finite.
  bool (*back)(const band_factors_view& f, double* block, int32_t top);
  // Rearranges a solved block of n rows for apply, in place, into the
  // kernel's own tiled layout (the rows a vector's lanes over rows take,
  // each of their columns in one piece); nothing but apply reads it then.
  void (*tile)(double* block, int32_t n);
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
