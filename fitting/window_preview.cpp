#include "fitting/window_preview.h"

#include "numerics/band_cholesky.h"
#include "numerics/buffer.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

constexpr double unit_double = 1.0 / 9007199254740992.0;  // 2^-53
constexpr double unit_single = 1.0 / 16777216.0;           // 2^-24
constexpr double smallest_single_step = 1.401298464324817e-45;  // 2^-149

double gamma(int32_t k) { return k * unit_double / (1.0 - k * unit_double); }

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

double coordinate(const vec3f& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }
float& coordinate(vec3f& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// The window of A^-1 around its diagonal that the near sums take: the
// columns within preview_window of each row.
constexpr int32_t preview_window = 32;

// near[3 i + k] = sum over |j - i| <= preview_window of |A^-1(i, j)| |rhs[j].k|,
// the elements of the inverse from the factor L by Takahashi's recurrence
// (Takahashi, Fagan and Chin, 1973; Erisman and Tinney, 1975): L^T Z = L^-1
// gives, for i <= j, Z(i, j) = (delta_ij / L(i, i) - sum over k = i + 1 ... i + p
// of L(k, i) Z(k, j)) / L(i, i), row i from the p rows below it. Rows are
// kept in a ring of p + 1, each its columns i ... i + w, so the work is
// O(M w p) and the memory O(w p) besides near.
void near_inverse_sums(const band_cholesky& factor, int32_t m, int32_t p, const vec3f* rhs, double* near) {
  const int32_t w = preview_window;
  const int32_t width = w + 1;
  buffer<double> ring((p + 1) * width);
  // The ring's rows of i ... i + p, at[d] for row i + d: found once a row
  // (a remainder for each would cost more than the recurrence itself).
  buffer<double*> at(p + 1);
  // The factor's column i below its diagonal, L(i + d, i) at below[d].
  buffer<double> below(p + 1);
  // |rhs| in double, read w + 1 times each.
  buffer<double> size(3 * m);
  for (int32_t i = 0; i < m; ++i) {
    size[3 * i] = magnitude(rhs[i].x);
    size[3 * i + 1] = magnitude(rhs[i].y);
    size[3 * i + 2] = magnitude(rhs[i].z);
  }
  for (int32_t i = 0; i < 3 * m; ++i) near[i] = 0.0;
  for (int32_t i = m - 1; i >= 0; --i) {
    const int32_t first = i % (p + 1);
    for (int32_t d = 0; d <= p; ++d) at[d] = ring.data() + (first + d <= p ? first + d : first + d - (p + 1)) * width;
    double* row = at[0];
    const double d = factor.lower(i, i);
    // The rows below that the recurrence reads: i + 1 ... i + q.
    const int32_t q = (i + p < m - 1 ? i + p : m - 1) - i;
    for (int32_t t = 1; t <= q; ++t) below[t] = factor.lower(i + t, i);
    // Z(i, j), j = i + o, from Z(k, j) for the rows k = i + t below, in
    // increasing k: Z(k, j) = at[t][o - t] where k <= j (within the window:
    // o - t < w), and by symmetry Z(j, k) = at[o][t - o] where k > j, or the
    // row's own Z(i, k) = row[t] on the diagonal, whose columns beyond it
    // come first. Columns at or past m are 0.
    int32_t o = w;
    if (q == 3 && i + w < m) {
      // The cubic bandwidth away from the end: the columns past the three
      // rows' reach with those rows' pointers and the factor's column in
      // registers (the stores into row may alias neither, as far as the
      // compiler can tell, so it reloads them otherwise).
      const double* r1 = at[1];
      const double* r2 = at[2];
      const double* r3 = at[3];
      const double b1 = below[1], b2 = below[2], b3 = below[3];
      for (; o > q; --o) row[o] = (((0.0 - b1 * r1[o - 1]) - b2 * r2[o - 2]) - b3 * r3[o - 3]) / d;
    }
    for (; o >= 0; --o) {
      if (i + o >= m) {
        row[o] = 0.0;
        continue;
      }
      double s = o == 0 ? 1.0 / d : 0.0;
      for (int32_t t = 1; t <= q; ++t) {
        const double z = t <= o ? at[t][o - t] : (o == 0 ? row[t] : at[o][t - o]);
        s = s - below[t] * z;
      }
      row[o] = s / d;
    }
    // Row i's sums, and its elements' share of the columns' rows j > i (by
    // symmetry), each in the order of o. Row i's three sums are chains of
    // additions from one o to the next: held in registers, not memory.
    double x = near[3 * i], y = near[3 * i + 1], z = near[3 * i + 2];
    const double sx = size[3 * i], sy = size[3 * i + 1], sz = size[3 * i + 2];
    for (int32_t o = 0; o <= w && i + o < m; ++o) {
      const double e = magnitude(row[o]);
      const double* sj = size.data() + 3 * static_cast<ptrdiff_t>(i + o);
      x = x + e * sj[0];
      y = y + e * sj[1];
      z = z + e * sj[2];
      if (o == 0) continue;
      double* nj = near + 3 * static_cast<ptrdiff_t>(i + o);
      nj[0] = nj[0] + e * sx;
      nj[1] = nj[1] + e * sy;
      nj[2] = nj[2] + e * sz;
    }
    near[3 * i] = x;
    near[3 * i + 1] = y;
    near[3 * i + 2] = z;
  }
}

// |A^-1| y for y >= 0, through the checkerboard sign of a totally positive
// matrix's inverse: D A^-1 D y, for three vectors of m at y, y + m and
// y + 2 m, each replaced by its result.
void apply_inverse_magnitude(const band_cholesky& factor, double* y, int32_t m) {
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t i = 1; i < m; i += 2) y[k * m + i] = -y[k * m + i];
  factor.solve_three(y, m);
  for (int32_t i = 0; i < 3 * m; ++i) y[i] = magnitude(y[i]);
}

}  // namespace

bool window_preview::solve(const band_matrix& a, const vec3f* rhs, vec3f* control_points) {
  a_ = &a;
  rhs_ = rhs;
  m_ = a.size();
  solved_ = false;
  if (!factor_.factor(a)) return false;
  x_ = buffer<double>(3 * m_);
  for (int k = 0; k < 3; ++k) {
    double* x = x_.data() + static_cast<ptrdiff_t>(k) * m_;
    for (int32_t i = 0; i < m_; ++i) x[i] = -coordinate(rhs[i], k);
  }
  factor_.solve_three(x_.data(), m_);
  for (int k = 0; k < 3; ++k) {
    const double* x = x_.data() + static_cast<ptrdiff_t>(k) * m_;
    for (int32_t i = 0; i < m_; ++i) {
      // Not finite, or beyond the single range once rounded: the preview
      // cannot stand for the written curve.
      if (!is_finite(x[i]) || !is_finite(static_cast<float>(x[i]))) return false;
      coordinate(control_points[i], k) = static_cast<float>(x[i]);
    }
  }
  solved_ = true;
  return true;
}

double window_preview::reach() const {
  if (!solved_) return -1.0;
  const band_matrix& a = *a_;
  const vec3f* rhs = rhs_;
  const int32_t m = m_;
  const int32_t p = a.bandwidth();

  // The dense inverse's columns: LU with partial pivoting (fill to 2p
  // above the diagonal) and two triangular solves a column, with room for
  // a growth of the factors of 8 over |A|.
  const double gamma_inverse = 2.0 * 8.0 * gamma(3 * p + 2);
  const double gamma_residual = gamma(2 * p + 2);
  // A rounding to single of a partial sum moves it by at most the term
  // added (the sum before it is a candidate) and by at most half an ulp of
  // the sum: the near terms are counted at the latter, all the others at
  // their size, which is what |A^-1| |rhs| holds beyond the near sums.
  const double near_steps = static_cast<double>(2 * preview_window + 1) * (unit_single + 3.0 * unit_double);
  constexpr double tail_rounding = 1.0 / 1073741824.0;  // 2^-30 of |A^-1| |rhs|: the two estimates' difference
  const double underflow = static_cast<double>(m) * smallest_single_step;

  buffer<double> near(3 * m);
  near_inverse_sums(factor_, m, p, rhs, near.data());
  // The three coordinates side by side (y and w of coordinate k at k M),
  // so that each solve with the factor takes all three at once: the same
  // steps for each as one at a time (band_cholesky::solve_three).
  buffer<double> y(3 * m), w(3 * m);
  // y = |A^-1| |rhs|: how large the dense inverse's terms are.
  for (int k = 0; k < 3; ++k)
    for (int32_t i = 0; i < m; ++i) y[k * m + i] = magnitude(coordinate(rhs[i], k));
  apply_inverse_magnitude(factor_, y.data(), m);
  for (int k = 0; k < 3; ++k) {
    const double* x = x_.data() + static_cast<ptrdiff_t>(k) * m;
    const double* yk = y.data() + static_cast<ptrdiff_t>(k) * m;
    double* wk = w.data() + static_cast<ptrdiff_t>(k) * m;
    // w: the band solve's computed residual -rhs - A x with its rounding,
    // and the dense inverse's backward error applied to |A^-1| |rhs|.
    for (int32_t i = 0; i < m; ++i) {
      const double b = -coordinate(rhs[i], k);
      double r = b, ax = 0.0, ay = 0.0;
      for (int32_t j = larger(0, i - p); j <= smaller(m - 1, i + p); ++j) {
        const double aij = a.at(i, j);
        r = r - aij * x[j];
        ax = ax + magnitude(aij) * magnitude(x[j]);
        ay = ay + magnitude(aij) * yk[j];
      }
      wk[i] = magnitude(r) + gamma_residual * (ax + magnitude(b)) + gamma_inverse * ay;
      if (!is_finite(wk[i])) return -1.0;
    }
  }
  apply_inverse_magnitude(factor_, w.data(), m);
  double reach2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double* x = x_.data() + static_cast<ptrdiff_t>(k) * m;
    const double* yk = y.data() + static_cast<ptrdiff_t>(k) * m;
    const double* wk = w.data() + static_cast<ptrdiff_t>(k) * m;
    double most = 0.0;
    for (int32_t i = 0; i < m; ++i) {
      double tail = yk[i] - near[3 * i + k];
      tail = tail > 0.0 ? tail : 0.0;
      const double d = wk[i] + near_steps * yk[i] + tail + tail_rounding * yk[i] + unit_single * magnitude(x[i]) + underflow;
      most = d > most ? d : most;
    }
    if (!is_finite(most)) return -1.0;
    most = preview_safety * most;
    reach2 = reach2 + most * most;
  }
  return __builtin_sqrt(reach2);
}

}  // namespace bendwise
