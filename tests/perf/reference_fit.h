#pragma once
// A plain transcription of the whole fit and of the output curve, kept as the
// fixed point that the plug-in's own (optimised) fitting code is held to bit
// for bit: chord-length parameters, knot placement, the dense basis tables,
// the linear span search, the dense normal matrix inverted by the plain LU
// transcription of tests/support/reference_lu, the control points, and the
// points and Bezier handles of the new line.
//
// Keep it simple and do not optimise it: its only job is to be obviously the
// algorithm, operation for operation.
#include <cstdint>
#include <vector>

#include "host/vec3f.h"

namespace bendwise::reference {

// Everything the fit and the output stage compute, in plain storage.
struct fit_result {
  std::int32_t point_count = 0;          // N
  std::int32_t control_count = 0;        // M
  std::vector<double> params;            // N parameters
  std::vector<double> knots;             // M + 7 knots
  std::vector<double> basis;             // M rows x (M + 3) cubics x 4 coefficients (c3, c2, c1, c0)
  std::vector<double> normal;            // M x M normal matrix, row by row
  std::vector<vec3f> rhs;                // M right-hand sides
  std::vector<double> factors;           // M x M LU factors of the normal matrix
  std::vector<std::int32_t> pivots;      // M pivot rows
  int zero_rows = 0;                     // all-zero rows of the normal matrix
  int replaced_pivots = 0;               // zero pivots the factorisation replaced by 1e-20
  std::vector<double> inverse;           // M x M inverse, row by row
  std::vector<vec3f> control_points;     // M control points
  std::vector<vec3f> curve_points;       // M - 2 output points
  std::vector<vec3f> out_handles;        // M - 3: out-handle of points 0 ... M - 4
  std::vector<vec3f> in_handles;         // M - 3: in-handle of points 1 ... M - 3
};

// Fits the N >= 4 points with M control points (4 <= M <= N) and evaluates
// the output curve, all as the plain algorithm does it.
fit_result fit(const std::vector<vec3f>& points, std::int32_t control_count);

}  // namespace bendwise::reference
