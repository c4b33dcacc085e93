#include "fitting/parameterise.h"

#include "fitting/chord_length.h"
#include "fitting/fit_buffer.h"

namespace bendwise {

void parameterise_points(fit_workspace& w, int32_t point_count) {
  w.point_count = point_count;
  w.point_params = fit_alloc<double>(point_count);
  w.chord_lengths = fit_alloc<double>(point_count);
  const vec3f* p = w.points;
  double* chord = w.chord_lengths;
  double* t = w.point_params;

  chord[0] = 0.0;
  double total = 0.0;
  for (int32_t i = 1; i < point_count; i = i + 1) {
    chord[i] = chord_length(p[i - 1], p[i]);
    total = total + chord[i];
  }
  // The running sum adds the same terms in the same order as the total, so the
  // last parameter is exactly total / total = 1.
  double a = 0.0;
  for (int32_t i = 0; i < point_count; i = i + 1) {
    a = a + chord[i];
    t[i] = a / total;
  }
}

}  // namespace bendwise
