#pragma once
// The fitted curve as the new line object holds it: a point at the end of
// every span and Bezier handles a third of each span's end derivatives along
// the span, rounded as they are written. Span r of the B-spline is then the
// cubic Bezier curve from point r to point r + 1, with the out-handle of the
// one and the in-handle of the other as its inner control points.
#include <stdint.h>

#include "fitting/fitted_curve.h"
#include "host/vec3f.h"

namespace bendwise {

// Returns point + derivative x span_length / 3 per coordinate, rounded as the
// handles are: the product in double rounded to single, the division by 3 in
// double rounded to single, then the sum in single precision.
vec3f handle_position(const vec3f& point, const vec3f& derivative, double span_length);

// Returns output point j of the fit (0 to M - 3): C[0], the curve at the
// interior knot K[j + 3] from span j - 1, or C[M - 1], in the curve's frame
// (leave_frame with curve.origin gives what the host receives).
vec3f output_point(const fitted_curve& curve, int32_t j);

// Returns the derivative at the end of span i (0 ... M - 4) from which the
// in-handle of point i + 1 is made: from the start of span i + 1, and for the
// last span from its own end.
vec3f derivative_into_point(const fitted_curve& curve, int32_t i);

// Span r's cubic Bezier form as the new line holds it, in the curve's frame.
struct bezier_span {
  vec3f start, out, in, end;
};

// Returns span r (0 ... M - 4) of the curve in its Bezier form.
bezier_span span_bezier(const fitted_curve& curve, int32_t r);

// The spans' Bezier forms for a walk over them in increasing order. A span
// shares its start point with the end point of the span before, and its
// start derivative (its out-handle's) with that span's end derivative (its
// in-handle's): both are made once, where span_bezier makes each twice,
// for the same bits. Borrows the curve, which must outlive it.
class bezier_spans {
 public:
  explicit bezier_spans(const fitted_curve& curve) : curve_(curve) {}

  // Returns span r's Bezier form, span_bezier(curve, r); quickest when r
  // follows the span asked for before.
  bezier_span at(int32_t r);

 private:
  const fitted_curve& curve_;
  int32_t last_ = -2;  // the span asked for before
  vec3f end_{};        // its end point
  vec3f end_slope_{};  // the derivative its in-handle is made from
};

}  // namespace bendwise
