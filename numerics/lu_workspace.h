#pragma once
// lu_workspace: the owner of one matrix inversion's buffers, with Crout's LU
// decomposition (implicit row scaling, partial pivoting) and the forward and
// back substitution it inverts with.
//
// Source of the algorithm: Crout's method as given in Press, Teukolsky,
// Vetterling and Flannery, "Numerical Recipes in C", 2nd ed., section 2.3
// (ludcmp/lubksb), transcribed to 0-based indices. Every inner sum starts from
// the stored element and subtracts its products one at a time in increasing
// index order; the results are meant to be reproducible to the bit, so keep
// that order in any rewrite (tests/numerics/reference_lu.h holds a plain
// transcription that the tests compare against bit for bit).
#include <stdint.h>

#include "host/vec3f.h"

namespace bendwise {

class lu_workspace {
 public:
  // The LU factors of the last inversion (block_matrix n x n), owned.
  double** factors = nullptr;
  // The assembled inverse (block_matrix n x n), owned.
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

  // The same as inverse, to the bit, for the n x n matrix (n >= 1) whose
  // elements within `band` places of the diagonal (|i - j| <= band) are
  // those of in and whose others are +0.0; only that band of in is read.
  // Writes every element of out; in may be out. Same buffers, messages and
  // failures as inverse; it also makes one scratch block of its own
  // (heap_alloc; freed before it returns; out_of_memory when it cannot be
  // had). Partial pivoting keeps the LU factors of a banded matrix within a
  // known band, so the work is about n * band for the factors and
  // n * n * band for the inverse instead of n * n * n; where that shortcut
  // could change a bit (a non-finite value, a negative zero in the band, a
  // pivot column with nothing in its band) it takes inverse's own order of
  // operations.
  void inverse_banded(int32_t n, int32_t band, double* const* in, double* const* out);

  // inverse_banded with out left unwritten (it may be null), and the inverse
  // applied to v (n vectors, read and written): on return v[i] is the sum
  // over j = 0 ... n - 1 in order of -(double v[j]) * inverse[i][j], each
  // coordinate starting at +0.0 and rounded to single precision after every
  // step, the inverse taken to the bit as inverse_banded writes it. The
  // columns are applied while they are still in cache, so the inverse is
  // never read back from out. Same buffers, messages and failures as
  // inverse_banded; v is left alone when it throws.
  void inverse_banded_applied(int32_t n, int32_t band, double* const* in, double* const* out, vec3f* v);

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

  // Solves (L * U) x = b with the factors and pivots from ludcmp, both only
  // read; b holds the right-hand side on entry and x on return.
  static void lusolve(double* const* a, int32_t n, const int32_t* pivots, double* b);

  // Frees what the workspace holds (factors and result with release_matrix,
  // then column, then pivots) and nulls the fields; safe to call again.
  void release();

 private:
  // inverse_banded and inverse_banded_applied: out and v may each be null.
  void banded(int32_t n, int32_t band, double* const* in, double* const* out, vec3f* v);
};

}  // namespace bendwise
