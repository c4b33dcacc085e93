#pragma once
// The window-knot curve from the band solve of its normal equations, with
// how far the written curve can lie from it: enough to judge the curve
// before its exact M^2 inverse is paid for.
//
// The written control points are -X rhs summed in single precision, X the
// dense method's inverse (numerics/banded_inverse.h): M^2 divisions. The
// band Cholesky solve of the same system costs O(M) and differs from them
// only by rounding. How much rounding is a forward error bound of the kind
// LAPACK's refinement routines give (Arioli, Demmel and Duff, "Solving
// sparse linear systems with sparse backward error", 1989; Higham,
// "Accuracy and Stability of Numerical Algorithms", 2nd ed., sections 7.2,
// 4.2 and 14.1), summed over the three ways the two curves part from the
// exact solution of the stored system:
// - the band solve's own error, from its computed residual r:
//   |A^-1| (|r| + gamma (|A| |x| + |rhs|));
// - the dense inverse's error, column by column from its LU factors:
//   |A^-1| gamma_lu |A| |A^-1| |rhs|;
// - the single-precision sums over all M columns (recursive summation):
//   M (u_single + 3 u_double) |A^-1| |rhs|, and one more rounding to single.
// |A^-1| applied to a vector of magnitudes is one more band solve: the normal
// matrix of a B-spline least-squares fit is totally positive (the collocation
// matrix is, Karlin; de Boor, "A Practical Guide to Splines", XIII), so its
// inverse has the checkerboard sign pattern and |A^-1| y = D A^-1 D y with
// D = diag(1, -1, 1, ...). The stored matrix is that up to its own rounding,
// so the bound is an estimate in the way LAPACK's is (it holds the estimate
// of |A^-1| as exact), and the whole is taken four times over: the fit
// treats a curve as judged only where it is that far clear of a threshold,
// and the tests hold the bound to the exact curves.
#include <stdint.h>

#include "host/vec3f.h"
#include "numerics/band_cholesky.h"
#include "numerics/band_matrix.h"
#include "numerics/buffer.h"

namespace bendwise {

// The factor the summed bound is taken by.
inline constexpr double preview_safety = 4.0;

// The band solve of one window-knot system, and on request its bound: the
// bound costs several times the solve, and a caller that will invert the
// system whatever it says need not pay for it.
class window_preview {
 public:
  // Writes the band solve's control points -A^-1 rhs (rounded to single)
  // into control_points (caller-owned, M = a.size()). Returns false, and
  // leaves control_points unspecified, when the band Cholesky does not
  // factor a (not positive definite in floating point: the caller must
  // invert it to know) or the solve is not finite. a is the normal matrix
  // (half-bandwidth 3, both triangles of the band stored), rhs its M
  // right-hand sides: both borrowed, and read again by reach(). Throws
  // out_of_memory when its scratch cannot be had.
  bool solve(const band_matrix& a, const vec3f* rhs, vec3f* control_points);

  // Returns the largest distance that any written control point (-X rhs,
  // as the window-knot fit makes it) can lie from its counterpart in the
  // solve; negative when the solve failed or the bound is not finite.
  // Throws out_of_memory.
  double reach() const;

 private:
  const band_matrix* a_ = nullptr;
  const vec3f* rhs_ = nullptr;
  int32_t m_ = 0;
  bool solved_ = false;
  band_cholesky factor_;
  buffer<double> x_;  // the solve in double, coordinate k at k M ... k M + M - 1
};

// Returns the solve's reach as window_preview::reach gives it, having
// written the solve into control_points; negative where either fails.
inline double preview_window_curve(const band_matrix& a, const vec3f* rhs, vec3f* control_points) {
  window_preview preview;
  return preview.solve(a, rhs, control_points) ? preview.reach() : -1.0;
}

}  // namespace bendwise
