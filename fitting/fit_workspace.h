#pragma once
// The fitting state of one run of the command, held by the component.
//
// Every pointer is null between runs. The fit allocates the buffers afresh on
// each run (heap_alloc, except control_points: new_array) and release_fit
// frees them all, on the normal path in the order the output stage uses and
// on a failure path whatever subset exists.
#include <stddef.h>
#include <stdint.h>

#include "host/vec3f.h"
#include "numerics/lu_workspace.h"

namespace bendwise {

// Order-2 (linear) basis polynomial on the active interval.
struct basis_linear {
  int32_t flag;  // 1 when the polynomial may be non-zero on the active interval
  double slope;       // coefficient of t
  double constant;
};

// Order-3 (quadratic) basis polynomial on the active interval.
struct basis_quadratic {
  int32_t flag;
  double c2, c1, c0;  // coefficients of t^2, t, 1
};

// A cubic in the global curve parameter t.
struct basis_cubic {
  double c3, c2, c1, c0;  // coefficients of t^3, t^2, t, 1
};

// One equation of the normal system A C = -rhs.
struct normal_row {
  double* coefficients;  // M doubles: row i of A (2 x sum of basis products)
  vec3f rhs;             // -2 x sum of basis value x sample, single precision
};

struct fit_workspace {
  // --- in this order -------------------------------------------------------
  int32_t basis_order = 0;     // recursion level being built: 2, 3, 4
  int32_t basis_count = 0;     // M + 1 while building; later the number of output points
  vec3f* control_points = nullptr;  // M control points (new_array)
  vec3f* points = nullptr;          // N input points, later the output points
  double* knots = nullptr;          // M + 7 knots
  int32_t* interval_flags = nullptr;    // M + 6 flags, one per knot interval
  basis_linear* order2_table = nullptr;      // M + 5 records
  basis_quadratic* order3_table = nullptr;   // M + 4 records
  basis_cubic** span_basis = nullptr;        // M rows of M + 3 records
  // --- further buffers of the run -----------------------------------------
  int32_t point_count = 0;    // N of the current fit
  int32_t control_count = 0;  // M of the current fit
  double* point_params = nullptr;  // N parameters in [0, 1]
  double* chord_lengths = nullptr; // N chords (scratch of place_knots)
  vec3f* representative_points = nullptr;  // M - 2 points
  normal_row* normal_rows = nullptr;       // M equations
  lu_workspace solver;                     // the inversion's buffers, destroyed at the end of the run
  // How many entries of span_basis and normal_rows exist as arrays; every
  // entry is null until its own block is obtained, so release_fit can free a
  // table that an allocation failure left half built.
  int32_t span_row_count = 0;
  int32_t normal_row_count = 0;
  // True once place_knots has seen K[3] ... K[M] non-decreasing and all
  // numbers, so that find_span may search them by bisection; false for
  // knots set by anyone else, which are searched one by one.
  bool knots_ordered = false;
  // When span_basis takes fit_block_total_bytes or more, or rows of the
  // normal equations are fit_block_row_bytes or more, the rows are carved
  // from one zeroed block (these fields) instead of being allocated one by
  // one: of each row only a few records near its diagonal are written, and
  // a large zeroed block costs resident memory only for the pages written,
  // where small zeroed blocks are cleared by the allocator page by page.
  // Null when the rows are blocks of their own.
  basis_cubic* span_block = nullptr;
  double* normal_block = nullptr;
};

// The sizes from which rows are carved from one zeroed block (see above).
inline constexpr size_t fit_block_row_bytes = 4096;
inline constexpr size_t fit_block_total_bytes = 128 * 1024;

// Frees every buffer of the fit that is allocated (normal-path order:
// point_params, representative_points, chord_lengths, knots, interval_flags,
// order2_table, order3_table, span_basis rows then the row array, each normal
// row's coefficients then the record array, control_points, points) and
// nulls the pointers. The solver is left alone: its owner destroys it.
void release_fit(fit_workspace& w);

}  // namespace bendwise
