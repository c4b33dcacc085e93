#pragma once
// Chord-length parameterisation of the input points.
#include <stdint.h>

#include "fitting/fit_workspace.h"

namespace bendwise {

// Gives each of the point_count points of w.points its normalised cumulative
// chord length T[i] in [0, 1] (T[0] = 0, T[N-1] exactly 1 unless all points
// coincide, in which case the parameters are not numbers). Allocates
// w.point_params and w.chord_lengths (owned by w; freed by place_knots and
// release_fit) and sets w.point_count. Throws out_of_memory when memory runs
// out, leaving what it obtained in w.
void parameterise_points(fit_workspace& w, int32_t point_count);

}  // namespace bendwise
