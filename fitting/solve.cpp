#include "fitting/solve.h"

#include "fitting/basis.h"
#include "fitting/fit_buffer.h"
#include "numerics/row_matrix.h"

namespace bendwise {

namespace {

// The two M x M row matrices of the inversion live only within the solve;
// this frees them on every path out of it, the exceptional ones included.
struct row_matrix_pair {
  double** a = nullptr;
  double** inv = nullptr;
  ~row_matrix_pair() {
    if (inv != nullptr) free_rows(inv);
    if (a != nullptr) free_rows(a);
  }
};

double** must_alloc_rows(int32_t rows, int32_t cols) {
  double** m = alloc_rows(rows, cols);
  // alloc_rows has released what it got; the solve cannot go on without it.
  if (m == nullptr) fail_out_of_memory();
  return m;
}

// Equations reach three coefficients to either side of the diagonal.
constexpr int32_t normal_band = 3;

// v - s * f in double, rounded back to single at once.
float subtract_scaled(float v, double s, double f) { return static_cast<float>(static_cast<double>(v) - s * f); }

}  // namespace

int32_t find_span(const fit_workspace& w, int32_t sample, double t) {
  const int32_t m = w.control_count;
  const double* k = w.knots;
  // No half-open interval (K[i-1], K[i]] holds a parameter equal to the first
  // knot, so without this a line starting with repeated points would put its
  // repeats on the last span, whose polynomials mean nothing at t = 0.
  if (sample == 0 || t <= k[3]) return 0;
  if (!w.knots_ordered) {
    for (int32_t i = 4; i <= m - 1; i = i + 1) {
      if (k[i - 1] < t && t <= k[i]) return i - 4;
    }
    return m - 4;
  }
  // Not a number passes no interval test.
  if (t != t) return m - 4;
  // Bisection for the smallest i in 4 ... M - 1 with t <= K[i]; on ordered
  // knots it is the one interval (K[i-1], K[i]] that the search one by one
  // finds: K[i-1] < t holds for it (for i = 4 by the test above), and no
  // later interval can hold t. None: t lies beyond K[M-1], the last span.
  int32_t lo = 4;
  int32_t hi = m;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (t <= k[mid]) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo == m ? m - 4 : lo - 4;
}

void solve_control_points(fit_workspace& w, int32_t point_count, int32_t control_count) {
  const int32_t n = point_count;
  const int32_t m = control_count;

  w.normal_rows = fit_alloc<normal_row>(m);
  for (int32_t i = 0; i < m; i = i + 1) {
    w.normal_rows[i].coefficients = nullptr;
    w.normal_rows[i].rhs = vec3f{0.0f, 0.0f, 0.0f};
  }
  w.normal_row_count = m;
  // Zeroed by the allocator: only the seven coefficients around the diagonal
  // are ever written.
  const size_t row_doubles = static_cast<size_t>(m);
  if (row_doubles * sizeof(double) >= fit_block_row_bytes) {
    void* block = heap_alloc_zeroed(row_doubles * row_doubles, sizeof(double));
    if (block == nullptr) fail_out_of_memory();
    w.normal_block = static_cast<double*>(block);
    for (int32_t i = 0; i < m; i = i + 1) w.normal_rows[i].coefficients = w.normal_block + static_cast<size_t>(i) * row_doubles;
  } else {
    for (int32_t i = 0; i < m; i = i + 1) w.normal_rows[i].coefficients = fit_alloc_zeroed<double>(m);
  }

  // Assembly: A = 2 sum B B^T, rhs = -2 sum B P. At t = 0 only the first and at
  // t = 1 only the last basis function is non-zero, so the first sample skips
  // k = 3 and the last skips k = 0: those terms are rounding noise.
  normal_row* eq = w.normal_rows;
  for (int32_t h = 0; h < n; h = h + 1) {
    const double t = w.point_params[h];
    const vec3f& p = w.points[h];
    const int32_t s = find_span(w, h, t);
    const basis_cubic* row = w.span_basis[s];
    double b[4];
    for (int32_t k = 0; k < 4; k = k + 1) b[k] = cubic_value(row[s + k], t);
    const int32_t first = (h == n - 1) ? 1 : 0;
    const int32_t last = (h == 0) ? 2 : 3;
    for (int32_t k = first; k <= last; k = k + 1) {
      normal_row& e = eq[s + k];
      for (int32_t c = 0; c < 4; c = c + 1) e.coefficients[s + c] = e.coefficients[s + c] + 2.0 * b[k] * b[c];
      const double twice = b[k] + b[k];
      e.rhs.x = subtract_scaled(e.rhs.x, static_cast<double>(p.x), twice);
      e.rhs.y = subtract_scaled(e.rhs.y, static_cast<double>(p.y), twice);
      e.rhs.z = subtract_scaled(e.rhs.z, static_cast<double>(p.z), twice);
    }
  }

  w.control_points = new_array<vec3f>(m);

  row_matrix_pair rm;
  rm.a = must_alloc_rows(m, m);
  rm.inv = must_alloc_rows(m, m);
  // A sample touches the equations and coefficients s ... s + 3 only, so the
  // normal matrix is +0.0 beyond three places from its diagonal: only that
  // band is copied, and the inversion reads no other element of a.
  for (int32_t i = 0; i < m; i = i + 1) {
    const int32_t from = i - normal_band < 0 ? 0 : i - normal_band;
    const int32_t to = i + normal_band > m - 1 ? m - 1 : i + normal_band;
    for (int32_t j = from; j <= to; j = j + 1) rm.a[i][j] = eq[i].coefficients[j];
  }
  // C = -inv rhs, accumulated per coordinate in double and rounded at each
  // step, in increasing j for every element: the inversion applies each
  // group of columns as it solves them. inv is made as the solve has always
  // made it, but the inverse is no longer copied into it.
  vec3f* c = w.control_points;
  for (int32_t i = 0; i < m; i = i + 1) c[i] = eq[i].rhs;
  w.solver.inverse_banded_applied(m, normal_band, rm.a, rm.inv, c);
}

}  // namespace bendwise
