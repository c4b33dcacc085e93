// The SSE2 kernels (two doubles a vector), which every x86-64 processor
// runs, and the choice between them and the AVX2 ones.
#include "numerics/inverse_kernels_body.h"

namespace bendwise {

// Defined in inverse_kernels_avx2.cpp.
extern const inverse_kernel avx2_inverse_kernels;

namespace {
const inverse_kernel sse2_inverse_kernels = kernels_of<lanes_sse2>();
}  // namespace

const inverse_kernel& inverse_kernels(simd_kernel kind) {
  return resolve_kernel(kind) == simd_kernel::avx2 ? avx2_inverse_kernels : sse2_inverse_kernels;
}

}  // namespace bendwise
