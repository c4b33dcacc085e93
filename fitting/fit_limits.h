#pragma once
// The largest input the fit accepts.
#include <stdint.h>

namespace bendwise {

// The most points a fit takes. Counts and indices of the fit are signed 32-bit
// (M + 7 knots, N parameters, spans and rows derived from them); up to this
// many points every such expression stays far inside that range, and the
// buffers (a few dozen bytes a point) stay within what a 64-bit process can
// address. 2^28 points are 3 GiB of single-precision input alone.
inline constexpr int32_t fit_point_limit = int32_t{1} << 28;

}  // namespace bendwise
