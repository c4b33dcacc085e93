#pragma once
// A plain transcription of Crout's LU decomposition with implicit row scaling
// and partial pivoting, the matching substitution and the column-by-column
// inverse, on flat row-major std::vector storage.
//
// It is the dense method (Press et al., Numerical Recipes in C, section 2.3:
// ludcmp and lubksb, zero pivots replaced by 1e-20) that the plug-in's band
// LU and banded inverse are held to bit for bit: any rewrite of the
// production code (for speed or otherwise) must keep every operation and its
// order, and the tests show it when it does not. Keep this file simple and
// do not optimise it.
#include <cstdint>
#include <vector>

namespace bendwise::reference {

// a holds n x n doubles row by row and is factored in place; pivots (resized
// to n) and parity are set; returns how many rows were found all zero, and
// counts into *replaced_pivots (when given) the zero pivots replaced by 1e-20.
int ludcmp(std::vector<double>& a, std::int32_t n, std::vector<std::int32_t>& pivots, double& parity,
           int* replaced_pivots = nullptr);

// Solves with the factors and pivots of ludcmp; b (n doubles) in and out.
void lusolve(const std::vector<double>& a, std::int32_t n, const std::vector<std::int32_t>& pivots,
             std::vector<double>& b);

// Returns the n x n inverse of in (row by row), column by column from its factors.
std::vector<double> inverse(std::int32_t n, const std::vector<double>& in);

}  // namespace bendwise::reference
