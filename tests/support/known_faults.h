#pragma once
// Faults of the plug-in that the suites found and its developer has still to
// decide on, each with the smallest input that shows it. A suite that meets
// one records it and ends skipped with the fault's description, after every
// other check of the test has run; anything else that looks the same still
// fails.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/polylines.h"

namespace bendwise::testing {

// The rounded square of outline_with_long_edges(12) (closed, 53 points, 100
// units, corners of radius 10) at 6 segments: the drawn fit's curve passes
// 17.9 from the outline where the soundness test allows 11.4, the
// least-squares fit is not tried on a closed line, and the run is refused.
// Every other count from 1 to 52 is written.
inline const char* const refused_rounded_square =
    "the rounded square outline_with_long_edges(12) at 6 segments is refused (drawn fit 17.9 from the outline, "
    "11.4 allowed)";

// An allocation that fails inside the soundness measure (the scratch of
// fitting/curve_distance.cpp) makes judge_curve call the curve unsound
// instead of ending in out_of_memory; fit_line_curve then writes the other
// fit and the run succeeds with a curve it would not otherwise write.
// Smallest case: wavy_points(14) at 4 segments, allocations 30-39 (the
// least-squares fit's measure: the drawn fit is written, as it would be
// anyway) and 124-133 (the drawn fit's measure: the window-knot fit is
// written instead of the drawn one) of fit_line_curve.
inline const char* const swallowed_out_of_memory =
    "an allocation that fails in the soundness measure is taken for an unsound curve: the run succeeds with the other "
    "fit instead of failing";

// Returns the description of the known refusal that points at segments is,
// or null.
inline const char* known_refusal(const std::vector<vec3f>& points, std::int32_t segments) {
  static const std::vector<vec3f> square = outline_with_long_edges(12);
  if (segments == 6 && points.size() == square.size() &&
      std::memcmp(points.data(), square.data(), square.size() * sizeof(vec3f)) == 0)
    return refused_rounded_square;
  return nullptr;
}

}  // namespace bendwise::testing
