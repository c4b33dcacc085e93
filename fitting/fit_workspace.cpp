/*
 * Frees one run's buffers and resets the pointers, counts and knot flag beside them, so a second
 * call finds nulls and frees nothing twice.
 */
#include "fitting/fit_workspace.h"

#include "numerics/allocation.h"

namespace bendwise {

void release_fit(fit_workspace& w) {
  heap_free(w.point_params);
  w.point_params = nullptr;
  heap_free(w.representative_points);
  w.representative_points = nullptr;
  heap_free(w.chord_lengths);
  w.chord_lengths = nullptr;
  heap_free(w.knots);
  w.knots = nullptr;
  // Cleared with the knots, so that find_span does not bisect a later set before place_knots has
  // checked its order.
  w.knots_ordered = false;
  heap_free(w.interval_flags);
  w.interval_flags = nullptr;
  heap_free(w.order2_table);
  w.order2_table = nullptr;
  heap_free(w.order3_table);
  w.order3_table = nullptr;
  if (w.span_basis != nullptr) {
    // Rows carved from a block are not allocations of their own, so only the block is freed. It is
    // looked at only when the row table exists.
    if (w.span_block != nullptr) {
      heap_free(w.span_block);
      w.span_block = nullptr;
    } else {
      for (int32_t r = 0; r < w.span_row_count; r = r + 1) heap_free(w.span_basis[r]);
    }
    heap_free(w.span_basis);
    w.span_basis = nullptr;
  }
  w.span_row_count = 0;
  if (w.normal_rows != nullptr) {
    if (w.normal_block != nullptr) {
      heap_free(w.normal_block);
      w.normal_block = nullptr;
    } else {
      // With a count of 3, rows 0 to 2 go before the table holding their addresses.
      for (int32_t i = 0; i < w.normal_row_count; i = i + 1) heap_free(w.normal_rows[i].coefficients);
    }
    heap_free(w.normal_rows);
    w.normal_rows = nullptr;
  }
  w.normal_row_count = 0;
  delete_array(w.control_points);
  w.control_points = nullptr;
  // May hold the output points by now, so release only after they have been used.
  heap_free(w.points);
  w.points = nullptr;
}

}  // namespace bendwise
