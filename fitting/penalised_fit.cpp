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
  // samples move on to the next span (spans share three equations). Two
  // sums a vector of two doubles: each lane takes its sum's steps in
  // order, as one sum a register would, so the bits are the same.
  typedef double pair __attribute__((vector_size(16)));
  const pair zero = {0.0, 0.0};
  pair g00_10 = zero, g20_30 = zero, g21_31 = zero, g22_32 = zero, g11_33 = zero;
  pair v01[3] = {zero, zero, zero}, v23[3] = {zero, zero, zero};  // basis functions 0 and 1, 2 and 3, per coordinate
  double trace = 0.0;
  int64_t added = 0;
  int32_t r = 0;
  // The span's cubics, coefficient by coefficient, functions 0 and 1 in
  // one vector and 2 and 3 in the other.
  pair c3[2], c2[2], c1[2], c0[2];
  const auto take_span = [&] {
    const basis_cubic* row = spans + 4 * r;
    for (int32_t h = 0; h < 2; ++h) {
      c3[h] = pair{row[2 * h].c3, row[2 * h + 1].c3};
      c2[h] = pair{row[2 * h].c2, row[2 * h + 1].c2};
      c1[h] = pair{row[2 * h].c1, row[2 * h + 1].c1};
      c0[h] = pair{row[2 * h].c0, row[2 * h + 1].c0};
    }
  };
  take_span();
  const auto flush = [&] {
    const double g[4][4] = {{g00_10[0], 0, 0, 0},
                            {g00_10[1], g11_33[0], 0, 0},
                            {g20_30[0], g21_31[0], g22_32[0], 0},
                            {g20_30[1], g21_31[1], g22_32[1], g11_33[1]}};
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t c = 0; c <= k; ++c) gram_.at(r + k, r + c) = gram_.at(r + k, r + c) + g[k][c];
      for (int32_t a = 0; a < 3; ++a) {
        const double v = k < 2 ? v01[a][k] : v23[a][k - 2];
        rhs[a][r + k] = rhs[a][r + k] + v;
      }
    }
    g00_10 = g20_30 = g21_31 = g22_32 = g11_33 = zero;
    for (int32_t a = 0; a < 3; ++a) v01[a] = v23[a] = zero;
  };
  // One sample at parameter t, position p, weight w (1 for the points
  // themselves, whose sums are the unweighted ones to the bit).
  const auto add = [&](double t, const double* p, double w) __attribute__((always_inline)) {
    if (r < m - 4 && !(t < knots[r + 4])) {
      flush();
      while (r < m - 4 && !(t < knots[r + 4])) r = r + 1;
      take_span();
    }
    const double x = local_spans ? t - knots[r + 3] : t;
    const pair xx = {x, x}, ww = {w, w};
    // cubic_value's steps, ((c3 x + c2) x + c1) x + c0, in each lane.
    const pair b01 = ((c3[0] * xx + c2[0]) * xx + c1[0]) * xx + c0[0];
    const pair b23 = ((c3[1] * xx + c2[1]) * xx + c1[1]) * xx + c0[1];
    // 1 x b is b exactly: the points' own sums keep their bits.
    const pair h01 = ww * b01, h23 = ww * b23;
    const pair b0 = {b01[0], b01[0]}, b1 = {b01[1], b01[1]}, b2 = {b23[0], b23[0]};
    g00_10 = g00_10 + h01 * b0;
    g20_30 = g20_30 + h23 * b0;
    g21_31 = g21_31 + h23 * b1;
    g22_32 = g22_32 + h23 * b2;
    g11_33 = g11_33 + pair{h01[1], h23[1]} * pair{b01[1], b23[1]};
    const pair d01 = h01 * b01, d23 = h23 * b23;  // h0 b0, h1 b1 and h2 b2, h3 b3
    trace = trace + (((d01[0] + d01[1]) + d23[0]) + d23[1]);
    for (int32_t a = 0; a < 3; ++a) {
      const pair pa = {p[a], p[a]};
      v01[a] = v01[a] + h01 * pa;
      v23[a] = v23[a] + h23 * pa;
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
    weighted_ = band_matrix(m, penalty_band);
  }
  solution_.make_room(3 * m);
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
