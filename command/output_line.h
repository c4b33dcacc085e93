#pragma once
// The output stage: the fitted clamped cubic B-spline becomes a new line
// object whose points are the curve at the ends of its spans and whose Bezier
// handles are a third of each span's end derivatives along the span.
#include <stdint.h>

#include "fitting/bezier_path.h"
#include "host/host_line.h"
#include "host/host_scene.h"
#include "host/mat4f.h"
#include "host/text_resource.h"
#include "host/vec3f.h"

namespace bendwise {

// Adds the new line object for the path to the scene inside one creation
// bracket: its points, its handles (write_handles), every one with the
// path's frame added back, the name "label" from text, and the placement
// inverse(working) x the source's shape matrix.
// Refuses (run_failure, before the bracket opens) a path or placement that
// is not finite. Host exceptions pass through; the bracket is closed and the
// held shape released on every path.
void build_output_line(host_scene* scene, host_line* source, text_resource* text, const mat4f& working,
                       const bezier_path& path);

// Writes the in- and out-handles of every point of line from the path, each
// with the path's frame added back: for every point its out-handle, then its
// in-handle, each followed by the handle flag.
void write_handles(host_line* line, const bezier_path& path);

}  // namespace bendwise
