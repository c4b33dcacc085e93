#pragma once
// When a polyline counts as closed, one rule for every reader of points:
// its last point is its first, and it holds at least three distinct points
// (a point equal to the first, or to the one before it, adds no place of its
// own). So a line drawn back to its start is an outline, and a line that
// only doubles back on itself is not.
#include <stdint.h>

namespace bendwise {

// Returns whether the count points are closed, same(i, j) saying whether
// points i and j are the same point.
template <class Same>
bool closed_by(int32_t count, Same same) {
  if (count < 4 || !same(0, count - 1)) return false;
  int32_t distinct = 1;
  for (int32_t i = 1; i < count - 1 && distinct < 3; ++i)
    if (!same(i, i - 1) && !same(i, 0)) ++distinct;
  return distinct >= 3;
}

}  // namespace bendwise
