// row_matrix, block_matrix and vector: layouts, release paths and every
// allocation failure, checked through the allocation seam's own counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "numerics/allocation.h"
#include "numerics/block_matrix.h"
#include "numerics/row_matrix.h"
#include "numerics/vector.h"
#include "tests/support/message_capture.h"

namespace bendwise {
namespace {

using testing::capture_run;

TEST(alloc_rows, rows_are_separate_blocks_ended_by_a_null_entry) {
  // Counts are compared with this baseline, so blocks that were already live before the test do
  // not disturb the check.
  const long before = allocation_fault::live();
  for (std::int32_t rows : {0, 1, 5}) {
    double** m = alloc_rows(rows, 3);
    ASSERT_NE(m, nullptr);
    // One pointer array plus one block per row: 5 rows add 6, and 0 rows still add 1, because the
    // array must hold the null entry.
    EXPECT_EQ(allocation_fault::live(), before + 1 + rows);
    for (std::int32_t i = 0; i < rows; ++i) {
      ASSERT_NE(m[i], nullptr);
      for (std::int32_t j = 0; j < 3; ++j) m[i][j] = i * 10.0 + j;  // every element is usable
    }
    EXPECT_EQ(m[rows], nullptr);
    free_rows(m);
    EXPECT_EQ(allocation_fault::live(), before);
  }
  free_rows(nullptr);
}

TEST(alloc_rows, a_failing_row_gives_back_every_earlier_row_and_the_array) {
  const std::int32_t rows = 6;
  const long before = allocation_fault::live();
  // Allocation 1 is the pointer array, allocation 2 + i is row i.
  for (long k = 1; k <= rows + 1; ++k) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    allocation_fault::arm(k);
    double** m = nullptr;
    const auto run = capture_run([&] { m = alloc_rows(rows, 4); });
    const long made = allocation_fault::count();
    allocation_fault::disarm();
    EXPECT_EQ(m, nullptr);
    // m would also stay null if the call ended the run instead of returning, so this check is what
    // tells a null return from an out-of-memory exit.
    EXPECT_FALSE(run.out_of_memory);
    EXPECT_EQ(run.out + run.err, "") << "no message";
    EXPECT_EQ(made, k) << "stops at the failing row";
    // At k = 1 the array itself fails and no row exists. At k = 7 row 5 fails, after rows 0 to 4,
    // so 5 rows have to go back.
    EXPECT_EQ(allocation_fault::live(), before) << "the " << (k >= 2 ? k - 2 : 0) << " rows and the array are released";
  }
}

TEST(alloc_rows, free_rows_stops_at_the_first_null_entry) {
  const long before = allocation_fault::live();
  double** m = alloc_rows(4, 2);
  ASSERT_NE(m, nullptr);
  // Cut the matrix short after two rows; the rows beyond belong to us now.
  heap_free(m[3]);
  heap_free(m[2]);
  // This entry must be null before free_rows runs, or row 2 would be freed twice. m[3] still holds
  // a stale pointer, which does no harm because the walk ends at entry 2.
  m[2] = nullptr;
  free_rows(m);
  EXPECT_EQ(allocation_fault::live(), before);
}

TEST(block_matrix, row_pointers_are_cols_apart_in_one_block) {
  const long before = allocation_fault::live();
  for (std::int32_t rows : {1, 2, 7}) {
    for (std::int32_t cols : {1, 3, 8}) {
      double** m = matrix(rows, cols);
      // The count stays at 2 whatever the size, unlike alloc_rows, which adds one block per row.
      EXPECT_EQ(allocation_fault::live(), before + 2) << "one pointer array and one block";
      for (std::int32_t i = 1; i < rows; ++i) EXPECT_EQ(m[i] - m[i - 1], cols);
      // Every element lies in the block that row pointer 0 begins (the
      // sanitizer build would flag a write outside it).
      for (std::int32_t e = 0; e < rows * cols; ++e) m[0][e] = e;
      for (std::int32_t i = 0; i < rows; ++i)
        for (std::int32_t j = 0; j < cols; ++j) EXPECT_EQ(m[i][j], i * cols + j);
      release_matrix(m);
      EXPECT_EQ(allocation_fault::live(), before);
    }
  }
  release_matrix(nullptr);
}

TEST(block_matrix, release_works_after_rows_were_exchanged) {
  const long before = allocation_fault::live();
  double** m = matrix(3, 2);
  double* const block = m[0];
  for (std::int32_t e = 0; e < 6; ++e) block[e] = e;
  // The elements are exchanged, not the row pointers, so m[0] still begins the block. Row 0 goes
  // from 0, 1 to 4, 5 and row 2 takes 0, 1.
  for (std::int32_t j = 0; j < 2; ++j) std::swap(m[0][j], m[2][j]);
  EXPECT_EQ(m[0], block);
  EXPECT_EQ(m[0][0], 4.0);
  EXPECT_EQ(m[2][1], 1.0);
  release_matrix(m);
  EXPECT_EQ(allocation_fault::live(), before);
}

// k is the allocation made to fail, counted from 1 within the call; out and err are the exact
// texts expected, an empty one meaning that the stream stays silent.
struct storage_fault {
  const char* name;
  long k;
  const char* out;
  const char* err;
};

TEST(storage_failures, messages_on_their_streams_then_out_of_memory_and_nothing_kept) {
  const storage_fault faults[] = {
      {"matrix pointer array", 1, "Error : allocation failure 1 in matrix().\n", ""},
      {"matrix block", 2, "Error : allocation failure 2 in matrix().\n", ""},
      {"vector", 1, "", "Error : allocation failure in vector().\n"},
  };
  for (const storage_fault& f : faults) {
    SCOPED_TRACE(f.name);
    const long before = allocation_fault::live();
    // The name also selects the call: only the exact text "vector" runs vector(5), and any other
    // name runs matrix(4, 4).
    const bool is_vector = std::string(f.name) == "vector";
    allocation_fault::arm(f.k);
    const auto run = capture_run([&] {
      if (is_vector)
        vector(5);
      else
        matrix(4, 4);
    });
    const long made = allocation_fault::count();
    allocation_fault::disarm();
    EXPECT_TRUE(run.out_of_memory);
    EXPECT_EQ(run.out, f.out);
    EXPECT_EQ(run.err, f.err);
    // With k = 1 a matrix() that carried on to its block would count 2 here.
    EXPECT_EQ(made, f.k) << "matrix() does not go on after its first step failed";
    EXPECT_EQ(allocation_fault::live(), before);
  }
}

TEST(vector, gives_n_usable_doubles_released_with_heap_free) {
  const long before = allocation_fault::live();
  double* v = vector(17);
  for (int i = 0; i < 17; ++i) v[i] = i;
  // The vector is a single block, so one heap_free brings the count back to the baseline.
  EXPECT_EQ(allocation_fault::live(), before + 1);
  heap_free(v);
  EXPECT_EQ(allocation_fault::live(), before);
}

}  // namespace
}  // namespace bendwise
