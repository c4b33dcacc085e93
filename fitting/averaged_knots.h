#pragma once
// Knots that follow the samples: de Boor's knot averaging over evenly spaced
// positions in the sequence of distinct parameters.
//
// For M control points and the D distinct parameters u[0] < ... < u[D-1]:
//   v[i] = u interpolated linearly at position i (D - 1) / (M - 1), i = 0 ... M - 1;
//   K[j + 3] = (v[j] + v[j+1] + v[j+2]) / 3, j = 1 ... M - 4,
// four knots at 0 before them and seven at 1 after. At M = D these are de
// Boor's knots for interpolation ("A Practical Guide to Splines", ch. XIII);
// for fewer control points the positions thin the samples out evenly in
// number, as Piegl and Tiller place knots for approximation ("The NURBS
// Book", 2nd ed., 9.4.1). For M <= D they satisfy the Schoenberg-Whitney
// condition: the support of basis function i contains (v[i-1], v[i+1]),
// which holds the sample nearest to position i (D - 1) / (M - 1), a
// different sample for every i. So no basis function is left without a
// sample, and the knots do not crowd into stretches that hold none.
#include <stdint.h>

namespace bendwise {

// Writes the distinct values of the n non-decreasing parameters, in order,
// into distinct (caller-owned, n doubles) and returns how many there are.
int32_t distinct_parameters(const double* params, int32_t point_count, double* distinct);

// Writes the M + 7 averaged knots for the D >= 2 distinct parameters
// (increasing, from 0 to 1) into knots (caller-owned). Any M >= 4 is
// allowed; for M > D the knots are still ordered, and the spans beyond the
// samples' reach are left to the fit's penalty.
void place_averaged_knots(const double* distinct, int32_t distinct_count, int32_t control_count, double* knots);

}  // namespace bendwise
