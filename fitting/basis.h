#pragma once
// Cubic B-spline basis polynomials, built once per span.
//
// For every span the four basis functions that can be non-zero on it are
// explicit cubics in the global parameter t, obtained by running the
// Cox-de Boor recursion (de Boor, "A Practical Guide to Splines", ch. IX) on
// polynomial coefficients: order 2, then 3, then 4, with only the span's own
// knot interval flagged. Afterwards the fit and the output only evaluate
// them with Horner's rule; no recursion runs per sample.
#include <stdint.h>

namespace bendwise {

// A cubic in the global curve parameter t.
struct basis_cubic {
  double c3, c2, c1, c0;  // coefficients of t^3, t^2, t, 1
};

// Writes the basis of spans 0 ... M - 4 from the M + 7 knots (M >= 4) into
// spans (caller-owned, 4 (M - 3) records): record 4 r + k is the basis
// function of index r + k restricted to span r, the interval K[r+3] ... K[r+4].
// A knot difference that is not strictly positive (equal knots, not a
// number) drops its term, so an empty span gets four zero records.
void build_basis_tables(const double* knots, int32_t control_count, basis_cubic* spans);

// The same basis with each span's cubics in the span's own parameter
// s = t - K[r+3] (record 4 r + k as above). On a short span of width h the
// cubics in the global t have coefficients of the order of (t / h)^3, which
// cancel when they are evaluated (at 50,000 control points, to a hundredth);
// in s the terms stay of the order of the values, so no digits are lost.
void build_local_basis_tables(const double* knots, int32_t control_count, basis_cubic* spans);

// Returns ((c3 t + c2) t + c1) t + c0 in double, in that nesting.
inline double cubic_value(const basis_cubic& c, double t) { return ((c.c3 * t + c.c2) * t + c.c1) * t + c.c0; }

// Returns the first derivative (((c3 + c3 + c3) t + c2) + c2) t + c1 in double.
inline double cubic_slope(const basis_cubic& c, double t) {
  return (((c.c3 + c.c3 + c.c3) * t + c.c2) + c.c2) * t + c.c1;
}

}  // namespace bendwise
