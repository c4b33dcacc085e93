#include "fitting/parameterise.h"

#include "fitting/chord_length.h"

namespace bendwise {

void parameterise_points(const vec3f* points, int32_t point_count, double* params) {
  double* chords = params;  // chord i until the second pass turns it into T[i]
  chords[0] = 0.0;
  double total = 0.0;
  for (int32_t i = 1; i < point_count; ++i) {
    chords[i] = chord_length(points[i - 1], points[i]);
    total = total + chords[i];
  }
  // The running sum adds the same terms in the same order as the total, so the
  // last parameter is exactly total / total = 1.
  double a = 0.0;
  for (int32_t i = 0; i < point_count; ++i) {
    a = a + chords[i];
    params[i] = a / total;
  }
}

}  // namespace bendwise
