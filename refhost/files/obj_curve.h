#pragma once
// The fitted curves as Wavefront OBJ: each curve sampled densely in world
// space, one "o" record, its "v" records and one "l" record through them.
#include <string>
#include <vector>

#include "refhost/measure/fit_report.h"

namespace bendwise {

inline constexpr int obj_samples_per_segment = 16;

// Returns the OBJ text of every curve made (samples per segment as above,
// both ends included; coordinates read back to the same 32-bit floats).
std::string obj_curves(const std::vector<fit_report>& reports);

}  // namespace bendwise
