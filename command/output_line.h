#pragma once
// The output stage: the fitted clamped cubic B-spline becomes a new line
// object whose points are the curve at the ends of its spans and whose Bezier
// handles are a third of each span's end derivatives along the span.
#include <stdint.h>

#include "fitting/bezier_form.h"
#include "fitting/fitted_curve.h"
#include "host/host_line.h"
#include "host/host_scene.h"
#include "host/mat4f.h"
#include "host/text_resource.h"
#include "host/vec3f.h"

namespace bendwise {

// Returns true when every output point and handle of the fit is finite with
// the curve's frame added back, so that the line object can be built
// without corrupt geometry.
bool output_is_finite(const fitted_curve& curve);

// Adds the new line object for the fit to the scene inside one creation
// bracket: its M - 2 points, its handles (write_handles), every one with the
// curve's frame added back, the name "label" from text, and the placement
// inverse(working) x the source's shape matrix.
// Refuses (run_failure, before the bracket opens) a curve or placement that
// is not finite. Host exceptions pass through; the bracket is closed and the
// held shape released on every path.
void build_output_line(host_scene* scene, host_line* source, text_resource* text, const mat4f& working,
                       const fitted_curve& curve);

// Writes the in- and out-handles of the point_count points (at least 2) of
// line, points being the line's points as build_output_line made them, in
// the curve's frame (each handle is formed there, then the frame added back).
void write_handles(host_line* line, const fitted_curve& curve, const vec3f* points, int32_t point_count);

}  // namespace bendwise
