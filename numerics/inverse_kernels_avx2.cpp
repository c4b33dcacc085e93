// The AVX2 kernels (four doubles a vector, no fused multiply-add). This file
// alone is compiled for AVX2; its functions run only where cpu_runs_avx2()
// said yes.
#include "numerics/inverse_kernels_body.h"

namespace bendwise {

namespace {

void forward_avx2(const band_factors_view& f, double* block, int32_t first, int32_t count, int32_t from, int32_t to,
                 double* state) {
  forward_impl<lanes_avx2>(f, block, first, count, from, to, state);
}
bool back_avx2(const band_factors_view& f, double* block, int32_t top, int32_t from, int32_t to, double* state) {
  return back_impl<lanes_avx2>(f, block, top, from, to, state);
}
void tile_avx2(double* block, int32_t n, int32_t from, int32_t to) { tile_impl<lanes_avx2>(block, n, from, to); }
void apply_avx2(const double* block, int32_t n, int32_t from, int32_t to, int32_t count, const double* const* wide,
                double* const* sums, int32_t coordinates) {
  apply_impl<lanes_avx2>(block, n, from, to, count, wide, sums, coordinates);
}

}  // namespace

extern const inverse_kernel avx2_inverse_kernels;
const inverse_kernel avx2_inverse_kernels{forward_avx2, back_avx2, tile_avx2, apply_avx2};

}  // namespace bendwise
