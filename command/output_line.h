#pragma once
// Pieces of the output stage that are pure functions of a finished fit.
#include <stdint.h>

#include "fitting/fit_workspace.h"
#include "host/vec3f.h"

namespace bendwise {

// Returns point + derivative x span_length / 3 per coordinate, rounded as the
// handles are: the product in double rounded to single, the division by 3 in
// double rounded to single, then the sum in single precision.
vec3f handle_position(const vec3f& point, const vec3f& derivative, double span_length);

// Returns output point j of the finished fit (0 to M - 3): C[0], the curve at
// the interior knot K[j + 3] from span j - 1, or C[M - 1].
vec3f output_point(const fit_workspace& fit, int32_t j);

// Returns true when every output point and handle of the finished fit is
// finite, so that the line object can be built without corrupt geometry.
bool output_is_finite(const fit_workspace& fit);

}  // namespace bendwise
