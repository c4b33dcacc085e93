#include "fitting/curve_soundness.h"

#include <emmintrin.h>

#include "fitting/closed_line.h"
#include "fitting/curve_distance.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

constexpr double pi = 3.14159265358979323846;

double larger(double a, double b) { return a > b ? a : b; }

// atan(x) for x >= 0: two halvings of the angle (atan x = 2 atan(x / (1 +
// sqrt(1 + x^2)))) after reducing to [0, 1], then the Taylor series, whose
// terms beyond x^21 are below 1e-16 there, by Horner's rule in x^2 with the
// coefficients (-1)^k / (2k + 1) as constants (no division in the series);
// below 1/64 the series alone.
double arctan(double x) {
  static constexpr double series[11] = {1.0,        -1.0 / 3.0,  1.0 / 5.0,  -1.0 / 7.0,
                                        1.0 / 9.0,  -1.0 / 11.0, 1.0 / 13.0, -1.0 / 15.0,
                                        1.0 / 17.0, -1.0 / 19.0, 1.0 / 21.0};
  bool inverted = false;
  if (x > 1.0) {
    x = 1.0 / x;
    inverted = true;
  }
  double sum;
  if (x <= 1.0 / 64.0) {
    // Small angles (a curve's tangent from one sample to the next): the
    // terms beyond x^11 are below 2^-78 x here, so no halving is needed.
    const double x2 = x * x;
    double p = series[5];
    for (int k = 4; k >= 0; --k) p = p * x2 + series[k];
    sum = x * p;
  } else {
    for (int i = 0; i < 2; ++i) x = x / (1.0 + __builtin_sqrt(1.0 + x * x));
    const double x2 = x * x;
    double p = series[10];
    for (int k = 9; k >= 0; --k) p = p * x2 + series[k];
    sum = 4.0 * (x * p);
  }
  return inverted ? pi / 2 - sum : sum;
}

struct exact_angle {
  static double of(const double* a, const double* b) { return angle_between(a, b); }
};
struct angle_below {
  static double of(const double* a, const double* b) { return angle_at_least(a, b); }
};
struct angle_above {
  static double of(const double* a, const double* b) { return angle_at_most(a, b); }
};

// A sum of the angles between successive directions, and round the seam
// from the last to the first when the line is closed; each angle exact, or
// a bound of it below or above (Angle).
template <class Angle = exact_angle>
struct turning_sum {
  double total = 0.0;
  double last[3] = {0, 0, 0};
  double first[3] = {0, 0, 0};
  bool have = false;

  void add(const double* d) {
    if (have) total += Angle::of(last, d);
    else first[0] = d[0], first[1] = d[1], first[2] = d[2];
    last[0] = d[0], last[1] = d[1], last[2] = d[2];
    have = true;
  }
  double result(bool closed) const { return closed && have ? total + Angle::of(last, first) : total; }
};

// The polyline's points as x, y, z doubles, or as single-precision points
// (read as doubles, exactly): every measure of the polyline alone reads
// either, to the same bits.
struct double_points {
  const double* p;
  double at(int32_t i, int k) const { return p[3 * i + k]; }
};
struct float_points {
  const vec3f* p;
  double at(int32_t i, int k) const { return k == 0 ? p[i].x : (k == 1 ? p[i].y : p[i].z); }
};

template <class Points>
bool same_point(const Points& p, int32_t i, int32_t j) {
  return p.at(i, 0) == p.at(j, 0) && p.at(i, 1) == p.at(j, 1) && p.at(i, 2) == p.at(j, 2);
}

// The polyline's turning: the angles at its vertices between distinct
// neighbours, round the seam when closed. With enough(partial) true, the
// sum stops once it holds, at the first vertex where the partial sum is at
// least `least` and enough says so (*complete false): enough must then hold
// for any larger sum.
template <class Angle, class Points, class Enough>
double polyline_turning_until(const Points& p, int32_t n, bool closed, double least, Enough enough, bool* complete) {
  turning_sum<Angle> t;
  *complete = false;
  for (int32_t i = 1; i < n; ++i) {
    // A repeated point (every difference zero) has no direction.
    if (same_point(p, i, i - 1)) continue;
    const double d[3] = {p.at(i, 0) - p.at(i - 1, 0), p.at(i, 1) - p.at(i - 1, 1), p.at(i, 2) - p.at(i - 1, 2)};
    t.add(d);
    if (t.total >= least && enough(t.total)) return t.total;
  }
  *complete = true;
  return t.result(closed);
}

// Segment s's hodograph control points (the differences of its control
// points): its tangent at u is v^2 a + 2 u v b + u^2 e.
void hodograph(const double* c, int32_t s, double* a, double* b, double* e) {
  const double* q = c + 9 * s;
  for (int k = 0; k < 3; ++k) {
    a[k] = q[3 + k] - q[k];
    b[k] = q[6 + k] - q[3 + k];
    e[k] = q[9 + k] - q[6 + k];
  }
}

// Adds the segment's tangent at 64 steps to the sum.
template <class Angle>
void add_samples(turning_sum<Angle>& t, const double* a, const double* b, const double* e) {
  for (int k = 0; k <= 64; ++k) {
    const double u = k / 64.0, v = 1.0 - u;
    double d[3];
    for (int j = 0; j < 3; ++j) d[j] = v * v * a[j] + 2.0 * v * u * b[j] + u * u * e[j];
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
    t.add(d);
  }
}

// arctan's series in x2 from its term `from` down (Horner's rule, as
// arctan takes it), in both lanes.
__m128d arctan_series(__m128d x2, int from) {
  static constexpr double series[11] = {1.0,        -1.0 / 3.0,  1.0 / 5.0,  -1.0 / 7.0,
                                        1.0 / 9.0,  -1.0 / 11.0, 1.0 / 13.0, -1.0 / 15.0,
                                        1.0 / 17.0, -1.0 / 19.0, 1.0 / 21.0};
  __m128d p = _mm_set1_pd(series[from]);
  for (int k = from - 1; k >= 0; --k) p = _mm_add_pd(_mm_mul_pd(p, x2), _mm_set1_pd(series[k]));
  return p;
}

// Lane by lane: where mask is set, a, else b.
__m128d select(__m128d mask, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }

// The angles between successive directions d[0 ... count) (3 doubles
// each), added to *total in their order: the same bits as angle_between
// one pair at a time. Two neighbouring pairs go side by side in the lanes
// of an SSE2 vector (on every x86-64), each lane taking angle_between's
// steps and arctan's branch for its own value (both branches are taken
// and the lane's own kept, so no lane can take the other's); a pair with
// no direction, a right angle or a value that is not finite takes the
// scalar function. One angle after another, the sum waits on each angle's
// chain of square root, division and series; two chains overlap.
// Nearly every pair of a smooth curve's samples lies less than 1/64 apart
// with a positive dot product: such pairs take the short series alone.
void add_angles(const double (*d)[3], int32_t count, double* total) {
  double sum = *total;
  int32_t i = 0;
  for (; i + 2 < count; i += 2) {
    const double* p = d[i];
    const double* q = d[i + 1];
    const double* r = d[i + 2];
    // Lane 0: the angle from p to q; lane 1: from q to r.
    const __m128d ax = _mm_set_pd(q[0], p[0]), ay = _mm_set_pd(q[1], p[1]), az = _mm_set_pd(q[2], p[2]);
    const __m128d bx = _mm_set_pd(r[0], q[0]), by = _mm_set_pd(r[1], q[1]), bz = _mm_set_pd(r[2], q[2]);
    const __m128d cx = _mm_sub_pd(_mm_mul_pd(ay, bz), _mm_mul_pd(az, by));
    const __m128d cy = _mm_sub_pd(_mm_mul_pd(az, bx), _mm_mul_pd(ax, bz));
    const __m128d cz = _mm_sub_pd(_mm_mul_pd(ax, by), _mm_mul_pd(ay, bx));
    const __m128d s2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(cx, cx), _mm_mul_pd(cy, cy)), _mm_mul_pd(cz, cz));
    const __m128d c = _mm_add_pd(_mm_add_pd(_mm_mul_pd(ax, bx), _mm_mul_pd(ay, by)), _mm_mul_pd(az, bz));
    const __m128d sine = _mm_sqrt_pd(s2);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), infinity = _mm_set1_pd(__builtin_inf());
    const __m128d c_size = _mm_andnot_pd(_mm_set1_pd(-0.0), c);
    // s > 0 and finite, c finite and not zero (NaN fails every comparison).
    const __m128d usable = _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(sine, zero), _mm_cmplt_pd(sine, infinity)),
                                      _mm_and_pd(_mm_cmpgt_pd(c_size, zero), _mm_cmplt_pd(c_size, infinity)));
    if (_mm_movemask_pd(usable) != 3) {
      sum += angle_between(p, q);
      sum += angle_between(q, r);
      continue;
    }
    // |s / c|: a quotient's magnitude does not depend on the signs.
    const __m128d x = _mm_div_pd(sine, c_size);
    const __m128d small = _mm_cmple_pd(x, _mm_set1_pd(1.0 / 64.0));
    const __m128d ahead = _mm_cmpgt_pd(c, zero);
    double angles[2];
    if (_mm_movemask_pd(_mm_and_pd(small, ahead)) == 3) {
      _mm_storeu_pd(angles, _mm_mul_pd(x, arctan_series(_mm_mul_pd(x, x), 5)));
    } else {
      // arctan: past 1 the reciprocal, then the short series at 1/64 or
      // below, else two halvings and the long series.
      const __m128d inverted = _mm_cmpgt_pd(x, one);
      const __m128d y = select(inverted, _mm_div_pd(one, x), x);
      const __m128d short_sum = _mm_mul_pd(y, arctan_series(_mm_mul_pd(y, y), 5));
      __m128d h = y;
      for (int k = 0; k < 2; ++k) h = _mm_div_pd(h, _mm_add_pd(one, _mm_sqrt_pd(_mm_add_pd(one, _mm_mul_pd(h, h))))); 
      const __m128d long_sum = _mm_mul_pd(_mm_set1_pd(4.0), _mm_mul_pd(h, arctan_series(_mm_mul_pd(h, h), 10)));
      const __m128d part = select(_mm_cmple_pd(y, _mm_set1_pd(1.0 / 64.0)), short_sum, long_sum);
      const __m128d angle = select(inverted, _mm_sub_pd(_mm_set1_pd(pi / 2), part), part);
      _mm_storeu_pd(angles, select(ahead, angle, _mm_sub_pd(_mm_set1_pd(pi), angle)));
    }
    sum += angles[0];
    sum += angles[1];
  }
  for (; i + 1 < count; ++i) sum += angle_between(d[i], d[i + 1]);
  *total = sum;
}

// The curve's turning: its tangent at 64 steps a segment, across joints
// too. The same sum as a turning_sum of its samples one by one: each
// segment's nonzero tangents after the last one before them.
double curve_turning(const double* c, int32_t segments, bool closed) {
  turning_sum<> t;
  double d[66][3];
  for (int32_t s = 0; s < segments; ++s) {
    double a[3], b[3], e[3];
    hodograph(c, s, a, b, e);
    int32_t count = 0;
    if (t.have) {
      for (int j = 0; j < 3; ++j) d[0][j] = t.last[j];
      count = 1;
    }
    for (int k = 0; k <= 64; ++k) {
      const double u = k / 64.0, v = 1.0 - u;
      double* x = d[count];
      for (int j = 0; j < 3; ++j) x[j] = v * v * a[j] + 2.0 * v * u * b[j] + u * u * e[j];
      if (x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0) continue;
      count = count + 1;
    }
    if (count == 0) continue;
    if (!t.have) {
      for (int j = 0; j < 3; ++j) t.first[j] = d[0][j];
      t.have = true;
    }
    add_angles(d, count, &t.total);
    for (int j = 0; j < 3; ++j) t.last[j] = d[count - 1][j];
  }
  return t.result(closed);
}

double norm(const double* x) { return __builtin_sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); }
double dot(const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

// At least what curve_turning gives, from 8 angle bounds a segment and the
// one to the segment before (their tangents: no arctangent) where
// curve_turning takes 65 arctangents.
// A segment's tangent at u is a convex combination of a, b and e (weights
// v^2, 2uv, u^2); where the three lie in an open half-space, its direction
// runs along the central projection of a parabola arc inside the triangle
// a b e: a convex arc (or, where the triangle's plane holds the origin, an
// angle that turns back at most once, its Bernstein-form rate v^2 a x b +
// uv a x e + u^2 b x e changing sign at most once) inside the spherical
// triangle, so at most angle(a, b) + angle(b, e) long; the sampled sum
// is a chord of it. The half-space is tested with the sum of their unit
// vectors, each dot at least 1/256 of their lengths' sum: the computed
// samples' directions are then off by less than 2^-44, which the widening
// (2^-40 a sample, and a part in 2^40) covers. A segment that fails the
// test is sampled as curve_turning samples it. Each segment's arc is taken
// in four pieces, between the samples at u = 1/4, 1/2 and 3/4: a piece is
// the hodograph over its quarter, a quadratic whose control points (its
// ends and the polar value between them) are convex combinations of a, b
// and e, so in the same half-space, and the same argument bounds it by its
// own two sides. The pieces follow the arc more closely than the whole
// triangle does (a tangent that swings out and back, as a curve through
// noisy points does, is bounded by twice its swing from one triangle, by
// about the swing itself from the pieces). Their control points are
// rounded, which moves each side by a few parts in 2^52: within the room
// the widening leaves beyond the samples' own error.
double curve_turning_bound(const double* c, int32_t segments, bool closed) {
  turning_sum<angle_above> t;
  double bounded = 0.0;
  for (int32_t s = 0; s < segments; ++s) {
    double a[3], b[3], e[3];
    hodograph(c, s, a, b, e);
    const double la = norm(a), lb = norm(b), le = norm(e);
    bool half_space = la > 0.0 && lb > 0.0 && le > 0.0;
    if (half_space) {
      double n[3];
      for (int k = 0; k < 3; ++k) n[k] = a[k] / la + b[k] / lb + e[k] / le;
      const double least = (la + lb + le) / 256.0 * norm(n);
      half_space = dot(n, a) >= least && dot(n, b) >= least && dot(n, e) >= least;
    }
    if (!half_space) {
      add_samples(t, a, b, e);
      continue;
    }
    // The first sample (a) and the last (e) join the chain; the 64 steps
    // between are bounded, a quarter at a time.
    t.add(a);
    double start[3] = {a[0], a[1], a[2]};
    for (int piece = 0; piece < 4; ++piece) {
      const double u0 = piece / 4.0, u1 = (piece + 1) / 4.0;
      // The polar value f(u0, u1) of v^2 a + 2 u v b + u^2 e, and the piece's end.
      const double wa = (1.0 - u0) * (1.0 - u1), wb = (1.0 - u0) * u1 + u0 * (1.0 - u1), we = u0 * u1;
      double middle[3], end[3];
      for (int k = 0; k < 3; ++k) {
        middle[k] = wa * a[k] + wb * b[k] + we * e[k];
        end[k] = piece == 3 ? e[k] : (1.0 - u1) * (1.0 - u1) * a[k] + 2.0 * (1.0 - u1) * u1 * b[k] + u1 * u1 * e[k];
      }
      bounded += angle_at_most(start, middle) + angle_at_most(middle, end);
      for (int k = 0; k < 3; ++k) start[k] = end[k];
    }
    t.last[0] = e[0], t.last[1] = e[1], t.last[2] = e[2];
  }
  const double sum = t.result(closed) + bounded;
  return sum * (1.0 + 1.0 / 1099511627776.0) + 65.0 * segments / 1099511627776.0;
}

template <class Points>
double full_turning(const Points& p, int32_t n, bool closed) {
  bool complete = false;
  return polyline_turning_until<exact_angle>(p, n, closed, __builtin_inf(), [](double) { return false; }, &complete);
}

template <class Points>
polyline_facts describe(const Points& p, int32_t n, bool turning) {
  polyline_facts f;
  // Six running extremes as scalars, so that they stay in registers (an
  // array of them would go through memory at every point).
  double lx = p.at(0, 0), ly = p.at(0, 1), lz = p.at(0, 2), hx = lx, hy = ly, hz = lz;
  for (int32_t i = 0; i < n; ++i) {
    const double x = p.at(i, 0), y = p.at(i, 1), z = p.at(i, 2);
    lx = x < lx ? x : lx, ly = y < ly ? y : ly, lz = z < lz ? z : lz;
    hx = x > hx ? x : hx, hy = y > hy ? y : hy, hz = z > hz ? z : hz;
  }
  const double lo[3] = {lx, ly, lz}, hi[3] = {hx, hy, hz};
  // The largest magnitude is at an end of the box: no chain of its own.
  double biggest = 0.0;
  for (int k = 0; k < 3; ++k) biggest = larger(biggest, larger(magnitude(lo[k]), magnitude(hi[k])));
  f.diagonal = __builtin_sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                              (hi[2] - lo[2]) * (hi[2] - lo[2]));
  f.resolution = coordinate_resolution * biggest;
  f.closed = closed_by(n, [&](int32_t i, int32_t j) { return same_point(p, i, j); });
  f.turning = turning ? full_turning(p, n, f.closed) : -1.0;
  return f;
}

}  // namespace

namespace {

// The squared length of a x b and the dot product a . b, from which the
// angle and both of its bounds are taken (the same bits for all three).
struct cross_dot {
  double s2, c;
};

cross_dot cross_and_dot(const double* a, const double* b) {
  const double cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
  return cross_dot{cx * cx + cy * cy + cz * cz, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]};
}

// Each bound is moved a part in 2^40 to its side.
constexpr double below = 1.0 - 1.0 / 1099511627776.0, above = 1.0 + 1.0 / 1099511627776.0;

}  // namespace

// The sine below (s / sqrt(s^2 + c^2), at most the angle); the angle itself
// past a right angle or for an input that is not finite.
double angle_at_least(const double* a, const double* b) {
  const cross_dot x = cross_and_dot(a, b);
  if (!(x.c > 0.0) || !is_finite(x.s2) || !is_finite(x.c)) return angle_between(a, b);
  return below * (__builtin_sqrt(x.s2) / __builtin_sqrt(x.s2 + x.c * x.c));
}

// The tangent above (s / c, at least the angle); the angle itself past an
// eighth of a turn or for an input that is not finite.
double angle_at_most(const double* a, const double* b) {
  const cross_dot x = cross_and_dot(a, b);
  if (!(x.c > 0.0) || !(x.s2 <= x.c * x.c) || !is_finite(x.c)) return angle_between(a, b);
  return above * (__builtin_sqrt(x.s2) / x.c);
}

double angle_between(const double* a, const double* b) {
  const cross_dot x = cross_and_dot(a, b);
  const double s = __builtin_sqrt(x.s2);
  const double c = x.c;
  if (s == 0.0) return c < 0.0 ? pi : 0.0;
  if (!is_finite(s) || !is_finite(c)) return 0.0;
  // atan2(s, c) for s > 0.
  if (c == 0.0) return pi / 2;
  const double r = arctan(magnitude(s / c));
  return c > 0.0 ? r : pi - r;
}

curve_soundness judge_curve(const double* polyline, int32_t n, const double* polygon, int32_t segments,
                            double margin) {
  return judge_curve(describe_polyline(polyline, n), polyline, n, polygon, segments, margin);
}

curve_soundness judge_curve(const polyline_facts& line, const double* polyline, int32_t n, const double* polygon,
                            int32_t segments, double margin) {
  curve_distance_result d;
  const int32_t status = measure_curve_distance(distance_input(polygon, segments, polyline, n), &d);
  if (status != curve_distance_ok) {
    curve_soundness j;
    j.status = status;
    j.closes = !line.closed;
    return j;
  }
  return judge_measured_curve(line, polygon, segments, d.point_max, d.curve_max, margin);
}

polyline_facts describe_polyline(const double* polyline, int32_t n, bool turning) {
  return describe(double_points{polyline}, n, turning);
}

polyline_facts describe_polyline(const vec3f* points, int32_t n, bool turning) {
  return describe(float_points{points}, n, turning);
}

double polyline_turning(const vec3f* points, int32_t n, bool closed) {
  return full_turning(float_points{points}, n, closed);
}

curve_soundness judge_measured_curve(const double* polyline, int32_t n, const double* polygon, int32_t segments,
                                     double points_max, double curve_max, double margin) {
  return judge_measured_curve(describe_polyline(polyline, n), polygon, segments, points_max, curve_max, margin);
}

namespace {

double allowed_distance(const polyline_facts& line, double points_max, double margin) {
  return larger(larger(follow_ratio * points_max, follow_floor * line.diagonal), line.resolution) * margin;
}

// Turns beyond the polyline's (0 when fewer) for the curve's turning and
// the polyline's, and whether that is a loop.
double extra_turns(double curve_turning, double line_turning) {
  const double turns = (curve_turning - line_turning) / (2 * pi);
  return turns > 0.0 ? turns : 0.0;
}

void judge_seam(const polyline_facts& line, const double* polygon, int32_t segments, double margin,
                curve_soundness* j) {
  if (!line.closed) return;
  const double* e = polygon + 9 * segments;
  const double gx = e[0] - polygon[0], gy = e[1] - polygon[1], gz = e[2] - polygon[2];
  j->seam_gap = __builtin_sqrt(gx * gx + gy * gy + gz * gz);
  j->closes = j->seam_gap <= line.resolution * margin;
}

}  // namespace

curve_soundness judge_measured_curve(const polyline_facts& line, const double* polygon, int32_t segments,
                                     double points_max, double curve_max, double margin) {
  curve_soundness j;
  j.points_max = points_max;
  j.curve_max = curve_max;
  j.allowed = allowed_distance(line, points_max, margin);
  j.follows = j.curve_max <= j.allowed;
  j.extra_turn = extra_turns(curve_turning(polygon, segments, line.closed), line.turning);
  j.loops = j.extra_turn > loop_turns * margin;
  judge_seam(line, polygon, segments, margin, &j);
  j.sound = j.follows && !j.loops && j.closes;
  return j;
}

curve_soundness judge_bounded_curve(polyline_facts& line, const vec3f* polyline, int32_t n, const double* polygon,
                                    int32_t segments, double points_low, double points_high, double curve_high,
                                    double margin) {
  curve_soundness j;
  j.points_max = points_high;
  j.curve_max = curve_high;
  // The exact measure's points_max is at least points_low, so its allowance
  // at least this; its curve_max at most curve_high.
  j.allowed = allowed_distance(line, points_low, margin);
  j.follows = curve_high <= j.allowed;
  if (!j.follows) return j;
  judge_seam(line, polygon, segments, margin, &j);
  const double limit = loop_turns * margin;
  // The extra turns grow with the curve's turning and fall with the
  // polyline's: an upper bound of the one (curve_turning_bound) and a
  // partial sum of the other that leave no loop leave none for the exact
  // sums. The polyline's angles are summed only until that holds (the
  // curve's bound less half a turn is where to start asking).
  const double upper = curve_turning_bound(polygon, segments, line.closed);
  const auto no_loop = [&](double t) { return !(extra_turns(upper, t) > limit); };
  double partial = line.turning;
  if (partial < 0.0) {
    const double least = upper - 2 * pi * limit * (1.0 + 1.0 / 1099511627776.0);
    bool complete = false;
    // First the angles' lower bounds; where their whole sum still leaves
    // a loop possible, the angles themselves.
    partial = polyline_turning_until<angle_below>(float_points{polyline}, n, line.closed, least, no_loop, &complete);
    if (complete) {
      partial = polyline_turning_until<exact_angle>(float_points{polyline}, n, line.closed, least, no_loop, &complete);
      if (complete) line.turning = partial;
    }
  }
  j.extra_turn = extra_turns(upper, partial);
  if (j.extra_turn > limit) {
    // Not settled by the bound: the exact sums (the polyline's in full).
    if (line.turning < 0.0) line.turning = polyline_turning(polyline, n, line.closed);
    j.extra_turn = extra_turns(curve_turning(polygon, segments, line.closed), line.turning);
  }
  j.loops = j.extra_turn > limit;
  j.sound = !j.loops && j.closes;
  return j;
}

}  // namespace bendwise
