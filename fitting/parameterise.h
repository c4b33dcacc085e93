#pragma once
// Chord-length parameterisation of the input points.
#include <stdint.h>

#include "host/vec3f.h"

namespace bendwise {

// Gives each of the n points its normalised cumulative chord length
// params[i] in [0, 1] (params[0] = 0, params[n-1] exactly 1 unless the total
// length is 0 or not finite, when the parameters are not numbers); params is
// the caller's, n doubles. The chords are held in params itself between the
// two passes, so the fit needs no second buffer of n.
void parameterise_points(const vec3f* points, int32_t point_count, double* params);

}  // namespace bendwise
