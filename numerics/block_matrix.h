#pragma once
// block_matrix: a dense matrix of doubles in one element block, reached
// through an array of exactly rows row pointers (no end marker).
//
// Row pointer i points at element i * cols of the block, so row pointer 0 is
// the block itself. The row pointers are never changed after allocation:
// rows are exchanged by swapping their elements, so release_matrix always
// finds the block through row pointer 0. Elements are uninitialised.
#include <stdint.h>

namespace bendwise {

// Returns a new block_matrix of rows x cols doubles, owned by the caller
// (release with release_matrix). rows must be at least 1. When the pointer
// array cannot be had it prints "Error : allocation failure 1 in matrix().\n"
// on stdout and throws out_of_memory; when the element block cannot be had
// (or rows * cols does not fit a signed 32-bit count) it prints
// "Error : allocation failure 2 in matrix().\n" on stdout, frees the
// pointer array and throws out_of_memory. Nothing stays allocated on
// failure. Throws run_failure when rows < 1 or cols < 0.
double** matrix(int32_t rows, int32_t cols);

// Releases a block_matrix from matrix: the element block (row pointer 0),
// then the pointer array. Null is allowed and ignored.
void release_matrix(double** m);

}  // namespace bendwise
