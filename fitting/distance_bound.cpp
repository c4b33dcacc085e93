#include "fitting/distance_bound.h"

#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

double larger(double a, double b) { return a > b ? a : b; }

double length(double x, double y, double z) { return __builtin_sqrt(x * x + y * y + z * z); }

// One Bezier segment of the polygon, in its own parameter u in [0, 1].
struct segment_view {
  // Its power form B(u) = c0 + u (c1 + u (c2 + u c3)), per coordinate:
  // fewer operations than the Bernstein form, and off by a few tens of
  // units in the last place of the largest coordinate at most, far within
  // the widening.
  double c[4][3] = {};
  double start = 0;  // the parameter at u = 0
  double scale = 0;  // 1 / the parameter length it covers
  double bend = 0;   // 0.75 max |second difference|: the chord bound is bend * h^2

  void at(const double* polygon, const double* joints, int32_t j) {
    const double* q = polygon + 9 * j;
    start = joints[j];
    scale = 1.0 / (joints[j + 1] - joints[j]);
    double d[2][3];
    for (int k = 0; k < 3; ++k) {
      d[0][k] = q[6 + k] - 2.0 * q[3 + k] + q[k];
      d[1][k] = q[9 + k] - 2.0 * q[6 + k] + q[3 + k];
      c[0][k] = q[k];
      c[1][k] = 3.0 * (q[3 + k] - q[k]);
      c[2][k] = 3.0 * d[0][k];
      c[3][k] = d[1][k] - d[0][k];
    }
    bend = 0.75 * larger(length(d[0][0], d[0][1], d[0][2]), length(d[1][0], d[1][1], d[1][2]));
  }

  // The segment's parameter of t (which it covers), held to [0, 1]: the
  // product by the reciprocal may round past either end, and a point just
  // short of an end is within the widening of it.
  double local(double t) const {
    const double u = (t - start) * scale;
    return u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
  }

  // The squared distance from p to the segment's point at u.
  double residual2(const double* p, double u) const {
    const double x = p[0] - (c[0][0] + u * (c[1][0] + u * (c[2][0] + u * c[3][0])));
    const double y = p[1] - (c[0][1] + u * (c[1][1] + u * (c[2][1] + u * c[3][1])));
    const double z = p[2] - (c[0][2] + u * (c[1][2] + u * (c[2][2] + u * c[3][2])));
    return x * x + y * y + z * z;
  }
};

}  // namespace

distance_bound bound_curve_distance(const vec3f* points, const double* params, int32_t n, const double* polygon,
                                    const double* joints, int32_t segments) {
  distance_bound unknown;
  unknown.points_max = unknown.curve_max = __builtin_inf();
  if (n < 2 || segments < 1 || !(params[0] == joints[0]) || !(params[n - 1] == joints[segments])) return unknown;
  double scale = 0.0;
  for (int32_t j = 0; j < segments; ++j)
    if (!(joints[j + 1] > joints[j])) return unknown;
  // Finite input and its largest coordinate, without a branch a value: a
  // sum of magnitudes stays finite only when every value is (the local
  // frame's coordinates are far below where a sum of them could overflow;
  // where it did, the caller would only measure exactly).
  // Four lanes of each, so that no chain of additions sets the pace.
  double sum = 0.0;
  const auto scan = [&](const auto* v, int32_t count) {
    double s[4] = {0, 0, 0, 0}, big[4] = {0, 0, 0, 0};
    int32_t k = 0;
    for (; k + 4 <= count; k += 4)
      for (int l = 0; l < 4; ++l) {
        const double m = magnitude(static_cast<double>(v[k + l]));
        s[l] += m;
        big[l] = m > big[l] ? m : big[l];
      }
    for (; k < count; ++k) {
      const double m = magnitude(static_cast<double>(v[k]));
      s[0] += m;
      big[0] = m > big[0] ? m : big[0];
    }
    sum += (s[0] + s[1]) + (s[2] + s[3]);
    for (const double b : big) scale = b > scale ? b : scale;
  };
  scan(polygon, 3 * (3 * segments + 1));
  static_assert(sizeof(vec3f) == 3 * sizeof(float), "points are three floats back to back");
  scan(&points[0].x, 3 * n);
  if (!is_finite(sum)) return unknown;

  // Every stretch's bound is at most the largest residual at its ends plus
  // its chord bound, so the curve's is at most the largest residual (at the
  // points and the joints) plus the largest chord bound: squares compared
  // in the loop, one square root at the end.
  distance_bound out;
  int32_t j = 0;  // the segment the current stretch starts in
  segment_view seg;
  seg.at(polygon, joints, 0);
  double next_from = seg.local(params[0]);
  const auto point = [&](int32_t i, double* p) { p[0] = points[i].x, p[1] = points[i].y, p[2] = points[i].z; };
  double p[3], e[3];
  point(0, e);
  double points2 = seg.residual2(e, next_from);
  double joints2 = 0.0, chord = 0.0;
  out.points_worst = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double a = params[i], b = params[i + 1];
    p[0] = e[0], p[1] = e[1], p[2] = e[2];
    point(i + 1, e);
    if (!(b >= a)) return unknown;
    // Cut at every joint the stretch crosses, the polyline's point at the
    // joint's parameter in the part of an end. Between equal parameters the
    // curve is one point, seen as the points' residual.
    double from = next_from;
    while (j + 1 < segments && b > joints[j + 1]) {
      const double lambda = (joints[j + 1] - a) / (b - a);
      const double x[3] = {p[0] + lambda * (e[0] - p[0]), p[1] + lambda * (e[1] - p[1]), p[2] + lambda * (e[2] - p[2])};
      joints2 = larger(joints2, seg.residual2(x, 1.0));
      const double h = 1.0 - from;
      chord = larger(chord, seg.bend * h * h);
      ++j;
      seg.at(polygon, joints, j);
      from = 0.0;
    }
    const double to = seg.local(b);
    const double right2 = seg.residual2(e, to);
    const double h = to - from;
    chord = larger(chord, seg.bend * h * h);
    if (right2 > points2) {
      points2 = right2;
      out.points_worst = i + 1;
    }
    // The next stretch starts in the segment that holds b going right.
    next_from = to;
    if (j + 1 < segments && b == joints[j + 1]) {
      ++j;
      seg.at(polygon, joints, j);
      next_from = 0.0;
    }
  }
  out.points_max = __builtin_sqrt(points2);
  out.curve_max = __builtin_sqrt(larger(points2, joints2)) + chord;
  if (!is_finite(out.points_max) || !is_finite(out.curve_max)) return unknown;
  const double widen = 1.0 + 1.0 / 1099511627776.0;
  const double floor = scale / 1099511627776.0;
  out.points_max = out.points_max * widen + floor;
  out.curve_max = out.curve_max * widen + floor;
  return out;
}

}  // namespace bendwise
