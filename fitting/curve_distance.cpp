#include "fitting/curve_distance.h"

#include <stddef.h>
#include <stdint.h>

#include "numerics/allocation.h"
#include "numerics/worker_threads.h"

namespace bendwise {

namespace {

// The compiler's own: no C maths library is linked into the plug-in for
// the host's ABI, and these two are exact IEEE operations on every platform.
inline double fabs(double x) { return __builtin_fabs(x); }
inline double sqrt(double x) { return __builtin_sqrt(x); }

}  // namespace


namespace {

// ---- Small vector arithmetic ----------------------------------------------

struct v3 {
  double x, y, z;
};

inline v3 load(const double* p) { return v3{p[0], p[1], p[2]}; }
inline v3 operator-(const v3& a, const v3& b) { return v3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 operator+(const v3& a, const v3& b) { return v3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline v3 operator*(double s, const v3& a) { return v3{s * a.x, s * a.y, s * a.z}; }
inline double dot(const v3& a, const v3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline v3 mid(const v3& a, const v3& b) { return v3{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)}; }
inline double dmin(double a, double b) { return b < a ? b : a; }
inline double dmax(double a, double b) { return b > a ? b : a; }

const double infinity = __builtin_inf();

struct box {
  double lo[3], hi[3];
};

inline void box_of_points(const v3* p, int32_t n, box* b) {
  b->lo[0] = b->hi[0] = p[0].x;
  b->lo[1] = b->hi[1] = p[0].y;
  b->lo[2] = b->hi[2] = p[0].z;
  for (int32_t i = 1; i < n; ++i) {
    const double c[3] = {p[i].x, p[i].y, p[i].z};
    for (int k = 0; k < 3; ++k) {
      b->lo[k] = dmin(b->lo[k], c[k]);
      b->hi[k] = dmax(b->hi[k], c[k]);
    }
  }
}

inline void box_grow(box* b, const box& o) {
  for (int k = 0; k < 3; ++k) {
    b->lo[k] = dmin(b->lo[k], o.lo[k]);
    b->hi[k] = dmax(b->hi[k], o.hi[k]);
  }
}

// Returns the squared distance from q to the box (0 inside).
inline double box_distance2(const v3& q, const double* lo, const double* hi) {
  const double c[3] = {q.x, q.y, q.z};
  double s = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = c[k] < lo[k] ? lo[k] - c[k] : (c[k] > hi[k] ? c[k] - hi[k] : 0.0);
    s += d * d;
  }
  return s;
}

// Returns the squared distance between two boxes (0 when they meet).
inline double boxes_distance2(const box& a, const box& b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = a.lo[k] > b.hi[k] ? a.lo[k] - b.hi[k] : (b.lo[k] > a.hi[k] ? b.lo[k] - a.hi[k] : 0.0);
    s += d * d;
  }
  return s;
}

// ---- The two kinds of items: polyline pieces and Bezier segments ------------

// Piece j of the polyline joins point j and point j + 1; a polyline of one
// point is one piece of no length.
struct polyline_items {
  const double* p;
  int32_t n;  // points
  int32_t count() const { return n > 1 ? n - 1 : 1; }
  v3 a(int32_t j) const { return load(p + 3 * j); }
  v3 b(int32_t j) const { return load(p + 3 * (n > 1 ? j + 1 : j)); }
  void item_box(int32_t j, box* out) const {
    const v3 e[2] = {a(j), b(j)};
    box_of_points(e, 2, out);
  }
};

// Segment k's control points are entries 3k to 3k + 3 of the composite
// polygon; their boxes are made once (boxes, m of them).
struct curve_items {
  const double* c;
  int32_t m;  // segments
  box* boxes;
  int32_t count() const { return m; }
  void controls(int32_t k, v3* out) const {
    for (int i = 0; i < 4; ++i) out[i] = load(c + 3 * (3 * k + i));
  }
  void item_box(int32_t k, box* out) const { *out = boxes[k]; }
  void make_boxes() const {
    for (int32_t k = 0; k < m; ++k) {
      v3 e[4];
      controls(k, e);
      box_of_points(e, 4, &boxes[k]);
    }
  }
};

// Returns the squared distance from x to the straight piece a-b.
inline double piece_distance2(const v3& x, const v3& a, const v3& b) {
  const v3 d = b - a, w = x - a;
  const double dd = dot(d, d);
  double t = 0;
  if (dd > 0) {
    t = dot(w, d) / dd;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
  }
  const v3 r = w - t * d;
  return dot(r, r);
}

// ---- The nearest point of one cubic Bezier segment --------------------------
//
// With a_i = C_i - q, the squared distance f(u) = |P(u)|^2, P(u) = sum a_i B3_i(u),
// has f'(u) = 2 g(u), g(u) = P(u) . P'(u), a quintic. An interior local minimum
// of f is a root of g where g changes sign from minus to plus. g's Bernstein
// coefficients are exact products of the control points (below), so the
// number of their sign changes bounds the number of roots in the interval
// (Descartes' rule of signs for the Bernstein basis); intervals are halved
// (de Casteljau) until each holds at most one change, and a single root is
// then refined by Newton steps kept inside the bracket of the sign change.

const double root_tolerance = 1.0 / 1099511627776.0;   // 2^-40 in the parameter
const double isolation_width = 1.0 / 1073741824.0;     // 2^-30: below it, an interval is taken as one candidate
const int isolation_visits = 256;                       // work limit per segment (never reached in tests)

// The cubic P(u) = k0 + u (k1 + u (k2 + u k3)) of the control points relative to q.
struct cubic {
  v3 k0, k1, k2, k3;
  void set(const v3* a) {
    k0 = a[0];
    k1 = 3.0 * (a[1] - a[0]);
    k2 = 3.0 * ((a[2] - a[1]) - (a[1] - a[0]));
    k3 = (a[3] - a[0]) + 3.0 * (a[1] - a[2]);
  }
  v3 at(double u) const { return k0 + u * (k1 + u * (k2 + u * k3)); }
  v3 slope(double u) const { return k1 + u * (2.0 * k2 + u * (3.0 * k3)); }
  v3 bend(double u) const { return 2.0 * k2 + u * (6.0 * k3); }
  double g(double u) const { return dot(at(u), slope(u)); }
};

// Returns the number of sign changes of w (zeros skipped); *first and *last
// receive the signs of the first and last nonzero coefficients, which are the
// signs of g just inside the interval's ends (also where g is 0 at an end).
inline int sign_changes(const double* w, int* first, int* last) {
  int changes = 0, previous = 0;
  *first = 0;
  for (int i = 0; i < 6; ++i) {
    const int s = w[i] > 0 ? 1 : (w[i] < 0 ? -1 : 0);
    if (s == 0) continue;
    if (previous != 0 && s != previous) ++changes;
    if (*first == 0) *first = s;
    previous = s;
  }
  *last = previous;
  return changes;
}

// Splits the quintic's Bernstein coefficients w at the middle (de Casteljau).
inline void split_quintic(const double* w, double* left, double* right) {
  double t[6];
  for (int i = 0; i < 6; ++i) t[i] = w[i];
  left[0] = t[0];
  right[5] = t[5];
  for (int level = 1; level < 6; ++level) {
    for (int i = 0; i < 6 - level; ++i) t[i] = 0.5 * (t[i] + t[i + 1]);
    left[level] = t[0];
    right[5 - level] = t[5 - level];
  }
}

// Returns a parameter within root_tolerance of the root of g in [lo, hi],
// where g is negative just above lo and positive just below hi (it may be 0
// at either end). Newton steps that stay inside the bracket, else
// bisection; once a step is below the tolerance, two probes around it close
// the bracket (so the result is bracketed, not merely converged). start, when
// inside the bracket, is where the steps begin (the last point's nearest
// parameter: neighbouring points have neighbouring feet).
double refine_root(const cubic& c, double lo, double hi, double start) {
  double x = start;
  if (!(x > lo && x < hi)) {
    const double glo = c.g(lo), ghi = c.g(hi);
    x = glo < 0 && ghi > 0 ? lo - glo * (hi - lo) / (ghi - glo) : 0.5 * (lo + hi);  // regula falsi start
  }
  if (!(x > lo && x < hi)) x = 0.5 * (lo + hi);
  for (int iteration = 0; iteration < 128; ++iteration) {
    const v3 p = c.at(x), d = c.slope(x);
    const double gx = dot(p, d);
    if (gx == 0) return x;
    if (gx < 0) lo = x;
    else hi = x;
    if (hi - lo <= root_tolerance) return 0.5 * (lo + hi);
    const double gd = dot(d, d) + dot(p, c.bend(x));
    double xn = gd != 0 ? x - gx / gd : 0.5 * (lo + hi);
    if (fabs(xn - x) < 0.5 * root_tolerance) {
      // Converged (the step may round onto the bracket's end): a probe half a
      // tolerance past xn, on the far side from x, settles it: a sign change
      // between x and the probe puts the root within the tolerance of xn.
      xn = dmax(lo, dmin(hi, xn));
      const double probe = gx < 0 ? dmin(hi, xn + 0.5 * root_tolerance) : dmax(lo, xn - 0.5 * root_tolerance);
      const double gp = c.g(probe);
      if (gx < 0 ? gp >= 0 : gp <= 0) return xn;
      if (gp < 0) lo = probe;
      else hi = probe;
      xn = 0.5 * (lo + hi);
    } else if (!(xn > lo && xn < hi)) {
      xn = 0.5 * (lo + hi);
    }
    x = xn;
  }
  return 0.5 * (lo + hi);
}

// Returns the squared distance from q to the segment of control points c;
// *u_out receives the parameter of the nearest point found. start: a guess
// of it (or -1).
double segment_distance2(const v3* control, const v3& q, double* u_out, double start) {
  v3 a[4];
  for (int i = 0; i < 4; ++i) a[i] = control[i] - q;
  double best = dot(a[0], a[0]), best_u = 0;
  const double end = dot(a[3], a[3]);
  if (end < best) best = end, best_u = 1;

  const v3 b0 = a[1] - a[0], b1 = a[2] - a[1], b2 = a[3] - a[2];
  struct interval {
    double w[6];
    double t0, t1;
  };
  interval stack[64];
  int top = 0;
  interval& root = stack[top++];
  root.w[0] = dot(a[0], b0);
  // Only the signs matter: each coefficient is scaled by a positive constant.
  root.w[1] = (2.0 * dot(a[0], b1) + 3.0 * dot(a[1], b0)) * 0.2;
  root.w[2] = (dot(a[0], b2) + 6.0 * dot(a[1], b1) + 3.0 * dot(a[2], b0)) * 0.1;
  root.w[3] = (3.0 * dot(a[1], b2) + 6.0 * dot(a[2], b1) + dot(a[3], b0)) * 0.1;
  root.w[4] = (3.0 * dot(a[2], b2) + 2.0 * dot(a[3], b1)) * 0.2;
  root.w[5] = dot(a[3], b2);
  root.t0 = 0;
  root.t1 = 1;

  cubic c;
  c.set(a);
  // Most often g has one sign change on the whole segment: refined at once.
  {
    int first = 0, last = 0;
    const int changes = sign_changes(root.w, &first, &last);
    if (changes <= 1) {
      if (changes == 1 && first < 0) {
        const double u = refine_root(c, 0.0, 1.0, start);
        const v3 p = c.at(u);
        const double d2 = dot(p, p);
        if (d2 < best) best = d2, best_u = u;
      }
      *u_out = best_u;
      return best;
    }
  }
  int visits = 0;
  while (top > 0) {
    const interval iv = stack[--top];
    ++visits;
    int first = 0, last = 0;
    const int changes = sign_changes(iv.w, &first, &last);
    if (changes == 0) continue;
    const bool narrow = iv.t1 - iv.t0 <= isolation_width;
    if (changes >= 2 && !narrow && visits < isolation_visits && top + 2 <= 64) {
      interval left, right;
      split_quintic(iv.w, left.w, right.w);
      const double tm = 0.5 * (iv.t0 + iv.t1);
      left.t0 = iv.t0, left.t1 = tm, right.t0 = tm, right.t1 = iv.t1;
      stack[top++] = right;
      stack[top++] = left;
      continue;
    }
    double candidates[3];
    int count = 0;
    if (changes == 1 && first < 0) {
      candidates[count++] = refine_root(c, iv.t0, iv.t1, start);
    } else if (changes == 1) {
      // g falls through zero: a maximum of the distance.
    } else {
      // Roots too close to separate, rounding at the ends, or the work limit:
      // the interval's ends and middle stand for it.
      candidates[count++] = iv.t0;
      candidates[count++] = 0.5 * (iv.t0 + iv.t1);
      candidates[count++] = iv.t1;
    }
    for (int k = 0; k < count; ++k) {
      const v3 p = c.at(candidates[k]);
      const double d2 = dot(p, p);
      if (d2 < best) best = d2, best_u = candidates[k];
    }
  }
  *u_out = best_u;
  return best;
}

// ---- Bounding-volume hierarchy ---------------------------------------------
//
// A binary tree over the items in their own order: both the polyline's pieces
// and the curve's segments form a connected chain (each starts where the one
// before ends), so a run of consecutive items lies within its own length, and
// a node that halves its run keeps that bound. Halving makes the depth at most
// log2(items) + 1 and the build linear (boxes are unions of the children's,
// made bottom-up). Leaves hold up to leaf_size consecutive items: few
// curve segments (each one's exact distance is a quintic's roots), more
// polyline pieces (a piece's distance is a few products, and a smaller tree
// over the N pieces is less fresh memory every run).

const int32_t leaf_size = 4;
const int32_t piece_leaf_size = 16;
const int32_t neighbour_cap = 16;
const int32_t chord_reach = 8;  // pieces either side of a part's own that its chord is held against
const int32_t local_reach = 6;  // pieces either side of a part's own among which its middle's nearest is first sought
const int first_look = 2;       // points a segment, evenly spaced in its parameter, in the first look from the curve
const int stack_depth = 96;

struct bvh_node {
  double lo[3], hi[3];
  int32_t first;  // leaf: its first item; inner: index of the left child (right is first + 1)
  int32_t count;  // leaf: number of items; inner: 0
};

struct bvh {
  bvh_node* nodes = nullptr;
  int32_t node_count = 0;
  void release() {
    heap_free(nodes);
    nodes = nullptr;
  }
};

// Returns false when memory runs out (nothing is left allocated then).
template <class Items>
bool build_bvh(const Items& items, int32_t leaf, bvh* out) {
  const int32_t n = items.count();
  // A run of more than leaf items is halved, so every leaf holds at least
  // (leaf + 1) / 2 of them (or all n): at most n / ((leaf + 1) / 2) + 1
  // leaves, and one node fewer than twice as many nodes.
  const size_t leaves = static_cast<size_t>(n) / static_cast<size_t>((leaf + 1) / 2) + 1;
  out->nodes = static_cast<bvh_node*>(heap_alloc(sizeof(bvh_node) * 2 * leaves));
  if (out->nodes == nullptr) return false;
  struct task {
    int32_t node, begin, end;
  };
  task tasks[stack_depth];
  int top = 0;
  out->node_count = 1;
  tasks[top++] = task{0, 0, n};
  while (top > 0) {
    const task t = tasks[--top];
    bvh_node& node = out->nodes[t.node];
    const int32_t count = t.end - t.begin;
    if (count <= leaf) {
      node.first = t.begin;
      node.count = count;
      continue;
    }
    const int32_t half = t.begin + count / 2;
    node.first = out->node_count;
    node.count = 0;
    out->node_count += 2;
    // The depth is at most log2(n) + 1 < stack_depth: each level halves the run.
    tasks[top++] = task{node.first + 1, half, t.end};
    tasks[top++] = task{node.first, t.begin, half};
  }
  // Boxes bottom-up: every child has a larger index than its parent.
  for (int32_t i = out->node_count - 1; i >= 0; --i) {
    bvh_node& node = out->nodes[i];
    box b;
    if (node.count > 0) {
      items.item_box(node.first, &b);
      for (int32_t j = node.first + 1; j < node.first + node.count; ++j) {
        box e;
        items.item_box(j, &e);
        box_grow(&b, e);
      }
    } else {
      const bvh_node& l = out->nodes[node.first];
      const bvh_node& r = out->nodes[node.first + 1];
      for (int k = 0; k < 3; ++k) b.lo[k] = dmin(l.lo[k], r.lo[k]), b.hi[k] = dmax(l.hi[k], r.hi[k]);
    }
    for (int k = 0; k < 3; ++k) node.lo[k] = b.lo[k], node.hi[k] = b.hi[k];
  }
  return true;
}

// Finds the item nearest to q. exact(i, &aux) returns the squared distance
// from q to item i (aux: what the caller keeps of the nearest, e.g. its
// parameter). hint, at squared distance hint_d2 with hint_aux, stands first,
// so that a good guess prunes the most. Returns the squared distance;
// *nearest and *nearest_aux receive the item.
template <class Items, class Exact>
double nearest_item(const bvh& tree, const Items& items, const v3& q, int32_t hint, double hint_d2, double hint_aux,
                    const Exact& exact, int32_t* nearest, double* nearest_aux) {
  double best = infinity, best_aux = 0;
  int32_t best_item = -1;
  if (hint >= 0) {
    best = hint_d2;
    best_aux = hint_aux;
    best_item = hint;
  }
  struct entry {
    int32_t node;
    double d2;
  };
  entry stack[stack_depth];
  int top = 0;
  const double root_d2 = box_distance2(q, tree.nodes[0].lo, tree.nodes[0].hi);
  if (root_d2 < best) stack[top++] = entry{0, root_d2};
  while (top > 0) {
    const entry e = stack[--top];
    if (!(e.d2 < best)) continue;
    const bvh_node& node = tree.nodes[e.node];
    if (node.count > 0) {
      for (int32_t item = node.first; item < node.first + node.count; ++item) {
        if (item == hint) continue;
        box b;
        items.item_box(item, &b);
        if (!(box_distance2(q, b.lo, b.hi) < best)) continue;
        double aux = 0;
        const double d2 = exact(item, &aux);
        if (d2 < best) best = d2, best_aux = aux, best_item = item;
      }
      continue;
    }
    const int32_t l = node.first, r = node.first + 1;
    const double dl = box_distance2(q, tree.nodes[l].lo, tree.nodes[l].hi);
    const double dr = box_distance2(q, tree.nodes[r].lo, tree.nodes[r].hi);
    // The nearer child is popped first; the stack holds at most one pending
    // sibling per level.
    const bool left_first = dl <= dr;
    const entry far = left_first ? entry{r, dr} : entry{l, dl};
    const entry near = left_first ? entry{l, dl} : entry{r, dr};
    if (far.d2 < best && top < stack_depth) stack[top++] = far;
    if (near.d2 < best && top < stack_depth) stack[top++] = near;
  }
  *nearest = best_item;
  *nearest_aux = best_aux;
  return best;
}

// ---- The measurement ---------------------------------------------------------

// Returns false when a coordinate of the points is NaN or infinite; grows b
// by the points otherwise.
bool all_finite(const double* v, size_t points, box* b) {
  for (size_t i = 0; i < points; ++i)
    for (int k = 0; k < 3; ++k) {
      const double c = v[3 * i + k];
      if (!(fabs(c) <= 1.7976931348623157e308)) return false;
      b->lo[k] = dmin(b->lo[k], c);
      b->hi[k] = dmax(b->hi[k], c);
    }
  return true;
}

struct measurer {
  curve_items curve{nullptr, 0, nullptr};
  polyline_items line{nullptr, 0};
  bvh curve_tree, line_tree;
  double extent = 0;  // diagonal of the box of all the input
  // Per segment: its neighbours (neighbour_cap slots each), their count, its reach squared.
  int32_t* neighbours = nullptr;
  int32_t* neighbour_count = nullptr;
  double* reach2 = nullptr;

  ~measurer() {
    curve_tree.release();
    line_tree.release();
    heap_free(curve.boxes);
    heap_free(neighbours);
    heap_free(neighbour_count);
    heap_free(reach2);
  }

  // Returns the distance from q to the polyline; *piece: hint in, nearest piece out.
  double to_polyline(const v3& q, int32_t* piece) const {
    auto exact = [&](int32_t j, double*) { return piece_distance2(q, line.a(j), line.b(j)); };
    const int32_t hint = *piece;
    const double hint_d2 = hint >= 0 ? exact(hint, nullptr) : infinity;
    double aux = 0;
    const double d2 = nearest_item(line_tree, line, q, hint, hint_d2, 0.0, exact, piece, &aux);
    return sqrt(d2);
  }

  // Returns the distance from q to the curve; *segment and *u: the last
  // point's nearest segment and parameter in (a hint), this point's out.
  double to_curve(const v3& q, int32_t* segment, double* u) const {
    const int32_t hint = *segment;
    auto exact = [&](int32_t k, double* uk) {
      v3 c[4];
      curve.controls(k, c);
      return segment_distance2(c, q, uk, -1.0);
    };
    if (hint < 0) {
      const double d2 = nearest_item(curve_tree, curve, q, -1, infinity, 0.0, exact, segment, u);
      return sqrt(d2);
    }
    v3 c[4];
    curve.controls(hint, c);
    double best_u = 0;
    double best = segment_distance2(c, q, &best_u, *u);
    const int32_t listed = neighbour_count[hint];
    if (listed < 0 || !(4.0 * best <= reach2[hint])) {
      const double d2 = nearest_item(curve_tree, curve, q, hint, best, best_u, exact, segment, u);
      return sqrt(d2);
    }
    // Every segment nearer than best has its box within 2 sqrt(best) of the
    // hint's box, so among the hint's neighbours.
    int32_t best_segment = hint;
    const int32_t* list = neighbours + static_cast<size_t>(hint) * neighbour_cap;
    for (int32_t i = 0; i < listed; ++i) {
      const int32_t j = list[i];
      if (!(box_distance2(q, curve.boxes[j].lo, curve.boxes[j].hi) < best)) continue;
      double uj = 0;
      const double d2 = exact(j, &uj);
      if (d2 < best) best = d2, best_u = uj, best_segment = j;
    }
    *segment = best_segment;
    *u = best_u;
    return sqrt(best);
  }

  // Returns the normal of the plane that bisects the angle of pieces t - 1
  // and t at polyline point t, towards piece t - 1 (zero at the ends and
  // where a piece has no length). Made where it is needed rather than held:
  // N of them would be three doubles a point of fresh memory every run.
  v3 corner_normal(int32_t t) const {
    v3 normal{0, 0, 0};
    if (t >= 1 && t < line.n - 1) {
      const v3 v = line.a(t), da = line.a(t - 1) - v, db = line.b(t) - v;
      const double la = sqrt(dot(da, da)), lb = sqrt(dot(db, db));
      if (la > 0 && lb > 0) normal = (1.0 / la) * da - (1.0 / lb) * db;
    }
    return normal;
  }

  // For every segment k, the segments whose boxes lie within reach of its
  // own (reach: its box's diagonal), so that a point at most half the reach
  // from segment k has its nearest segment among them; a segment with more
  // than neighbour_cap of them has none listed (count -1).
  void find_neighbours() const {
    for (int32_t k = 0; k < curve.m; ++k) {
      const box& bk = curve.boxes[k];
      double r2 = 0;
      for (int a = 0; a < 3; ++a) r2 += (bk.hi[a] - bk.lo[a]) * (bk.hi[a] - bk.lo[a]);
      reach2[k] = r2;
      int32_t* list = neighbours + static_cast<size_t>(k) * neighbour_cap;
      int32_t count = 0;
      int32_t stack[stack_depth];
      int top = 0;
      stack[top++] = 0;
      while (top > 0 && count >= 0) {
        const bvh_node& node = curve_tree.nodes[stack[--top]];
        box nb;
        for (int a = 0; a < 3; ++a) nb.lo[a] = node.lo[a], nb.hi[a] = node.hi[a];
        if (!(boxes_distance2(nb, bk) <= r2)) continue;
        if (node.count == 0) {
          stack[top++] = node.first + 1;
          stack[top++] = node.first;
          continue;
        }
        for (int32_t j = node.first; j < node.first + node.count && count >= 0; ++j) {
          if (j == k || !(boxes_distance2(curve.boxes[j], bk) <= r2)) continue;
          if (count == neighbour_cap) count = -1;
          else list[count++] = j;
        }
      }
      neighbour_count[k] = count;
    }
  }

  // Returns true when the distance from the polyline is at most enough over
  // the whole sub-segment of control points c, by a bound from the pieces near
  // piece j. The distance to one piece is convex, so over the control points'
  // hull (which holds the sub-segment) it is largest at a vertex of the hull;
  // the distance to the polyline is at most that to any piece. Where the
  // sub-segment passes a point of the polyline, the hull is cut by the plane
  // that bisects the angle there, and each side is bounded by the piece on
  // its side: over each part, the largest distance is at a control point or
  // where an edge of the hull crosses the plane. Without the cut, a
  // sub-segment that straddles a point would have to shrink to the size of
  // the bound before one piece could hold it. A run of pieces is held against
  // the sub-segment's chord as well. Each bound gives up at the first vertex
  // beyond enough; the nearest candidates come first.
  bool hull_within(const v3* c, int32_t j, double enough) const {
    const double enough2 = enough * enough;
    const int32_t pieces = line.count();
    auto piece = [&](int32_t i) {
      if (i < 0 || i >= pieces) return false;
      const v3 a = line.a(i), b = line.b(i);
      for (int k = 0; k < 4; ++k)
        if (!(piece_distance2(c[k], a, b) <= enough2)) return false;
      return true;
    };
    return piece(j) || corner_within(c, j, enough2) || corner_within(c, j + 1, enough2) ||
           chord_within(c, j, chord_reach, enough) || piece(j - 1) || piece(j + 1) ||
           corner_within(c, j - 1, enough2) || corner_within(c, j + 2, enough2) || piece(j - 2) || piece(j + 2);
  }

  // hull_within's cut at polyline point t, where pieces t - 1 and t meet
  // (false where there is no such corner).
  bool corner_within(const v3* c, int32_t t, double enough2) const {
    if (t < 1 || t >= line.n - 1) return false;
    const v3 normal = corner_normal(t);
    if (!(dot(normal, normal) > 0)) return false;
    const v3 p = line.a(t - 1), v = line.a(t), w = line.b(t);
    double side[4];
    for (int k = 0; k < 4; ++k) {
      side[k] = dot(c[k] - v, normal);
      if (side[k] >= 0 && !(piece_distance2(c[k], p, v) <= enough2)) return false;
      if (side[k] <= 0 && !(piece_distance2(c[k], v, w) <= enough2)) return false;
    }
    for (int k = 0; k < 4; ++k)
      for (int l = k + 1; l < 4; ++l) {
        if (!((side[k] > 0 && side[l] < 0) || (side[k] < 0 && side[l] > 0))) continue;
        const v3 y = c[k] + (side[k] / (side[k] - side[l])) * (c[l] - c[k]);
        if (!(piece_distance2(y, p, v) <= enough2) || !(piece_distance2(y, v, w) <= enough2)) return false;
      }
    return true;
  }

  // hull_within's bound for a part that runs along the pieces j - reach to
  // j + reach, from its chord X = c0-c3: every curve point lies within
  // f = max(dist(c1, X), dist(c2, X)) of X (the hull lies within that of X,
  // a convex function), so the distance from the polyline is at most
  // max over X of it plus f. X is cut where it crosses the bisecting planes
  // of the run's corners; between two cuts the distance is at most that to
  // the piece between those corners, convex along X, so largest at a cut.
  bool chord_within(const v3* c, int32_t j, int32_t reach, double enough) const {
    const int32_t pieces = line.count();
    const int32_t first = j - reach < 0 ? 0 : j - reach, last = j + reach >= pieces ? pieces - 1 : j + reach;
    const v3 x0 = c[0], dx = c[3] - c[0];
    const double f = sqrt(dmax(piece_distance2(c[1], c[0], c[3]), piece_distance2(c[2], c[0], c[3])));
    if (!(f <= enough)) return false;
    const double rest2 = (enough - f) * (enough - f);
    // The cuts in order; a cut that comes before the one of the corner
    // before it is moved onto that one (any cuts give a valid bound).
    double s0 = 0;
    int32_t piece = first;
    for (int32_t t = first + 1; t <= last + 1; ++t) {
      double s1 = 1;
      if (t <= last) {
        const v3 normal = corner_normal(t);
        const v3 v = line.a(t);
        const double g0 = dot(x0 - v, normal), g1 = dot(c[3] - v, normal);
        if (g0 <= 0 && g1 <= 0) s1 = 0;
        else if (g0 >= 0 && g1 >= 0) s1 = 1;
        else if (g0 > 0) s1 = g0 / (g0 - g1);
        else return false;  // the chord runs against the polyline here
        s1 = dmax(s1, s0);
      }
      if (s1 > s0 || (t == last + 1 && piece == first)) {
        const v3 a = line.a(piece), b = line.b(piece);
        if (!(piece_distance2(x0 + s0 * dx, a, b) <= rest2) || !(piece_distance2(x0 + s1 * dx, a, b) <= rest2))
          return false;
      }
      s0 = s1;
      piece = t;
    }
    return true;
  }

  // From the curve to the polyline by branch and bound. With within >= 0 the
  // answer only has to settle "at most within": returns false as soon as a
  // curve point lies farther. Otherwise fills the curve fields of *r.
  // The largest distance found in part of the work, and where.
  struct far_point {
    double d = -1;
    int32_t segment = 0;
    double u = 0;
    v3 at{0, 0, 0};
  };

  // A first look from the curve at segments [first, end): every segment's
  // start and middle (and the curve's end), so that the bound to beat is near
  // its final value before any subdivision. Returns false, when deciding, as
  // soon as a point lies beyond within.
  bool first_look_from_curve(int32_t first, int32_t end, double within, far_point* out) const {
    int32_t piece = -1;
    for (int32_t k = first; k < end; ++k) {
      v3 c[4];
      curve.controls(k, c);
      for (int i = 0; i <= first_look; ++i) {
        if (i == first_look && k != curve.m - 1) break;
        const double u = static_cast<double>(i) / first_look, v = 1.0 - u;
        const v3 x = (v * v * v) * c[0] + (3.0 * v * v * u) * c[1] + (3.0 * v * u * u) * c[2] + (u * u * u) * c[3];
        const double d = to_polyline(x, &piece);
        if (d > out->d) out->d = d, out->segment = k, out->u = u, out->at = x;
        if (within >= 0 && d > within) return false;
      }
    }
    return true;
  }

  // From the curve to the polyline over segments [first, end), by branch and
  // bound, starting from the largest distance known (*far, from the first
  // look) and raising it. With within >= 0 only "at most within" has to be
  // settled: returns false as soon as a curve point lies farther. *unresolved
  // receives the largest bound of a part left at the subdivision limit.
  bool curve_to_line(int32_t first, int32_t end, double within, far_point* far, double* unresolved) const {
    const bool deciding = within >= 0;
    const double floor_tolerance = extent * (1.0 / 4194304.0);  // 2^-22 E
    double best = far->d;
    auto note = [&](double d, int32_t k, double u, const v3& p) {
      if (d > best) best = d, far->d = d, far->segment = k, far->u = u, far->at = p;
    };
    auto threshold = [&]() { return deciding ? within : best + dmax(1e-6 * best, floor_tolerance); };

    struct part {
      v3 c[4];
      double u0, u1;
      int32_t piece;  // a piece near it: its parent's middle's nearest
      int depth;
    };
    const int max_depth = 48;
    part stack[max_depth + 4];
    int32_t piece = -1;
    for (int32_t k = first; k < end; ++k) {
      int top = 0;
      part& whole = stack[top++];
      curve.controls(k, whole.c);
      whole.u0 = 0, whole.u1 = 1, whole.depth = 0;
      whole.piece = piece;
      while (top > 0) {
        const part p = stack[--top];
        // Most parts are settled by the pieces near their parent's middle,
        // without a search of their own.
        if (hull_within(p.c, p.piece, threshold())) continue;
        // de Casteljau at the middle: the two halves and the point between them.
        const v3 p01 = mid(p.c[0], p.c[1]), p12 = mid(p.c[1], p.c[2]), p23 = mid(p.c[2], p.c[3]);
        const v3 q0 = mid(p01, p12), q1 = mid(p12, p23);
        const v3 m = mid(q0, q1);
        const double um = 0.5 * (p.u0 + p.u1);
        // The middle's distance from the pieces near the parent's is at least
        // its distance from the polyline; only when that could raise the
        // largest distance found (or break the bound) is the true distance
        // searched for.
        piece = p.piece;
        double dm = infinity;
        for (int32_t i = p.piece - local_reach; i <= p.piece + local_reach; ++i) {
          if (i < 0 || i >= line.count()) continue;
          const double d2 = piece_distance2(m, line.a(i), line.b(i));
          if (d2 < dm) dm = d2, piece = i;
        }
        dm = sqrt(dm);
        if (dm > (deciding ? within : best)) {
          dm = to_polyline(m, &piece);
          note(dm, k, um, m);
          if (deciding && best > within) return false;
        }
        // The distance is 1-Lipschitz: at most dm plus the radius of a ball
        // around m that holds the hull.
        double radius2 = 0;
        for (int i = 0; i < 4; ++i) {
          const v3 d = p.c[i] - m;
          radius2 = dmax(radius2, dot(d, d));
        }
        const double ub = dm + sqrt(radius2);
        if (ub <= threshold() || hull_within(p.c, piece, threshold())) continue;
        if (p.depth >= max_depth) {
          *unresolved = dmax(*unresolved, ub);
          continue;
        }
        part& right = stack[top++];
        right.c[0] = m, right.c[1] = q1, right.c[2] = p23, right.c[3] = p.c[3];
        right.u0 = um, right.u1 = p.u1, right.depth = p.depth + 1, right.piece = piece;
        part& left = stack[top++];
        left.c[0] = p.c[0], left.c[1] = p01, left.c[2] = q0, left.c[3] = m;
        left.u0 = p.u0, left.u1 = um, left.depth = p.depth + 1, left.piece = piece;
      }
    }
    return true;
  }

  // The distances of points [first, end) from the curve: their largest (and
  // which point), the sum of their squares. With within >= 0: returns false
  // at the first point farther than within.
  bool points_to_curve(int32_t first, int32_t end, double within, double* worst, int32_t* worst_index,
                       double* sum2) const {
    const bool deciding = within >= 0;
    int32_t segment = -1;
    double u = -1;
    for (int32_t i = first; i < end; ++i) {
      const v3 q = load(line.p + 3 * i);
      if (deciding && segment >= 0) {
        // A point within reach of the last nearest segment needs no search;
        // first a few of that segment's points from the last parameter on,
        // any of which within reach settles it (on a curve that follows its
        // points in order, the usual case) without the exact nearest point.
        v3 c[4];
        curve.controls(segment, c);
        bool near = false;
        const double start = u >= 0 ? u : 0.0;
        for (int k = 0; k <= 4 && !near; ++k) {
          const double uk = start + (1.0 - start) * (k / 4.0);
          const double v = 1.0 - uk;
          const v3 b = (v * v * v) * c[0] + (3.0 * v * v * uk) * c[1] + (3.0 * v * uk * uk) * c[2] + (uk * uk * uk) * c[3];
          const v3 d = q - b;
          if (sqrt(dot(d, d)) <= within) near = true;
        }
        if (near) continue;
        double uk = 0;
        if (sqrt(segment_distance2(c, q, &uk, u)) <= within) {
          u = uk;
          continue;
        }
      }
      const double d = to_curve(q, &segment, &u);
      if (deciding) {
        if (d > within) return false;
        continue;
      }
      if (d > *worst) *worst = d, *worst_index = i;
      *sum2 += d * d;
    }
    return true;
  }
};

// ---- Work shared among threads ---------------------------------------------------
//
// Both directions split into chunks of a fixed size (points, segments), each
// measured on its own and the chunks' results combined in order: the results
// are the same whatever the number of threads (one on small inputs), so the
// same on every machine. The threads (numerics/worker_threads.h) start and
// end inside the call, each taking the next chunk not yet taken, and
// allocate nothing.

const int32_t point_chunk = 4096;   // points a chunk
const int32_t segment_chunk = 8;    // curve segments a chunk
const int32_t most_threads = 8;

struct chunk_result {
  double worst = -1, sum2 = 0, unresolved = 0;
  int32_t worst_index = 0;
  bool within = true;
  measurer::far_point far;
};

struct shared_work {
  const measurer* m = nullptr;
  enum stage_t { points, first_look, branch_and_bound } stage = points;
  double within = -1;
  measurer::far_point start;  // the first look's largest, where branch and bound starts
  chunk_result* results = nullptr;
  int32_t chunks = 0;
};

void run_chunk(void* context, int32_t c) {
  shared_work& w = *static_cast<shared_work*>(context);
  const measurer& m = *w.m;
  chunk_result& r = w.results[c];
  if (w.stage == shared_work::points) {
    const int32_t first = c * point_chunk, end = first + point_chunk < m.line.n ? first + point_chunk : m.line.n;
    r.within = m.points_to_curve(first, end, w.within, &r.worst, &r.worst_index, &r.sum2);
  } else {
    const int32_t first = c * segment_chunk, end = first + segment_chunk < m.curve.m ? first + segment_chunk : m.curve.m;
    if (w.stage == shared_work::first_look) {
      r.within = m.first_look_from_curve(first, end, w.within, &r.far);
    } else {
      r.far = w.start;
      r.within = m.curve_to_line(first, end, w.within, &r.far, &r.unresolved);
    }
  }
}

// Runs one stage over its chunks; false when memory for the chunks' results runs out.
bool run_stage(shared_work& w, int32_t chunks, int32_t threads) {
  w.chunks = chunks;
  w.results = static_cast<chunk_result*>(heap_alloc(sizeof(chunk_result) * static_cast<size_t>(chunks)));
  if (w.results == nullptr) return false;
  for (int32_t c = 0; c < chunks; ++c) w.results[c] = chunk_result();
  if (threads > chunks) threads = chunks;
  if (threads > 1) {
    run_tasks(threads, chunks, run_chunk, &w);
  } else {
    for (int32_t c = 0; c < chunks; ++c) run_chunk(&w, c);
  }
  return true;
}

// How many threads a measure of this size takes: one below 32,768 points
// and 1,024 segments, where starting and joining them costs about what they
// save (measured in the whole command at 10,000 points and 500 segments: 8.0
// ms on eight processors against 7.7 on one), and where a thread that waits
// behind another process's on a busy processor holds up the whole measure.
int32_t threads_for(const measurer& m) {
  if (m.line.n < 8 * point_chunk && m.curve.m < 128 * segment_chunk) return 1;
  int32_t t = usable_processors();
  return t < 1 ? 1 : (t > most_threads ? most_threads : t);
}

// Measures (within < 0) or decides (within >= 0): points to curve first, then
// the first look from the curve, then branch and bound. Returns 1 or 0 when
// deciding; fills *r when measuring; negative status when memory runs out.
int32_t measure(const measurer& m, double within, curve_distance_result* r) {
  const bool deciding = within >= 0;
  const int32_t threads = threads_for(m);
  shared_work w;
  w.m = &m;
  w.within = within;
  int32_t answer = 1;

  w.stage = shared_work::points;
  if (!run_stage(w, (m.line.n + point_chunk - 1) / point_chunk, threads)) return -curve_distance_no_memory;
  double worst = -1, sum2 = 0;
  int32_t worst_index = 0;
  for (int32_t c = 0; c < w.chunks; ++c) {
    const chunk_result& x = w.results[c];
    if (!x.within) answer = 0;
    if (x.worst > worst) worst = x.worst, worst_index = x.worst_index;
    sum2 += x.sum2;
  }
  heap_free(w.results);
  if (deciding && answer == 0) return 0;

  const int32_t segment_chunks = (m.curve.m + segment_chunk - 1) / segment_chunk;
  w.stage = shared_work::first_look;
  if (!run_stage(w, segment_chunks, threads)) return -curve_distance_no_memory;
  measurer::far_point far;
  for (int32_t c = 0; c < w.chunks; ++c) {
    if (!w.results[c].within) answer = 0;
    if (w.results[c].far.d > far.d) far = w.results[c].far;
  }
  heap_free(w.results);
  if (deciding && answer == 0) return 0;

  w.stage = shared_work::branch_and_bound;
  w.start = far;
  if (!run_stage(w, segment_chunks, threads)) return -curve_distance_no_memory;
  double unresolved = 0;
  for (int32_t c = 0; c < w.chunks; ++c) {
    const chunk_result& x = w.results[c];
    if (!x.within) answer = 0;
    if (x.far.d > far.d) far = x.far;
    unresolved = dmax(unresolved, x.unresolved);
  }
  heap_free(w.results);
  if (deciding) return answer;

  r->point_max = worst;
  r->point_rms = sqrt(sum2 / static_cast<double>(m.line.n));
  r->point_worst = worst_index;
  const double floor_tolerance = m.extent * (1.0 / 4194304.0);  // 2^-22 E
  r->curve_max = far.d;
  r->curve_max_bound = dmax(far.d + dmax(1e-6 * far.d, floor_tolerance), unresolved);
  r->curve_worst_segment = far.segment;
  r->curve_worst_u = far.u;
  r->curve_worst[0] = far.at.x;
  r->curve_worst[1] = far.at.y;
  r->curve_worst[2] = far.at.z;
  return 1;
}

// Measures the first direction alone.
int32_t measure_points(const measurer& m, curve_distance_result* r) {
  shared_work w;
  w.m = &m;
  w.within = -1;
  w.stage = shared_work::points;
  if (!run_stage(w, (m.line.n + point_chunk - 1) / point_chunk, threads_for(m))) return -curve_distance_no_memory;
  double worst = -1, sum2 = 0;
  int32_t worst_index = 0;
  for (int32_t c = 0; c < w.chunks; ++c) {
    const chunk_result& x = w.results[c];
    if (x.worst > worst) worst = x.worst, worst_index = x.worst_index;
    sum2 += x.sum2;
  }
  heap_free(w.results);
  r->point_max = worst;
  r->point_rms = sqrt(sum2 / static_cast<double>(m.line.n));
  r->point_worst = worst_index;
  return 1;
}

// Decides the first direction alone.
int32_t points_within(const measurer& m, double within) {
  shared_work w;
  w.m = &m;
  w.within = within;
  w.stage = shared_work::points;
  if (!run_stage(w, (m.line.n + point_chunk - 1) / point_chunk, threads_for(m))) return -curve_distance_no_memory;
  int32_t answer = 1;
  for (int32_t c = 0; c < w.chunks; ++c)
    if (!w.results[c].within) answer = 0;
  heap_free(w.results);
  return answer;
}

int32_t prepare(const curve_distance_input& input, measurer* m) {
  if (input.curve == nullptr || input.polyline == nullptr || input.segment_count < 1 || input.point_count < 1)
    return curve_distance_empty;
  if (input.segment_count > (INT32_MAX - 1) / 3) return curve_distance_no_memory;
  box all = {{infinity, infinity, infinity}, {-infinity, -infinity, -infinity}};
  if (!all_finite(input.curve, 3 * static_cast<size_t>(input.segment_count) + 1, &all) ||
      !all_finite(input.polyline, static_cast<size_t>(input.point_count), &all))
    return curve_distance_not_finite;
  m->extent = sqrt((all.hi[0] - all.lo[0]) * (all.hi[0] - all.lo[0]) + (all.hi[1] - all.lo[1]) * (all.hi[1] - all.lo[1]) +
                   (all.hi[2] - all.lo[2]) * (all.hi[2] - all.lo[2]));
  m->line = polyline_items{input.polyline, input.point_count};
  box* boxes = static_cast<box*>(heap_alloc(sizeof(box) * static_cast<size_t>(input.segment_count)));
  if (boxes == nullptr) return curve_distance_no_memory;
  m->curve = curve_items{input.curve, input.segment_count, boxes};
  m->curve.make_boxes();
  if (!build_bvh(m->curve, leaf_size, &m->curve_tree) || !build_bvh(m->line, piece_leaf_size, &m->line_tree))
    return curve_distance_no_memory;
  const size_t segments = static_cast<size_t>(input.segment_count);
  m->neighbours = static_cast<int32_t*>(heap_alloc(sizeof(int32_t) * neighbour_cap * segments));
  m->neighbour_count = static_cast<int32_t*>(heap_alloc(sizeof(int32_t) * segments));
  m->reach2 = static_cast<double*>(heap_alloc(sizeof(double) * segments));
  if (m->neighbours == nullptr || m->neighbour_count == nullptr || m->reach2 == nullptr) return curve_distance_no_memory;
  m->find_neighbours();
  return curve_distance_ok;
}

}  // namespace

int32_t measure_curve_distance(const curve_distance_input& input, curve_distance_result* out) {
  *out = curve_distance_result();
  measurer m;
  const int32_t status = prepare(input, &m);
  if (status != curve_distance_ok) return status;
  curve_distance_result r;
  const int32_t done = measure(m, -1, &r);
  if (done < 0) return -done;
  *out = r;
  return curve_distance_ok;
}

int32_t curve_within_distance(const curve_distance_input& input, double bound) {
  measurer m;
  const int32_t status = prepare(input, &m);
  if (status != curve_distance_ok) return -status;
  if (!(bound >= 0)) return 0;
  return measure(m, bound, nullptr);
}

int32_t measure_points_distance(const curve_distance_input& input, curve_distance_result* out) {
  *out = curve_distance_result();
  measurer m;
  const int32_t status = prepare(input, &m);
  if (status != curve_distance_ok) return status;
  curve_distance_result r;
  const int32_t done = measure_points(m, &r);
  if (done < 0) return -done;
  *out = r;
  return curve_distance_ok;
}

int32_t points_within_distance(const curve_distance_input& input, double bound) {
  measurer m;
  const int32_t status = prepare(input, &m);
  if (status != curve_distance_ok) return -status;
  if (!(bound >= 0)) return 0;
  return points_within(m, bound);
}

}  // namespace bendwise
