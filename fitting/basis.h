#pragma once
// Cubic B-spline basis polynomials, built once per span.
//
// For every span the basis functions restricted to it are explicit cubics in
// the global parameter t, obtained by running the Cox-de Boor recursion
// (de Boor, "A Practical Guide to Splines", ch. IX) on polynomial
// coefficients: order 2, then 3, then 4. Afterwards the fit and the output
// only evaluate them with Horner's rule; no recursion runs per sample.
#include <stdint.h>

#include "fitting/fit_workspace.h"

namespace bendwise {

// Builds span_basis for all M rows from w.knots (M + 7 knots): sets
// basis_count to M + 1, allocates interval_flags, order2_table, order3_table,
// span_basis and its M rows of M + 3 zeroed records (all owned by w; freed by
// release_fit), then builds row idx - 3 with interval idx flagged for
// idx = 3 ... M + 2. Rows M - 3 to M - 1 stand for the empty intervals among
// the trailing ones and come out zero. Throws out_of_memory when memory runs
// out, leaving what it obtained in w.
void build_basis_tables(fit_workspace& w, int32_t control_count);

// Writes entries 0 ... M + 2 of row `row` of span_basis: the cubic basis
// functions on the one interval flagged in interval_flags. Overwrites the
// order-2 and order-3 tables and basis_order. A knot difference that is not
// strictly positive (equal knots, not a number) drops its term.
void build_span_basis(fit_workspace& w, int32_t row);

// Returns ((c3 t + c2) t + c1) t + c0 in double, in that nesting.
double cubic_value(const basis_cubic& c, double t);

// Returns the first derivative (((c3 + c3 + c3) t + c2) + c2) t + c1 in double.
double cubic_slope(const basis_cubic& c, double t);

}  // namespace bendwise
