#pragma once
// The host's own 4x4 arithmetic: identity and product in the row-vector
// convention (p' = p x M, so global = shape matrix x parent's global matrix).
#include "host/mat4f.h"

namespace bendwise {

// Returns the identity.
mat4f identity_matrix();
// Returns a x b, each element summed left to right in single precision.
mat4f multiply_matrices(const mat4f& a, const mat4f& b);
// Returns true when all sixteen elements have the same bits.
bool same_bits(const mat4f& a, const mat4f& b);

}  // namespace bendwise
