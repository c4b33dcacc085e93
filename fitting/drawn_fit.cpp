#include "fitting/drawn_fit.h"

#include "fitting/closed_line.h"

#include "numerics/allocation.h"
#include "numerics/arrow_cholesky.h"
#include "numerics/buffer.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"

namespace bendwise {

namespace {

struct dvec {
  double x, y, z;
};

dvec operator+(dvec a, dvec b) { return dvec{a.x + b.x, a.y + b.y, a.z + b.z}; }
dvec operator-(dvec a, dvec b) { return dvec{a.x - b.x, a.y - b.y, a.z - b.z}; }
dvec operator*(double s, dvec a) { return dvec{s * a.x, s * a.y, s * a.z}; }
double dot(dvec a, dvec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(dvec a) { return __builtin_sqrt(dot(a, a)); }
dvec to_d(const vec3f& p) { return dvec{p.x, p.y, p.z}; }
vec3f to_f(dvec p) { return vec3f{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)}; }
bool same(const vec3f& a, const vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
double dmin(double a, double b) { return a < b ? a : b; }
double dmax(double a, double b) { return a > b ? a : b; }

// Cosine of the angle between a and b of lengths la and lb; 1 when either
// has no length.
double cos_with(dvec a, double la, dvec b, double lb) {
  if (!(la > 0.0) || !(lb > 0.0)) return 1.0;
  const double c = dot(a, b) / (la * lb);
  return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
}

// Cosine of the angle between a and b; 1 when either has no length.
double cos_between(dvec a, dvec b) { return cos_with(a, norm(a), b, norm(b)); }

// The polyline with repeated consecutive points dropped (and, when closed,
// its repeated last point), in double, with its arc lengths.
class shape_line {
 public:
  shape_line(const vec3f* points, int32_t count) {
    closed = polyline_is_closed(points, count);
    v = buffer<dvec>(count);
    n = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (n > 0 && same(points[i], last_)) continue;
      last_ = points[i];
      v[n++] = to_d(points[i]);
    }
    if (closed) n = n - 1;  // the last equals the first
    if (n < 2) fail_run("the line has fewer than two distinct points");
    const int32_t e = edges();
    s = buffer<double>(e + 1);
    length = buffer<double>(e);
    s[0] = 0.0;
    for (int32_t i = 0; i < e; ++i) {
      length[i] = norm(vertex(i + 1) - vertex(i));
      s[i + 1] = s[i] + length[i];
    }
    total = s[e];
    if (!(total > 0.0) || !is_finite(total)) fail_run("the line spans no length");
    dvec lo = v[0], hi = v[0];
    for (int32_t i = 1; i < n; ++i) {
      lo = dvec{dmin(lo.x, v[i].x), dmin(lo.y, v[i].y), dmin(lo.z, v[i].z)};
      hi = dvec{dmax(hi.x, v[i].x), dmax(hi.y, v[i].y), dmax(hi.z, v[i].z)};
    }
    diagonal = norm(hi - lo);
  }

  int32_t edges() const { return closed ? n : n - 1; }
  int32_t wrap(int32_t i) const { return closed ? ((i % n) + n) % n : i; }
  dvec vertex(int32_t i) const { return v[wrap(i)]; }
  // Arc position of vertex i, i counted on past n for a closed line.
  double arc(int32_t i) const { return closed ? s[i % n] + static_cast<double>(i / n) * total : s[i]; }

  // Where a walk along the line stands: the edge of its last point. Arc
  // positions asked for in increasing order (as a sweep over the vertices
  // asks them) are then found in O(1) each, by stepping on.
  struct cursor {
    int32_t edge = 0;
  };

  // Returns the point at arc position a: wrapped round a closed line,
  // clamped to the ends of an open one. With a cursor, the search starts
  // at its edge when a lies at or past it; the edge found is the same
  // (the last whose start is at most a) either way, so is the point.
  // Inlined, as turn_cos is, into the sweep over every vertex that calls
  // them: as calls they cost a sixth of the plan.
  __attribute__((always_inline)) dvec at(double a, cursor* from = nullptr) const {
    if (closed) {
      while (a < 0.0) a += total;
      while (a >= total) a -= total;
    } else {
      if (a <= 0.0) return v[0];
      if (a >= total) return v[n - 1];
    }
    int32_t lo;
    if (from != nullptr && s[from->edge] <= a) {
      lo = from->edge;
      while (lo + 1 < edges() && s[lo + 1] <= a) ++lo;
    } else {
      lo = 0;
      int32_t hi = edges();  // s[lo] <= a < s[hi]
      while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (s[mid] <= a) lo = mid;
        else hi = mid;
      }
    }
    if (from != nullptr) from->edge = lo;
    const double len = s[lo + 1] - s[lo];
    const double f = len > 0.0 ? (a - s[lo]) / len : 0.0;
    const dvec p = vertex(lo), q = vertex(lo + 1);
    return p + f * (q - p);
  }

  // Cosine of the turn at vertex i between the chords reach back and reach
  // on; 1 (no turn) unless both chords are at least corner_side of the arc
  // they span: a corner has sides, noise only wiggles. The cursors (one
  // for each end, for a sweep at one reach) only speed the search.
  __attribute__((always_inline)) double turn_cos(int32_t i, double reach, cursor* behind = nullptr,
                                                 cursor* ahead = nullptr) const {
    const dvec p = vertex(i);
    const double back = closed ? reach : dmin(reach, s[i]), on = closed ? reach : dmin(reach, total - s[i]);
    const dvec a = p - at(s[i] - back, behind), b = at(s[i] + on, ahead) - p;
    const double la = norm(a), lb = norm(b);
    if (la < corner_side * back || lb < corner_side * on) return 1.0;
    return cos_with(a, la, b, lb);
  }

  bool closed = false;
  int32_t n = 0;
  buffer<dvec> v;
  buffer<double> s;
  // Edge i's length, norm(vertex(i + 1) - vertex(i)): the same bits as
  // measuring it again, once.
  buffer<double> length;
  double total = 0.0;
  double diagonal = 0.0;

 private:
  vec3f last_{0.0f, 0.0f, 0.0f};
};

// Sorts idx[0..count) by key descending, ties by index ascending (heap sort:
// no allocation, no library, the same order everywhere).
void sort_by_key(int32_t* idx, int32_t count, const double* key) {
  const auto before = [&](int32_t a, int32_t b) {  // a sorts after b in the heap (a is "smaller")
    return key[a] < key[b] || (key[a] == key[b] && a > b);
  };
  const auto sift = [&](int32_t root, int32_t end) {
    while (true) {
      int32_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && before(idx[child + 1], idx[child])) child = child + 1;
      if (!before(idx[child], idx[root])) return;
      const int32_t t = idx[root];
      idx[root] = idx[child];
      idx[child] = t;
      root = child;
    }
  };
  // A min-heap on "before" leaves the largest keys last; reversed below.
  for (int32_t i = count / 2 - 1; i >= 0; --i) sift(i, count);
  for (int32_t end = count - 1; end > 0; --end) {
    const int32_t t = idx[0];
    idx[0] = idx[end];
    idx[end] = t;
    sift(0, end);
  }
}

// The cubic B-spline basis of span s (knots[s] <= t < knots[s + 1]) and its
// first two derivatives, for the functions s - 3 ... s (Piegl and Tiller,
// A2.2 and A2.3 with p = 3). The knot intervals around s must not vanish.
void cubic_basis(const double* knots, int32_t s, double t, double value[4], double d1[4], double d2[4]) {
  double ndu[4][4];
  double left[4], right[4];
  ndu[0][0] = 1.0;
  for (int32_t j = 1; j <= 3; ++j) {
    left[j] = t - knots[s + 1 - j];
    right[j] = knots[s + j] - t;
    double saved = 0.0;
    for (int32_t r = 0; r < j; ++r) {
      ndu[j][r] = right[r + 1] + left[j - r];
      const double temp = ndu[r][j - 1] / ndu[j][r];
      ndu[r][j] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    ndu[j][j] = saved;
  }
  for (int32_t j = 0; j <= 3; ++j) value[j] = ndu[j][3];
  double a[2][4];
  for (int32_t r = 0; r <= 3; ++r) {
    int32_t s1 = 0, s2 = 1;
    a[0][0] = 1.0;
    double ders[3] = {0.0, 0.0, 0.0};
    for (int32_t k = 1; k <= 2; ++k) {
      double d = 0.0;
      const int32_t rk = r - k, pk = 3 - k;
      if (r >= k) {
        a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
        d = a[s2][0] * ndu[rk][pk];
      }
      const int32_t j1 = rk >= -1 ? 1 : -rk;
      const int32_t j2 = (r - 1 <= pk) ? k - 1 : 3 - r;
      for (int32_t j = j1; j <= j2; ++j) {
        a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
        d += a[s2][j] * ndu[rk + j][pk];
      }
      if (r <= pk) {
        a[s2][k] = -a[s1][k - 1] / ndu[pk + 1][r];
        d += a[s2][k] * ndu[r][pk];
      }
      ders[k] = d;
      const int32_t tmp = s1;
      s1 = s2;
      s2 = tmp;
    }
    d1[r] = 3.0 * ders[1];
    d2[r] = 6.0 * ders[2];
  }
}

// One sample of a stretch: a point of the polyline, its parameter and the
// arc length it stands for.
struct sample {
  dvec q;
  double t;    // parameter, moved by the corrections
  double w;
};

// A stretch of the polyline between two breaks, and its fit. Plain data
// (made zeroed); its knots and control points are owned by the stretch_set.
struct stretch {
  int32_t first;  // vertex where it starts (a closed line's indices run on past n)
  int32_t last;   // vertex where it ends
  bool straight;
  bool periodic;
  bool start_tangent, end_tangent;
  dvec t0, t1;     // unit directions of the tangents it must keep
  double seam;     // arc position of a seam knot from its start, or -1
  double length;
  double weight;   // length x (1 + turning), for sharing segments
  int32_t least;   // the fewest segments it can take
  int32_t k;       // segments
  double error;    // largest distance of a sample from the fit
  double seam_t;   // the seam knot's parameter (when seam >= 0)
  int32_t joint_count;  // C1 joints inside: knots of multiplicity 2
  double* joints;       // their arc-length parameters, increasing
  int32_t knot_count;   // k + 7 + joint_count (clamped only)
  double* knots;
  int32_t control_count;  // k + 3 + joint_count (periodic: k)
  dvec* control;
  int32_t* span_knot;   // k: the knot that starts each segment's span
};

// Frees the storage that depends on the stretch's segment count. (The
// stretch stays a trivial type, zeroed in one buffer; its blocks are owned
// by the stretch_set and freed here and there alone.)
void free_curve_storage(stretch& st) {
  heap_free(st.knots);
  heap_free(st.control);
  heap_free(st.span_knot);
  st.knots = nullptr;
  st.control = nullptr;
  st.span_knot = nullptr;
}

// Gives the stretch storage for k segments (its old storage freed).
void size_stretch(stretch& st) {
  free_curve_storage(st);
  st.knot_count = st.k + 7 + st.joint_count;
  st.control_count = st.periodic ? st.k : st.k + 3 + st.joint_count;
  st.knots = static_cast<double*>(heap_alloc_zeroed(static_cast<size_t>(st.knot_count), sizeof(double)));
  st.control = static_cast<dvec*>(heap_alloc_zeroed(static_cast<size_t>(st.control_count), sizeof(dvec)));
  st.span_knot = static_cast<int32_t*>(heap_alloc_zeroed(static_cast<size_t>(st.k), sizeof(int32_t)));
  if (st.knots == nullptr || st.control == nullptr || st.span_knot == nullptr) fail_out_of_memory();
}

// The stretches of a fit; frees their storage on every path.
class stretch_set {
 public:
  explicit stretch_set(int32_t count) : parts_(buffer<stretch>::zeroed(count)) {
    for (int32_t p = 0; p < count; ++p) parts_[p].seam = -1.0, parts_[p].least = 1;
  }
  stretch_set(const stretch_set&) = delete;
  stretch_set& operator=(const stretch_set&) = delete;
  ~stretch_set() {
    for (int32_t p = 0; p < parts_.size(); ++p) {
      free_curve_storage(parts_[p]);
      heap_free(parts_[p].joints);
    }
  }
  stretch& operator[](int32_t p) { return parts_[p]; }

 private:
  buffer<stretch> parts_;
};

// The span of a clamped knot vector of knot_count knots that holds t: s
// with knots[s] <= t < knots[s + 1] (the last span for t = 1), never one of
// no length.
int32_t clamped_span(const double* knots, int32_t knot_count, double t) {
  int32_t lo = 3, hi = knot_count - 4;  // knots[lo] <= t < knots[hi]
  if (t >= knots[knot_count - 5]) return knot_count - 5;
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (knots[mid] <= t) lo = mid;
    else hi = mid;
  }
  return lo;
}

// The samples of a stretch: its vertices and points along its edges, no
// two more than a span's length / samples_per_span apart (each edge spaced
// by the span its middle lies in: the least squares must see every span's
// curve, a short one beside a joint too; so the count is about the
// vertices plus samples_per_span a span), with their arc-length parameters
// in [0, 1] (a periodic stretch: [0, 1), the end left out) and trapezoid
// weights. The clamped stretch's knots must be placed.
int32_t gather_samples(const shape_line& line, const stretch& st, buffer<sample>& out) {
  const double start = line.arc(st.first);
  const double total = st.length;
  const auto inner_points = [&](int32_t i) -> int32_t {
    const double a = line.arc(i) - start, b = line.arc(i + 1) - start;
    double span;
    if (st.periodic) {
      span = 1.0 / static_cast<double>(st.k);
    } else {
      const int32_t s = clamped_span(st.knots, st.knot_count, 0.5 * (a + b) / total);
      span = st.knots[s + 1] - st.knots[s];
    }
    const double pieces = (b - a) / (total * span) * static_cast<double>(samples_per_span);
    return pieces > 1.0 ? static_cast<int32_t>(pieces < 1e6 ? pieces : 1e6) : 0;
  };
  int64_t count = 1;
  for (int32_t i = st.first; i < st.last; ++i) count += inner_points(i) + 1;
  if (count > INT32_MAX / 2) fail_out_of_memory();
  out = buffer<sample>(static_cast<int32_t>(count));
  int32_t c = 0;
  out[c++] = sample{line.vertex(st.first), 0.0, 0.0};
  for (int32_t i = st.first; i < st.last; ++i) {
    const dvec p = line.vertex(i), q = line.vertex(i + 1);
    const double a = line.arc(i) - start, b = line.arc(i + 1) - start;
    const double len = b - a;
    const int32_t inner = inner_points(i);
    for (int32_t j = 1; j <= inner; ++j) {
      const double f = static_cast<double>(j) / static_cast<double>(inner + 1);
      out[c++] = sample{p + f * (q - p), a + f * len, 0.0};
    }
    out[c++] = sample{q, b, 0.0};
  }
  for (int32_t j = 0; j < c; ++j) {
    const double lo = j > 0 ? out[j - 1].t : out[j].t;
    const double hi = j + 1 < c ? out[j + 1].t : out[j].t;
    out[j].w = 0.5 * (hi - lo) / total;
  }
  if (st.periodic) {
    // The last sample is the first again: its weight joins the first's.
    out[0].w += out[c - 1].w;
    c = c - 1;
  }
  for (int32_t j = 0; j < c; ++j) out[j].t = out[j].t / total;
  return c;
}

// The curve of a stretch at t: point and, when asked, derivatives.
void evaluate(const stretch& st, double t, dvec* point, dvec* d1, dvec* d2) {
  double b[4], b1[4], b2[4];
  dvec c[4];
  if (st.periodic) {
    const double k = static_cast<double>(st.k);
    double u = t - static_cast<double>(static_cast<int64_t>(t));
    if (u < 0.0) u += 1.0;
    int32_t r = static_cast<int32_t>(u * k);
    if (r >= st.k) r = st.k - 1;
    const double x = u * k - static_cast<double>(r);
    const double y = 1.0 - x;
    // The uniform cubic B-spline on span r: controls r ... r + 3 (mod k).
    b[0] = y * y * y / 6.0;
    b[1] = (3.0 * x * x * x - 6.0 * x * x + 4.0) / 6.0;
    b[2] = (-3.0 * x * x * x + 3.0 * x * x + 3.0 * x + 1.0) / 6.0;
    b[3] = x * x * x / 6.0;
    b1[0] = -0.5 * y * y * k;
    b1[1] = (1.5 * x * x - 2.0 * x) * k;
    b1[2] = (-1.5 * x * x + x + 0.5) * k;
    b1[3] = 0.5 * x * x * k;
    b2[0] = y * k * k;
    b2[1] = (3.0 * x - 2.0) * k * k;
    b2[2] = (-3.0 * x + 1.0) * k * k;
    b2[3] = x * k * k;
    for (int32_t i = 0; i < 4; ++i) c[i] = st.control[(r + i) % st.k];
  } else {
    const int32_t s = clamped_span(st.knots, st.knot_count, t);
    cubic_basis(st.knots, s, t, b, b1, b2);
    for (int32_t i = 0; i < 4; ++i) c[i] = st.control[s - 3 + i];
  }
  dvec p{0, 0, 0}, q{0, 0, 0}, w{0, 0, 0};
  for (int32_t i = 0; i < 4; ++i) {
    p = p + b[i] * c[i];
    q = q + b1[i] * c[i];
    w = w + b2[i] * c[i];
  }
  if (point != nullptr) *point = p;
  if (d1 != nullptr) *d1 = q;
  if (d2 != nullptr) *d2 = w;
}

// Places the knots of a clamped stretch for st.k segments (its storage
// made afresh). The stretch is split at its C1 joints (a double knot each)
// and its seam (a single knot); each piece takes segments in proportion to
// a measure that is knot_turning_share turning, the rest arc length (the sum of the
// polyline's turns, |u_i - u_(i-1)| for its unit edge directions), at least
// one, and its knots fall at equal shares of that measure, so that tight
// bends get more knots than flat runs.
void place_stretch_knots(const shape_line& line, stretch& st) {
  const int32_t k = st.k;
  size_stretch(st);
  for (int32_t i = 0; i < 4; ++i) {
    st.knots[i] = 0.0;
    st.knots[st.knot_count - 4 + i] = 1.0;
  }
  if (st.periodic) return;
  const int32_t count = st.last - st.first + 1;
  buffer<double> arc(count), turn(count);
  const double start = line.arc(st.first);
  double theta = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = st.first + i;
    arc[i] = line.arc(v) - start;
    if (i > 0 && i + 1 < count) {
      const dvec u = line.vertex(v) - line.vertex(v - 1), w = line.vertex(v + 1) - line.vertex(v);
      const double lu = norm(u), lw = norm(w);
      if (lu > 0.0 && lw > 0.0) theta += norm((1.0 / lw) * w - (1.0 / lu) * u);
    }
    turn[i] = theta;
  }
  const double share = theta > 0.0 ? knot_turning_share : 0.0;
  const auto measure_at = [&](int32_t i) {
    return (1.0 - share) * arc[i] / st.length + (theta > 0.0 ? share * turn[i] / theta : 0.0);
  };
  // The measure at parameter t, and the parameter at measure q.
  const auto measure_of = [&](double t) {
    const double a = t * st.length;
    int32_t i = 0;
    while (i + 2 < count && arc[i + 1] <= a) ++i;
    const double f = arc[i + 1] > arc[i] ? (a - arc[i]) / (arc[i + 1] - arc[i]) : 0.0;
    return measure_at(i) + dmax(0.0, dmin(1.0, f)) * (measure_at(i + 1) - measure_at(i));
  };
  const auto parameter_of = [&](double q) {
    int32_t i = 0;
    while (i + 2 < count && measure_at(i + 1) <= q) ++i;
    const double f0 = measure_at(i), f1 = measure_at(i + 1);
    const double f = f1 > f0 ? (q - f0) / (f1 - f0) : 0.0;
    return (arc[i] + dmax(0.0, dmin(1.0, f)) * (arc[i + 1] - arc[i])) / st.length;
  };
  // The pieces' bounds: the joints and the seam, in order.
  const int32_t bounds = st.joint_count + (st.seam >= 0.0 ? 1 : 0);
  buffer<double> bound(bounds + 2);
  buffer<int32_t> multiplicity(bounds + 2);
  int32_t b = 0;
  bound[b] = 0.0;
  multiplicity[b++] = 0;
  const double ts = st.seam >= 0.0 ? st.seam / st.length : 2.0;
  bool seam_placed = st.seam < 0.0;
  for (int32_t j = 0; j <= st.joint_count; ++j) {
    const double tj = j < st.joint_count ? st.joints[j] : 1.0;
    // A seam on a joint is that joint's double knot.
    if (!seam_placed && ts < tj) {
      bound[b] = ts;
      multiplicity[b++] = 1;
    }
    if (ts <= tj) seam_placed = true;
    if (j < st.joint_count) {
      bound[b] = tj;
      multiplicity[b++] = 2;
    }
  }
  bound[b] = 1.0;
  multiplicity[b++] = 0;
  const int32_t pieces = b - 1;
  // Segments for each piece: at least one, the rest by measure.
  buffer<int32_t> spans(pieces);
  buffer<double> q(pieces + 1);
  for (int32_t p = 0; p <= pieces; ++p) q[p] = measure_of(bound[p]);
  int32_t left = k - pieces;
  for (int32_t p = 0; p < pieces; ++p) spans[p] = 1;
  const double total = q[pieces] - q[0];
  if (left > 0 && total > 0.0) {
    int32_t given = 0;
    for (int32_t p = 0; p < pieces; ++p) {
      const int32_t more = static_cast<int32_t>(static_cast<double>(left) * (q[p + 1] - q[p]) / total);
      spans[p] += more;
      given += more;
    }
    // What the rounding left goes to the pieces of most measure per segment.
    for (; given < left; ++given) {
      int32_t pick = 0;
      for (int32_t p = 1; p < pieces; ++p)
        if ((q[p + 1] - q[p]) / spans[p] > (q[pick + 1] - q[pick]) / spans[pick]) pick = p;
      spans[pick] += 1;
    }
  }
  // The knots by the measure; where rounding makes two of them one (a
  // stretch of extreme extent), evenly in each piece; where even that
  // cannot part them, the stretch cannot carry its segments.
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    int32_t at = 4;
    for (int32_t p = 0; p < pieces; ++p) {
      for (int32_t j = 1; j < spans[p]; ++j) {
        const double f = static_cast<double>(j) / static_cast<double>(spans[p]);
        st.knots[at++] = attempt == 0 ? parameter_of(q[p] + (q[p + 1] - q[p]) * f) : bound[p] + (bound[p + 1] - bound[p]) * f;
      }
      if (p + 1 < pieces)
        for (int32_t m = 0; m < multiplicity[p + 1]; ++m) st.knots[at++] = bound[p + 1];
    }
    int32_t r = 0;
    for (int32_t i = 3; i < st.knot_count - 4 && r < k; ++i)
      if (st.knots[i] < st.knots[i + 1]) st.span_knot[r++] = i;
    if (r == k) {
      if (st.seam >= 0.0) st.seam_t = ts;
      return;
    }
  }
  fail_run("fit_drawn_curve: a stretch's knots coincide");
}

// Least squares for the free control points of the stretch on the samples'
// parameters; false when the system is not positive definite even with a
// small fairness penalty.
bool solve_stretch(stretch& st, const sample* smp, int32_t count) {
  const int32_t k = st.k;
  int32_t lo, hi;
  if (st.periodic) {
    lo = 0;
    hi = k - 1;
  } else {
    lo = st.start_tangent ? 2 : 1;
    hi = st.control_count - (st.end_tangent ? 3 : 2);
  }
  const int32_t nf = hi - lo + 1;
  if (nf <= 0) return true;
  const int32_t dense = st.periodic ? (nf < 8 ? nf : 3) : 0;
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    arrow_cholesky a(nf, 3, dense);
    buffer<double> rhs = buffer<double>::zeroed(3 * nf);
    for (int32_t j = 0; j < count; ++j) {
      double b[4], b1[4], b2[4];
      int32_t idx[4];
      if (st.periodic) {
        const double kk = static_cast<double>(k);
        int32_t r = static_cast<int32_t>(smp[j].t * kk);
        if (r >= k) r = k - 1;
        const double x = smp[j].t * kk - static_cast<double>(r), y = 1.0 - x;
        b[0] = y * y * y / 6.0;
        b[1] = (3.0 * x * x * x - 6.0 * x * x + 4.0) / 6.0;
        b[2] = (-3.0 * x * x * x + 3.0 * x * x + 3.0 * x + 1.0) / 6.0;
        b[3] = x * x * x / 6.0;
        for (int32_t i = 0; i < 4; ++i) idx[i] = (r + i) % k;
      } else {
        const int32_t s = clamped_span(st.knots, st.knot_count, smp[j].t);
        cubic_basis(st.knots, s, smp[j].t, b, b1, b2);
        for (int32_t i = 0; i < 4; ++i) idx[i] = s - 3 + i;
      }
      const double w = smp[j].w;
      dvec target = smp[j].q;
      for (int32_t i = 0; i < 4; ++i)
        if (idx[i] < lo || idx[i] > hi) target = target - b[i] * st.control[idx[i]];
      for (int32_t i = 0; i < 4; ++i) {
        if (idx[i] < lo || idx[i] > hi) continue;
        const int32_t fi = idx[i] - lo;
        rhs[3 * fi] += w * b[i] * target.x;
        rhs[3 * fi + 1] += w * b[i] * target.y;
        rhs[3 * fi + 2] += w * b[i] * target.z;
        for (int32_t m = 0; m < 4; ++m) {
          if (idx[m] < lo || idx[m] > hi) continue;
          const int32_t fm = idx[m] - lo;
          if (fm > fi || !a.holds(fi, fm)) continue;
          a.at(fi, fm) += w * b[i] * b[m];
        }
      }
    }
    if (attempt == 1) {
      // A fairness penalty on the second differences of the control
      // points, small against the data: enough to make the system definite
      // where some control point has no sample of its own.
      double trace = 0.0;
      for (int32_t i = 0; i < nf; ++i) trace += a.at(i, i);
      const double lambda = 1e-6 * (trace > 0.0 ? trace / nf : 1.0);
      for (int32_t i = 0; i + 2 < nf; ++i) {
        const double d[3] = {1.0, -2.0, 1.0};
        for (int32_t u = 0; u < 3; ++u)
          for (int32_t v = 0; v <= u; ++v) a.at(i + u, i + v) += lambda * d[u] * d[v];
      }
      for (int32_t i = 0; i < nf; ++i) a.at(i, i) += lambda;
    }
    if (!a.factor()) continue;
    buffer<double> col(nf);
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t i = 0; i < nf; ++i) col[i] = rhs[3 * i + c];
      a.solve(col.data());
      for (int32_t i = 0; i < nf; ++i) {
        double* dst = c == 0 ? &st.control[lo + i].x : (c == 1 ? &st.control[lo + i].y : &st.control[lo + i].z);
        *dst = col[i];
      }
    }
    return true;
  }
  return false;
}

// Moves the control points next to kept tangents along their directions
// to where the squared distance to the samples is least, the other control
// points held (one-dimensional least squares for each), never past the
// joint itself.
void refit_handle_lengths(stretch& st, const sample* smp, int32_t count) {
  for (int32_t end = 0; end < 2; ++end) {
    if (end == 0 ? !st.start_tangent : !st.end_tangent) continue;
    const int32_t index = end == 0 ? 1 : st.control_count - 2;
    const dvec dir = end == 0 ? st.t0 : (-1.0) * st.t1;
    const dvec anchor = end == 0 ? st.control[0] : st.control[st.control_count - 1];
    double num = 0.0, den = 0.0;
    for (int32_t j = 0; j < count; ++j) {
      const int32_t s = clamped_span(st.knots, st.knot_count, smp[j].t);
      if (index < s - 3 || index > s) continue;
      double b[4], b1[4], b2[4];
      cubic_basis(st.knots, s, smp[j].t, b, b1, b2);
      const double weight = b[index - (s - 3)];
      dvec p{0, 0, 0};
      for (int32_t i = 0; i < 4; ++i) p = p + b[i] * st.control[s - 3 + i];
      num += smp[j].w * weight * dot(smp[j].q - p, dir);
      den += smp[j].w * weight * weight;
    }
    if (!(den > 0.0)) continue;
    const double length = dot(st.control[index] - anchor, dir) + num / den;
    if (is_finite(length) && length > 0.0) st.control[index] = anchor + length * dir;
  }
}

// Fits the stretch with st.k segments.
void fit_stretch(const shape_line& line, stretch& st) {
  const int32_t k = st.k;
  const dvec a = line.vertex(st.first), b = line.vertex(st.last);
  if (st.straight) {
    // Straight segments along the chord, evenly spaced; the error is the
    // farthest vertex from it.
    double worst = 0.0;
    const dvec d = b - a;
    const double dd = dot(d, d);
    for (int32_t i = st.first + 1; i < st.last; ++i) {
      const dvec p = line.vertex(i) - a;
      const double f = dd > 0.0 ? dot(p, d) / dd : 0.0;
      worst = dmax(worst, norm(p - f * d));
    }
    st.error = worst;
    return;
  }
  if (st.periodic) size_stretch(st);
  buffer<sample> smp;
  const int32_t count = gather_samples(line, st, smp);
  if (!st.periodic) {
    st.control[0] = a;
    st.control[st.control_count - 1] = b;
    if (st.start_tangent) st.control[1] = a + (st.length * st.knots[4] / 3.0) * st.t0;
    if (st.end_tangent)
      st.control[st.control_count - 2] = b - (st.length * (1.0 - st.knots[st.knot_count - 5]) / 3.0) * st.t1;
  }
  for (int32_t round = 0; round <= correction_rounds; ++round) {
    if (!solve_stretch(st, smp.data(), count)) {
      // Nothing definite even with the penalty: the chord, evenly spaced.
      for (int32_t i = 0; i < st.control_count; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(st.control_count - 1);
        st.control[i] = a + f * (b - a);
      }
      break;
    }
    if (round == correction_rounds) break;
    // The handle lengths at kept tangents: each by one-dimensional least
    // squares along its direction, the rest of the curve held, so that a
    // joint's handle fits its curve and is not a guess.
    if (st.start_tangent || st.end_tangent) refit_handle_lengths(st, smp.data(), count);
    // Each sample's parameter moves to the foot of the nearest curve point
    // (one Newton step on the squared distance); the ends stay.
    const int32_t from = st.periodic ? 0 : 1, to = st.periodic ? count : count - 1;
    for (int32_t j = from; j < to; ++j) {
      dvec p, d1, d2;
      evaluate(st, smp[j].t, &p, &d1, &d2);
      const dvec r = p - smp[j].q;
      const double f = dot(r, d1), df = dot(d1, d1) + dot(r, d2);
      if (!(df > 0.0)) continue;
      // A step of at most half a span's share: far from the curve the
      // nearest point can jump to another bend.
      double step = f / df;
      const double cap = 0.5 / static_cast<double>(k);
      step = step > cap ? cap : (step < -cap ? -cap : step);
      double t = smp[j].t - step;
      if (st.periodic) {
        // Kept within the same turn; the basis wraps.
        t = dmax(smp[j].t - 0.5, dmin(smp[j].t + 0.5, t));
        if (t < 0.0) t += 1.0;
        if (t >= 1.0) t -= 1.0;
      } else {
        t = dmax(0.0, dmin(1.0, t));
      }
      if (is_finite(t)) smp[j].t = t;
    }
  }
  double worst = 0.0;
  for (int32_t j = 0; j < count; ++j) {
    dvec p;
    evaluate(st, smp[j].t, &p, nullptr, nullptr);
    const double e = norm(p - smp[j].q);
    worst = is_finite(e) ? dmax(worst, e) : __builtin_inf();
  }
  st.error = worst;
}

// Writes the Bezier segments of the stretch, from knot span `from` to
// `to` (exclusive), at segment index *at of the path; the first point is
// written only when write_first.
void emit_stretch(const shape_line& line, const stretch& st, int32_t from, int32_t to, bezier_path& path, int32_t* at) {
  const dvec a = line.vertex(st.first), b = line.vertex(st.last);
  for (int32_t r = from; r < to; ++r) {
    dvec p0, p1, p2, p3;
    if (st.straight) {
      const double f0 = static_cast<double>(r) / static_cast<double>(st.k);
      const double f1 = static_cast<double>(r + 1) / static_cast<double>(st.k);
      p0 = r == 0 ? a : a + f0 * (b - a);
      p3 = r + 1 == st.k ? b : a + f1 * (b - a);
      p1 = p0 + (1.0 / 3.0) * (p3 - p0);
      p2 = p3 - (1.0 / 3.0) * (p3 - p0);
    } else {
      double ta, tb;
      if (st.periodic) {
        ta = static_cast<double>(r) / static_cast<double>(st.k);
        tb = static_cast<double>(r + 1) / static_cast<double>(st.k);
      } else {
        ta = st.knots[st.span_knot[r]];
        tb = st.knots[st.span_knot[r] + 1];
      }
      const double span = tb - ta;
      dvec d0{0, 0, 0}, d1{0, 0, 0};
      if (st.periodic) {
        const int32_t k = st.k;
        const dvec A = st.control[r % k], B = st.control[(r + 1) % k], C = st.control[(r + 2) % k],
                   D = st.control[(r + 3) % k];
        p0 = (1.0 / 6.0) * (A + 4.0 * B + C);
        p1 = (1.0 / 3.0) * (2.0 * B + C);
        p2 = (1.0 / 3.0) * (B + 2.0 * C);
        p3 = (1.0 / 6.0) * (B + 4.0 * C + D);
      } else {
        // The span's own polynomial at both of its ends.
        double bv[4], b1[4], b2[4];
        const int32_t s = st.span_knot[r];
        dvec q0{0, 0, 0}, q1{0, 0, 0};
        d0 = dvec{0, 0, 0};
        d1 = dvec{0, 0, 0};
        cubic_basis(st.knots, s, ta, bv, b1, b2);
        for (int32_t i = 0; i < 4; ++i) {
          q0 = q0 + bv[i] * st.control[s - 3 + i];
          d0 = d0 + b1[i] * st.control[s - 3 + i];
        }
        cubic_basis(st.knots, s, tb, bv, b1, b2);
        for (int32_t i = 0; i < 4; ++i) {
          q1 = q1 + bv[i] * st.control[s - 3 + i];
          d1 = d1 + b1[i] * st.control[s - 3 + i];
        }
        p0 = r == 0 ? a : q0;
        p3 = r + 1 == st.k ? b : q1;
        p1 = p0 + (span / 3.0) * d0;
        p2 = p3 - (span / 3.0) * d1;
      }
    }
    const int32_t i = *at;
    if (i == 0) path.points[0] = to_f(p0);
    path.out_handles[i] = to_f(p1);
    path.in_handles[i + 1] = to_f(p2);
    path.points[i + 1] = to_f(p3);
    *at = i + 1;
  }
}

// The cuts of the line for a count: corners and the ends of straight runs.
struct cut_plan {
  buffer<char> cut;     // per vertex: 0 none, 1 corner, 2 joint (end of a straight run)
  int32_t cuts = 0;
};

}  // namespace

bool polyline_is_closed(const vec3f* points, int32_t count) {
  return closed_by(count, [&](int32_t i, int32_t j) { return same(points[i], points[j]); });
}

int32_t distinct_edges(const vec3f* points, int32_t count) {
  int32_t e = 0;
  for (int32_t i = 1; i < count; ++i)
    if (!same(points[i], points[i - 1])) ++e;
  return e;
}

bool polyline_has_corner(const vec3f* points, int32_t count) {
  // The distinct consecutive points, round the seam when the line is closed.
  const bool closed = polyline_is_closed(points, count);
  buffer<int32_t> at(count);
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (n == 0 || !same(points[i], points[at[n - 1]])) at[n++] = i;
  if (closed) n = n - 1;
  // Each edge is measured once: the edge out of one vertex is the edge into
  // the next (the same difference, so the same bits).
  const int32_t first = closed ? 0 : 1, last = closed ? n : n - 1;
  if (first >= last) return false;
  const auto vertex = [&](int32_t k) { return to_d(points[at[k]]); };
  dvec in = vertex(first) - vertex(first == 0 ? n - 1 : first - 1);
  double in_length = norm(in);
  for (int32_t v = first; v < last; ++v) {
    const dvec out = vertex(v + 1 == n ? 0 : v + 1) - vertex(v);
    const double out_length = norm(out);
    if (cos_with(in, in_length, out, out_length) < corner_angle_cos) return true;
    in = out;
    in_length = out_length;
  }
  return false;
}

namespace {

// Finds the cuts of the line for a count: corners, strongest first, while
// the count can carry them, then the ends of the longest straight runs.
void make_plan(const shape_line& line, int32_t segments, drawn_breaks breaks, cut_plan& plan) {
  const int32_t n = line.n;
  const int32_t edges = line.edges();
  const double h = line.total / static_cast<double>(segments);
  const double reach = dmax(dmin(corner_reach * h, corner_reach_limit * line.diagonal), 1e-12 * line.diagonal);
  const double merge = dmax(reach, corner_merge * line.diagonal);
  // What the cuts cost: every stretch takes a segment at least; a closed
  // line whose first point is not a cut has its seam inside a stretch,
  // which then takes two.
  plan.cut = buffer<char>::zeroed(n);
  const auto needed = [&](int32_t cuts, bool cut0) -> int32_t {
    if (!line.closed) return cuts + 1;
    if (cuts == 0) return 3;  // periodic
    return cuts + (cut0 ? 0 : 1);
  };
  const auto is_cut = [&](int32_t i) { return plan.cut[line.wrap(i)] != 0; };

  // 1. Corners, strongest first, while the count can carry them.
  if (breaks != drawn_breaks::none) {
    const int32_t from = line.closed ? 0 : 1, to = line.closed ? n : n - 1;
    buffer<double> strength = buffer<double>::zeroed(n);
    buffer<int32_t> order(n);
    int32_t candidates = 0;
    shape_line::cursor behind, ahead, behind_twice, ahead_twice;
    for (int32_t i = from; i < to; ++i) {
      const double c = line.turn_cos(i, reach, &behind, &ahead);
      // A corner is still one at twice the reach; a wiggle of noise is not.
      if (c < corner_angle_cos && line.turn_cos(i, 2.0 * reach, &behind_twice, &ahead_twice) < corner_angle_cos) {
        strength[i] = 1.0 - c;
        order[candidates++] = i;
      }
    }
    sort_by_key(order.data(), candidates, strength.data());
    buffer<char> blocked = buffer<char>::zeroed(n);
    for (int32_t c = 0; c < candidates; ++c) {
      const int32_t i = order[c];
      if (blocked[i]) continue;
      if (needed(plan.cuts + 1, plan.cut[0] != 0 || i == 0) > segments) continue;
      plan.cut[i] = 1;
      plan.cuts = plan.cuts + 1;
      // Weaker turns within the merge distance are this corner's.
      for (int32_t dir = -1; dir <= 1; dir += 2) {
        for (int32_t steps = 1; steps < n; ++steps) {
          const int32_t j = i + dir * steps;
          if (!line.closed && (j < 0 || j >= n)) break;
          const int32_t w = line.wrap(j);
          double d = line.s[w] - line.s[i];
          if (d < 0.0) d = -d;
          if (line.closed && line.total - d < d) d = line.total - d;
          if (d >= merge) break;
          blocked[w] = 1;
        }
      }
    }
  }

  // 2. Straight runs: stretches of edges within the straight turn of their
  // first edge, not passing a corner, long enough to be a segment's worth.
  if (breaks != drawn_breaks::none) {
    const int32_t start = 0;
    struct run {
      int32_t a, b;
    };
    buffer<run> runs(edges + 1);
    buffer<double> run_length(edges + 1);
    int32_t count = 0;
    int32_t a = start;
    const int32_t end = line.closed ? n : n - 1;
    while (a < end) {
      const dvec d0 = line.vertex(a + 1) - line.vertex(a);
      const double l0 = line.length[a];
      int32_t b = a + 1;
      const auto straight_on = [&](int32_t e) {
        const dvec d = line.vertex(e + 1) - line.vertex(e);
        return cos_with(d, line.length[e], d0, l0) > straight_turn_cos;
      };
      while (b < end && !is_cut(b) && straight_on(b)) ++b;
      runs[count] = run{a, b};
      run_length[count] = line.arc(b) - line.arc(a);
      ++count;
      a = b;
    }
    buffer<int32_t> order(count);
    int32_t long_runs = 0;
    for (int32_t r = 0; r < count; ++r)
      if (run_length[r] >= straight_length * h && runs[r].b - runs[r].a >= 1) order[long_runs++] = r;
    sort_by_key(order.data(), long_runs, run_length.data());
    for (int32_t c = 0; c < long_runs; ++c) {
      const run& r = runs[order[c]];
      const bool at_start = !line.closed && r.a == 0;
      const bool at_end = !line.closed && r.b == n - 1;
      int32_t add = 0;
      bool cut0 = plan.cut[0] != 0;
      if (!at_start && !is_cut(r.a)) {
        ++add;
        if (line.wrap(r.a) == 0) cut0 = true;
      }
      if (!at_end && !is_cut(r.b)) {
        ++add;
        if (line.wrap(r.b) == 0) cut0 = true;
      }
      if (add == 0) continue;
      if (needed(plan.cuts + add, cut0) > segments) continue;
      if (!at_start && !is_cut(r.a)) plan.cut[line.wrap(r.a)] = 2;
      if (!at_end && !is_cut(r.b)) plan.cut[line.wrap(r.b)] = 2;
      plan.cuts = plan.cuts + add;
    }
  }

  // 3. C1 joints where the curvature jumps (a polyline flattened from
  // arcs or quadratic pieces changes curvature at their joins): at a vertex
  // whose neighbours' curvatures (turn over the mean of the two edges,
  // signed in a plane) differ by jump_ratio of the larger, both neighbours
  // turning by jump_turn at least, strongest first. Not on a closed line
  // without other breaks, whose curve is periodic.
  const bool cut0_fixed = plan.cut[0] != 0;
  if (breaks == drawn_breaks::all && !(line.closed && plan.cuts == 0)) {
    bool planar = true;
    for (int32_t i = 1; i < n && planar; ++i) planar = line.v[i].z == line.v[0].z;
    buffer<double> kappa = buffer<double>::zeroed(n), turned = buffer<double>::zeroed(n);
    // Each edge's length and unit direction are found once: the edge out of
    // one vertex is the edge into the next (the same operands, so the same bits).
    dvec unit_in{0.0, 0.0, 0.0};
    int32_t unit_in_edge = -1;  // the edge whose direction unit_in holds
    for (int32_t i = line.closed ? 0 : 1; i < (line.closed ? n : n - 1); ++i) {
      const int32_t before = i == 0 ? n - 1 : i - 1, after = i + 1 == n ? 0 : i + 1;
      const dvec u = line.v[i] - line.v[before], w = line.v[after] - line.v[i];
      const double lu = line.length[before], lw = line.length[i];
      if (!(lu > 0.0) || !(lw > 0.0)) continue;
      const dvec unit_out = (1.0 / lw) * w;
      const dvec unit_before = unit_in_edge == before ? unit_in : (1.0 / lu) * u;
      unit_in = unit_out;
      unit_in_edge = i;
      const double t = norm(unit_out - unit_before);
      const double sign = planar && (u.x * w.y - u.y * w.x) < 0.0 ? -1.0 : 1.0;
      kappa[i] = sign * t / (0.5 * (lu + lw));
      turned[i] = t;
    }
    const auto differ = [](double x, double y) {
      const double m = dmax(x < 0 ? -x : x, y < 0 ? -y : y);
      return m > 0.0 ? (x > y ? x - y : y - x) / m : 0.0;
    };
    // A polyline flattened from arcs has steady curvature at most of its
    // vertices; a signal or a random walk at few. Only the first has joins
    // to keep.
    int32_t steady = 0, measured = 0;
    for (int32_t i = 1; i + 1 < n; ++i) {
      if (turned[i] == 0.0 && turned[i - 1] == 0.0) continue;
      ++measured;
      if (differ(kappa[i - 1], kappa[i]) <= 0.5 * jump_ratio) ++steady;
    }
    const bool flattened = measured > 0 && steady >= steady_share * measured;
    buffer<double> strength = buffer<double>::zeroed(n);
    buffer<int32_t> order(n);
    int32_t candidates = 0;
    for (int32_t i = line.closed ? 0 : 3; flattened && i < (line.closed ? n : n - 3); ++i) {
      if (plan.cut[i] != 0) continue;
      const int32_t a = line.wrap(line.closed ? i - 1 + n : i - 1), b = line.wrap(i + 1);
      const int32_t a2 = line.wrap(line.closed ? i - 2 + n : i - 2), b2 = line.wrap(i + 2);
      const double ka = kappa[a], kb = kappa[b];
      const double m = dmax(ka < 0 ? -ka : ka, kb < 0 ? -kb : kb);
      if (!(m > 0.0)) continue;
      const double jump = differ(ka, kb);
      if (jump < jump_ratio || dmax(turned[a], turned[b]) < jump_turn) continue;
      // Each side steady (an arc, a flattened quadratic): noise, whose
      // curvature changes at every vertex, has no such jump.
      if (differ(kappa[a2], ka) > 0.5 * jump_ratio || differ(kappa[b2], kb) > 0.5 * jump_ratio) continue;
      strength[i] = jump * (turned[a] + turned[b]);
      order[candidates++] = i;
    }
    sort_by_key(order.data(), candidates, strength.data());
    buffer<char> blocked = buffer<char>::zeroed(n);
    // A joint nearer than half a segment to another break only takes a
    // segment from the stretch round it.
    const double joint_gap = dmax(merge, 0.5 * h);
    const auto block_around = [&](int32_t i) {
      for (int32_t dir = -1; dir <= 1; dir += 2)
        for (int32_t steps = 1; steps < n; ++steps) {
          const int32_t j = i + dir * steps;
          if (!line.closed && (j < 0 || j >= n)) break;
          const int32_t w = line.wrap(line.closed ? j + n : j);
          double d = line.s[w] - line.s[i];
          if (d < 0.0) d = -d;
          if (line.closed && line.total - d < d) d = line.total - d;
          if (d >= joint_gap) break;
          blocked[w] = 1;
        }
    };
    for (int32_t i = 0; i < n; ++i)
      if (plan.cut[i] != 0) block_around(i);
    // Joints leave every stretch a segment beyond its least: one that
    // gets none more cannot bend between its breaks.
    const int32_t reserve = needed(plan.cuts, cut0_fixed);
    for (int32_t c = 0; c < candidates; ++c) {
      const int32_t i = order[c];
      if (blocked[i]) continue;
      if (needed(plan.cuts + 1, cut0_fixed) + reserve > segments) continue;
      plan.cut[i] = 3;
      plan.cuts = plan.cuts + 1;
      block_around(i);
    }
  }

  // A closed line too short a count for a periodic curve gets its seam as a cut.
  if (line.closed && plan.cuts == 0 && segments < 3) {
    plan.cut[0] = 1;
    plan.cuts = 1;
  }

}

}  // namespace

drawn_shape plan_drawn_curve(const vec3f* points, int32_t point_count, int32_t segments) {
  if (segments < 1) fail_run("plan_drawn_curve: needs at least one segment");
  const shape_line line(points, point_count);
  cut_plan plan;
  make_plan(line, segments, drawn_breaks::all, plan);
  drawn_shape shape;
  shape.closed = line.closed;
  shape.periodic = line.closed && plan.cuts == 0;
  for (int32_t i = 0; i < line.n; ++i) {
    if (plan.cut[i] == 1) ++shape.corners;
    if (plan.cut[i] == 2 || plan.cut[i] == 3) ++shape.joints;
  }
  return shape;
}

bezier_path fit_drawn_curve(const vec3f* points, int32_t point_count, int32_t segments, drawn_shape* shape,
                            drawn_breaks breaks) {
  if (segments < 1) fail_run("fit_drawn_curve: needs at least one segment");
  const shape_line line(points, point_count);
  const int32_t n = line.n;
  cut_plan plan;
  make_plan(line, segments, breaks, plan);

  // The stretches between the corners and the ends of straight runs; C1
  // joints lie inside them.
  const auto is_break = [&](int32_t i) { return plan.cut[i] == 1 || plan.cut[i] == 2; };
  int32_t break_count = 0;
  for (int32_t i = 0; i < n; ++i)
    if (is_break(i) && (line.closed || (i != 0 && i != n - 1))) ++break_count;
  const int32_t stretches = line.closed ? (break_count == 0 ? 1 : break_count) : break_count + 1;
  stretch_set parts(stretches);
  int32_t seam_part = -1;  // the stretch whose inside holds a closed line's first point
  if (line.closed && break_count == 0) {
    stretch& st = parts[0];
    st.first = 0;
    st.last = n;
    st.periodic = true;
    st.least = 3;
  } else {
    // The cuts in order; an open line's ends bound its first and last stretch.
    buffer<int32_t> at(stretches + 1);
    int32_t c = 0;
    if (!line.closed) at[c++] = 0;
    for (int32_t i = 0; i < n; ++i)
      if (is_break(i) && (line.closed || (i != 0 && i != n - 1))) at[c++] = i;
    if (!line.closed) at[c++] = n - 1;
    else at[c++] = at[0] + n;
    for (int32_t p = 0; p < stretches; ++p) {
      parts[p].first = at[p];
      parts[p].last = at[p + 1];
    }
    if (line.closed && !is_break(0)) {
      // The stretch that runs over the first point: the last one.
      seam_part = stretches - 1;
      parts[seam_part].seam = line.arc(n) - line.arc(parts[seam_part].first);
      parts[seam_part].least = 2;
    }
  }
  for (int32_t p = 0; p < stretches; ++p) {
    stretch& st = parts[p];
    st.length = line.arc(st.last) - line.arc(st.first);
    // Straight: every edge within the straight turn of the first.
    if (!st.periodic) {
      const dvec d0 = line.vertex(st.first + 1) - line.vertex(st.first);
      bool straight = true;
      for (int32_t i = st.first + 1; i < st.last && straight; ++i)
        straight = cos_between(line.vertex(i + 1) - line.vertex(i), d0) > straight_turn_cos;
      st.straight = straight;
    }
    double turning = 0.0;
    for (int32_t i = st.first + 1; i < st.last; ++i) {
      const dvec u = line.vertex(i) - line.vertex(i - 1), w = line.vertex(i + 1) - line.vertex(i);
      const double lu = norm(u), lw = norm(w);
      if (lu > 0.0 && lw > 0.0) turning += norm((1.0 / lw) * w - (1.0 / lu) * u);
    }
    st.weight = st.straight ? 0.0 : st.length * (1.0 + turning / 1.5707963267948966);
    // Its C1 joints, by arc-length parameter; a straight stretch has none.
    if (!st.straight && !st.periodic) {
      int32_t count = 0;
      for (int32_t i = st.first + 1; i < st.last; ++i)
        if (plan.cut[line.wrap(i)] == 3) ++count;
      if (count > 0) {
        st.joints = static_cast<double*>(heap_alloc_zeroed(static_cast<size_t>(count), sizeof(double)));
        if (st.joints == nullptr) fail_out_of_memory();
        for (int32_t i = st.first + 1; i < st.last; ++i)
          if (plan.cut[line.wrap(i)] == 3) st.joints[st.joint_count++] = (line.arc(i) - line.arc(st.first)) / st.length;
        st.least = st.joint_count + (st.seam >= 0.0 ? 2 : 1);
      }
    }
  }
  // Joints: where a straight stretch meets a curved one at a cut that is
  // not a corner, the curved one keeps the straight one's direction.
  int32_t joints = 0, straight_count = 0, corner_count = 0;
  for (int32_t i = 0; i < n; ++i)
    if (plan.cut[i] == 3) ++joints;
  if (!(line.closed && break_count == 0)) {
    for (int32_t p = 0; p < stretches; ++p) {
      stretch& st = parts[p];
      if (st.straight) ++straight_count;
      const bool has_next = line.closed || p + 1 < stretches;
      if (!has_next) continue;
      stretch& nx = parts[(p + 1) % stretches];
      const int32_t v = line.wrap(st.last);
      if (plan.cut[v] == 1) {
        ++corner_count;
        continue;
      }
      if (st.straight == nx.straight) continue;
      const stretch& s = st.straight ? st : nx;
      const dvec d = line.vertex(s.last) - line.vertex(s.first);
      const dvec u = (1.0 / norm(d)) * d;
      if (st.straight) {
        nx.start_tangent = true;
        nx.t0 = u;
      } else {
        st.end_tangent = true;
        st.t1 = u;
      }
      ++joints;
    }
  }

  // 4. Segments shared: the fewest each stretch takes, a share by weight of
  // all but share_rounds of the rest, then one at a time to the stretch that
  // lies farthest from its polyline.
  int32_t spare = segments;
  for (int32_t p = 0; p < stretches; ++p) {
    parts[p].k = parts[p].least;
    spare -= parts[p].least;
  }
  if (spare < 0) fail_run("fit_drawn_curve: the cuts need more segments than asked");
  // One stretch takes them all; among several, the last few go by error.
  const int32_t by_error = stretches == 1 ? 0 : imin(share_rounds, 4 * stretches);
  if (spare > by_error) {
    double total_weight = 0.0;
    for (int32_t p = 0; p < stretches; ++p) total_weight += parts[p].weight;
    const int32_t shared = spare - by_error;
    int32_t given = 0;
    if (total_weight > 0.0) {
      for (int32_t p = 0; p < stretches; ++p) {
        const int32_t more = static_cast<int32_t>(static_cast<double>(shared) * parts[p].weight / total_weight);
        parts[p].k += more;
        given += more;
      }
    }
    spare -= given;
  }
  for (int32_t p = 0; p < stretches; ++p) {
    if (!parts[p].straight) place_stretch_knots(line, parts[p]);
    fit_stretch(line, parts[p]);
  }
  for (; spare > 0; --spare) {
    int32_t pick = 0;
    for (int32_t p = 1; p < stretches; ++p) {
      const stretch& a = parts[p];
      const stretch& b = parts[pick];
      if (a.error > b.error || (a.error == b.error && a.length / a.k > b.length / b.k)) pick = p;
    }
    stretch& st = parts[pick];
    st.k += 1;
    if (!st.straight) place_stretch_knots(line, st);
    fit_stretch(line, st);
  }

  // 5. The path, from the first point round (or along) the line.
  bezier_path path = make_bezier_path(segments);
  path.closed = line.closed;
  int32_t at = 0;
  if (seam_part >= 0) {
    // Start at the seam knot of the last stretch, go round, end there.
    stretch& st = parts[seam_part];
    int32_t split = 0;
    if (st.straight) {
      // A straight stretch over the seam: two pieces of its chord, split at the first point.
      const dvec a = line.vertex(st.first), b = line.vertex(st.last), s0 = line.vertex(0);
      const int32_t k1 = imax(1, imin(st.k - 1, static_cast<int32_t>(st.seam / st.length * st.k + 0.5)));
      const int32_t k2 = st.k - k1;
      const auto put = [&](dvec p0, dvec p3) {
        const int32_t i = at;
        if (i == 0) path.points[0] = to_f(p0);
        path.out_handles[i] = to_f(p0 + (1.0 / 3.0) * (p3 - p0));
        path.in_handles[i + 1] = to_f(p3 - (1.0 / 3.0) * (p3 - p0));
        path.points[i + 1] = to_f(p3);
        at = i + 1;
      };
      for (int32_t r = 0; r < k2; ++r)
        put(r == 0 ? s0 : s0 + (static_cast<double>(r) / k2) * (b - s0),
            r + 1 == k2 ? b : s0 + (static_cast<double>(r + 1) / k2) * (b - s0));
      for (int32_t p = 0; p < seam_part; ++p) emit_stretch(line, parts[p], 0, parts[p].k, path, &at);
      for (int32_t r = 0; r < k1; ++r)
        put(r == 0 ? a : a + (static_cast<double>(r) / k1) * (s0 - a),
            r + 1 == k1 ? s0 : a + (static_cast<double>(r + 1) / k1) * (s0 - a));
    } else {
      for (split = 1; split < st.k; ++split)
        if (st.knots[st.span_knot[split]] == st.seam_t) break;
      emit_stretch(line, st, split, st.k, path, &at);
      for (int32_t p = 0; p < seam_part; ++p) emit_stretch(line, parts[p], 0, parts[p].k, path, &at);
      emit_stretch(line, st, 0, split, path, &at);
    }
    path.points[segments] = path.points[0];
  } else {
    // Stretches in order; a closed line's first cut is vertex 0 here.
    for (int32_t p = 0; p < stretches; ++p) emit_stretch(line, parts[p], 0, parts[p].k, path, &at);
    if (line.closed) path.points[segments] = path.points[0];
  }
  path.in_handles[0] = path.points[0];
  path.out_handles[segments] = path.points[segments];
  if (shape != nullptr) {
    shape->closed = line.closed;
    shape->corners = corner_count;
    shape->joints = joints;
    shape->straight = straight_count;
    shape->periodic = line.closed && break_count == 0;
  }
  return path;
}

}  // namespace bendwise
