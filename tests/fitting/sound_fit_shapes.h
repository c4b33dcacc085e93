#pragma once
// The polylines the sound-fit tests run on: the real-shaped files of
// tests/shapes/ and synthetic shapes with the same hazards (outlines whose
// long straight edges carry only their end points, runs of repeated points,
// spiky signals with uneven chords; in 2D and 3D), each at the segment
// counts 1, N/6, N/3, N/2 (the offered count) and N - 3.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/vec3f.h"
#include "tests/support/polylines.h"

namespace bendwise::testing {

struct named_polyline {
  std::string name;
  std::vector<vec3f> points;
};

// The files of tests/shapes/, by name (without ".txt"), in a fixed order.
inline const std::vector<std::string>& shape_file_names() {
  static const std::vector<std::string> names = {
      "ecg_300", "ecg_1000", "ecg_3000", "ecg_3d_600", "glyph_sans_B_joins", "glyph_sans_E",
      "glyph_sans_R", "glyph_sans_R_far", "glyph_sans_S", "glyph_sans_ampersand", "glyph_serif_g", "helix_3d",
      "parabola_at_0", "parabola_at_1e3", "parabola_at_1e4", "parabola_at_1e5", "parabola_at_1e6", "repeated_sine",
      "rounded_rectangle", "slot", "spikes", "spiral", "star"};
  return names;
}

inline std::vector<vec3f> shape_file(const std::string& name) {
  return read_polyline_file(std::string(BENDWISE_SOURCE_DIR) + "/tests/shapes/" + name + ".txt");
}

// The synthetic shapes.
inline std::vector<named_polyline> synthetic_shapes() {
  return {
      {"outline_bare_edges", outline_with_long_edges(12)},
      {"outline_bare_edges_3d", lifted(outline_with_long_edges(8))},
      {"outline_repeated", with_repeated_runs(outline_with_long_edges(6))},
      {"spiky_uneven", spiky_signal(300, 40)},
      {"spiky_uneven_3d", lifted(spiky_signal(240, 30))},
      {"spiky_repeated_3d", with_repeated_runs(lifted(spiky_signal(120, 24)))},
  };
}

// Returns the segment counts 1, N/6, N/3, N/2 and N - 3 (within 1 ... N - 3,
// without repeats).
inline std::vector<std::int32_t> tested_counts(std::int32_t n) {
  std::vector<std::int32_t> out;
  for (std::int32_t s : {1, n / 6, n / 3, n / 2, n - 3}) {
    s = std::max(1, std::min(s, n - 3));
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

}  // namespace bendwise::testing
