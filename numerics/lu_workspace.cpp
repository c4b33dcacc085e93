#include "numerics/lu_workspace.h"

#include <stddef.h>
#include <string.h>

#include "numerics/allocation.h"
#include "numerics/block_matrix.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"
#include "numerics/message_sink.h"
#include "numerics/vector.h"

namespace bendwise {

namespace {

// Frees the row scale factors of ludcmp however it leaves.
struct scale_guard {
  double* scale;
  ~scale_guard() { heap_free(scale); }
};

// Frees the scratch block of inverse_banded however it leaves.
struct scratch_guard {
  void* block;
  ~scratch_guard() { heap_free(block); }
};

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// s - w * f in double, rounded back to single at once.
float step_down(float s, double w, double f) { return static_cast<float>(static_cast<double>(s) - w * f); }

// One group of solved columns (j0 ... j0 + count - 1, element i of column c
// at cols[i * column_group + c]) applied to the running products: sums holds
// x, y and z of every row (n floats each), wide the widened vectors likewise
// (n doubles each). Four rows at a time, so that their twelve independent
// chains overlap; each sum takes its steps in increasing j.

// How many unit columns the banded solves carry at once. Their sums are
// independent, so carrying several lets the processor overlap them; each
// element keeps its own order of operations.
constexpr int32_t column_group = 16;  // written out sixteen-fold below

// Why skipping is exact. Crout's sums start from an element of the input
// (or of the right-hand side) and subtract one product at a time. With
// finite values, a product with an exact zero factor is a zero, and
// subtracting a zero leaves every running sum unchanged, except a sum of
// -0.0 minus +0.0... which is -0.0, and -0.0 minus -0.0, which is +0.0. A
// running sum can only become -0.0 if it already is one (x - y = -0.0 needs
// x = -0.0; x - x is +0.0), so when no sum starts from -0.0 every product
// with a zero factor can be left out. The input band is checked for -0.0
// and for values that are not finite; the unit columns hold +0.0 and 1.0
// only; every computed value is checked to be finite, and where one is not,
// the plain order of operations is taken instead.
//
// The band. With lower and upper bandwidth p, partial pivoting at step j
// chooses among rows j ... j + p (below them every row is still its own
// input row, zero in column j), so U reaches 2p places right of its
// diagonal, and a row's multipliers are computed from the step at which it
// first becomes a candidate: step o - p for the input row o. Its multipliers
// of earlier columns k are +0.0 times 1 / pivot(k), a zero with the sign of
// that pivot, which the dense code keeps in the factors. Those zeros are
// written at the end (neg[k] records the sign), and the row exchanges carry
// each row's origin along so that they land where the dense code puts them.

// Crout's decomposition of the banded matrix in a (zero outside the band,
// finite, no -0.0 inside) with the dense code's pivots and bits. Returns
// false, with a partly worked matrix, when it must give up: a value that is
// not finite, or a column whose band holds no qualifying pivot (the dense
// search would then reach the rows below the band). Fills origin[i] (the
// input row now in row i) and counts the all-zero rows.
bool banded_ludcmp(double** a, int32_t n, int32_t band, int32_t* pivots, int32_t* origin,
                   unsigned char* neg, int& zero_rows) {
  const int32_t reach = 2 * band;
  const scale_guard guard{vector(n)};
  double* const scale = guard.scale;
  zero_rows = 0;
  for (int32_t i = 0; i < n; ++i) {
    double big = 0.0;
    for (int32_t j = larger(0, i - band); j <= smaller(n - 1, i + band); ++j) {
      const double size = magnitude(a[i][j]);
      if (size > big) big = size;
    }
    if (big == 0.0) zero_rows = zero_rows + 1;
    scale[i] = 1.0 / big;
    origin[i] = i;
  }

  for (int32_t j = 0; j < n; ++j) {
    const int32_t k0 = larger(0, j - reach);
    bool finite = true;
    for (int32_t i = k0; i < j; ++i) {
      double sum = a[i][j];
      for (int32_t k = k0; k < i; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
      finite = finite && is_finite(sum);
    }
    const int32_t last = smaller(n - 1, j + band);
    double big = 0.0;
    int32_t p = j;
    for (int32_t i = j; i <= last; ++i) {
      double sum = a[i][j];
      for (int32_t k = k0; k < j; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
      finite = finite && is_finite(sum);
      const double figure = scale[i] * magnitude(sum);
      if (figure >= big) {
        big = figure;
        p = i;
      }
    }
    if (!finite) return false;
    // Below the band every figure is 0 (or not a number): they lose to any
    // positive figure, but would win against a zero one.
    if (big == 0.0 && last < n - 1) return false;
    if (p != j) {
      // Beyond these columns both rows hold +0.0; before them, only zeros
      // whose sign their origins tell.
      const int32_t from = larger(0, smaller(origin[j], origin[p]) - band);
      const int32_t to = smaller(n - 1, j + reach);
      for (int32_t k = from; k <= to; ++k) {
        const double held = a[p][k];
        a[p][k] = a[j][k];
        a[j][k] = held;
      }
      const int32_t o = origin[p];
      origin[p] = origin[j];
      origin[j] = o;
      scale[p] = scale[j];
    }
    pivots[j] = p;
    if (a[j][j] == 0.0) a[j][j] = 1e-20;
    if (j < n - 1) {
      const double r = 1.0 / a[j][j];
      if (!is_finite(r)) return false;
      for (int32_t i = j + 1; i <= last; ++i) {
        a[i][j] = a[i][j] * r;
        if (!is_finite(a[i][j])) return false;
      }
      neg[j] = sign_bit(r) ? 1 : 0;
    } else {
      neg[j] = 0;
    }
  }

  // The multipliers the band left out: +0.0 times a negative reciprocal is
  // -0.0. neg is reused as the list of those columns, in increasing order.
  int32_t negatives = 0;
  int32_t* list = origin + n;  // room for n more int32 in the scratch block
  for (int32_t k = 0; k < n; ++k)
    if (neg[k] != 0) list[negatives++] = k;
  for (int32_t x = 0; x < n && negatives > 0; ++x) {
    const int32_t limit = origin[x] - band;
    for (int32_t q = 0; q < negatives && list[q] < limit; ++q) a[x][list[q]] = -0.0;
  }
  return true;
}

void apply_group(const double* cols, int32_t n, int32_t j0, int32_t count, const double* wide,
                 float* sums) {
  const size_t un = static_cast<size_t>(n);
  const size_t g = column_group;
  const double* wx = wide + j0;
  const double* wy = wide + un + j0;
  const double* wz = wide + 2 * un + j0;
  float* sx = sums;
  float* sy = sums + un;
  float* sz = sums + 2 * un;
  size_t i = 0;
  for (; i + 4 <= un; i = i + 4) {
    float x0 = sx[i], x1 = sx[i + 1], x2 = sx[i + 2], x3 = sx[i + 3];
    float y0 = sy[i], y1 = sy[i + 1], y2 = sy[i + 2], y3 = sy[i + 3];
    float z0 = sz[i], z1 = sz[i + 1], z2 = sz[i + 2], z3 = sz[i + 3];
    const double* r0 = cols + i * g;
    const double* r1 = r0 + g;
    const double* r2 = r1 + g;
    const double* r3 = r2 + g;
    for (int32_t c = 0; c < count; ++c) {
      const double x = wx[c], y = wy[c], z = wz[c];
      x0 = step_down(x0, x, r0[c]);
      y0 = step_down(y0, y, r0[c]);
      z0 = step_down(z0, z, r0[c]);
      x1 = step_down(x1, x, r1[c]);
      y1 = step_down(y1, y, r1[c]);
      z1 = step_down(z1, z, r1[c]);
      x2 = step_down(x2, x, r2[c]);
      y2 = step_down(y2, y, r2[c]);
      z2 = step_down(z2, z, r2[c]);
      x3 = step_down(x3, x, r3[c]);
      y3 = step_down(y3, y, r3[c]);
      z3 = step_down(z3, z, r3[c]);
    }
    sx[i] = x0, sx[i + 1] = x1, sx[i + 2] = x2, sx[i + 3] = x3;
    sy[i] = y0, sy[i + 1] = y1, sy[i + 2] = y2, sy[i + 3] = y3;
    sz[i] = z0, sz[i + 1] = z1, sz[i + 2] = z2, sz[i + 3] = z3;
  }
  for (; i < un; ++i) {
    const double* r = cols + i * g;
    for (int32_t c = 0; c < count; ++c) {
      sx[i] = step_down(sx[i], wx[c], r[c]);
      sy[i] = step_down(sy[i], wy[c], r[c]);
      sz[i] = step_down(sz[i], wz[c], r[c]);
    }
  }
}

}  // namespace

void lu_workspace::ludcmp(double** a, int32_t n, int32_t* pivots, double& parity) {
  parity = 1.0;
  const scale_guard guard{vector(n)};
  double* const scale = guard.scale;

  // Implicit scaling: each row is weighed by the reciprocal of its largest
  // magnitude. A NaN never beats big; an all-zero row gets an infinite
  // scale, so its figure becomes NaN once its working value is 0 and it is
  // never chosen as a pivot.
  for (int32_t i = 0; i < n; ++i) {
    double big = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double size = magnitude(a[i][j]);
      if (size > big) big = size;
    }
    if (big == 0.0) emit_message(message_stream::standard_output, "Singular matrix in routine ludcmp\n");
    scale[i] = 1.0 / big;
  }

  for (int32_t j = 0; j < n; ++j) {
    // U above the diagonal.
    for (int32_t i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (int32_t k = 0; k < i; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    // The diagonal and below, choosing the pivot by scaled magnitude. Among
    // equal figures the later row wins (>=). When no figure qualifies (all
    // remaining ones are NaN: only all-zero rows left, or non-finite
    // input) row j itself serves, so nothing is exchanged.
    double big = 0.0;
    int32_t p = j;
    for (int32_t i = j; i < n; ++i) {
      double sum = a[i][j];
      for (int32_t k = 0; k < j; ++k) sum = sum - a[i][k] * a[k][j];
      a[i][j] = sum;
      const double figure = scale[i] * magnitude(sum);
      if (figure >= big) {
        big = figure;
        p = i;
      }
    }
    if (p != j) {
      // Exchange the elements, never the row pointers: a block_matrix is
      // released through row pointer 0.
      for (int32_t k = 0; k < n; ++k) {
        const double held = a[p][k];
        a[p][k] = a[j][k];
        a[j][k] = held;
      }
      parity = -parity;
      scale[p] = scale[j];
    }
    pivots[j] = p;
    // A zero pivot is nudged rather than reported, so the decomposition
    // always completes (the inverse then has entries near 1e20).
    if (a[j][j] == 0.0) a[j][j] = 1e-20;
    if (j < n - 1) {
      const double r = 1.0 / a[j][j];
      for (int32_t i = j + 1; i < n; ++i) a[i][j] = a[i][j] * r;
    }
  }
}

void lu_workspace::lusolve(double* const* a, int32_t n, const int32_t* pivots, double* b) {
  // Forward substitution, unscrambling the permutation as it goes. Rows
  // before the first non-zero element of the permuted right-hand side
  // contribute nothing and are skipped (for a unit column, every row before
  // its 1). A NaN counts as non-zero.
  int32_t first = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = pivots[i];
    double sum = b[p];
    b[p] = b[i];
    if (first >= 0) {
      for (int32_t j = first; j < i; ++j) sum = sum - a[i][j] * b[j];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  // Back substitution with a true division by each diagonal element.
  for (int32_t i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int32_t j = i + 1; j < n; ++j) sum = sum - a[i][j] * b[j];
    b[i] = sum / a[i][i];
  }
}

void lu_workspace::inverse(int32_t n, double* const* in, double* const* out) {
  // A workspace reused for a second inversion would otherwise lose the
  // first one's buffers.
  release();
  // Each buffer goes into its field as soon as it is obtained, so that a
  // failure further on leaves exactly what was obtained for release().
  factors = matrix(n, n);
  result = matrix(n, n);
  column = vector(n);
  pivots = static_cast<int32_t*>(heap_alloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (pivots == nullptr) fail_out_of_memory();

  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) factors[i][j] = in[i][j];

  double parity = 0.0;
  ludcmp(factors, n, pivots, parity);

  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) column[i] = 0.0;
    column[j] = 1.0;
    lusolve(factors, n, pivots, column);
    for (int32_t i = 0; i < n; ++i) result[i][j] = column[i];
  }

  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) out[i][j] = result[i][j];
}

void lu_workspace::inverse_banded(int32_t n, int32_t band, double* const* in, double* const* out) {
  banded(n, band, in, out, nullptr);
}

void lu_workspace::inverse_banded_applied(int32_t n, int32_t band, double* const* in, double* const* out,
                                          vec3f* v) {
  banded(n, band, in, nullptr, v);
  (void)out;
}

void lu_workspace::banded(int32_t n, int32_t band, double* const* in, double* const* out, vec3f* v) {
  release();
  factors = zeroed_matrix(n, n);
  result = matrix(n, n);
  column = vector(n);
  pivots = static_cast<int32_t*>(heap_alloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (pivots == nullptr) fail_out_of_memory();
  if (band < 0) band = 0;
  const int32_t reach = 2 * band;
  const size_t g = column_group;
  const size_t un = static_cast<size_t>(n);
  // Scratch: the unit columns being solved (n x column_group doubles), the
  // widened vectors v (3 n doubles) and their running products (3 n
  // floats), the origin of every row and the list of negative pivots
  // (2 n int32), and the sign of every pivot (n bytes).
  const size_t applied = v != nullptr ? un : 0;
  const scratch_guard scratch{heap_alloc(un * g * sizeof(double) + 3 * applied * (sizeof(double) + sizeof(float)) +
                                         2 * un * sizeof(int32_t) + un)};
  if (scratch.block == nullptr) fail_out_of_memory();
  double* const cols = static_cast<double*>(scratch.block);
  double* const wide = cols + un * g;
  float* const sums = reinterpret_cast<float*>(wide + 3 * applied);
  int32_t* const origin = reinterpret_cast<int32_t*>(sums + 3 * applied);
  unsigned char* const neg = reinterpret_cast<unsigned char*>(origin + 2 * un);
  if (v != nullptr) {
    for (size_t j = 0; j < un; ++j) {
      wide[j] = static_cast<double>(v[j].x);
      wide[un + j] = static_cast<double>(v[j].y);
      wide[2 * un + j] = static_cast<double>(v[j].z);
    }
    for (size_t i = 0; i < 3 * un; ++i) sums[i] = 0.0f;
  }

  bool plain = false;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = larger(0, i - band); j <= smaller(n - 1, i + band); ++j) {
      const double x = in[i][j];
      if (!is_finite(x) || is_negative_zero(x)) plain = true;
      factors[i][j] = x;
    }
  }
  int zero_rows = 0;
  if (!plain) plain = !banded_ludcmp(factors, n, band, pivots, origin, neg, zero_rows);

  if (plain) {
    // The dense code's own order, on the same matrix.
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) factors[i][j] = (j >= i - band && j <= i + band) ? in[i][j] : 0.0;
    double parity = 0.0;
    ludcmp(factors, n, pivots, parity);
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < n; ++i) column[i] = 0.0;
      column[j] = 1.0;
      lusolve(factors, n, pivots, column);
      for (int32_t i = 0; i < n; ++i) result[i][j] = column[i];
    }
    if (out != nullptr)
      for (int32_t i = 0; i < n; ++i) memcpy(out[i], result[i], un * sizeof(double));
    if (v != nullptr) {
      for (int32_t i = 0; i < n; ++i) {
        const double* r = result[i];
        for (size_t j = 0; j < un; ++j) {
          sums[i] = step_down(sums[i], wide[j], r[j]);
          sums[un + i] = step_down(sums[un + i], wide[un + j], r[j]);
          sums[2 * un + i] = step_down(sums[2 * un + i], wide[2 * un + j], r[j]);
        }
      }
      for (size_t i = 0; i < un; ++i) v[i] = vec3f{sums[i], sums[un + i], sums[2 * un + i]};
    }
    return;
  }
  for (int k = 0; k < zero_rows; ++k) emit_message(message_stream::standard_output, "Singular matrix in routine ludcmp\n");

  // The unit columns, column_group at a time, element i of column c at
  // cols[i * column_group + c]. Pivots stay within band rows of their step,
  // so the 1 of column j cannot move above row j - band, and nothing happens
  // above that row.
  const double* const* a = factors;
  // Where the band of U ends in fact: without exchanges it reaches only band
  // places, the rest of its 2 * band being exact zeros, whose products leave
  // the sums alone (see above; a column whose values are not all finite is
  // solved again in the plain order). The second half of origin's room is
  // free again once the factors are done.
  int32_t* const u_end = origin + n;
  for (int32_t i = 0; i < n; ++i) {
    int32_t to = smaller(n - 1, i + reach);
    while (to > i && a[i][to] == 0.0) to = to - 1;
    u_end[i] = to;
  }
  for (int32_t j0 = 0; j0 < n; j0 = j0 + column_group) {
    const int32_t count = smaller(column_group, n - j0);
    const int32_t top = larger(0, j0 - band);
    // Rows from top on start as the unit columns (+0.0 and 1.0); the rows
    // above top stay +0.0 throughout the forward pass and are not stored.
    memset(cols + static_cast<size_t>(top) * g, 0, static_cast<size_t>(n - top) * g * sizeof(double));
    for (int32_t c = 0; c < count; ++c) cols[static_cast<size_t>(j0 + c) * g + c] = 1.0;
    // Forward substitution. Before a column's first non-zero element the
    // dense code does no arithmetic; here it does, on zeros, which changes
    // nothing (the sums there are +0.0 and every product is a zero). The
    // sixteen columns are sixteen independent chains, written out so that
    // the processor overlaps them: the divisions of one row then run while
    // the next row's products wait for them.
    for (int32_t i = top; i < n; ++i) {
      double* bi = cols + static_cast<size_t>(i) * g;
      double* bp = cols + static_cast<size_t>(pivots[i]) * g;
      double s0 = bp[0], s1 = bp[1], s2 = bp[2], s3 = bp[3], s4 = bp[4], s5 = bp[5], s6 = bp[6], s7 = bp[7], s8 = bp[8],
             s9 = bp[9], s10 = bp[10], s11 = bp[11], s12 = bp[12], s13 = bp[13], s14 = bp[14], s15 = bp[15];
      for (size_t c = 0; c < g; ++c) bp[c] = bi[c];
      const double* ai = a[i];
      for (int32_t k = larger(top, origin[i] - band); k < i; ++k) {
        const double l = ai[k];
        const double* bk = cols + static_cast<size_t>(k) * g;
        s0 = s0 - l * bk[0];
        s1 = s1 - l * bk[1];
        s2 = s2 - l * bk[2];
        s3 = s3 - l * bk[3];
        s4 = s4 - l * bk[4];
        s5 = s5 - l * bk[5];
        s6 = s6 - l * bk[6];
        s7 = s7 - l * bk[7];
        s8 = s8 - l * bk[8];
        s9 = s9 - l * bk[9];
        s10 = s10 - l * bk[10];
        s11 = s11 - l * bk[11];
        s12 = s12 - l * bk[12];
        s13 = s13 - l * bk[13];
        s14 = s14 - l * bk[14];
        s15 = s15 - l * bk[15];
      }
      bi[0] = s0;
      bi[1] = s1;
      bi[2] = s2;
      bi[3] = s3;
      bi[4] = s4;
      bi[5] = s5;
      bi[6] = s6;
      bi[7] = s7;
      bi[8] = s8;
      bi[9] = s9;
      bi[10] = s10;
      bi[11] = s11;
      bi[12] = s12;
      bi[13] = s13;
      bi[14] = s14;
      bi[15] = s15;
    }
    // Back substitution over U's band, the same way. A whole group goes
    // straight into result as well. total sums each column: it stays finite
    // exactly when every value is, unless the sum overflows, and then the
    // column is only solved again in the plain order, to the same bits.
    const bool whole = count == column_group;
    double total[column_group];
    for (size_t c = 0; c < g; ++c) total[c] = 0.0;
    for (int32_t i = n - 1; i >= 0; --i) {
      double* bi = cols + static_cast<size_t>(i) * g;
      const double* ai = a[i];
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0, s8 = 0.0, s9 = 0.0,
             s10 = 0.0, s11 = 0.0, s12 = 0.0, s13 = 0.0, s14 = 0.0, s15 = 0.0;
      if (i >= top)
        s0 = bi[0], s1 = bi[1], s2 = bi[2], s3 = bi[3], s4 = bi[4], s5 = bi[5], s6 = bi[6], s7 = bi[7], s8 = bi[8],
        s9 = bi[9], s10 = bi[10], s11 = bi[11], s12 = bi[12], s13 = bi[13], s14 = bi[14], s15 = bi[15];
      const int32_t to = u_end[i];
      for (int32_t k = i + 1; k <= to; ++k) {
        const double u = ai[k];
        const double* bk = cols + static_cast<size_t>(k) * g;
        s0 = s0 - u * bk[0];
        s1 = s1 - u * bk[1];
        s2 = s2 - u * bk[2];
        s3 = s3 - u * bk[3];
        s4 = s4 - u * bk[4];
        s5 = s5 - u * bk[5];
        s6 = s6 - u * bk[6];
        s7 = s7 - u * bk[7];
        s8 = s8 - u * bk[8];
        s9 = s9 - u * bk[9];
        s10 = s10 - u * bk[10];
        s11 = s11 - u * bk[11];
        s12 = s12 - u * bk[12];
        s13 = s13 - u * bk[13];
        s14 = s14 - u * bk[14];
        s15 = s15 - u * bk[15];
      }
      const double d = ai[i];
      const double q[column_group] = {s0 / d, s1 / d, s2 / d,  s3 / d,  s4 / d,  s5 / d,  s6 / d,  s7 / d,
                                      s8 / d, s9 / d, s10 / d, s11 / d, s12 / d, s13 / d, s14 / d, s15 / d};
      for (size_t c = 0; c < g; ++c) bi[c] = q[c];
      for (size_t c = 0; c < g; ++c) total[c] = total[c] + q[c];
      if (whole) {
        double* ri = result[i] + j0;
        for (size_t c = 0; c < g; ++c) ri[c] = q[c];
      }
    }
    for (int32_t c = 0; c < count; ++c) {
      if (is_finite(total[c])) continue;
      // A value that is not finite: a product left out could have been one
      // too. This column again, in the dense code's order.
      for (int32_t i = 0; i < n; ++i) column[i] = 0.0;
      column[j0 + c] = 1.0;
      lusolve(factors, n, pivots, column);
      for (size_t i = 0; i < un; ++i) cols[i * g + c] = column[i];
      if (whole)
        for (int32_t i = 0; i < n; ++i) result[i][j0 + c] = column[i];
    }
    if (!whole || out != nullptr) {
      for (int32_t i = 0; i < n; ++i) {
        const double* bi = cols + static_cast<size_t>(i) * g;
        if (!whole)
          for (int32_t c = 0; c < count; ++c) result[i][j0 + c] = bi[c];
        if (out != nullptr)
          for (int32_t c = 0; c < count; ++c) out[i][j0 + c] = bi[c];
      }
    }
    // The groups come in increasing j, so every running product takes its
    // steps in the order of j.
    if (v != nullptr) apply_group(cols, n, j0, count, wide, sums);
    // The unit column holds the last column's solution, as after inverse.
    if (j0 + count == n)
      for (size_t i = 0; i < un; ++i) column[i] = cols[i * g + static_cast<size_t>(count - 1)];
  }
  if (v != nullptr)
    for (size_t i = 0; i < un; ++i) v[i] = vec3f{sums[i], sums[un + i], sums[2 * un + i]};
}

void lu_workspace::release() {
  release_matrix(factors);
  factors = nullptr;
  release_matrix(result);
  result = nullptr;
  heap_free(column);
  column = nullptr;
  heap_free(pivots);
  pivots = nullptr;
}

}  // namespace bendwise
