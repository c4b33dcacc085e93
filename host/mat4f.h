#pragma once
// A 4x4 transformation of 32-bit floats, stored row by row.
//
// Points are row vectors multiplied from the left (p' = p x M), so the
// translation sits in the fourth row, m[3][0..2]; m[3][3] is "the last element".

namespace bendwise {

struct mat4f {
  float m[4][4];
};

}  // namespace bendwise
