/*
 * Factors a dense matrix in place and solves linear systems from the result. ludcmp leaves the
 * multipliers of a unit lower triangle below the diagonal and the upper triangle on and above it,
 * and records one row exchange a column. lusolve replays those exchanges on the right-hand side,
 * so it needs the factors, pivots and n of the same ludcmp call. inverse factors a copy once, then
 * solves for one unit vector a column.
 */
#include "tests/support/reference_lu.h"

#include <cmath>

namespace bendwise::reference {

int ludcmp(std::vector<double>& a, std::int32_t n, std::vector<std::int32_t>& pivots, double& parity,
           int* replaced_pivots) {
  auto at = [&a, n](std::int32_t i, std::int32_t j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
  pivots.assign(static_cast<std::size_t>(n), 0);
  std::vector<double> scale(static_cast<std::size_t>(n));
  int zero_rows = 0;
  parity = 1.0;
  for (std::int32_t i = 0; i < n; i++) {
    double big = 0.0;
    for (std::int32_t j = 0; j < n; j++)
      if (std::fabs(at(i, j)) > big) big = std::fabs(at(i, j));
    if (big == 0.0) zero_rows++;
    // A zero row gets an infinite scale; its figure below is then infinity times zero, a NaN,
    // which fails the >= test.
    scale[i] = 1.0 / big;
  }
  for (std::int32_t j = 0; j < n; j++) {
    for (std::int32_t i = 0; i < j; i++) {
      double sum = at(i, j);
      for (std::int32_t k = 0; k < i; k++) sum -= at(i, k) * at(k, j);
      at(i, j) = sum;
    }
    double big = 0.0;
    std::int32_t imax = j;
    for (std::int32_t i = j; i < n; i++) {
      double sum = at(i, j);
      for (std::int32_t k = 0; k < j; k++) sum -= at(i, k) * at(k, j);
      at(i, j) = sum;
      double figure = scale[i] * std::fabs(sum);
      // On a tie the later row wins: equal figures in rows 1 and 2 select row 2. A plain > would
      // change the pivots.
      if (figure >= big) {
        big = figure;
        imax = i;
      }
    }
    if (j != imax) {
      for (std::int32_t k = 0; k < n; k++) {
        double t = at(imax, k);
        at(imax, k) = at(j, k);
        at(j, k) = t;
      }
      parity = -parity;
      // Copying one way is enough: row j is finished and its scale is not read again.
      scale[imax] = scale[j];
    }
    pivots[j] = imax;
    if (at(j, j) == 0.0) {
      at(j, j) = 1e-20;
      if (replaced_pivots != nullptr) ++*replaced_pivots;
    }
    if (j != n - 1) {
      double r = 1.0 / at(j, j);
      for (std::int32_t i = j + 1; i < n; i++) at(i, j) *= r;
    }
  }
  return zero_rows;
}

void lusolve(const std::vector<double>& a, std::int32_t n, const std::vector<std::int32_t>& pivots,
             std::vector<double>& b) {
  auto at = [&a, n](std::int32_t i, std::int32_t j) { return a[static_cast<std::size_t>(i) * n + j]; };
  // First row with a nonzero right-hand side, -1 until one is met. Leading zeros need no products:
  // a permuted b of (0, 0, 1) runs none.
  std::int32_t ii = -1;
  for (std::int32_t i = 0; i < n; i++) {
    std::int32_t ip = pivots[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (ii != -1)
      for (std::int32_t j = ii; j <= i - 1; j++) sum -= at(i, j) * b[j];
    else if (sum != 0.0)
      ii = i;
    b[i] = sum;
  }
  for (std::int32_t i = n - 1; i >= 0; i--) {
    double sum = b[i];
    for (std::int32_t j = i + 1; j < n; j++) sum -= at(i, j) * b[j];
    b[i] = sum / at(i, i);
  }
}

std::vector<double> inverse(std::int32_t n, const std::vector<double>& in) {
  std::vector<double> a = in;
  std::vector<std::int32_t> pivots;
  double parity;
  ludcmp(a, n, pivots, parity);
  std::vector<double> out(static_cast<std::size_t>(n) * n);
  std::vector<double> col(static_cast<std::size_t>(n));
  for (std::int32_t j = 0; j < n; j++) {
    for (std::int32_t i = 0; i < n; i++) col[i] = 0.0;
    col[j] = 1.0;
    lusolve(a, n, pivots, col);
    for (std::int32_t i = 0; i < n; i++) out[static_cast<std::size_t>(i) * n + j] = col[i];
  }
  return out;
}

}  // namespace bendwise::reference
