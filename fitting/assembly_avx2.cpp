// The assembly kernel in AVX2 vectors (four lanes, no fused multiply-add);
// this file alone is compiled for AVX2 and runs only where cpu_runs_avx2() said yes.
#include "fitting/assembly_body.h"

namespace bendwise {

void assemble_samples_avx2(const vec3f* points, const double* params, int32_t from, int32_t to,
                           const basis_cubic* spans, span_walk& walk, const normal_equations& e) {
  assemble_impl<lanes_avx2>(points, params, from, to, spans, walk, e);
}

}  // namespace bendwise
