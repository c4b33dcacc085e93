#pragma once
// The bodies of the inverse kernels, written once over a lane type with the
// compiler's vector extensions. Included only by inverse_kernels_sse2.cpp
// and inverse_kernels_avx2.cpp; the latter is compiled for AVX2, so it must
// not include anything whose inline functions the rest of the module shares
// (the linker could keep that file's AVX2 copy for every caller).
#include <stddef.h>
#include <stdint.h>

#include "numerics/inverse_kernels.h"
#include "numerics/vector_lanes.h"

namespace bendwise {
namespace {

constexpr int32_t group = inverse_group;
static_assert(group % 4 == 0, "a group fills whole vectors of either kernel");

// The forward substitution for half-bandwidth 3, the cubic fit's (the only
// one the kernels take): the rows k + 1 ... k + 3 stay in registers from
// step to step, so a step waits only for the one
// multiply and subtraction that finishes row k + 1, not for its store and
// reload; exchanges (rare) swap registers.
template <class L>
BENDWISE_INLINE void unit_vectors(typename L::vd* row, int32_t r, int32_t first, int32_t count) {
  constexpr int32_t w = L::width;
  BENDWISE_UNROLL
  for (int32_t v = 0; v < group / w; ++v) row[v] = typename L::vd{} + 0.0;
  if (r >= first && r < first + count) row[(r - first) / w][(r - first) % w] = 1.0;
}

template <class L>
BENDWISE_INLINE void swap_vectors(typename L::vd* a, typename L::vd* b) {
  BENDWISE_UNROLL
  for (int32_t v = 0; v < group / L::width; ++v) {
    const typename L::vd held = a[v];
    a[v] = b[v];
    b[v] = held;
  }
}

template <class L>
BENDWISE_INLINE void forward_band3(const band_factors_view& f, double* block, int32_t first, int32_t count,
                                   int32_t from, int32_t to, double* state) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  constexpr int32_t vectors = group / w;
  const int32_t top = first - 3 > 0 ? first - 3 : 0;
  if (to <= top) return;  // the group has nothing in these rows yet
  vd y[vectors], r1[vectors], r2[vectors], r3[vectors];
  int32_t k = from;
  if (from <= top) {
    unit_vectors<L>(y, top, first, count);
    unit_vectors<L>(r1, top + 1, first, count);
    unit_vectors<L>(r2, top + 2, first, count);
    unit_vectors<L>(r3, top + 3, first, count);
    k = top;
  } else {
    BENDWISE_UNROLL
    for (int32_t v = 0; v < vectors; ++v) {
      y[v] = load<vd>(state + v * w);
      r1[v] = load<vd>(state + group + v * w);
      r2[v] = load<vd>(state + 2 * group + v * w);
      r3[v] = load<vd>(state + 3 * group + v * w);
    }
  }
  for (; k < to; ++k) {
    // Rows past n - 1 in the window are never stored; their multipliers are 0.
    switch (f.pivots[k] - k) {
      case 1: swap_vectors<L>(y, r1); break;
      case 2: swap_vectors<L>(y, r2); break;
      case 3: swap_vectors<L>(y, r3); break;
      default: break;
    }
    double* bk = block + static_cast<ptrdiff_t>(k) * group;
    const double* l = f.rows + static_cast<ptrdiff_t>(k) * f.stride;
    const double l1 = l[0], l2 = l[1], l3 = l[2];
    BENDWISE_UNROLL
    for (int32_t v = 0; v < vectors; ++v) {
      const vd yk = y[v];
      store(bk + v * w, yk);
      y[v] = r1[v] - l1 * yk;
      r1[v] = r2[v] - l2 * yk;
      r2[v] = r3[v] - l3 * yk;
    }
    unit_vectors<L>(r3, k + 4, first, count);
  }
  // The window as it stands at row `to`, for the rows below.
  BENDWISE_UNROLL
  for (int32_t v = 0; v < vectors; ++v) {
    store(state + v * w, y[v]);
    store(state + group + v * w, r1[v]);
    store(state + 2 * group + v * w, r2[v]);
    store(state + 3 * group + v * w, r3[v]);
  }
}

// The four entries of the kernels' table (kernels_of below): each the one
// function of its kind in the including file, with the body inlined into it.
template <class L>
void forward_impl(const band_factors_view& f, double* block, int32_t first, int32_t count,
                                  int32_t from, int32_t to, double* state) {
  forward_band3<L>(f, block, first, count, from, to, state);
}

template <class L>
bool back_impl(const band_factors_view& f, double* block, int32_t top, int32_t from, int32_t to,
                               double* state) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  constexpr int32_t vectors = group / w;
  // The sum of each column, from the last row up: finite exactly when every
  // value is, unless it overflows (then the caller turns away a system
  // whose values were all finite: rare, and on the safe side).
  vd total[vectors];
  vd x[vectors];  // row i + 1's values
  BENDWISE_UNROLL
  for (int32_t v = 0; v < vectors; ++v) {
    x[v] = to == f.n ? vd{} + 0.0 : load<vd>(state + v * w);
    total[v] = to == f.n ? vd{} + 0.0 : load<vd>(state + group + v * w);
  }
  for (int32_t i = to - 1; i >= from; --i) {
    double* bi = block + static_cast<ptrdiff_t>(i) * group;
    vd s[vectors];
    BENDWISE_UNROLL
    for (int32_t v = 0; v < vectors; ++v) s[v] = i >= top ? load<vd>(bi + v * w) : vd{} + 0.0;
    const double* u = f.rows + static_cast<ptrdiff_t>(i) * f.stride + f.p;
    const int32_t end = f.upper_end[i];
    // Row i + 1, solved just before, from the registers: the chain of each
    // row (a product, three subtractions, a division) then waits for no
    // store to reach its load.
    if (end > i) {
      const double u1 = u[1];
      BENDWISE_UNROLL
      for (int32_t v = 0; v < vectors; ++v) s[v] = s[v] - u1 * x[v];
    }
    for (int32_t c = i + 2; c <= end; ++c) {
      const double uc = u[c - i];
      const double* bc = block + static_cast<ptrdiff_t>(c) * group;
      BENDWISE_UNROLL
      for (int32_t v = 0; v < vectors; ++v) s[v] = s[v] - uc * load<vd>(bc + v * w);
    }
    const double d = u[0];
    BENDWISE_UNROLL
    for (int32_t v = 0; v < vectors; ++v) {
      x[v] = s[v] / d;
      store(bi + v * w, x[v]);
      total[v] = total[v] + x[v];
    }
  }
  // Row from's values and the sums so far, for the rows above.
  BENDWISE_UNROLL
  for (int32_t v = 0; v < vectors; ++v) {
    store(state + v * w, x[v]);
    store(state + group + v * w, total[v]);
  }
  bool finite = true;
  BENDWISE_UNROLL
  for (int32_t v = 0; v < vectors; ++v) {
    const vd z = total[v] - total[v];  // 0 for finite lanes, NaN otherwise
    BENDWISE_UNROLL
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

// The tiled layout that tile_impl makes of a solved block for the apply:
// rows are taken w at a time (a tile; w the lane count), and a tile keeps its
// lanes column by column, the w rows' values of column c together at
// tile start + c w; the last n % w rows, which fill no tile, stay as they
// are. Returns the offset of element (i, c) of an n-row block.
template <class L>
BENDWISE_INLINE ptrdiff_t tiled_at(int32_t n, int32_t i, int32_t c) {
  constexpr int32_t w = L::width;
  const int32_t start = i - i % w;
  if (start + w > n) return static_cast<ptrdiff_t>(i) * group + c;
  return static_cast<ptrdiff_t>(start) * group + c * w + (i - start);
}

// Turns the tiles of rows from ... to - 1 (from a multiple of w; to one too,
// or n) of the n-row block into the tiled layout, each tile in place: its
// w x w squares transposed in the registers, all of them read before any is
// written.
template <class L>
void tile_impl(double* block, int32_t n, int32_t from, int32_t to) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  constexpr int32_t vectors = group / w;
  const int32_t end = to < n ? to : n;
  for (int32_t r = from; r + w <= end; r += w) {
    double* t = block + static_cast<ptrdiff_t>(r) * group;
    vd column[vectors][w];
    BENDWISE_UNROLL
    for (int32_t j = 0; j < vectors; ++j) transpose<L>(t + j * w, column[j]);
    BENDWISE_UNROLL
    for (int32_t j = 0; j < vectors; ++j)
      BENDWISE_UNROLL
      for (int32_t cc = 0; cc < w; ++cc) store(t + (j * w + cc) * w, column[j][cc]);
  }
}

// The apply of rows ... rows + chunks * w - 1 of a tiled block (whole
// tiles), for C coordinates: chunks * C chains running side by side, each in
// increasing lane order. A tile's column is one vector, read as it is, so the steps
// need no shuffles and leave the registers to the chains, enough of them
// to cover each step's latency (a subtraction and two conversions).
template <class L, int32_t C, int32_t chunks>
BENDWISE_INLINE void apply_rows(const double* block, int32_t rows, int32_t count, const double* const* wide,
                                double* const* sums) {
  typedef typename L::vd vd;
  constexpr int32_t w = L::width;
  vd s[chunks][C];
  BENDWISE_UNROLL
  for (int32_t h = 0; h < chunks; ++h)
    BENDWISE_UNROLL
    for (int32_t k = 0; k < C; ++k) s[h][k] = load<vd>(sums[k] + rows + h * w);
  const double* tiles = block + static_cast<ptrdiff_t>(rows) * group;
  for (int32_t c = 0; c < count; ++c) {
    double factor[C];
    BENDWISE_UNROLL
    for (int32_t k = 0; k < C; ++k) factor[k] = wide[k][c];
    BENDWISE_UNROLL
    for (int32_t h = 0; h < chunks; ++h) {
      const vd x = load<vd>(tiles + static_cast<ptrdiff_t>(h) * w * group + c * w);
      BENDWISE_UNROLL
      for (int32_t k = 0; k < C; ++k) s[h][k] = to_single<L>(s[h][k] - factor[k] * x);
    }
  }
  BENDWISE_UNROLL
  for (int32_t h = 0; h < chunks; ++h)
    BENDWISE_UNROLL
    for (int32_t k = 0; k < C; ++k) store(sums[k] + rows + h * w, s[h][k]);
}

// Rows from ... to - 1 of an n-row tiled block; from is a multiple of w.
template <class L, int32_t C>
BENDWISE_INLINE void apply_coordinates(const double* block, int32_t n, int32_t from, int32_t to, int32_t count,
                                       const double* const* wide, double* const* sums) {
  constexpr int32_t w = L::width;
  // Twelve chains: with the factors and one column, all the vector registers.
  constexpr int32_t chunks = 12 / C;
  const int32_t tiled = n - n % w;
  const int32_t whole = to < tiled ? to : tiled;
  int32_t i = from;
  for (; i + chunks * w <= whole; i += chunks * w) apply_rows<L, C, chunks>(block, i, count, wide, sums);
  for (; i + w <= whole; i += w) apply_rows<L, C, 1>(block, i, count, wide, sums);
  for (; i < to; ++i) {
    for (int32_t k = 0; k < C; ++k) {
      double s = sums[k][i];
      for (int32_t c = 0; c < count; ++c)
        s = static_cast<double>(static_cast<float>(s - wide[k][c] * block[tiled_at<L>(n, i, c)]));
      sums[k][i] = s;
    }
  }
}

template <class L>
void apply_impl(const double* block, int32_t n, int32_t from, int32_t to, int32_t count,
                                const double* const* wide, double* const* sums, int32_t coordinates) {
  switch (coordinates) {
    case 3: apply_coordinates<L, 3>(block, n, from, to, count, wide, sums); break;
    case 2: apply_coordinates<L, 2>(block, n, from, to, count, wide, sums); break;
    case 1: apply_coordinates<L, 1>(block, n, from, to, count, wide, sums); break;
    default: break;
  }
}

// The kernels of lane type L.
template <class L>
constexpr inverse_kernel kernels_of() {
  return inverse_kernel{forward_impl<L>, back_impl<L>, tile_impl<L>, apply_impl<L>};
}

}  // namespace
}  // namespace bendwise
