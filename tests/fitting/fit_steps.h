#pragma once
// The fit's first steps on a polyline, into plain vectors, for the tests of
// the steps themselves (the whole fit is fit_curve).
#include <cstdint>
#include <vector>

#include "fitting/knots.h"
#include "fitting/parameterise.h"
#include "host/vec3f.h"

namespace bendwise::testing {

struct placed_knots {
  std::vector<double> params;           // N parameters
  std::vector<double> knots;            // M + 7 knots
  std::vector<vec3f> representative;    // M - 2 representative points
};

// Returns parameterise_points and place_knots of p with m control points.
inline placed_knots place(const std::vector<vec3f>& p, std::int32_t m) {
  const auto n = static_cast<std::int32_t>(p.size());
  placed_knots out;
  out.params.resize(p.size());
  std::vector<double> chords(static_cast<std::size_t>(m) - 3);
  parameterise_points(p.data(), n, out.params.data());
  out.knots.resize(static_cast<std::size_t>(m) + 7);
  out.representative.resize(static_cast<std::size_t>(m) - 2);
  place_knots(p.data(), n, m, chords.data(), out.representative.data(), out.knots.data());
  return out;
}

}  // namespace bendwise::testing
