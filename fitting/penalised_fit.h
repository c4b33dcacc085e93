#pragma once
// The second way to fit control points: least squares with a small fairness
// penalty on the control polygon, for knot vectors that today's exact least
// squares cannot be trusted on.
//
// Minimises sum_i |S(T[i]) - P[i]|^2 + lambda sum_j |C[j] - 2 C[j+1] + C[j+2]|^2
// (Eilers and Marx, "Flexible smoothing with B-splines and penalties",
// Statistical Science 11(2), 1996): the normal equations
// (B^T B + lambda D^T D) C = B^T P, with lambda = w trace(B^T B) / M, so that
// the weight w measures the penalty against the data's average hold on one
// control point. Where samples crowd, B^T B dwarfs the penalty and the fit is
// the least-squares one; where a stretch holds few samples or none, the
// penalty decides and straightens the control polygon. Points on a straight
// line stay on it at every weight: the basis sums to one and D annihilates
// constants, so measured from a point of the line each coordinate across it
// is a positive definite problem fitted to zeros.
//
// The matrix is symmetric with three bands beside the diagonal (four basis
// functions a span, three control points a difference) and positive definite
// for w > 0 once the samples hold two distinct parameters, and for w = 0 when
// every basis function has a sample of its own: band Cholesky, in double,
// O(N + M) for the assembly and O(M) a weight.
#include <stdint.h>

#include "fitting/basis.h"
#include "host/vec3f.h"
#include "numerics/band_matrix.h"
#include "numerics/buffer.h"

namespace bendwise {

class penalised_system {
 public:
  // Assembles B^T B, its trace and B^T P from the n samples at their
  // parameters (non-decreasing, in [0, 1]) on the M + 7 knots with the span
  // basis of build_local_basis_tables, or with local_spans false that of
  // build_basis_tables (all borrowed, only read here), replacing
  // what an earlier call assembled. Each sample goes to the span
  // [K[r+3], K[r+4]) that holds it (t = 1 to the last), so that repeats of
  // the first point stay on the first span. Throws out_of_memory when the
  // storage cannot be had.
  void assemble(const vec3f* points, const double* params, int32_t point_count, const double* knots,
                const basis_cubic* spans, int32_t control_count, bool local_spans = true);

  // Solves the assembled system at penalty weight w >= 0 and writes the M control
  // points (rounded once to single precision) into control_points (the
  // caller's). Returns false, writing nothing, when the matrix is not
  // positive definite at that weight or a control point is not finite.
  // Throws out_of_memory.
  bool solve(double weight, vec3f* control_points) const;

 private:
  int32_t m_ = 0;
  band_matrix gram_;       // B^T B, lower band (p = 3)
  double trace_ = 0.0;     // trace(B^T B)
  buffer<double> rhs_;     // B^T P: x of every control point, then y, then z
};

}  // namespace bendwise
