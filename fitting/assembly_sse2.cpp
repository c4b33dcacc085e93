// The assembly kernel in SSE2 vectors (two lanes), which every x86-64 processor runs.
#include "fitting/assembly_body.h"

namespace bendwise {

void assemble_samples_sse2(const vec3f* points, const double* params, int32_t from, int32_t to,
                           const basis_cubic* spans, span_walk& walk, const normal_equations& e) {
  assemble_impl<lanes_sse2>(points, params, from, to, spans, walk, e);
}

}  // namespace bendwise
