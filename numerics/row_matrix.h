#pragma once
// row_matrix: a dense matrix of doubles reached through row pointers, each
// row a block of its own, the pointer array ended by a null entry.
//
// Layout: rows + 1 pointers; entries 0..rows-1 point at rows of cols doubles
// (uninitialised), entry rows is null. The column count is not stored; the
// owner knows it. Used by the least-squares solve for the matrix it hands to
// the inversion and for the inverse it gets back.
#include <stdint.h>

namespace bendwise {

// Returns a new row_matrix of rows x cols doubles, owned by the caller
// (release with free_rows); null when any allocation failed, in which case
// nothing stays allocated and nothing is printed. rows = 0 gives an array
// holding only the end marker. Negative counts, or rows + 1 beyond 32 bits,
// fail the same way.
double** alloc_rows(int32_t rows, int32_t cols);

// Releases a row_matrix from alloc_rows: every row up to the first null
// entry, then the pointer array. Null is allowed and ignored.
void free_rows(double** m);

}  // namespace bendwise
