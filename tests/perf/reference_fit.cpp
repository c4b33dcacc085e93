/*
 * Fits a cubic B-spline to points by least squares and turns the result into Bezier points and
 * handles. Data runs one way through fit: chord lengths give the parameters, averaged samples give
 * the knots, build_row expands the basis on each knot interval into plain cubics, and the normal
 * equations over those cubics yield the control points. The same cubics, and their derivatives,
 * are then evaluated at the span ends. Each stage reads what the earlier ones stored, so their
 * order is fixed. The float and double roundings are part of the result: regrouping a sum or
 * widening a type can change its last bits.
 */
#include "tests/perf/reference_fit.h"

#include <cmath>

#include "numerics/round_to_decimals.h"
#include "tests/support/reference_lu.h"

namespace bendwise::reference {

namespace {

// Coefficients in powers of the curve parameter t itself, which runs from 0 to 1, not of an offset
// from the start of a span. A cubic therefore holds only on the interval it was built for.
struct cubic {
  double c3, c2, c1, c0;
};
struct linear {
  // Set when the function reaches the flagged interval, even if a zero-length knot difference left
  // its coefficients at zero. The next order tests this flag, not the coefficients.
  std::int32_t flag;
  double slope, constant;
};
struct quadratic {
  std::int32_t flag;
  double c2, c1, c0;
};

// Differences, squares and root are all taken in float, and only the finished length is widened.
// Coincident points give 0.
double chord(const vec3f& a, const vec3f& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float dz = b.z - a.z;
  const float squared = (dx * dx + dy * dy) + dz * dz;
  return static_cast<double>(std::sqrt(squared));
}

// Accumulates in float, so the order in which points are added affects the last bits of the sum.
void add_to(vec3f& sum, const vec3f& p) {
  sum.x = sum.x + p.x;
  sum.y = sum.y + p.y;
  sum.z = sum.z + p.z;
}

vec3f divided(const vec3f& sum, double n) {
  return vec3f{static_cast<float>(static_cast<double>(sum.x) / n), static_cast<float>(static_cast<double>(sum.y) / n),
               static_cast<float>(static_cast<double>(sum.z) / n)};
}

double value(const cubic& c, double t) { return ((c.c3 * t + c.c2) * t + c.c1) * t + c.c0; }
// The derivative 3*c3*t^2 + 2*c2*t + c1, with the factors 3 and 2 written as repeated additions
// and nested in t.
double slope(const cubic& c, double t) { return (((c.c3 + c.c3 + c.c3) * t + c.c2) + c.c2) * t + c.c1; }

// The order-2, 3 and 4 Cox-de Boor steps on coefficients for the one flagged interval.
void build_row(const std::vector<double>& k, const std::vector<std::int32_t>& flags, std::int32_t b,
               std::vector<linear>& o2, std::vector<quadratic>& o3, cubic* out) {
  // These border entries lie outside the loop below, yet the order-3 step reads o2[1] and o2[b +
  // 2]. The buffers are reused from row to row, so the flags must be cleared on each call.
  o2[0].flag = 0;
  o2[1].flag = 0;
  o2[b + 2].flag = 0;
  o2[b + 3].flag = 0;
  // Each entry is a rising part over interval j plus a falling part over interval j + 1. With only
  // interval 3 flagged and running from 0 to 0.5, entry 3 becomes 2t and entry 2 becomes 1 - 2t,
  // which add up to 1.
  for (std::int32_t j = 2; j <= b + 1; j++) {
    linear& e = o2[j];
    e.flag = 0;
    e.slope = 0.0;
    e.constant = 0.0;
    if (flags[j] != 0) {
      e.flag = 1;
      double d = k[j + 1] - k[j];
      // Repeated knots make d zero. The term is then dropped, the usual 0/0 = 0 convention of the
      // recurrence, while the flag stays set.
      if (d > 0.0) {
        e.slope = e.slope + 1.0 / d;
        e.constant = e.constant - k[j] / d;
      }
    }
    if (flags[j + 1] != 0) {
      e.flag = 1;
      double d = k[j + 2] - k[j + 1];
      if (d > 0.0) {
        e.constant = e.constant + k[j + 2] / d;
        e.slope = e.slope - 1.0 / d;
      }
    }
  }
  o3[b + 2].flag = 0;
  o3[0].flag = 0;
  for (std::int32_t j = 1; j <= b + 1; j++) {
    quadratic& e = o3[j];
    e.flag = 0;
    e.c2 = 0.0;
    e.c1 = 0.0;
    e.c0 = 0.0;
    if (o2[j].flag != 0) {
      e.flag = 1;
      double d = k[j + 2] - k[j];
      if (d > 0.0) {
        // Multiplies the weight a + bb*t by the lower-order function c + s*t: bb*s goes to t
        // squared, a*s + bb*c to t, and a*c to the constant.
        double a = -(k[j] / d), bb = 1.0 / d, s = o2[j].slope, c = o2[j].constant;
        e.c2 = e.c2 + bb * s;
        e.c1 = e.c1 + (a * s + bb * c);
        e.c0 = e.c0 + a * c;
      }
    }
    if (o2[j + 1].flag != 0) {
      e.flag = 1;
      double d = k[j + 3] - k[j + 1];
      if (d > 0.0) {
        // The falling weight (k[j + 3] - t) / d, hence the negative bb.
        double a = k[j + 3] / d, bb = -1.0 / d, s = o2[j + 1].slope, c = o2[j + 1].constant;
        e.c2 = e.c2 + bb * s;
        e.c1 = e.c1 + (a * s + bb * c);
        e.c0 = e.c0 + a * c;
      }
    }
  }
  // Writes b + 2 cubics, which is m + 3 for the caller's b = m + 1, so out must have room for a
  // whole row. The flag is not carried on: an unreached function is simply a zero cubic.
  for (std::int32_t l = 0; l <= b + 1; l++) {
    cubic& e = out[l];
    e = cubic{0.0, 0.0, 0.0, 0.0};
    if (o3[l].flag != 0) {
      double d = k[l + 3] - k[l];
      if (d > 0.0) {
        double a = -(k[l] / d), bb = 1.0 / d;
        const quadratic& q = o3[l];
        e.c3 = e.c3 + bb * q.c2;
        e.c2 = e.c2 + (a * q.c2 + bb * q.c1);
        e.c1 = e.c1 + (a * q.c1 + bb * q.c0);
        e.c0 = e.c0 + a * q.c0;
      }
    }
    if (o3[l + 1].flag != 0) {
      double d = k[l + 4] - k[l + 1];
      if (d > 0.0) {
        double a = k[l + 4] / d, bb = -1.0 / d;
        const quadratic& q = o3[l + 1];
        e.c3 = e.c3 + bb * q.c2;
        e.c2 = e.c2 + (a * q.c2 + bb * q.c1);
        e.c1 = e.c1 + (a * q.c1 + bb * q.c0);
        e.c0 = e.c0 + a * q.c0;
      }
    }
  }
}

// The combination of four basis values with C[r] ... C[r+3], rounded once.
vec3f combine(const double* b, const std::vector<vec3f>& cp, std::int32_t r) {
  auto mix = [b](float c0, float c1, float c2, float c3) {
    double v = ((b[1] * static_cast<double>(c1) + b[0] * static_cast<double>(c0)) + b[2] * static_cast<double>(c2)) +
               b[3] * static_cast<double>(c3);
    return static_cast<float>(v);
  };
  return vec3f{mix(cp[r].x, cp[r + 1].x, cp[r + 2].x, cp[r + 3].x), mix(cp[r].y, cp[r + 1].y, cp[r + 2].y, cp[r + 3].y),
               mix(cp[r].z, cp[r + 1].z, cp[r + 2].z, cp[r + 3].z)};
}

float handle_coordinate(float point, float derivative, double span_length) {
  float scaled = static_cast<float>(static_cast<double>(derivative) * span_length);
  float third = static_cast<float>(static_cast<double>(scaled) / 3.0);
  return point + third;
}

vec3f handle(const vec3f& p, const vec3f& d, double length) {
  return vec3f{handle_coordinate(p.x, d.x, length), handle_coordinate(p.y, d.y, length),
               handle_coordinate(p.z, d.z, length)};
}

}  // namespace

fit_result fit(const std::vector<vec3f>& p, std::int32_t m) {
  fit_result f;
  const auto n = static_cast<std::int32_t>(p.size());
  f.point_count = n;
  f.control_count = m;

  // Parameters: normalised cumulative chord length.
  std::vector<double> chords(n);
  chords[0] = 0.0;
  double total = 0.0;
  for (std::int32_t i = 1; i < n; i++) {
    chords[i] = chord(p[i - 1], p[i]);
    total = total + chords[i];
  }
  f.params.resize(n);
  double a = 0.0;
  for (std::int32_t i = 0; i < n; i++) {
    // Adds the chords in the same order as total did, so for a nonzero finite total the last
    // parameter comes out as exactly 1.
    a = a + chords[i];
    f.params[i] = a / total;
  }

  // Knots from the representative polygon.
  std::vector<double>& k = f.knots;
  // The first four knots stay 0 and those from index m on become 1, which clamps both ends. The m
  // - 4 interior knots sit at indices 4 to m - 1.
  k.assign(m + 7, 0.0);
  // w is the number of samples averaged per polygon vertex and s the step between windows. For n =
  // 10 and m = 6, w = 5, s = 3 and h = 2.
  const std::int32_t w = static_cast<std::int32_t>(round_to_decimals((2.0 / (m - 2)) * n, 0));
  const std::int32_t s = n / (m - 3);
  const std::int32_t h = w / 2;
  std::vector<vec3f> r(m - 2);
  r[0] = p[0];
  r[m - 3] = p[n - 1];
  const std::int32_t q = (m - 4) / 2;
  // Starting at no less than h keeps the first index c - h from going below 0. In the example
  // above c = 3, so the first window is p[1] to p[5].
  std::int32_t c = s > h ? s : h;
  for (std::int32_t i = 0; i < q; i++) {
    vec3f sum{0.0f, 0.0f, 0.0f};
    for (std::int32_t x = 0; x < w; x++) add_to(sum, p[c - h + x]);
    r[i + 1] = divided(sum, w);
    c = c + s;
  }
  std::int32_t e = n - 1 - (s > h ? s : h);
  // Mirrors the front half from the far end, adding samples in descending order. With n = 10 and m
  // = 6 it averages p[8] down to p[4] into r[2].
  for (std::int32_t l = m - 5; l >= q; l--) {
    vec3f sum{0.0f, 0.0f, 0.0f};
    for (std::int32_t x = 0; x < w; x++) add_to(sum, p[e + h - x]);
    r[l + 1] = divided(sum, w);
    e = e - s;
  }
  // An odd number of inner vertices has a middle one. The backward loop has already filled it, and
  // this overwrites it with the mean of the central samples: p[3] to p[6] for n = 10, p[3] to p[5]
  // for n = 9.
  if ((m - 4) % 2 == 1) {
    vec3f sum{0.0f, 0.0f, 0.0f};
    if (n % 2 == 0) {
      for (std::int32_t i = n / 2 - 2; i <= n / 2 + 1; i++) add_to(sum, p[i]);
      r[q + 1] = vec3f{static_cast<float>(static_cast<double>(sum.x) * 0.25),
                       static_cast<float>(static_cast<double>(sum.y) * 0.25),
                       static_cast<float>(static_cast<double>(sum.z) * 0.25)};
    } else {
      for (std::int32_t i = n / 2 - 1; i <= n / 2 + 1; i++) add_to(sum, p[i]);
      r[q + 1] = divided(sum, 3.0);
    }
  }
  if (m - 4 >= 2) {
    // Pulls the vertices next to the ends to one fifth end point, four fifths second neighbour.
    // Both are computed before either is stored, because for m = 6 each one reads the vertex that
    // the other replaces.
    vec3f a1{(r[0].x + r[2].x * 4.0f) * 0.2f, (r[0].y + r[2].y * 4.0f) * 0.2f, (r[0].z + r[2].z * 4.0f) * 0.2f};
    vec3f b1{(r[m - 3].x + r[m - 5].x * 4.0f) * 0.2f, (r[m - 3].y + r[m - 5].y * 4.0f) * 0.2f,
             (r[m - 3].z + r[m - 5].z * 4.0f) * 0.2f};
    r[1] = a1;
    r[m - 4] = b1;
  }
  total = 0.0;
  for (std::int32_t j = 1; j <= m - 3; j++) {
    // Reuses the chords buffer, whose parameter data is no longer needed. The m - 3 polygon chords
    // fit because m is at most n.
    chords[j - 1] = chord(r[j - 1], r[j]);
    total = total + chords[j - 1];
  }
  a = 0.0;
  // Stops before the last chord, whose cumulative value would be the end knot 1.
  for (std::int32_t j = 0; j <= m - 5; j++) {
    a = a + chords[j];
    k[4 + j] = a / total;
  }
  for (std::int32_t i = m; i <= m + 6; i++) k[i] = 1.0;

  // Basis: every row built densely with its one interval flagged.
  const std::int32_t bc = m + 1;
  std::vector<std::int32_t> flags(m + 6, 0);
  std::vector<linear> o2(m + 5, linear{0, 0.0, 0.0});
  std::vector<quadratic> o3(m + 4, quadratic{0, 0.0, 0.0, 0.0});
  std::vector<cubic> basis(static_cast<std::size_t>(m) * (m + 3), cubic{0.0, 0.0, 0.0, 0.0});
  // Row idx - 3 belongs to the interval from k[idx] to k[idx + 1]. The last three rows cover
  // intervals of zero length at 1, so their cubics stay zero.
  for (std::int32_t idx = 3; idx <= m + 2; idx++) {
    flags[idx] = 1;
    build_row(k, flags, bc, o2, o3, &basis[static_cast<std::size_t>(idx - 3) * (m + 3)]);
    flags[idx] = 0;
  }
  auto row = [&basis, m](std::int32_t i) { return &basis[static_cast<std::size_t>(i) * (m + 3)]; };
  for (const cubic& x : basis) f.basis.insert(f.basis.end(), {x.c3, x.c2, x.c1, x.c0});

  // Normal equations, sample by sample, with a linear span search.
  std::vector<double>& A = f.normal;
  A.assign(static_cast<std::size_t>(m) * m, 0.0);
  f.rhs.assign(m, vec3f{0.0f, 0.0f, 0.0f});
  for (std::int32_t hh = 0; hh < n; hh++) {
    const double t = f.params[hh];
    // The last span is the fallback when the search finds no interval. Intervals are open on the
    // left, so a parameter equal to an interior knot belongs to the span that ends there.
    std::int32_t span = m - 4;
    if (hh == 0 || t <= k[3]) {
      span = 0;
    } else {
      for (std::int32_t i = 4; i <= m - 1; i++) {
        if (k[i - 1] < t && t <= k[i]) {
          span = i - 4;
          break;
        }
      }
    }
    double b[4];
    for (std::int32_t x = 0; x < 4; x++) b[x] = value(row(span)[span + x], t);
    // At the curve's start the fourth basis function is zero in exact arithmetic, and at its end
    // the first one is, so that equation is skipped for the sample. The other equations still
    // receive all four columns.
    const std::int32_t first = hh == n - 1 ? 1 : 0;
    const std::int32_t last = hh == 0 ? 2 : 3;
    for (std::int32_t x = first; x <= last; x++) {
      double* eq = &A[static_cast<std::size_t>(span + x) * m];
      for (std::int32_t y = 0; y < 4; y++) eq[span + y] = eq[span + y] + 2.0 * b[x] * b[y];
      const double twice = b[x] + b[x];
      vec3f& v = f.rhs[span + x];
      // The right-hand side gathers -2*b*p, rounded to float after each sample. The factor 2
      // matches the matrix, and the minus sign is undone when the control points are formed.
      v.x = static_cast<float>(static_cast<double>(v.x) - static_cast<double>(p[hh].x) * twice);
      v.y = static_cast<float>(static_cast<double>(v.y) - static_cast<double>(p[hh].y) * twice);
      v.z = static_cast<float>(static_cast<double>(v.z) - static_cast<double>(p[hh].z) * twice);
    }
  }

  // The dense inverse, then C = -inverse x rhs rounded at every step.
  f.factors = A;
  double parity = 0.0;
  f.zero_rows = ludcmp(f.factors, m, f.pivots, parity, &f.replaced_pivots);
  f.inverse = inverse(m, A);
  f.control_points.assign(m, vec3f{0.0f, 0.0f, 0.0f});
  for (std::int32_t i = 0; i < m; i++) {
    vec3f& cp = f.control_points[i];
    for (std::int32_t j = 0; j < m; j++) {
      const double x = f.inverse[static_cast<std::size_t>(i) * m + j];
      // Subtracting cancels the negative right-hand side: with a single entry 2, rhs -2p and
      // inverse 0.5, the result is p.
      cp.x = static_cast<float>(static_cast<double>(cp.x) - static_cast<double>(f.rhs[j].x) * x);
      cp.y = static_cast<float>(static_cast<double>(cp.y) - static_cast<double>(f.rhs[j].y) * x);
      cp.z = static_cast<float>(static_cast<double>(cp.z) - static_cast<double>(f.rhs[j].z) * x);
    }
  }

  // The output curve: points at the span ends, handles a third of each
  // span's end derivatives along the span.
  const std::vector<vec3f>& cp = f.control_points;
  auto point_at = [&](double t, std::int32_t sp) {
    double b[4];
    for (std::int32_t x = 0; x < 4; x++) b[x] = value(row(sp)[sp + x], t);
    return combine(b, cp, sp);
  };
  auto derivative_at = [&](double t, std::int32_t sp) {
    double d[4];
    for (std::int32_t x = 0; x < 4; x++) d[x] = slope(row(sp)[sp + x], t);
    return combine(d, cp, sp);
  };
  f.curve_points.push_back(cp[0]);
  // An interior point is evaluated at the right end of its span, kk - 4. The clamped ends need no
  // evaluation, since the curve starts and ends on its outer control points.
  for (std::int32_t kk = 4; kk <= m - 1; kk++) f.curve_points.push_back(point_at(k[kk], kk - 4));
  f.curve_points.push_back(cp[m - 1]);
  const std::int32_t last = m - 3;
  for (std::int32_t i = 0; i < last; i++) {
    const double length = k[i + 4] - k[i + 3];
    const vec3f d0 = derivative_at(0.0 + k[i + 3], i);
    // The end derivative is taken from the following span, which starts at that knot; the last
    // span has no successor and uses its own cubics. Across a simple knot both agree except for
    // rounding.
    const vec3f d1 = i < last - 1 ? derivative_at(0.0 + k[i + 4], i + 1) : derivative_at(0.0 + k[i + 4], i);
    f.out_handles.push_back(handle(f.curve_points[i], d0, length));
    // The derivative is negated so that the in-handle points back into the span it closes.
    f.in_handles.push_back(handle(f.curve_points[i + 1], vec3f{-d1.x, -d1.y, -d1.z}, length));
  }
  return f;
}

}  // namespace bendwise::reference
