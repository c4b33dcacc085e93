#pragma once
// Least-squares fit of the control points to the input samples.
#include <stdint.h>

#include "fitting/basis.h"
#include "fitting/span_search.h"
#include "host/vec3f.h"
#include "numerics/band_matrix.h"
#include "numerics/banded_inverse.h"
#include "numerics/cpu_features.h"

namespace bendwise {

// Adds the N samples to the normal equations A C = -rhs of the M control
// points: A += 2 sum B B^T into a (M x M, half-bandwidth 3), rhs -= 2 sum B P
// into rhs (M); both start at zero. Each sample's four basis values come from
// its span's polynomials; the first sample leaves out its fourth equation and
// the last its first (their basis values there are rounding noise). The
// kernel only changes the speed.
void assemble_normal_equations(const vec3f* points, const double* params, int32_t point_count, const double* knots,
                               const basis_cubic* spans, int32_t control_count, band_matrix& a, vec3f* rhs,
                               simd_kernel kernel);

// The normal equations A C = -rhs of the M control points from the N
// samples: returns A (owned by the
// caller) and fills rhs (caller-owned, M; set to zero first). Throws
// out_of_memory when A cannot be had.
band_matrix assemble_control_system(const vec3f* points, const double* params, int32_t point_count,
                                    const double* knots, const basis_cubic* spans, int32_t control_count, vec3f* rhs,
                                    simd_kernel kernel);

}  // namespace bendwise
