#include "fitting/local_deviation.h"

#include <emmintrin.h>

#include "fitting/bezier_form.h"
#include "fitting/point_bounds.h"

#include "numerics/failure.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

double squared(double v) { return v * v; }

// Squared distance from c to the segment p q (to p when q = p). Without
// branches: where a curve strays, the projection falls before, on and past
// its segments unpredictably, and each mispredicted clamp costs more than
// the test itself.
inline double segment_distance2(const double* c, const vec3f& p, const vec3f& q) {
  const double px = p.x, py = p.y, pz = p.z;
  const double dx = q.x - px, dy = q.y - py, dz = q.z - pz;
  const double cx = c[0] - px, cy = c[1] - py, cz = c[2] - pz;
  const double length2 = (dx * dx + dy * dy) + dz * dz;
  const bool has_length = length2 > 0.0;
  // A zero-length segment divides by one and then takes s = 0: nothing is
  // divided by zero, whatever the process's floating-point traps.
  double s = ((cx * dx + cy * dy) + cz * dz) / (has_length ? length2 : 1.0);
  s = has_length ? s : 0.0;
  s = 0.0 > s ? 0.0 : s;
  s = 1.0 < s ? 1.0 : s;
  return (squared(cx - s * dx) + squared(cy - s * dy)) + squared(cz - s * dz);
}

// The squared distances from c to the segments p[0] p[1] and p[1] p[2],
// in lanes 0 and 1 of out: each lane takes segment_distance2's steps in
// its order (SSE2, on every x86-64), so each is the same bits.
inline void segment_pair_distance2(const double* c, const vec3f* p, double* out) {
  const __m128d px = _mm_set_pd(p[1].x, p[0].x), py = _mm_set_pd(p[1].y, p[0].y), pz = _mm_set_pd(p[1].z, p[0].z);
  const __m128d dx = _mm_sub_pd(_mm_set_pd(p[2].x, p[1].x), px), dy = _mm_sub_pd(_mm_set_pd(p[2].y, p[1].y), py),
                dz = _mm_sub_pd(_mm_set_pd(p[2].z, p[1].z), pz);
  const __m128d cx = _mm_sub_pd(_mm_set1_pd(c[0]), px), cy = _mm_sub_pd(_mm_set1_pd(c[1]), py),
                cz = _mm_sub_pd(_mm_set1_pd(c[2]), pz);
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
  const __m128d length2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
  const __m128d has_length = _mm_cmpgt_pd(length2, zero);
  const __m128d divisor = _mm_or_pd(_mm_and_pd(has_length, length2), _mm_andnot_pd(has_length, one));
  const __m128d dot = _mm_add_pd(_mm_add_pd(_mm_mul_pd(cx, dx), _mm_mul_pd(cy, dy)), _mm_mul_pd(cz, dz));
  __m128d s = _mm_and_pd(has_length, _mm_div_pd(dot, divisor));
  // max and min return their second operand when they compare unordered or
  // equal, as the scalar selects do.
  s = _mm_min_pd(one, _mm_max_pd(zero, s));
  const __m128d ex = _mm_sub_pd(cx, _mm_mul_pd(s, dx)), ey = _mm_sub_pd(cy, _mm_mul_pd(s, dy)),
                ez = _mm_sub_pd(cz, _mm_mul_pd(s, dz));
  _mm_storeu_pd(out, _mm_add_pd(_mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey)), _mm_mul_pd(ez, ez)));
}

// Squared distance from c to a box (zero inside): a lower bound for every
// segment the box holds. An inverted (empty) box is infinitely far.
double box_distance2(const double* c, const float* box) {
  if (!(box[0] <= box[3])) return __builtin_inf();
  double sum = 0.0;
  for (int32_t a = 0; a < 3; ++a) {
    const double below = static_cast<double>(box[a]) - c[a];
    const double above = c[a] - static_cast<double>(box[3 + a]);
    sum = sum + (below > 0.0 ? below * below : 0.0) + (above > 0.0 ? above * above : 0.0);
  }
  return sum;
}

// The cubic Bezier curve b at the parameter whose Bernstein weights are w
// (4 doubles), in double, into c (3 doubles). Inlined: called, its two
// stores and the caller's load of them as one vector stall the store
// forwarding at every curve point.
__attribute__((always_inline)) inline void bezier_at(const bezier_span& b, const double* w, double* c) {
  c[0] = ((w[0] * b.start.x + w[1] * b.out.x) + w[2] * b.in.x) + w[3] * b.end.x;
  c[1] = ((w[0] * b.start.y + w[1] * b.out.y) + w[2] * b.in.y) + w[3] * b.end.y;
  c[2] = ((w[0] * b.start.z + w[1] * b.out.z) + w[2] * b.in.z) + w[3] * b.end.z;
}

// Curve points a span at most: ceil(64 / 1) + 1.
constexpr int32_t most_per_span = 65;

void merge_box(float* into, const float* a, const float* b) {
  for (int32_t k = 0; k < 3; ++k) {
    into[k] = a[k] < b[k] ? a[k] : b[k];
    into[3 + k] = a[3 + k] > b[3 + k] ? a[3 + k] : b[3 + k];
  }
}

// Deep enough for any tree of at most 2^31 leaves: the search keeps at most
// one pending node a level.
constexpr int32_t most_pending = 64;

}  // namespace

polyline_gauge::polyline_gauge(const vec3f* points, const double* params, int32_t point_count)
    : points_(points), params_(params), n_(point_count) {
  if (point_count < 2) fail_run("polyline_gauge: needs two points");
  const int32_t segments = point_count - 1;
  const int32_t blocks = (segments + gauge_block - 1) / gauge_block;
  while (leaves_ < blocks) leaves_ = leaves_ * 2;
  if (leaves_ > INT32_MAX / 12) fail_out_of_memory();
  nodes_ = leaves_ + blocks;
  boxes_ = buffer<float>(6 * nodes_);
  float* box = boxes_.data();
  for (int32_t leaf = 0; leaf < blocks; ++leaf) {
    const int32_t first = leaf * gauge_block;
    const int32_t last = first + gauge_block < segments ? first + gauge_block : segments;  // its last point
    point_bounds(points, first, last, box + static_cast<ptrdiff_t>(6) * (leaves_ + leaf));
  }
  for (int32_t i = leaves_ - 1; i >= 1; --i) {
    float* into = box + static_cast<ptrdiff_t>(6) * i;
    const int32_t left = 2 * i, right = 2 * i + 1;
    if (right < nodes_) {
      merge_box(into, box + static_cast<ptrdiff_t>(6) * left, box + static_cast<ptrdiff_t>(6) * right);
    } else if (left < nodes_) {
      for (int32_t k = 0; k < 6; ++k) into[k] = box[static_cast<ptrdiff_t>(6) * left + k];
    } else {
      into[0] = into[1] = into[2] = __builtin_inff();
      into[3] = into[4] = into[5] = -__builtin_inff();
    }
  }
  const float* all = box + 6;
  diagonal_ = __builtin_sqrt((squared(static_cast<double>(all[3]) - all[0]) + squared(static_cast<double>(all[4]) - all[1])) +
                             squared(static_cast<double>(all[5]) - all[2]));
}

double polyline_gauge::nearest(const double* c, int32_t a, int32_t b, double best, double enough,
                               int32_t* found) const {
  // Depth first, the nearer child first, passing over every node whose box
  // is no nearer than the best segment so far or whose range misses a ... b - 1.
  struct pending {
    int32_t node, first, end;  // node and its range of blocks [first, end)
    double distance2;          // its box's distance, when it was put aside
  };
  pending stack[most_pending];
  int32_t top = 0;
  const float* box = boxes_.data();
  const int32_t first_block = a / gauge_block, end_block = (b - 1) / gauge_block + 1;
  stack[top++] = pending{1, 0, leaves_, box_distance2(c, box + 6)};
  while (top > 0) {
    const pending p = stack[--top];
    if (p.distance2 >= best || p.end <= first_block || p.first >= end_block) continue;
    if (p.node >= leaves_) {
      const int32_t from = p.first * gauge_block > a ? p.first * gauge_block : a;
      const int32_t to = p.end * gauge_block < b ? p.end * gauge_block : b;
      // Two segments at once, then taken in order: the first one nearer
      // than enough ends the search, as one at a time.
      int32_t j = from;
      for (; j + 1 < to; j += 2) {
        double d2[2];
        segment_pair_distance2(c, points_ + j, d2);
        for (int32_t k = 0; k < 2; ++k) {
          if (d2[k] < best) {
            best = d2[k];
            *found = j + k;
            if (best < enough) return best;
          }
        }
      }
      if (j < to) {
        const double d = segment_distance2(c, points_[j], points_[j + 1]);
        if (d < best) {
          best = d;
          *found = j;
          if (best < enough) return best;
        }
      }
      continue;
    }
    const int32_t middle = (p.first + p.end) / 2;
    const int32_t left = 2 * p.node, right = 2 * p.node + 1;
    // A child past the stored nodes holds no segment.
    const pending l{left, p.first, middle,
                    left < nodes_ ? box_distance2(c, box + static_cast<ptrdiff_t>(6) * left) : __builtin_inf()};
    const pending r{right, middle, p.end,
                    right < nodes_ ? box_distance2(c, box + static_cast<ptrdiff_t>(6) * right) : __builtin_inf()};
    // The nearer one is taken next.
    if (l.distance2 <= r.distance2) {
      stack[top++] = r;
      stack[top++] = l;
    } else {
      stack[top++] = l;
      stack[top++] = r;
    }
  }
  return best;
}

double polyline_gauge::nearest_from(const double* c, int32_t a, int32_t b, double best, double enough, int32_t hint,
                                    int32_t* last) const {
  // The nearest segment moves little from one point of a walk to the next:
  // the last one found, when nearer than the hint, starts the search with a
  // tighter bound, which passes over more of the tree. The minimum found is
  // the same whatever segment of the range starts it, save where a
  // segment's test rounds below its box's bound: a curve sampled some 1e19
  // from its points, whose every measure is then rounding either way.
  int32_t found = hint;
  if (*last >= a && *last < b && *last != hint) {
    const double d = segment_distance2(c, points_[*last], points_[*last + 1]);
    if (d < best) {
      best = d;
      found = *last;
      if (best < enough) {
        *last = found;
        return best;
      }
    }
  }
  best = nearest(c, a, b, best, enough, &found);
  *last = found;
  return best;
}

namespace {

// The curve points a span that both measures take: Q = max(8, ceil(64 / (M - 3))).
int32_t points_per_span(int32_t control_count) {
  const int32_t spans = control_count - 3;
  const int32_t spread = (64 + spans - 1) / spans;  // ceil(64 / (M - 3))
  return spread > 8 ? spread : 8;
}

// The Bernstein weights of the span's parameters u = q / Q, the same on every span.
void bernstein_table(int32_t per_span, double (*weights)[4]) {
  for (int32_t q = 0; q <= per_span; ++q) {
    const double u = static_cast<double>(q) / static_cast<double>(per_span), v = 1.0 - u;
    weights[q][0] = v * v * v;
    weights[q][1] = 3.0 * v * v * u;
    weights[q][2] = 3.0 * v * u * u;
    weights[q][3] = u * u * u;
  }
}

bool finite_control_points(const fitted_curve& curve) {
  for (int32_t i = 0; i < curve.control_count; ++i) {
    const vec3f& c = curve.control_points[i];
    if (!is_finite(c.x) || !is_finite(c.y) || !is_finite(c.z)) return false;
  }
  return true;
}

// The most curve points a curve of m control points gives: every span's.
int32_t most_curve_points(int32_t m) {
  const int64_t most = static_cast<int64_t>(m - 3) * points_per_span(m) + 1;
  if (most > INT32_MAX) fail_out_of_memory();
  return static_cast<int32_t>(most);
}

}  // namespace

void polyline_gauge::make_room(curve_samples& samples, int32_t m) {
  const int32_t most = most_curve_points(m);
  samples.line_.make_room(most);
  samples.at_.make_room(most);
}

bool polyline_gauge::sample(const fitted_curve& curve, curve_samples& samples) {
  if (!finite_control_points(curve)) return false;
  const int32_t m = curve.control_count;
  const double* k = curve.knots.data();
  const int32_t per_span = points_per_span(m);
  double weights[most_per_span][4];
  bernstein_table(per_span, weights);
  // The curve as a polyline of its sampled points, with their parameters
  // (spans of zero length add nothing).
  make_room(samples, m);
  int32_t count = 0;
  bezier_spans spans(curve);
  for (int32_t r = 0; r <= m - 4; ++r) {
    const double k0 = k[r + 3], k1 = k[r + 4];
    if (!(k1 > k0)) continue;
    const bezier_span form = spans.at(r);
    for (int32_t q = count == 0 ? 0 : 1; q <= per_span; ++q) {
      double c[3];
      bezier_at(form, weights[q], c);
      const vec3f v{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
      if (!is_finite(v.x) || !is_finite(v.y) || !is_finite(v.z)) return false;
      samples.line_[count] = v;
      samples.at_[count] = q == per_span ? k1 : k0 + static_cast<double>(q) * (k1 - k0) / static_cast<double>(per_span);
      count = count + 1;
    }
  }
  samples.count_ = count;
  return true;
}

double polyline_gauge::points_to_curve(const fitted_curve& curve, double floor, double ceiling,
                                       curve_samples* room) const {
  curve_samples local;
  curve_samples& samples = room != nullptr ? *room : local;
  if (!sample(curve, samples) || samples.count_ < 2) return __builtin_inf();
  const polyline_gauge along(samples.line_.data(), samples.at_.data(), samples.count_);
  return distance_along(along, samples, floor, ceiling);
}

template <class Visit>
void polyline_gauge::each_point(const polyline_gauge& along, const curve_samples& samples, double* enough2,
                                Visit visit) const {
  const int32_t count = samples.count_;
  const vec3f* line = samples.line_.data();
  const double* at = samples.at_.data();
  int32_t near = 0;  // the first curve point at or after the point's parameter
  int32_t last = -1;  // the curve segment nearest the point before, when searched for
  for (int32_t i = 0; i < n_; ++i) {
    const double c[3] = {points_[i].x, points_[i].y, points_[i].z};
    // First the curve segment at the point's own parameter: on a curve that
    // follows its points it is near enough at once.
    while (near < count - 1 && at[near] < params_[i]) near = near + 1;
    const int32_t hint = near > 0 ? near - 1 : 0;
    double best2 = segment_distance2(c, line[hint], line[hint + 1]);
    if (!(best2 < *enough2)) best2 = along.nearest_from(c, 0, count - 1, best2, *enough2, hint, &last);
    if (!visit(best2)) return;
  }
}

double polyline_gauge::distance_along(const polyline_gauge& along, const curve_samples& samples, double floor,
                                      double ceiling) const {
  double worst2 = floor > 0.0 ? floor * floor : 0.0;
  bool raised = false;
  double found = -1.0;
  each_point(along, samples, &worst2, [&](double best2) {
    if (!(best2 > worst2)) return true;
    worst2 = best2;
    raised = true;
    if (!(worst2 > ceiling * ceiling)) return true;
    found = __builtin_sqrt(worst2);
    return false;
  });
  if (found >= 0.0) return found;
  if (!raised) return floor > 0.0 ? floor : 0.0;
  return __builtin_sqrt(worst2);
}

double polyline_gauge::reaching_along(const polyline_gauge& along, const curve_samples& samples,
                                      double ceiling) const {
  // The least square whose root is at the ceiling: fl(ceiling^2) may be a
  // step or two above it (or, where the square underflows, below). Each
  // point's search ends at the first segment nearer than that.
  double least2 = 0.0;
  if (ceiling > 0.0) {
    least2 = ceiling * ceiling;
    while (least2 < __builtin_inf() && !(__builtin_sqrt(least2) >= ceiling)) least2 = next_above(least2);
    while (least2 > 0.0 && __builtin_sqrt(next_below(least2)) >= ceiling) least2 = next_below(least2);
  }
  double found = -1.0;
  each_point(along, samples, &least2, [&](double best2) {
    if (best2 < least2) return true;
    found = __builtin_sqrt(best2);
    return false;
  });
  return found;
}

double polyline_gauge::deviation_and_distance(const fitted_curve& curve, double ceiling, double* deviation,
                                              curve_samples& samples) const {
  if (ceiling < __builtin_inf() && curve.control_count - 3 >= stray_spans) {
    // A long curve is asked about mostly to be turned down (the ladders'
    // rungs that do not improve on the best so far), so the cheap ways to
    // find that come first: every rung_stride-th span, each curve point's
    // search ending at the first segment within the ceiling; then every
    // point's distance, each search ending the same way, which finds the
    // point at the ceiling (a rung that ties the best score, often at the
    // same point) or beyond it. A curve within the ceiling on both gets
    // the whole measures, the same walks on the same curve points as below.
    const double found = look_first(curve, rung_stride, ceiling, nullptr);
    if (found >= 0.0) return *deviation = found;
    if (!sample(curve, samples) || samples.count_ < 2) return *deviation = __builtin_inf();
    const polyline_gauge along(samples.line_.data(), samples.at_.data(), samples.count_);
    const double reached = reaching_along(along, samples, ceiling);
    if (reached >= 0.0) return *deviation = reached;
    *deviation = measure(curve, 0.0, ceiling, nullptr, nullptr);
    if (!(*deviation < ceiling)) return *deviation;
    return distance_along(along, samples, *deviation, ceiling);
  }
  make_room(samples, curve.control_count);
  *deviation = measure(curve, 0.0, ceiling, nullptr, &samples);
  if (!(*deviation < ceiling)) return *deviation;
  // A measure that stopped short (the first distance past the ceiling, its
  // root rounded below it) or a point beyond the single range: measured as
  // points_to_curve measures it.
  if (!samples.whole_ || !samples.single_ || samples.count_ < 2)
    return points_to_curve(curve, *deviation, ceiling, &samples);
  const polyline_gauge along(samples.line_.data(), samples.at_.data(), samples.count_);
  return distance_along(along, samples, *deviation, ceiling);
}

double polyline_gauge::local_deviation(const fitted_curve& curve, double floor, double ceiling,
                                       const bezier_path* written) const {
  return measure(curve, floor, ceiling, written, nullptr);
}

double polyline_gauge::stray_deviation(const fitted_curve& curve, double floor, double ceiling,
                                       const bezier_path* written) const {
  if (ceiling < __builtin_inf() && curve.control_count - 3 >= stray_spans) {
    // Every stray_stride-th span first, each curve point's search ending at
    // the first segment within the ceiling: a curve that strays past it
    // mostly does so over many spans, and is then found at that fraction of
    // the cost. Any distance found above the ceiling will do; none found,
    // the whole measure decides. On a shorter curve the look first costs
    // more, where the curve does not stray, than it can save where it does
    // (measured: 3 % of the whole command at 800 points and 200 segments).
    const double found = look_first(curve, stray_stride, ceiling, written);
    if (found >= 0.0) return found;
  }
  return measure(curve, floor, ceiling, written, nullptr);
}

double polyline_gauge::look_first(const fitted_curve& curve, int32_t stride, double ceiling,
                                  const bezier_path* written) const {
  double worst2 = ceiling * ceiling;
  bool raised = false;
  return walk(curve, stride, ceiling, written, nullptr, &worst2, &raised);
}

double polyline_gauge::measure(const fitted_curve& curve, double floor, double ceiling, const bezier_path* written,
                               curve_samples* keep) const {
  if (keep != nullptr) {
    keep->count_ = 0;
    keep->whole_ = false;
    keep->single_ = true;
  }
  double worst2 = floor > 0.0 ? floor * floor : 0.0;
  bool raised = false;  // worst2 holds a distance measured, not the floor's square
  const double found = walk(curve, 1, ceiling, written, keep, &worst2, &raised);
  if (found >= 0.0) return found;
  if (keep != nullptr) keep->whole_ = true;
  if (!raised) return floor > 0.0 ? floor : 0.0;
  return __builtin_sqrt(worst2);
}

double polyline_gauge::walk(const fitted_curve& curve, int32_t stride, double ceiling, const bezier_path* written,
                            curve_samples* keep, double* worst, bool* raised) const {
  const int32_t m = curve.control_count;
  const int32_t n = n_;
  const double* k = curve.knots.data();
  const double* t = params_;
  if (!finite_control_points(curve)) return __builtin_inf();
  const int32_t per_span = points_per_span(m);
  double weights[most_per_span][4];
  bernstein_table(per_span, weights);
  double worst2 = *worst;
  int32_t a = 0, b = 0;  // the stretch of the span: samples a ... b
  int32_t near = 0;      // the first sample at or after the curve point's parameter
  int32_t last = -1;     // the segment nearest the curve point before, when searched for
  bezier_spans spans(curve);
  for (int32_t r = 0; r <= m - 4; r += stride) {
    const double k0 = k[r + 3], k1 = k[r + 4];
    if (!(k1 > k0)) continue;
    while (a + 1 < n && t[a + 1] <= k0) a = a + 1;
    if (b < a) b = a;
    while (b < n - 1 && t[b] < k1) b = b + 1;
    // The span as the new line holds it: what is measured is what is written.
    const bezier_span form = written != nullptr ? bezier_span{written->points[r], written->out_handles[r],
                                                              written->in_handles[r + 1], written->points[r + 1]}
                                                : spans.at(r);
    for (int32_t q = 0; q <= per_span; ++q) {
      const double at = q == per_span ? k1 : k0 + static_cast<double>(q) * (k1 - k0) / static_cast<double>(per_span);
      double c[3];
      bezier_at(form, weights[q], c);
      if (!is_finite(c[0]) || !is_finite(c[1]) || !is_finite(c[2])) return __builtin_inf();
      if (keep != nullptr && (q > 0 || keep->count_ == 0)) {
        // As points_to_curve samples the curve: a span's first point is the
        // end of the span before.
        const vec3f v{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
        keep->single_ = keep->single_ && is_finite(v.x) && is_finite(v.y) && is_finite(v.z);
        keep->line_[keep->count_] = v;
        keep->at_[keep->count_] = at;
        keep->count_ = keep->count_ + 1;
      }
      double best2;
      if (b == a) {
        const vec3f& p = points_[a];
        best2 = (squared(c[0] - p.x) + squared(c[1] - p.y)) + squared(c[2] - p.z);
      } else {
        // First the segment that holds the curve point's parameter: on a
        // curve that follows its points it is within the floor (or the
        // worst so far) at once, and this point cannot raise the largest
        // distance. Otherwise the search, which stops as soon as it finds
        // a segment that near.
        while (near < n - 1 && t[near] < at) near = near + 1;
        int32_t hint = near - 1;
        hint = hint < a ? a : hint;
        hint = hint > b - 1 ? b - 1 : hint;
        best2 = segment_distance2(c, points_[hint], points_[hint + 1]);
        if (!(best2 < worst2)) best2 = nearest_from(c, a, b, best2, worst2, hint, &last);
      }
      if (best2 > worst2) {
        worst2 = best2;
        *raised = true;
        if (worst2 > ceiling * ceiling) return __builtin_sqrt(worst2);
      }
    }
  }
  *worst = worst2;
  return -1.0;
}

}  // namespace bendwise
