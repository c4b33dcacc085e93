/*
 * Checks a polyline and a composite cubic Bezier, then measures how the curve follows the
 * polyline. The distances come from measure_curve_distance, called once for the whole polyline and
 * again for each corner found. Directions of travel go in order into two turning accumulators, one
 * fed by the polyline's edges and one by sweep, which samples derivative finely enough to follow
 * the curve. The two signed sums are then compared to count extra loops, and a closed polyline
 * also gets its seam measured.
 */
#include "tools/measure_curve/curve_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fitting/curve_distance.h"

namespace bendwise::tools {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double corner_turn = 45.0 * pi / 180.0;
// A step of the curve's derivative is split until it turns less than this,
// so that every step's angle is far from the half turn where its sign is lost.
constexpr double sweep_step = 5.0 * pi / 180.0;

xyz sub(const xyz& a, const xyz& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const xyz& a, const xyz& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
xyz cross(const xyz& a, const xyz& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(const xyz& a) { return std::sqrt(dot(a, a)); }
bool zero(const xyz& a) { return a.x == 0 && a.y == 0 && a.z == 0; }

// The unsigned angle between two directions, in [0, pi].
double angle(const xyz& a, const xyz& b) { return std::atan2(norm(cross(a, b)), dot(a, b)); }
// The signed angle from a to b seen in the x-y plane, in (-pi, pi]; 0 when
// either has no x-y part.
double signed_angle(const xyz& a, const xyz& b) {
  // Signed zeros make this test necessary: for a = (-1, -1) and b = (0, 0) the atan2 below would
  // get (0, -0) and return pi instead of 0.
  if ((a.x == 0 && a.y == 0) || (b.x == 0 && b.y == 0)) return 0;
  return std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y);
}

// Sums the angles between successive directions. Directions must be added in order of travel, and
// close, if wanted, called once after the last.
struct turning {
  double signed_sum = 0, abs_sum = 0;
  bool have = false;
  xyz first, last;
  void add(const xyz& d) {
    // A zero direction leaves last as it was, so the next real one is compared across the gap.
    if (zero(d)) return;
    if (!have) {
      first = d;
      have = true;
    } else {
      signed_sum += signed_angle(last, d);
      abs_sum += angle(last, d);
    }
    last = d;
  }
  // Adds the turn from the last direction back to the first. A square's four edges give three
  // turns of 90 degrees, and this supplies the fourth, making 360.
  void close() {
    if (!have) return;
    signed_sum += signed_angle(last, first);
    abs_sum += angle(last, first);
  }
};

// The derivative of one Bezier segment at t (up to the factor 3); where it
// vanishes (a handle on its point, a cusp) the direction just inside is taken.
xyz derivative(const xyz* c, double t) {
  auto at = [c](double u) {
    const double s = 1 - u;
    const xyz a = sub(c[1], c[0]), b = sub(c[2], c[1]), d = sub(c[3], c[2]);
    return xyz{s * s * a.x + 2 * s * u * b.x + u * u * d.x, s * s * a.y + 2 * s * u * b.y + u * u * d.y,
               s * s * a.z + 2 * s * u * b.z + u * u * d.z};
  };
  // The size of the segment makes the vanishing test below independent of units. It is 0 only when
  // all four points coincide, and then there is no direction to return.
  double scale = 0;
  for (int i = 1; i < 4; ++i) scale = std::max(scale, norm(sub(c[i], c[0])));
  if (scale == 0) return {};
  xyz d = at(t);
  // Steps into the segment, forwards from the first half and backwards from the second, at
  // distances 1e-9, 1.6e-8 and so on up to about 0.27. With c[1] on c[0], the derivative near t =
  // 0 is about 2t (c[2] - c[1]), so the first step is usually enough.
  for (double nudge = 1e-9; norm(d) <= 1e-12 * scale && nudge < 0.5; nudge *= 16)
    d = at(t < 0.5 ? t + nudge : t - nudge);
  return norm(d) <= 1e-12 * scale ? xyz{} : d;
}

// Adds the directions after t0 up to t1. d0 itself is not added, so the caller must have done so
// already. The first half is walked before the second, which keeps the order turning needs. An
// even turn of 90 degrees is halved five times, into 32 steps of 2.8 degrees. The depth limit ends
// the recursion at a cusp, where halving never makes the angle small.
void sweep(const xyz* c, double t0, const xyz& d0, double t1, const xyz& d1, int depth, turning* acc) {
  if (depth < 40 && !zero(d0) && !zero(d1) && angle(d0, d1) > sweep_step) {
    const double tm = 0.5 * (t0 + t1);
    const xyz dm = derivative(c, tm);
    sweep(c, t0, d0, tm, dm, depth + 1, acc);
    sweep(c, tm, dm, t1, d1, depth + 1, acc);
    return;
  }
  acc->add(d1);
}

bool finite(const xyz& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The distance of one point from the curve.
double point_distance(const std::vector<double>& curve, int32_t segments, const xyz& p) {
  // The point is passed as a polyline of one point, so the largest point-to-curve distance is its
  // own.
  const double one[3] = {p.x, p.y, p.z};
  curve_distance_input in;
  in.curve = curve.data();
  in.segment_count = segments;
  in.polyline = one;
  in.point_count = 1;
  curve_distance_result r;
  // A failure here shows up as a NaN distance of that corner and does not make measure_curve fail.
  if (measure_curve_distance(in, &r) != curve_distance_ok) return NAN;
  return r.point_max;
}

}  // namespace

bool measure_curve(const std::vector<xyz>& polyline, const std::vector<xyz>& control, curve_measure* out,
                   std::string* error) {
  *out = curve_measure();
  // The comma operator sets *error first and then returns false; the refusals below use the same
  // form.
  if (polyline.size() < 2) return *error = "the polyline needs at least two points", false;
  // 4, 7 and 10 points pass. The test against 4 comes first because a single point would pass the
  // remainder test and an empty vector would wrap around in the subtraction.
  if (control.size() < 4 || (control.size() - 1) % 3 != 0)
    return *error = "a curve of k segments has 3k + 1 control points, not " + std::to_string(control.size()), false;
  for (const xyz& p : polyline)
    if (!finite(p)) return *error = "a polyline coordinate is not finite", false;
  for (const xyz& p : control)
    if (!finite(p)) return *error = "a curve coordinate is not finite", false;
  const int32_t segments = static_cast<int32_t>((control.size() - 1) / 3);
  const size_t n = polyline.size();

  xyz lo = polyline[0], hi = polyline[0];
  for (const xyz& p : polyline) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  out->extent = norm(sub(hi, lo));

  // The input struct holds raw pointers into these vectors, so they are filled completely before
  // data() is taken and must outlive the call.
  std::vector<double> curve, line;
  for (const xyz& p : control) curve.insert(curve.end(), {p.x, p.y, p.z});
  for (const xyz& p : polyline) line.insert(line.end(), {p.x, p.y, p.z});
  curve_distance_input in;
  in.curve = curve.data();
  in.segment_count = segments;
  in.polyline = line.data();
  in.point_count = static_cast<int32_t>(n);
  curve_distance_result both;
  if (measure_curve_distance(in, &both) != curve_distance_ok) return *error = "the distances cannot be measured", false;
  out->point_max = both.point_max;
  out->curve_max = both.curve_max;
  out->curve_max_bound = both.curve_max_bound;

  // The polyline's edges of non-zero length, in order; corners and turning
  // are told between consecutive ones.
  const xyz& first = polyline.front();
  const xyz& last = polyline.back();
  // Equality is exact, with no tolerance. Requiring three points keeps two coincident points from
  // counting as a closed shape.
  out->closed = n >= 3 && first.x == last.x && first.y == last.y && first.z == last.z;
  std::vector<size_t> edges;
  for (size_t i = 0; i + 1 < n; ++i)
    if (!zero(sub(polyline[i + 1], polyline[i]))) edges.push_back(i);
  turning line_turn;
  // Records a corner at vertex at if edge a turns into edge b by strictly more than 45 degrees,
  // and tells whether it did. Edges are named by the index of their starting point.
  auto vertex = [&](size_t a, size_t b, size_t at) {
    const xyz da = sub(polyline[a + 1], polyline[a]), db = sub(polyline[b + 1], polyline[b]);
    const double turn = angle(da, db);
    if (turn > corner_turn) {
      corner_measure c;
      c.index = static_cast<int32_t>(at);
      c.turn_deg = turn * 180 / pi;
      c.distance = point_distance(curve, segments, polyline[at]);
      out->corners.push_back(c);
      return true;
    }
    return false;
  };
  for (size_t k = 0; k < edges.size(); ++k) {
    line_turn.add(sub(polyline[edges[k] + 1], polyline[edges[k]]));
    // The end of the earlier edge is the first copy of a repeated vertex: edges starting at 1 and
    // 3 with points 2 and 3 equal report vertex 2.
    if (k > 0) vertex(edges[k - 1], edges[k], edges[k - 1] + 1);
  }
  if (out->closed && edges.size() >= 2) {
    line_turn.close();
    // The seam: the last edge into the first point, the first edge out of it.
    out->seam_is_corner = vertex(edges.back(), edges.front(), 0);
    // The seam is found last but has index 0, so sorting puts it at the front.
    std::sort(out->corners.begin(), out->corners.end(),
              [](const corner_measure& a, const corner_measure& b) { return a.index < b.index; });
  }
  out->polyline_turning = line_turn.signed_sum;
  out->polyline_abs_turning = line_turn.abs_sum;

  turning curve_turn;
  // sweep judges a step only by the directions at its ends, so a swing that comes back within one
  // step would go unsplit. Starting from 16 steps makes that less likely.
  constexpr int start_steps = 16;
  for (int32_t s = 0; s < segments; ++s) {
    const xyz* c = &control[3 * static_cast<size_t>(s)];
    xyz d0 = derivative(c, 0);
    // For the first segment this only sets the starting direction; for later ones it adds the kink
    // at the join, which is near 0 where the join is smooth.
    curve_turn.add(d0);
    for (int k = 0; k < start_steps; ++k) {
      const double t0 = static_cast<double>(k) / start_steps, t1 = static_cast<double>(k + 1) / start_steps;
      const xyz d1 = derivative(c, t1);
      sweep(c, t0, d0, t1, d1, 0, &curve_turn);
      d0 = d1;
    }
  }
  if (out->closed) curve_turn.close();
  out->curve_turning = curve_turn.signed_sum;
  out->curve_abs_turning = curve_turn.abs_sum;
  // A curve turning by 2 pi over a straight line gives 1. A diagonal across an L differs by a
  // quarter turn, 0.25, and gives 0. The absolute value drops the sense of the loop.
  out->extra_loops =
      static_cast<int32_t>(std::llround(std::fabs(out->curve_turning - out->polyline_turning) / (2 * pi)));

  if (out->closed) {
    out->seam_gap = norm(sub(control.back(), control.front()));
    xyz leave, arrive;
    // The search stops at the first control point that differs from the end point. If none of the
    // three does, the direction stays zero and the kink is reported as 0.
    for (size_t i = 1; i <= 3 && zero(leave); ++i) leave = sub(control[i], control[0]);
    const size_t e = control.size() - 1;
    for (size_t i = 1; i <= 3 && zero(arrive); ++i) arrive = sub(control[e], control[e - i]);
    out->seam_kink_deg = zero(leave) || zero(arrive) ? 0 : angle(arrive, leave) * 180 / pi;
  }
  return true;
}

}  // namespace bendwise::tools
