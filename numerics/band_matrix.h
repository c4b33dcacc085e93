#pragma once
// Banded square matrices and their LU factors, in O(n) storage.
//
// band_matrix holds an n x n matrix whose elements (i, j) with |i - j| > p
// are zero. Every row keeps 3p + 1 slots, for the columns i - p ... i + 2p:
// the matrix itself uses i - p ... i + p, and the p further slots take the
// fill that partial pivoting brings into the upper factor.
//
// band_lu factors such a matrix by Crout's LU decomposition with implicit
// row scaling and partial pivoting (the dense method of Press et al.,
// Numerical Recipes in C, section 2.3, ludcmp, zero pivots replaced by
// 1e-20), and gives the same factors and pivots bit for bit as that dense
// routine applied to the full matrix, wherever the band can hold them (see
// band_lu::factor; tests/support/reference_lu is the dense method the tests
// hold it to). The work is carried out right-looking: each step
// subtracts the pivot row from the p rows below it, so every element takes
// the dense method's subtractions in the same order, less the products
// with an exact zero factor, which change no finite sum that does not start
// at -0.0. Row exchanges move only the rows' working parts; the
// multipliers of column k stay with step k (as in LINPACK's and LAPACK's
// banded factorisations), so the lower factor needs p slots a row however
// the rows were exchanged.
#include <stdint.h>

#include "numerics/band_factors.h"
#include "numerics/buffer.h"

namespace bendwise {

class band_matrix {
 public:
  band_matrix() = default;
  // Returns an n x n matrix of half-bandwidth p (n >= 1, p >= 0), every
  // element +0.0. Throws out_of_memory when the storage cannot be had.
  band_matrix(int32_t n, int32_t p);

  // Returns n.
  int32_t size() const { return n_; }
  // Returns p.
  int32_t bandwidth() const { return p_; }
  // Returns 3p + 1, the doubles between the starts of consecutive rows.
  int32_t stride() const { return 3 * p_ + 1; }

  // Returns element (i, j), owned by the matrix; j must lie in i - p ... i + 2p.
  double& at(int32_t i, int32_t j) { return data_[slot(i, j)]; }
  double at(int32_t i, int32_t j) const { return data_[slot(i, j)]; }
  // Returns row i's slots (column i - p first), owned by the matrix.
  double* row(int32_t i) { return data_.data() + static_cast<ptrdiff_t>(i) * stride(); }
  const double* row(int32_t i) const { return data_.data() + static_cast<ptrdiff_t>(i) * stride(); }

 private:
  ptrdiff_t slot(int32_t i, int32_t j) const {
    return static_cast<ptrdiff_t>(i) * stride() + (j - i + p_);
  }

  int32_t n_ = 0;
  int32_t p_ = 0;
  buffer<double> data_;
};

// What one factorisation met.
struct band_factor_report {
  int32_t zero_rows = 0;        // rows of the matrix that are all zero
  int32_t replaced_pivots = 0;  // zero pivots replaced by 1e-20
  // False when the factors could not be kept in the band to the dense
  // method's bits: an element of the band that is not finite or is -0.0, a
  // value in the elimination that is not finite, or a column whose band
  // holds no pivot that qualifies (the dense search would then take a row
  // from below the band). The factors are unusable then.
  bool complete = false;
};

class band_lu {
 public:
  // Factors a (only its band |i - j| <= p is read; a is left as it is) and
  // returns what it met. Throws out_of_memory when its storage cannot be had.
  band_factor_report factor(const band_matrix& a);

  // Returns the factors for the substitution kernels (valid while this lives).
  band_factors_view view() const;

 private:
  band_matrix factors_;
  buffer<int32_t> pivots_;
  buffer<int32_t> upper_end_;
};

}  // namespace bendwise
