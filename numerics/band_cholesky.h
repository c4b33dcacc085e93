#pragma once
// Symmetric positive definite band matrices: the Cholesky factor L L^T in
// the band, and solves with it.
//
// The band Cholesky of LINPACK's dpbfa / LAPACK's dpbtrf (Golub and Van
// Loan, "Matrix Computations", 4th ed., algorithm 4.3.5), written
// left-looking on the lower band: column j of L needs the p columns before
// it only, so the factor takes n (p + 1) doubles and n p^2 steps. No
// pivoting: a positive definite matrix needs none, and a pivot that is not
// clearly positive says the matrix is not (or not in floating point), which
// the caller must know rather than receive a solution made of rounding.
#include <stddef.h>
#include <stdint.h>

#include "numerics/band_matrix.h"
#include "numerics/buffer.h"

namespace bendwise {

class band_cholesky {
 public:
  // Factors the symmetric matrix whose lower band (elements (i, j) with
  // i - p <= j <= i) a holds; a is left as it is. Returns true when every
  // pivot is finite and above 2^-40 times its diagonal element (below that
  // the factor has lost all but a few of its digits and the matrix counts as
  // not positive definite); the factor is usable only then. Throws
  // out_of_memory when its storage cannot be had.
  bool factor(const band_matrix& a);

  // Solves L L^T x = b with the factor of a successful factor(); b (n
  // doubles) holds the right-hand side on entry and x on return.
  void solve(double* b) const;

  // The same for three right-hand sides at once, at b, b + stride and
  // b + 2 stride: each takes solve's steps in solve's order, so each is the
  // same bits; the three substitutions' chains overlap.
  void solve_three(double* b, ptrdiff_t stride) const;

  // Returns L(i, j) of the factor of a successful factor(), for
  // i - p <= j <= i (0 where j < 0).
  double lower(int32_t i, int32_t j) const { return lower_[static_cast<ptrdiff_t>(i) * (p_ + 1) + (j - i + p_)]; }

 private:
  int32_t n_ = 0;
  int32_t p_ = 0;
  // Row i holds L(i, i - p) ... L(i, i): p + 1 doubles, the diagonal last.
  buffer<double> lower_;
};

}  // namespace bendwise
