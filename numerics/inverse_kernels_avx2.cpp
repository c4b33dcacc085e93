// The AVX2 kernels (four doubles a vector, no fused multiply-add). This file
// alone is compiled for AVX2; its functions run only where cpu_runs_avx2()
// said yes.
#include "numerics/inverse_kernels_body.h"

namespace bendwise {

extern const inverse_kernel avx2_inverse_kernels;
const inverse_kernel avx2_inverse_kernels = kernels_of<lanes_avx2>();

}  // namespace bendwise
