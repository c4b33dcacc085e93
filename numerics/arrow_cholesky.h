#pragma once
// Symmetric positive definite matrices whose lower triangle is a band of
// half-bandwidth p in every row but the last b, which are dense: the shape
// of the normal equations of a periodic B-spline (the band wraps around into
// the last rows) and, with b = 0, of an open one. Factored in place as
// L L^T, in O(n (p + 1) + b n) storage and O(n (p + b)^2) steps.
//
// Cholesky-Banachiewicz, row by row (Golub and Van Loan, "Matrix
// Computations", 4th ed., 4.2.5), over the matrix's envelope: the factor's
// nonzeros stay inside the profile of the lower triangle, which this layout
// covers (a band row's profile starts p columns left of the diagonal, a dense
// row's at column 0), so no fill escapes the storage. No pivoting; a pivot
// that is not clearly positive says the matrix is not positive definite in
// floating point, which the caller must know.
#include <stdint.h>

#include "numerics/buffer.h"

namespace bendwise {

class arrow_cholesky {
 public:
  // Makes the n x n matrix (n >= 1) with band p and b dense last rows
  // (0 <= b <= n), every element +0.0. Throws out_of_memory.
  arrow_cholesky(int32_t n, int32_t p, int32_t b);
  arrow_cholesky(const arrow_cholesky&) = delete;
  arrow_cholesky& operator=(const arrow_cholesky&) = delete;

  // Returns true when element (i, j) with j <= i lies in the layout.
  bool holds(int32_t i, int32_t j) const { return j <= i && j >= first_column(i); }
  // Returns lower element (i, j), j <= i, held(i, j); owned by the matrix.
  double& at(int32_t i, int32_t j) { return data_[slot(i, j)]; }

  // Factors the matrix in place. Returns true when every pivot is finite
  // and above 2^-40 times its diagonal element; only then may solve be used.
  bool factor();

  // Solves L L^T x = b in place: b (n doubles) holds the right-hand side on
  // entry and x on return.
  void solve(double* b) const;

 private:
  int32_t first_column(int32_t i) const { return i < n_ - b_ ? (i > p_ ? i - p_ : 0) : 0; }
  ptrdiff_t slot(int32_t i, int32_t j) const {
    if (i < n_ - b_) return static_cast<ptrdiff_t>(i) * (p_ + 1) + (j - i + p_);
    return band_size_ + static_cast<ptrdiff_t>(i - (n_ - b_)) * n_ + j;
  }
  double value(int32_t i, int32_t j) const { return data_[slot(i, j)]; }

  int32_t n_, p_, b_;
  ptrdiff_t band_size_;
  buffer<double> data_;
};

}  // namespace bendwise
