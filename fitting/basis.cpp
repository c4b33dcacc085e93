#include "fitting/basis.h"

namespace bendwise {

namespace {

// The lower recursion levels: a flag (the polynomial may be non-zero on the
// flagged interval) and coefficients.
struct linear {
  bool flag;
  double slope, constant;  // coefficients of t, 1
};
struct quadratic {
  bool flag;
  double c2, c1, c0;
};

// Every division is guarded by d > 0: equal knots and not-a-number
// differences drop the term instead of dividing by zero. The flag is kept,
// since it says where the function may be non-zero, not that it is. Each
// entry starts from zeros and adds its left term before its right one, in
// the order the coefficients are written here; the bits depend on it.

// Order 2: N(j,2)(t) = (t - K[j])/(K[j+1] - K[j]) N(j,1) + (K[j+2] - t)/(K[j+2] - K[j+1]) N(j+1,1),
// where N(j,1) is the flag of interval j.
linear order2(const double* k, int32_t j, bool left, bool right) {
  linear e{false, 0.0, 0.0};
  if (left) {
    e.flag = true;
    const double d = k[j + 1] - k[j];
    if (d > 0.0) {
      e.slope = e.slope + 1.0 / d;
      e.constant = e.constant - k[j] / d;
    }
  }
  if (right) {
    e.flag = true;
    const double d = k[j + 2] - k[j + 1];
    if (d > 0.0) {
      e.constant = e.constant + k[j + 2] / d;
      e.slope = e.slope - 1.0 / d;
    }
  }
  return e;
}

// Order 3 from entries j (left) and j + 1 (right) of order 2: multiply by
// (t - K[j])/d, i.e. by b t + a with b = 1/d and a = -(K[j]/d), and by
// (K[j+3] - t)/d with b = -1/d and a = K[j+3]/d.
quadratic order3(const double* k, int32_t j, const linear& left, const linear& right) {
  quadratic e{false, 0.0, 0.0, 0.0};
  if (left.flag) {
    e.flag = true;
    const double d = k[j + 2] - k[j];
    if (d > 0.0) {
      const double a = -(k[j] / d);
      const double b = 1.0 / d;
      e.c2 = e.c2 + b * left.slope;
      e.c1 = e.c1 + (a * left.slope + b * left.constant);
      e.c0 = e.c0 + a * left.constant;
    }
  }
  if (right.flag) {
    e.flag = true;
    const double d = k[j + 3] - k[j + 1];
    if (d > 0.0) {
      const double a = k[j + 3] / d;
      const double b = -1.0 / d;
      e.c2 = e.c2 + b * right.slope;
      e.c1 = e.c1 + (a * right.slope + b * right.constant);
      e.c0 = e.c0 + a * right.constant;
    }
  }
  return e;
}

// Order 4 from entries l and l + 1 of order 3, the same way.
basis_cubic order4(const double* k, int32_t l, const quadratic& left, const quadratic& right) {
  basis_cubic e{0.0, 0.0, 0.0, 0.0};
  if (left.flag) {
    const double d = k[l + 3] - k[l];
    if (d > 0.0) {
      const double a = -(k[l] / d);
      const double b = 1.0 / d;
      e.c3 = e.c3 + b * left.c2;
      e.c2 = e.c2 + (a * left.c2 + b * left.c1);
      e.c1 = e.c1 + (a * left.c1 + b * left.c0);
      e.c0 = e.c0 + a * left.c0;
    }
  }
  if (right.flag) {
    const double d = k[l + 4] - k[l + 1];
    if (d > 0.0) {
      const double a = k[l + 4] / d;
      const double b = -1.0 / d;
      e.c3 = e.c3 + b * right.c2;
      e.c2 = e.c2 + (a * right.c2 + b * right.c1);
      e.c1 = e.c1 + (a * right.c1 + b * right.c0);
      e.c0 = e.c0 + a * right.c0;
    }
  }
  return e;
}

}  // namespace

namespace {

// The four cubics of the span on knot interval i (reading K[i-3] ... K[i+4]).
void build_span(const double* knots, int32_t i, basis_cubic* out) {
  const linear no_linear{false, 0.0, 0.0};
  const quadratic no_quadratic{false, 0.0, 0.0, 0.0};
  // Interval i is the one flagged: it reaches order-2 entries i - 1 and i,
  // order-3 entries i - 2 ... i and order-4 entries i - 3 ... i; every other
  // entry is a zero record with its flag clear.
  const linear l1 = order2(knots, i - 1, false, true);
  const linear l0 = order2(knots, i, true, false);
  const quadratic q2 = order3(knots, i - 2, no_linear, l1);
  const quadratic q1 = order3(knots, i - 1, l1, l0);
  const quadratic q0 = order3(knots, i, l0, no_linear);
  out[0] = order4(knots, i - 3, no_quadratic, q2);
  out[1] = order4(knots, i - 2, q2, q1);
  out[2] = order4(knots, i - 1, q1, q0);
  out[3] = order4(knots, i, q0, no_quadratic);
}

}  // namespace

void build_basis_tables(const double* knots, int32_t control_count, basis_cubic* spans) {
  for (int32_t r = 0; r <= control_count - 4; ++r) build_span(knots, r + 3, spans + 4 * r);
}

void build_local_basis_tables(const double* knots, int32_t control_count, basis_cubic* spans) {
  for (int32_t r = 0; r <= control_count - 4; ++r) {
    // The span's eight knots measured from its start: the same recursion
    // then gives the cubics in s = t - K[r+3].
    double local[8];
    for (int32_t j = 0; j < 8; ++j) local[j] = knots[r + j] - knots[r + 3];
    build_span(local, 3, spans + 4 * r);
  }
}

}  // namespace bendwise
