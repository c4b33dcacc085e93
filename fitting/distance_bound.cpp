#include "fitting/distance_bound.h"

#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

double larger(double a, double b) { return a > b ? a : b; }

double length(double x, double y, double z) { return __builtin_sqrt(x * x + y * y + z * z); }

// One Bezier segment of the polygon, in its own parameter u in [0, 1].
struct segment_view {
  const double* q = nullptr;  // its four control points, 12 doubles
  double start = 0;           // the parameter at u = 0
  double width = 0;           // the parameter length it covers
  double bend = 0;            // 0.75 max |second difference|: the chord bound is bend * h^2

  void at(const double* polygon, const double* joints, int32_t j) {
    q = polygon + 9 * j;
    start = joints[j];
    width = joints[j + 1] - joints[j];
    double d[2];
    for (int k = 0; k < 2; ++k) {
      const double* c = q + 3 * k;
      d[k] = length(c[6] - 2.0 * c[3] + c[0], c[7] - 2.0 * c[4] + c[1], c[8] - 2.0 * c[5] + c[2]);
    }
    bend = 0.75 * larger(d[0], d[1]);
  }

  // The segment's parameter of t (which it covers): in [0, 1].
  double local(double t) const { return (t - start) / width; }

  // The distance from p to the segment's point at u.
  double residual(const double* p, double u) const {
    const double v = 1.0 - u;
    const double b0 = v * v * v, b1 = 3.0 * v * v * u, b2 = 3.0 * v * u * u, b3 = u * u * u;
    double e[3];
    for (int k = 0; k < 3; ++k) e[k] = p[k] - (b0 * q[k] + b1 * q[3 + k] + b2 * q[6 + k] + b3 * q[9 + k]);
    return length(e[0], e[1], e[2]);
  }
};

}  // namespace

distance_bound bound_curve_distance(const double* polyline, const double* params, int32_t n, const double* polygon,
                                    const double* joints, int32_t segments) {
  distance_bound unknown;
  unknown.points_max = unknown.curve_max = __builtin_inf();
  if (n < 2 || segments < 1 || !(params[0] == joints[0]) || !(params[n - 1] == joints[segments])) return unknown;
  double scale = 0.0;
  for (int32_t j = 0; j < segments; ++j)
    if (!(joints[j + 1] > joints[j])) return unknown;
  for (int32_t k = 0; k < 3 * (3 * segments + 1); ++k) {
    if (!is_finite(polygon[k])) return unknown;
    scale = larger(scale, magnitude(polygon[k]));
  }
  for (int32_t k = 0; k < 3 * n; ++k) {
    if (!is_finite(polyline[k])) return unknown;
    scale = larger(scale, magnitude(polyline[k]));
  }

  distance_bound out;
  // The segment the left end of the current stretch lies in, and the
  // residual there.
  int32_t j = 0;
  segment_view seg;
  seg.at(polygon, joints, 0);
  double left = seg.residual(polyline, seg.local(params[0]));
  out.points_max = left;
  out.points_worst = 0;
  double curve = 0.0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double a = params[i], b = params[i + 1];
    const double* p = polyline + 3 * i;
    const double* e = p + 3;
    if (!(b >= a)) return unknown;
    // The segment that holds b coming from the left, and from it the
    // joints the stretch crosses; the curve between equal parameters is one
    // point, seen as the points' residual.
    double from = seg.local(a);
    double from_residual = left;
    while (j + 1 < segments && b > joints[j + 1]) {
      // Cut at the joint: the polyline's point at its parameter.
      const double lambda = (joints[j + 1] - a) / (b - a);
      const double x[3] = {p[0] + lambda * (e[0] - p[0]), p[1] + lambda * (e[1] - p[1]), p[2] + lambda * (e[2] - p[2])};
      const double at_joint = seg.residual(x, 1.0);
      const double h = 1.0 - from;
      curve = larger(curve, larger(from_residual, at_joint) + seg.bend * h * h);
      ++j;
      seg.at(polygon, joints, j);
      from = 0.0;
      from_residual = at_joint;
    }
    const double to = seg.local(b);
    const double right = seg.residual(e, to);
    const double h = to - from;
    curve = larger(curve, larger(from_residual, right) + seg.bend * h * h);
    if (right > out.points_max) {
      out.points_max = right;
      out.points_worst = i + 1;
    }
    // The next stretch starts in the segment that holds b going right.
    if (j + 1 < segments && b == joints[j + 1]) {
      ++j;
      seg.at(polygon, joints, j);
    }
    left = right;
  }
  out.curve_max = curve;
  if (!is_finite(out.points_max) || !is_finite(out.curve_max)) return unknown;
  const double widen = 1.0 + 1.0 / 1099511627776.0;
  const double floor = scale / 1099511627776.0;
  out.points_max = out.points_max * widen + floor;
  out.curve_max = out.curve_max * widen + floor;
  return out;
}

}  // namespace bendwise
