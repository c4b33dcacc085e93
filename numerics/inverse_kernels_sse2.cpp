// The SSE2 kernels (two doubles a vector), which every x86-64 processor
// runs, and the choice between them and the AVX2 ones.
#include "numerics/inverse_kernels_body.h"

namespace bendwise {

// Defined in inverse_kernels_avx2.cpp.
extern const inverse_kernel avx2_inverse_kernels;

namespace {

void forward_sse2(const band_factors_view& f, double* block, int32_t first, int32_t count, int32_t from, int32_t to,
                 double* state) {
  forward_impl<lanes_sse2>(f, block, first, count, from, to, state);
}
bool back_sse2(const band_factors_view& f, double* block, int32_t top, int32_t from, int32_t to, double* state) {
  return back_impl<lanes_sse2>(f, block, top, from, to, state);
}
void tile_sse2(double* block, int32_t n, int32_t from, int32_t to) { tile_impl<lanes_sse2>(block, n, from, to); }
void apply_sse2(const double* block, int32_t n, int32_t from, int32_t to, int32_t count, const double* const* wide,
                double* const* sums, int32_t coordinates) {
  apply_impl<lanes_sse2>(block, n, from, to, count, wide, sums, coordinates);
}

const inverse_kernel sse2_inverse_kernels{forward_sse2, back_sse2, tile_sse2, apply_sse2};

}  // namespace

const inverse_kernel& inverse_kernels(simd_kernel kind) {
  return resolve_kernel(kind) == simd_kernel::avx2 ? avx2_inverse_kernels : sse2_inverse_kernels;
}

}  // namespace bendwise
