#pragma once
// Faults of the plug-in that the suites found and its developer has still to
// decide on, each with the smallest input that shows it. A suite that meets
// one records it and ends skipped with the fault's description, after every
// other check of the test has run.
namespace bendwise::testing {

// An allocation that fails inside the soundness measure (the scratch of
// fitting/curve_distance.cpp) makes judge_curve call the curve unsound
// instead of ending in out_of_memory; fit_line_curve then writes the other
// fit and the run succeeds with a curve it would not otherwise write.
// Smallest case: wavy_points(14) at 6 segments, allocations 30-39 (the
// window-knot fit's measure: the drawn fit is written, as it would be
// anyway) and 162-171 (the drawn fit's measure: the window-knot fit is
// written instead of the drawn one) of fit_line_curve.
inline const char* const swallowed_out_of_memory =
    "an allocation that fails in the soundness measure is taken for an unsound curve: the run succeeds with the other "
    "fit instead of failing";

}  // namespace bendwise::testing
