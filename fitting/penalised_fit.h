#pragma once
// The second way to fit control points: least squares with a small fairness
// penalty on the control polygon, for knot vectors that the window-knot fit's exact least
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
//
// Chord samples: on an outline whose long straight edges carry only their
// end points, the least squares sees the vertices and nothing between them,
// so the curve is free to bow off the edge. Optionally the system also
// holds points placed along every long chord of the polyline at their own
// chord-length parameters (the parameter is linear along a chord), each
// with a weight below the vertices': the least squares then fits the
// polyline, not only its vertices, and the spans on a bare edge gain
// support of their own. At most chord_density points are added in all.
#include <stdint.h>

#include "fitting/basis.h"
#include "host/vec3f.h"
#include "numerics/band_cholesky.h"
#include "numerics/band_matrix.h"
#include "numerics/buffer.h"

namespace bendwise {

// Points along the chords: a chord of parameter length d gets
// floor(d x density) of them, evenly spaced strictly inside it, each of
// weight `weight` against a vertex's 1. Density 0: none.
struct chord_samples {
  double density = 0.0;
  double weight = 0.0;
};

// Writes the n parameters with those of the points along their chords
// between them, in order (params[0], the points of chord 0, params[1], ...),
// into out (caller-owned), or only counts them when out is null; returns
// how many there are. The same points assemble() adds.
int64_t parameters_with_chords(const double* params, int32_t point_count, chord_samples chords, double* out);

class penalised_system {
 public:
  // Assembles B^T B, its trace and B^T P from the n samples at their
  // parameters (non-decreasing, in [0, 1]) on the M + 7 knots with the span
  // basis of build_local_basis_tables, or with local_spans false that of
  // build_basis_tables (all borrowed, only read here), replacing
  // what an earlier call assembled. Each sample goes to the span
  // [K[r+3], K[r+4]) that holds it (t = 1 to the last), so that repeats of
  // the first point stay on the first span. With chords, the points along
  // the chords join the samples (in parameter order). Returns how many
  // points along the chords it added. Throws out_of_memory when the storage
  // cannot be had.
  int64_t assemble(const vec3f* points, const double* params, int32_t point_count, const double* knots,
                const basis_cubic* spans, int32_t control_count, bool local_spans = true,
                chord_samples chords = chord_samples());

  // Solves the assembled system at penalty weight w >= 0 and writes the M control
  // points (rounded once to single precision) into control_points (the
  // caller's). Returns false, writing nothing, when the matrix is not
  // positive definite at that weight or a control point is not finite.
  // Throws out_of_memory.
  bool solve(double weight, vec3f* control_points);

 private:
  int32_t m_ = 0;
  band_matrix gram_;       // B^T B, lower band (p = 3)
  double trace_ = 0.0;     // trace(B^T B)
  buffer<double> rhs_;     // B^T P: x of every control point, then y, then z
  // A ladder solves one system at many weights: each solve's matrix, factor
  // and solution take the same room, made at the first (fresh pages for
  // every rung cost more than its factor at the offered count).
  band_matrix weighted_;
  band_cholesky factor_;
  buffer<double> solution_;
};

}  // namespace bendwise
