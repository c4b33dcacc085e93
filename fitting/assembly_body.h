#pragma once
// The body of the assembly kernels over a lane type; included only by
// assembly_sse2.cpp and assembly_avx2.cpp (see numerics/vector_lanes.h: the
// latter is compiled for AVX2, so neither may odr-use an inline function of
// a shared header, cubic_value among them).
#include <stddef.h>
#include <stdint.h>

#include "fitting/assembly.h"
#include "fitting/span_search.h"
#include "numerics/vector_lanes.h"

namespace bendwise {
namespace {

// The four equations s ... s + 3 of the current span held in vectors: row k's
// coefficients s ... s + 3 in vectors of w lanes, and each coordinate's four
// right-hand sides (single values held in doubles).
template <class L>
struct held_equations {
  static constexpr int32_t per_row = 4 / L::width;
  typename L::vd a[4][per_row];
  typename L::vd rhs[3][per_row];
  // The span's basis, coefficient by coefficient over its four functions.
  typename L::vd c3[per_row], c2[per_row], c1[per_row], c0[per_row];
};

template <class L>
BENDWISE_INLINE void hold(held_equations<L>& h, const normal_equations& e, const basis_cubic* spans, int32_t s) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  BENDWISE_UNROLL
  for (int32_t k = 0; k < 4; ++k) {
    // Row s + k keeps column s + c in slot c - k + 3.
    const double* row = e.band + static_cast<ptrdiff_t>(s + k) * e.stride + (3 - k);
    BENDWISE_UNROLL
    for (int32_t v = 0; v < h.per_row; ++v) h.a[k][v] = load<vd>(row + v * w);
  }
  const basis_cubic* b = spans + 4 * s;
  BENDWISE_UNROLL
  for (int32_t v = 0; v < h.per_row; ++v) {
    // Whole vectors first: their lanes are then set one by one.
    h.rhs[0][v] = h.rhs[1][v] = h.rhs[2][v] = vd{};
    h.c3[v] = h.c2[v] = h.c1[v] = h.c0[v] = vd{};
    BENDWISE_UNROLL
    for (int32_t l = 0; l < w; ++l) {
      const int32_t k = v * w + l;
      const vec3f& r = e.rhs[s + k];
      h.rhs[0][v][l] = static_cast<double>(r.x);
      h.rhs[1][v][l] = static_cast<double>(r.y);
      h.rhs[2][v][l] = static_cast<double>(r.z);
      h.c3[v][l] = b[k].c3;
      h.c2[v][l] = b[k].c2;
      h.c1[v][l] = b[k].c1;
      h.c0[v][l] = b[k].c0;
    }
  }
}

template <class L>
BENDWISE_INLINE void release(const held_equations<L>& h, const normal_equations& e, int32_t s) {
  constexpr int32_t w = L::width;
  BENDWISE_UNROLL
  for (int32_t k = 0; k < 4; ++k) {
    double* row = e.band + static_cast<ptrdiff_t>(s + k) * e.stride + (3 - k);
    BENDWISE_UNROLL
    for (int32_t v = 0; v < h.per_row; ++v) store(row + v * w, h.a[k][v]);
  }
  BENDWISE_UNROLL
  for (int32_t v = 0; v < h.per_row; ++v)
    BENDWISE_UNROLL
    for (int32_t l = 0; l < w; ++l) {
      vec3f& r = e.rhs[s + v * w + l];
      r.x = static_cast<float>(h.rhs[0][v][l]);
      r.y = static_cast<float>(h.rhs[1][v][l]);
      r.z = static_cast<float>(h.rhs[2][v][l]);
    }
}

template <class L>
BENDWISE_INLINE void assemble_impl(const vec3f* points, const double* params, int32_t from, int32_t to,
                                   const basis_cubic* spans, span_walk& walk, const normal_equations& e) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  constexpr int32_t per_row = 4 / w;
  held_equations<L> h{};
  int32_t held = -1;
  for (int32_t i = from; i < to; ++i) {
    const double t = params[i];
    const int32_t s = next_span(walk, i, t);
    if (s != held) {
      if (held >= 0) release<L>(h, e, held);
      hold<L>(h, e, spans, s);
      held = s;
    }
    // The four basis values by Horner's rule, ((c3 t + c2) t + c1) t + c0.
    vd b[per_row], twice[per_row];
    BENDWISE_UNROLL
    for (int32_t v = 0; v < per_row; ++v) {
      b[v] = ((h.c3[v] * t + h.c2[v]) * t + h.c1[v]) * t + h.c0[v];
      twice[v] = b[v] + b[v];
    }
    // A += 2 b b^T (each element (2 b_k) b_c, as the scalar 2.0 * b[k] * b[c]).
    BENDWISE_UNROLL
    for (int32_t k = 0; k < 4; ++k) {
      const double scale = 2.0 * b[k / w][k % w];
      BENDWISE_UNROLL
      for (int32_t v = 0; v < per_row; ++v) h.a[k][v] = h.a[k][v] + scale * b[v];
    }
    // rhs -= 2 b p, rounded to single at every step.
    const vec3f& p = points[i];
    const double coordinate[3] = {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
    BENDWISE_UNROLL
    for (int32_t c = 0; c < 3; ++c)
      BENDWISE_UNROLL
      for (int32_t v = 0; v < per_row; ++v) h.rhs[c][v] = to_single<L>(h.rhs[c][v] - coordinate[c] * twice[v]);
  }
  if (held >= 0) release<L>(h, e, held);
}

}  // namespace
}  // namespace bendwise
