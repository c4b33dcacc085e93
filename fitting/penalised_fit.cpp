#include "fitting/penalised_fit.h"

#include "numerics/band_cholesky.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

constexpr int32_t penalty_band = 3;

// The points along a chord of parameter length d >= 0: floor(d x density).
// Truncation is the floor here, and at most the density: an int32_t holds
// it. (No floor() from the C library: the DLL's import library names only
// what the plug-in uses.)
int32_t chord_point_count(double d, double density) {
  const double scaled = d * density;
  return scaled >= 1.0 ? static_cast<int32_t>(scaled) : 0;
}

}  // namespace

int64_t parameters_with_chords(const double* params, int32_t point_count, chord_samples chords, double* out) {
  int64_t at = 0;
  for (int32_t i = 0; i < point_count; ++i) {
    if (out != nullptr) out[at] = params[i];
    at = at + 1;
    if (!(chords.density > 0.0) || i + 1 == point_count) continue;
    // As assemble() places them, to the bit.
    const double t0 = params[i], d = params[i + 1] - t0;
    const int32_t k = chord_point_count(d, chords.density);
    if (k == 0) continue;
    for (int32_t j = 0; j < k; ++j) {
      const double f = static_cast<double>(j + 1) / static_cast<double>(k + 1);
      if (out != nullptr) out[at] = t0 + f * d;
      at = at + 1;
    }
  }
  return at;
}

int64_t penalised_system::assemble(const vec3f* points, const double* params, int32_t point_count, const double* knots,
                                const basis_cubic* spans, int32_t control_count, bool local_spans,
                                chord_samples chords) {
  const int32_t m = control_count;
  gram_ = band_matrix(m, penalty_band);
  rhs_ = buffer<double>::zeroed(3 * m);
  trace_ = 0.0;
  m_ = m;
  double* rhs[3] = {rhs_.data(), rhs_.data() + m, rhs_.data() + 2 * m};
  // One span's sums at a time, in registers (written out: the triangle of
  // B^T B and B^T P of four basis functions), added to the band when the
  // samples move on to the next span (spans share three equations).
  double g00 = 0, g10 = 0, g11 = 0, g20 = 0, g21 = 0, g22 = 0, g30 = 0, g31 = 0, g32 = 0, g33 = 0;
  double v0[3] = {}, v1[3] = {}, v2[3] = {}, v3[3] = {};
  double trace = 0.0;
  int64_t added = 0;
  int32_t r = 0;
  const auto flush = [&] {
    const double g[4][4] = {{g00, 0, 0, 0}, {g10, g11, 0, 0}, {g20, g21, g22, 0}, {g30, g31, g32, g33}};
    const double* v[4] = {v0, v1, v2, v3};
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t c = 0; c <= k; ++c) gram_.at(r + k, r + c) = gram_.at(r + k, r + c) + g[k][c];
      for (int32_t a = 0; a < 3; ++a) rhs[a][r + k] = rhs[a][r + k] + v[k][a];
    }
    g00 = g10 = g11 = g20 = g21 = g22 = g30 = g31 = g32 = g33 = 0.0;
    for (int32_t a = 0; a < 3; ++a) v0[a] = v1[a] = v2[a] = v3[a] = 0.0;
  };
  // One sample at parameter t, position p, weight w (1 for the points
  // themselves, whose sums are the unweighted ones to the bit).
  const auto add = [&](double t, const double* p, double w) __attribute__((always_inline)) {
    if (r < m - 4 && !(t < knots[r + 4])) {
      flush();
      while (r < m - 4 && !(t < knots[r + 4])) r = r + 1;
    }
    const basis_cubic* row = spans + 4 * r;
    const double x = local_spans ? t - knots[r + 3] : t;
    const double b0 = cubic_value(row[0], x), b1 = cubic_value(row[1], x), b2 = cubic_value(row[2], x),
                 b3 = cubic_value(row[3], x);
    // 1 x b is b exactly: the points' own sums keep their bits.
    const double h0 = w * b0, h1 = w * b1, h2 = w * b2, h3 = w * b3;
    g00 = g00 + h0 * b0;
    g10 = g10 + h1 * b0;
    g11 = g11 + h1 * b1;
    g20 = g20 + h2 * b0;
    g21 = g21 + h2 * b1;
    g22 = g22 + h2 * b2;
    g30 = g30 + h3 * b0;
    g31 = g31 + h3 * b1;
    g32 = g32 + h3 * b2;
    g33 = g33 + h3 * b3;
    trace = trace + (((h0 * b0 + h1 * b1) + h2 * b2) + h3 * b3);
    for (int32_t a = 0; a < 3; ++a) {
      v0[a] = v0[a] + h0 * p[a];
      v1[a] = v1[a] + h1 * p[a];
      v2[a] = v2[a] + h2 * p[a];
      v3[a] = v3[a] + h3 * p[a];
    }
  };
  for (int32_t i = 0; i < point_count; ++i) {
    const double p[3] = {points[i].x, points[i].y, points[i].z};
    add(params[i], p, 1.0);
    if (!(chords.density > 0.0) || i + 1 == point_count) continue;
    // The chord to the next point: floor(d x density) points strictly
    // inside it, at fractions f = (j + 1) / (k + 1) of its parameter and
    // of its length alike (chord-length parameters are linear along it).
    const double t0 = params[i], d = params[i + 1] - t0;
    const int32_t k = chord_point_count(d, chords.density);
    if (k == 0) continue;
    added = added + k;
    const double q[3] = {points[i + 1].x, points[i + 1].y, points[i + 1].z};
    const double e[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    for (int32_t j = 0; j < k; ++j) {
      const double f = static_cast<double>(j + 1) / static_cast<double>(k + 1);
      const double along[3] = {p[0] + f * e[0], p[1] + f * e[1], p[2] + f * e[2]};
      add(t0 + f * d, along, chords.weight);
    }
  }
  flush();
  trace_ = trace;
  return added;
}

bool penalised_system::solve(double weight, vec3f* control_points) {
  const int32_t m = m_;
  if (weighted_.size() != m) {
    weighted_ = band_matrix();
    solution_ = buffer<double>();
    weighted_ = band_matrix(m, penalty_band);
    solution_ = buffer<double>(3 * m);
  }
  // Every element the factor reads (the lower band, from column 0) is
  // written here, so the room needs no clearing between weights.
  band_matrix& a = weighted_;
  // lambda D^T D, D's rows the second differences (1, -2, 1) at j, j + 1,
  // j + 2 for j = 0 ... M - 3, added to B^T B. Each element takes its
  // terms in increasing j, as adding D^T D one row of D at a time would:
  // the diagonal's from j = r - 2, r - 1, r (weights 1, 4, 1), the first
  // subdiagonal's from j = c - 1, c (-2, -2), the second's from j = c (1).
  const double lambda = weight * trace_ / static_cast<double>(m);
  const bool penalised = lambda > 0.0;
  const double d[3] = {1.0, -2.0, 1.0};
  const double outer = lambda * (d[0] * d[2]), middle = lambda * (d[1] * d[1]), beside = lambda * (d[1] * d[0]);
  const auto row_of_d = [m](int32_t j) { return j >= 0 && j + 2 < m; };
  for (int32_t r = 0; r < m; ++r) {
    for (int32_t c = r - penalty_band > 0 ? r - penalty_band : 0; c <= r; ++c) {
      double v = gram_.at(r, c);
      if (penalised) {
        if (c == r) {
          if (row_of_d(r - 2)) v = v + outer;
          if (row_of_d(r - 1)) v = v + middle;
          if (row_of_d(r)) v = v + outer;
        } else if (c == r - 1) {
          if (row_of_d(c - 1)) v = v + beside;
          if (row_of_d(c)) v = v + beside;
        } else if (c == r - 2) {
          if (row_of_d(c)) v = v + outer;
        }
      }
      a.at(r, c) = v;
    }
  }
  band_cholesky& factor = factor_;
  if (!factor.factor(a)) return false;
  double* c = solution_.data();
  for (int32_t i = 0; i < 3 * m; ++i) c[i] = rhs_[i];
  factor.solve_three(c, m);
  for (int32_t i = 0; i < m; ++i) {
    const vec3f p{static_cast<float>(c[i]), static_cast<float>(c[m + i]), static_cast<float>(c[2 * m + i])};
    if (!is_finite(p.x) || !is_finite(p.y) || !is_finite(p.z)) return false;
  }
  for (int32_t i = 0; i < m; ++i)
    control_points[i] = vec3f{static_cast<float>(c[i]), static_cast<float>(c[m + i]), static_cast<float>(c[2 * m + i])};
  return true;
}

}  // namespace bendwise
