#pragma once
// The bodies of the inverse kernels, written once over a lane type with the
// compiler's vector extensions. Included only by inverse_kernels_sse2.cpp
// and inverse_kernels_avx2.cpp; the latter is compiled for AVX2, so it must
// not include anything whose inline functions the rest of the module shares
// (the linker could keep that file's AVX2 copy for every caller).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "numerics/inverse_kernels.h"

#define BENDWISE_INLINE inline __attribute__((always_inline))

// The four-lane helpers take and return AVX vectors; they are always inlined
// into the kernel functions, so GCC's note that such values would be passed
// differently without AVX concerns no call that exists.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace bendwise {
// Internal to each file that includes it: the two copies must stay apart.
namespace {

struct lanes_sse2 {
  typedef double vd __attribute__((vector_size(16)));
  typedef float vf __attribute__((vector_size(8)));
  static constexpr int32_t width = 2;
};

struct lanes_avx2 {
  typedef double vd __attribute__((vector_size(32)));
  typedef float vf __attribute__((vector_size(16)));
  static constexpr int32_t width = 4;
};

constexpr int32_t group = inverse_group;
static_assert(group % 4 == 0, "a group fills whole vectors of either kernel");

template <class V>
BENDWISE_INLINE V load(const double* p) {
  V v;
  memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
BENDWISE_INLINE void store(double* p, const V& v) {
  memcpy(p, &v, sizeof v);
}

// d rounded to single precision and widened back: the running sums' step.
template <class L>
BENDWISE_INLINE typename L::vd to_single(const typename L::vd& d) {
  const typename L::vf single = __builtin_convertvector(d, typename L::vf);
#if defined(__GNUC__) && !defined(__clang__) && defined(__AVX__)
  // GCC 12 widens four floats in two halves and a merge; its builtin is the
  // one instruction (vcvtps2pd), which clang's own conversion already is.
  if constexpr (L::width == 4) return __builtin_ia32_cvtps2pd256(single);
#endif
  return __builtin_convertvector(single, typename L::vd);
}

BENDWISE_INLINE int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// Row `row` of a group's block as the unit columns first ... first + count - 1 start it.
BENDWISE_INLINE void unit_row(double* block, int32_t row, int32_t first, int32_t count) {
  double* r = block + static_cast<ptrdiff_t>(row) * group;
  for (int32_t c = 0; c < group; ++c) r[c] = 0.0;
  if (row >= first && row < first + count) r[row - first] = 1.0;
}

template <class L>
BENDWISE_INLINE void forward_impl(const band_factors_view& f, double* block, int32_t first, int32_t count) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  constexpr int32_t vectors = group / w;
  const int32_t n = f.n;
  const int32_t p = f.p;
  const int32_t top = first - p > 0 ? first - p : 0;
  // A row is made (zeros and its unit) when the elimination first reaches it.
  int32_t made = top;
  for (int32_t k = top; k < n; ++k) {
    const int32_t reach = smaller(n - 1, k + p);
    for (; made <= reach; ++made) unit_row(block, made, first, count);
    double* bk = block + static_cast<ptrdiff_t>(k) * group;
    const int32_t q = f.pivots[k];
    if (q != k) {
      double* bq = block + static_cast<ptrdiff_t>(q) * group;
      for (int32_t c = 0; c < group; ++c) {
        const double held = bq[c];
        bq[c] = bk[c];
        bk[c] = held;
      }
    }
    vd y[vectors];
    for (int32_t v = 0; v < vectors; ++v) y[v] = load<vd>(bk + v * w);
    const double* l = f.rows + static_cast<ptrdiff_t>(k) * f.stride;
    for (int32_t r = 1; r <= reach - k; ++r) {
      const double lr = l[r - 1];
      double* br = bk + static_cast<ptrdiff_t>(r) * group;
      for (int32_t v = 0; v < vectors; ++v) store(br + v * w, load<vd>(br + v * w) - lr * y[v]);
    }
  }
}

template <class L>
BENDWISE_INLINE bool back_impl(const band_factors_view& f, double* block, int32_t top) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  constexpr int32_t vectors = group / w;
  // The sum of each column: finite exactly when every value is, unless it
  // overflows (then the caller merely takes the dense route for nothing).
  vd total[vectors];
  for (int32_t v = 0; v < vectors; ++v) total[v] = vd{} + 0.0;
  for (int32_t i = f.n - 1; i >= 0; --i) {
    double* bi = block + static_cast<ptrdiff_t>(i) * group;
    vd s[vectors];
    for (int32_t v = 0; v < vectors; ++v) s[v] = i >= top ? load<vd>(bi + v * w) : vd{} + 0.0;
    const double* u = f.rows + static_cast<ptrdiff_t>(i) * f.stride + f.p;
    const int32_t end = f.upper_end[i];
    for (int32_t c = i + 1; c <= end; ++c) {
      const double uc = u[c - i];
      const double* bc = block + static_cast<ptrdiff_t>(c) * group;
      for (int32_t v = 0; v < vectors; ++v) s[v] = s[v] - uc * load<vd>(bc + v * w);
    }
    const double d = u[0];
    for (int32_t v = 0; v < vectors; ++v) {
      s[v] = s[v] / d;
      store(bi + v * w, s[v]);
      total[v] = total[v] + s[v];
    }
  }
  bool finite = true;
  for (int32_t v = 0; v < vectors; ++v) {
    const vd z = total[v] - total[v];  // 0 for finite lanes, NaN otherwise
    for (int32_t c = 0; c < w; ++c) finite = finite && z[c] == 0.0;
  }
  return finite;
}

// The w x w block of rows row ... row + w - 1 and lanes c0 ... c0 + w - 1 of
// a group's block, as w vectors of one lane each over the rows.
template <class L>
BENDWISE_INLINE void transpose(const double* at, typename L::vd* column) {
  typedef typename L::vd vd;
  if constexpr (L::width == 4) {
    const vd r0 = load<vd>(at), r1 = load<vd>(at + group), r2 = load<vd>(at + 2 * group),
             r3 = load<vd>(at + 3 * group);
    const vd t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
    const vd t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const vd t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
    const vd t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    column[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    column[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    column[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    column[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  } else {
    const vd r0 = load<vd>(at), r1 = load<vd>(at + group);
    column[0] = __builtin_shufflevector(r0, r1, 0, 2);
    column[1] = __builtin_shufflevector(r0, r1, 1, 3);
  }
}

// rows ... rows + chunks * w - 1, for C coordinates: chunks * C chains
// running side by side, each in increasing lane order.
template <class L, int32_t C, int32_t chunks>
BENDWISE_INLINE void apply_rows(const double* block, int32_t rows, int32_t count, const double* const* wide,
                                double* const* sums) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  vd s[chunks][C];
  for (int32_t h = 0; h < chunks; ++h)
    for (int32_t k = 0; k < C; ++k) s[h][k] = load<vd>(sums[k] + rows + h * w);
  for (int32_t c0 = 0; c0 < count; c0 += w) {
    vd column[chunks][w];
    for (int32_t h = 0; h < chunks; ++h)
      transpose<L>(block + static_cast<ptrdiff_t>(rows + h * w) * group + c0, column[h]);
    const int32_t lanes = smaller(w, count - c0);
    for (int32_t cc = 0; cc < lanes; ++cc)
      for (int32_t k = 0; k < C; ++k) {
        const double x = wide[k][c0 + cc];
        for (int32_t h = 0; h < chunks; ++h) s[h][k] = to_single<L>(s[h][k] - x * column[h][cc]);
      }
  }
  for (int32_t h = 0; h < chunks; ++h)
    for (int32_t k = 0; k < C; ++k) store(sums[k] + rows + h * w, s[h][k]);
}

template <class L, int32_t C>
BENDWISE_INLINE void apply_coordinates(const double* block, int32_t from, int32_t to, int32_t count,
                                       const double* const* wide, double* const* sums) {
  constexpr int32_t w = L::width;
  int32_t i = from;
  for (; i + 2 * w <= to; i += 2 * w) apply_rows<L, C, 2>(block, i, count, wide, sums);
  for (; i + w <= to; i += w) apply_rows<L, C, 1>(block, i, count, wide, sums);
  for (; i < to; ++i) {
    const double* bi = block + static_cast<ptrdiff_t>(i) * group;
    for (int32_t k = 0; k < C; ++k) {
      double s = sums[k][i];
      for (int32_t c = 0; c < count; ++c) s = static_cast<double>(static_cast<float>(s - wide[k][c] * bi[c]));
      sums[k][i] = s;
    }
  }
}

template <class L>
BENDWISE_INLINE void apply_impl(const double* block, int32_t from, int32_t to, int32_t count,
                                const double* const* wide, double* const* sums, int32_t coordinates) {
  switch (coordinates) {
    case 3: apply_coordinates<L, 3>(block, from, to, count, wide, sums); break;
    case 2: apply_coordinates<L, 2>(block, from, to, count, wide, sums); break;
    case 1: apply_coordinates<L, 1>(block, from, to, count, wide, sums); break;
    default: break;
  }
}

}  // namespace
}  // namespace bendwise
