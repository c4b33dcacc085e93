#pragma once
// lu_workspace: the owner of one dense matrix inversion's buffers, with
// Crout's LU decomposition (implicit row scaling, partial pivoting) and the
// forward and back substitution it inverts with.
//
// This is our implementation of Crout's method with implicit partial
// pivoting as Press, Teukolsky, Vetterling and Flannery describe it
// ("Numerical Recipes in C", 2nd ed., section 2.3), 0-based. Every inner sum
// starts from the stored element and subtracts its products one at a time
// in increasing index order; the results are reproducible to the bit, and
// the banded routines (band_matrix.h, banded_inverse.h) are held to them, so
// keep that order in any rewrite.
#include <stdint.h>

#include "numerics/band_matrix.h"

namespace bendwise {

// What a dense factorisation met.
struct lu_counts {
  int32_t zero_rows = 0;        // all-zero rows (each printed as ludcmp does)
  int32_t replaced_pivots = 0;  // zero pivots replaced by 1e-20
};

class lu_workspace {
 public:
  // The LU factors of the last inversion (block_matrix n x n), owned.
  double** factors = nullptr;
  // The assembled inverse (block_matrix n x n), owned; inverse only.
  double** result = nullptr;
  // The unit column being solved, then its solution (n doubles), owned.
  double* column = nullptr;
  // The row interchanges recorded by ludcmp (n ints), owned.
  int32_t* pivots = nullptr;

  lu_workspace() = default;
  lu_workspace(const lu_workspace&) = delete;
  lu_workspace& operator=(const lu_workspace&) = delete;
  ~lu_workspace() { release(); }

  // Writes the inverse of the n x n matrix in (n >= 1) into out, every element;
  // in is only read and may be the same matrix as out. Keeps its four buffers
  // in the fields above; buffers held from an earlier inversion are released
  // first. Throws out_of_memory after matrix() or vector() printed its
  // failure message, or when the pivot record cannot be had (no message);
  // the fields then hold exactly what was obtained, and nothing is written
  // to out. A singular matrix is no error: see ludcmp.
  void inverse(int32_t n, double* const* in, double* const* out);

  // The dense route of the banded inverse: inverts the full matrix of a
  // (zeros outside its band) as inverse does, column by column, and applies
  // each column j in increasing j to the running sums, never assembling the
  // inverse: for each of the first `coordinates` coordinates k and every row
  // i, sums[k][i] = single(sums[k][i] - wide[k][j] * inverse[i][j]) (sums
  // hold single-precision values in doubles). Keeps factors, column and
  // pivots (result stays null); returns what ludcmp met. Same messages and
  // failures as inverse; the sums are left alone when it throws.
  lu_counts inverse_applied(const band_matrix& a, const double* const* wide, double* const* sums,
                            int32_t coordinates);

  // Factors the n x n matrix a (n >= 1) in place: below the diagonal the
  // multipliers of L (unit diagonal not stored), on and above it U, so that
  // L * U is a with its rows exchanged as pivots[] records (pivots[j] is the
  // row exchanged with row j at step j, j itself when none). Sets parity to
  // +1.0 or -1.0 for an even or odd number of exchanges. Prints
  // "Singular matrix in routine ludcmp\n" on stdout once for each all-zero
  // row and goes on; a zero pivot becomes 1e-20. Throws out_of_memory when
  // its scale vector cannot be had (vector() printed why); a holds nothing
  // changed then.
  static void ludcmp(double** a, int32_t n, int32_t* pivots, double& parity);
  // The same, and returns how many all-zero rows and zero pivots it met.
  static lu_counts ludcmp_counted(double** a, int32_t n, int32_t* pivots, double& parity);

  // Solves (L * U) x = b with the factors and pivots from ludcmp, both only
  // read; b holds the right-hand side on entry and x on return.
  static void lusolve(double* const* a, int32_t n, const int32_t* pivots, double* b);

  // Frees what the workspace holds (factors and result with release_matrix,
  // then column, then pivots) and nulls the fields; safe to call again.
  void release();

 private:
  // Solves each unit column j, in increasing j, into column with the
  // factors and pivots ludcmp left, and hands it to use(j); shared by both
  // inversions.
  template <class Use>
  void invert_columns(int32_t n, Use& use);
};

}  // namespace bendwise
