#include "fitting/solve.h"

#include "fitting/assembly.h"
#include "numerics/band_matrix.h"
#include "numerics/cpu_features.h"

namespace bendwise {

namespace {

// Equations reach three coefficients to either side of the diagonal.
constexpr int32_t normal_band = 3;

// v - s * f in double, rounded back to single at once.
float subtract_scaled(float v, double s, double f) { return static_cast<float>(static_cast<double>(v) - s * f); }

// The four equations of one span, as the first and last samples add to them.
struct span_equations {
  double a[4][4];
  vec3f rhs[4];

  void load(const band_matrix& m, const vec3f* r, int32_t s) {
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t c = 0; c < 4; ++c) a[k][c] = m.at(s + k, s + c);
      rhs[k] = r[s + k];
    }
  }
  void store(band_matrix& m, vec3f* r, int32_t s) const {
    for (int32_t k = 0; k < 4; ++k) {
      for (int32_t c = 0; c < 4; ++c) m.at(s + k, s + c) = a[k][c];
      r[s + k] = rhs[k];
    }
  }
  // Equations first ... last of the span take the sample p with basis values b:
  // A += 2 b b^T, rhs -= 2 b p.
  void add(const double* b, const vec3f& p, int32_t first, int32_t last) {
    for (int32_t k = first; k <= last; ++k) {
      for (int32_t c = 0; c < 4; ++c) a[k][c] = a[k][c] + 2.0 * b[k] * b[c];
      const double twice = b[k] + b[k];
      rhs[k].x = subtract_scaled(rhs[k].x, static_cast<double>(p.x), twice);
      rhs[k].y = subtract_scaled(rhs[k].y, static_cast<double>(p.y), twice);
      rhs[k].z = subtract_scaled(rhs[k].z, static_cast<double>(p.z), twice);
    }
  }
};

}  // namespace

void assemble_normal_equations(const vec3f* points, const double* params, int32_t point_count, const double* knots,
                               const basis_cubic* spans, int32_t control_count, band_matrix& a, vec3f* rhs,
                               simd_kernel kernel) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  span_walk walk{knots, m, true, 0, 0.0};
  for (int32_t i = 3; i < m && walk.ordered; ++i) walk.ordered = knots[i] <= knots[i + 1];
  const auto add_sample = [&](int32_t h, int32_t first, int32_t last) {
    const double t = params[h];
    const int32_t s = next_span(walk, h, t);
    const basis_cubic* row = spans + 4 * s;
    const double b[4] = {cubic_value(row[0], t), cubic_value(row[1], t), cubic_value(row[2], t),
                         cubic_value(row[3], t)};
    span_equations eq;
    eq.load(a, rhs, s);
    eq.add(b, points[h], first, last);
    eq.store(a, rhs, s);
  };
  // The first and last samples here, the ones between in the vector kernel.
  add_sample(0, 0, 2);
  const normal_equations e{a.row(0), a.stride(), rhs};
  if (resolve_kernel(kernel) == simd_kernel::avx2)
    assemble_samples_avx2(points, params, 1, n - 1, spans, walk, e);
  else
    assemble_samples_sse2(points, params, 1, n - 1, spans, walk, e);
  add_sample(n - 1, 1, 3);
}

band_matrix assemble_control_system(const vec3f* points, const double* params, int32_t point_count,
                                    const double* knots, const basis_cubic* spans, int32_t control_count, vec3f* rhs,
                                    simd_kernel kernel) {
  const int32_t m = control_count;
  band_matrix a(m, normal_band);
  for (int32_t i = 0; i < m; ++i) rhs[i] = vec3f{0.0f, 0.0f, 0.0f};
  assemble_normal_equations(points, params, point_count, knots, spans, m, a, rhs, kernel);
  return a;
}

}  // namespace bendwise
