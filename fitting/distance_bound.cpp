#include "fitting/distance_bound.h"

#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

double larger(double a, double b) { return a > b ? a : b; }

double length(double x, double y, double z) { return __builtin_sqrt(x * x + y * y + z * z); }

typedef double double_pair __attribute__((vector_size(16)));
typedef float float_pair __attribute__((vector_size(8)));

// One Bezier segment of the polygon, in its own parameter u in [0, 1].
struct segment_view {
  // Its power form B(u) = c0 + u (c1 + u (c2 + u c3)), per coordinate:
  // fewer operations than the Bernstein form, and off by a few tens of
  // units in the last place of the largest coordinate at most, far within
  // the widening. x and y side by side in one vector of two doubles, z
  // alone, so that the loop over a segment's points keeps the coefficients
  // in registers; each lane takes its coordinate's steps in order, as z does.
  double_pair xy[4] = {};
  double z[4] = {};
  double start = 0;  // the parameter at u = 0
  double scale = 0;  // 1 / the parameter length it covers
  double bend = 0;   // 0.75 max |second difference|: the chord bound is bend * h^2

  void at(const double* polygon, const double* joints, int32_t j) {
    const double* q = polygon + 9 * j;
    start = joints[j];
    scale = 1.0 / (joints[j + 1] - joints[j]);
    double c[4][3], d[2][3];
    for (int k = 0; k < 3; ++k) {
      d[0][k] = q[6 + k] - 2.0 * q[3 + k] + q[k];
      d[1][k] = q[9 + k] - 2.0 * q[6 + k] + q[3 + k];
      c[0][k] = q[k];
      c[1][k] = 3.0 * (q[3 + k] - q[k]);
      c[2][k] = 3.0 * d[0][k];
      c[3][k] = d[1][k] - d[0][k];
    }
    for (int k = 0; k < 4; ++k) {
      xy[k] = double_pair{c[k][0], c[k][1]};
      z[k] = c[k][2];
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

  // The squared distance from p to the segment's point at u: a polyline
  // point (its x and y widened together) or a point in double.
  double residual2(const vec3f& p, double u) const {
    float_pair f;
    __builtin_memcpy(&f, &p.x, sizeof f);
    return residual2(__builtin_convertvector(f, double_pair), static_cast<double>(p.z), u);
  }
  double residual2(const double* p, double u) const { return residual2(double_pair{p[0], p[1]}, p[2], u); }

 private:
  double residual2(const double_pair& pxy, double pz, double u) const {
    const double_pair uu = {u, u};
    const double_pair d = pxy - (xy[0] + uu * (xy[1] + uu * (xy[2] + uu * xy[3])));
    const double dz = pz - (z[0] + u * (z[1] + u * (z[2] + u * z[3])));
    const double_pair sq = d * d;
    return sq[0] + sq[1] + dz * dz;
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

  for (int32_t i = 0; i + 1 < n; ++i)
    if (!(params[i + 1] >= params[i])) return unknown;

  // Every stretch's bound is at most the largest residual at its ends plus
  // its chord bound, so the curve's is at most the largest residual (at the
  // points and the joints) plus the largest chord bound: squares compared
  // in the loop, one square root at the end.
  //
  // Segment by segment: the points whose parameters it covers, each with
  // its residual at its own parameter, and the stretches between them; a
  // point on a joint belongs to the segment on its left (its u is 1 there),
  // later points on the same joint to the one on its right. A stretch that
  // leaves a segment between two points is cut at the joint, the polyline's
  // point there taken as a residual of the left segment at u = 1; it enters
  // the next at u = 0. Within a segment the chord bound is bend h^2 for its
  // longest piece h: the rounded product grows with h, so it is the largest
  // of the pieces' products, as if each were taken.
  distance_bound out;
  out.points_worst = 0;
  segment_view seg;
  seg.at(polygon, joints, 0);
  double from = seg.local(params[0]);  // where the current stretch starts, in the segment's u
  double points2 = seg.residual2(points[0], from);
  double joints2 = 0.0, chord = 0.0;
  int32_t k = 1;  // the next point
  for (int32_t j = 0; j < segments; ++j) {
    if (j > 0) {
      seg.at(polygon, joints, j);
      from = 0.0;
    }
    const bool last = j + 1 == segments;
    const double right = joints[j + 1];
    // The points short of the right joint (all that are left, in the last
    // segment), then the first one on it.
    const int32_t first = k;
    int32_t end = k;
    if (last) {
      end = n;
    } else {
      while (end < n && params[end] < right) ++end;
    }
    const bool on_joint = !last && end < n && params[end] == right;
    if (on_joint) ++end;
    // Two chains of maxima, so that neither sets the pace; the point with
    // the largest residual is found again below, only where it is needed.
    double big2[2] = {-1.0, -1.0}, longest[2] = {0.0, 0.0};
    double u_before = from;
    for (; k + 1 < end; k += 2) {
      const double u0 = seg.local(params[k]), u1 = seg.local(params[k + 1]);
      big2[0] = larger(big2[0], seg.residual2(points[k], u0));
      big2[1] = larger(big2[1], seg.residual2(points[k + 1], u1));
      longest[0] = larger(longest[0], u0 - u_before);
      longest[1] = larger(longest[1], u1 - u0);
      u_before = u1;
    }
    for (; k < end; ++k) {
      const double u = seg.local(params[k]);
      big2[0] = larger(big2[0], seg.residual2(points[k], u));
      longest[0] = larger(longest[0], u - u_before);
      u_before = u;
    }
    from = u_before;
    const double segment2 = larger(big2[0], big2[1]);
    if (segment2 > points2) {
      // The first point of the segment whose residual is that largest one:
      // the same expression, so the same bits.
      for (int32_t i = first; i < end; ++i)
        if (seg.residual2(points[i], seg.local(params[i])) == segment2) {
          out.points_worst = i;
          break;
        }
      points2 = segment2;
    }
    double piece = larger(longest[0], longest[1]);
    if (!on_joint && !last) {
      // The stretch from point k - 1 to point k crosses the joint.
      const double a = params[k - 1], b = params[k];
      const double lambda = (right - a) / (b - a);
      const vec3f& p = points[k - 1];
      const vec3f& e = points[k];
      const double px = p.x, py = p.y, pz = p.z;
      const double x[3] = {px + lambda * (static_cast<double>(e.x) - px), py + lambda * (static_cast<double>(e.y) - py),
                           pz + lambda * (static_cast<double>(e.z) - pz)};
      joints2 = larger(joints2, seg.residual2(x, 1.0));
      piece = larger(piece, 1.0 - from);
    }
    chord = larger(chord, seg.bend * piece * piece);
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
