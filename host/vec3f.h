#pragma once
// A point, a handle position or a derivative: three 32-bit floats.

namespace bendwise {

struct vec3f {
  float x, y, z;
};

}  // namespace bendwise
