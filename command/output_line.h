#pragma once
// The output stage: the fitted clamped cubic B-spline becomes a new line
// object whose points are the curve at the ends of its spans and whose Bezier
// handles are a third of each span's end derivatives along the span.
#include <stdint.h>

#include "fitting/fitted_curve.h"
#include "host/host_line.h"
#include "host/host_scene.h"
#include "host/mat4f.h"
#include "host/text_resource.h"
#include "host/vec3f.h"

namespace bendwise {

// Returns point + derivative x span_length / 3 per coordinate, rounded as the
// handles are: the product in double rounded to single, the division by 3 in
// double rounded to single, then the sum in single precision.
vec3f handle_position(const vec3f& point, const vec3f& derivative, double span_length);

// Returns output point j of the fit (0 to M - 3): C[0], the curve at the
// interior knot K[j + 3] from span j - 1, or C[M - 1].
vec3f output_point(const fitted_curve& curve, int32_t j);

// Returns true when every output point and handle of the fit is finite, so
// that the line object can be built without corrupt geometry.
bool output_is_finite(const fitted_curve& curve);

// Adds the new line object for the fit to the scene inside one creation
// bracket: its M - 2 points, its handles (write_handles), the name "label"
// from text, and the placement inverse(working) x the source's shape matrix.
// Refuses (run_failure, before the bracket opens) a curve or placement that
// is not finite. Host exceptions pass through; the bracket is closed and the
// held shape released on every path.
void build_output_line(host_scene* scene, host_line* source, text_resource* text, const mat4f& working,
                       const fitted_curve& curve);

// Writes the in- and out-handles of the point_count points (at least 2) of
// line, points being the line's points as build_output_line made them.
void write_handles(host_line* line, const fitted_curve& curve, const vec3f* points, int32_t point_count);

}  // namespace bendwise
