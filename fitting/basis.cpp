#include "fitting/basis.h"

#include "fitting/fit_buffer.h"

namespace bendwise {

namespace {

// One entry of each recursion level. build_span_basis runs them over every
// index; build_basis_tables only over the few indices that its one flagged
// interval can reach, leaving the rest at the zeros these would write there.
//
// Every division is guarded by d > 0: equal knots and not-a-number
// differences drop the term instead of dividing by zero. The flag is kept,
// since it says where the function may be non-zero, not that it is.

// Order 2: N(j,2)(t) = (t - K[j])/(K[j+1] - K[j]) N(j,1) + (K[j+2] - t)/(K[j+2] - K[j+1]) N(j+1,1).
void order2_entry(const double* k, const int32_t* flags, basis_linear* o2, int32_t j) {
  basis_linear& e = o2[j];
  e.flag = 0;
  e.slope = 0.0;
  e.constant = 0.0;
  if (flags[j] != 0) {
    e.flag = 1;
    const double d = k[j + 1] - k[j];
    if (d > 0.0) {
      e.slope = e.slope + 1.0 / d;
      e.constant = e.constant - k[j] / d;
    }
  }
  if (flags[j + 1] != 0) {
    e.flag = 1;
    const double d = k[j + 2] - k[j + 1];
    if (d > 0.0) {
      e.constant = e.constant + k[j + 2] / d;
      e.slope = e.slope - 1.0 / d;
    }
  }
}

// Order 3: multiply by (t - K[j])/d, i.e. by b t + a with b = 1/d and
// a = -(K[j]/d), then by (K[j+3] - t)/d with b = -1/d and a = K[j+3]/d.
void order3_entry(const double* k, const basis_linear* o2, basis_quadratic* o3, int32_t j) {
  basis_quadratic& e = o3[j];
  e.flag = 0;
  e.c2 = 0.0;
  e.c1 = 0.0;
  e.c0 = 0.0;
  if (o2[j].flag != 0) {
    e.flag = 1;
    const double d = k[j + 2] - k[j];
    if (d > 0.0) {
      const double a = -(k[j] / d);
      const double bb = 1.0 / d;
      const double s = o2[j].slope;
      const double c = o2[j].constant;
      e.c2 = e.c2 + bb * s;
      e.c1 = e.c1 + (a * s + bb * c);
      e.c0 = e.c0 + a * c;
    }
  }
  if (o2[j + 1].flag != 0) {
    e.flag = 1;
    const double d = k[j + 3] - k[j + 1];
    if (d > 0.0) {
      const double a = k[j + 3] / d;
      const double bb = -1.0 / d;
      const double s = o2[j + 1].slope;
      const double c = o2[j + 1].constant;
      e.c2 = e.c2 + bb * s;
      e.c1 = e.c1 + (a * s + bb * c);
      e.c0 = e.c0 + a * c;
    }
  }
}

// Order 4, written straight into the span's row.
void order4_entry(const double* k, const basis_quadratic* o3, basis_cubic* out, int32_t l) {
  basis_cubic& e = out[l];
  e = basis_cubic{0.0, 0.0, 0.0, 0.0};
  if (o3[l].flag != 0) {
    const double d = k[l + 3] - k[l];
    if (d > 0.0) {
      const double a = -(k[l] / d);
      const double bb = 1.0 / d;
      const basis_quadratic& q = o3[l];
      e.c3 = e.c3 + bb * q.c2;
      e.c2 = e.c2 + (a * q.c2 + bb * q.c1);
      e.c1 = e.c1 + (a * q.c1 + bb * q.c0);
      e.c0 = e.c0 + a * q.c0;
    }
  }
  if (o3[l + 1].flag != 0) {
    const double d = k[l + 4] - k[l + 1];
    if (d > 0.0) {
      const double a = k[l + 4] / d;
      const double bb = -1.0 / d;
      const basis_quadratic& q = o3[l + 1];
      e.c3 = e.c3 + bb * q.c2;
      e.c2 = e.c2 + (a * q.c2 + bb * q.c1);
      e.c1 = e.c1 + (a * q.c1 + bb * q.c0);
      e.c0 = e.c0 + a * q.c0;
    }
  }
}

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// Row idx - 3 with only interval idx flagged, in the state build_span_basis
// would leave. Only order-2 entries idx - 1 and idx, order-3 entries idx - 2
// to idx and order-4 entries idx - 3 to idx can see the flag; every other
// entry is the zero record build_span_basis writes for an unflagged one. The
// row is zero already (zeroed allocation), and the scratch tables hold zero
// records everywhere but at the previous row's reach, which is cleared first.
void build_flagged_span(fit_workspace& w, int32_t idx) {
  const int32_t b = w.basis_count;
  const double* k = w.knots;
  const int32_t* flags = w.interval_flags;
  basis_linear* o2 = w.order2_table;
  basis_quadratic* o3 = w.order3_table;
  basis_cubic* out = w.span_basis[idx - 3];

  w.basis_order = 2;
  const int32_t prev = idx - 1;  // the row built before, if any
  if (prev >= 3) {
    for (int32_t j = larger(2, prev - 1); j <= smaller(b + 1, prev); j = j + 1) o2[j] = basis_linear{0, 0.0, 0.0};
  }
  for (int32_t j = larger(2, idx - 1); j <= smaller(b + 1, idx); j = j + 1) order2_entry(k, flags, o2, j);

  w.basis_order = 3;
  if (prev >= 3) {
    for (int32_t j = larger(1, prev - 2); j <= smaller(b + 1, prev); j = j + 1)
      o3[j] = basis_quadratic{0, 0.0, 0.0, 0.0};
  }
  for (int32_t j = larger(1, idx - 2); j <= smaller(b + 1, idx); j = j + 1) order3_entry(k, o2, o3, j);

  w.basis_order = 4;
  for (int32_t l = larger(0, idx - 3); l <= smaller(b + 1, idx); l = l + 1) order4_entry(k, o3, out, l);
}

}  // namespace

void build_basis_tables(fit_workspace& w, int32_t control_count) {
  const int32_t m = control_count;
  const int32_t b = m + 1;
  w.basis_count = b;
  w.interval_flags = fit_alloc<int32_t>(m + 6);
  w.order2_table = fit_alloc<basis_linear>(m + 5);
  w.order3_table = fit_alloc<basis_quadratic>(m + 4);
  w.span_basis = fit_alloc<basis_cubic*>(m);
  // Null rows first, so that a failure part way leaves a table release_fit can walk.
  for (int32_t r = 0; r < m; r = r + 1) w.span_basis[r] = nullptr;
  w.span_row_count = m;
  // Rows come zeroed from the allocator: of their M + 3 records only four
  // are ever written. A large table is one zeroed block, whose pages cost
  // resident memory (and a first touch) only where those four records lie:
  // one page a row at most, out of (M + 3) 32 / 4096.
  const size_t row_records = static_cast<size_t>(m) + 3;
  if (static_cast<size_t>(m) * row_records * sizeof(basis_cubic) >= fit_block_total_bytes) {
    void* block = heap_alloc_zeroed(static_cast<size_t>(m) * row_records, sizeof(basis_cubic));
    if (block == nullptr) fail_out_of_memory();
    w.span_block = static_cast<basis_cubic*>(block);
    for (int32_t r = 0; r < m; r = r + 1) w.span_basis[r] = w.span_block + static_cast<size_t>(r) * row_records;
  } else {
    for (int32_t r = 0; r < m; r = r + 1) w.span_basis[r] = fit_alloc_zeroed<basis_cubic>(m + 3);
  }
  // Flag M + 5 is never read; it is cleared anyway so that no flag is indeterminate.
  for (int32_t j = 0; j < m + 6; j = j + 1) w.interval_flags[j] = 0;

  // The scratch tables as the first full build leaves them outside its reach.
  basis_linear* o2 = w.order2_table;
  basis_quadratic* o3 = w.order3_table;
  o2[0].flag = 0;
  o2[1].flag = 0;
  o2[b + 2].flag = 0;
  o2[b + 3].flag = 0;
  for (int32_t j = 2; j <= b + 1; j = j + 1) o2[j] = basis_linear{0, 0.0, 0.0};
  o3[b + 2].flag = 0;
  o3[0].flag = 0;
  for (int32_t j = 1; j <= b + 1; j = j + 1) o3[j] = basis_quadratic{0, 0.0, 0.0, 0.0};

  for (int32_t idx = 3; idx <= m + 2; idx = idx + 1) {
    w.interval_flags[idx] = 1;
    build_flagged_span(w, idx);
    w.interval_flags[idx] = 0;
  }
}

void build_span_basis(fit_workspace& w, int32_t row) {
  const int32_t b = w.basis_count;
  const double* k = w.knots;
  const int32_t* flags = w.interval_flags;
  basis_linear* o2 = w.order2_table;
  basis_quadratic* o3 = w.order3_table;
  basis_cubic* out = w.span_basis[row];

  w.basis_order = 2;
  o2[0].flag = 0;
  o2[1].flag = 0;
  o2[b + 2].flag = 0;
  o2[b + 3].flag = 0;
  for (int32_t j = 2; j <= b + 1; j = j + 1) order2_entry(k, flags, o2, j);

  w.basis_order = 3;
  o3[b + 2].flag = 0;
  o3[0].flag = 0;
  for (int32_t j = 1; j <= b + 1; j = j + 1) order3_entry(k, o2, o3, j);

  w.basis_order = 4;
  for (int32_t l = 0; l <= b + 1; l = l + 1) order4_entry(k, o3, out, l);
}

double cubic_value(const basis_cubic& c, double t) { return ((c.c3 * t + c.c2) * t + c.c1) * t + c.c0; }

double cubic_slope(const basis_cubic& c, double t) { return (((c.c3 + c.c3 + c.c3) * t + c.c2) + c.c2) * t + c.c1; }

}  // namespace bendwise
