#include "fitting/knots.h"

#include "fitting/chord_length.h"
#include "numerics/round_to_decimals.h"

namespace bendwise {

namespace {

// Sum of the window in single precision, then each coordinate divided by the
// window size in double and rounded back to single.
vec3f window_mean(const vec3f& sum, int32_t size) {
  const double n = static_cast<double>(size);
  return vec3f{static_cast<float>(static_cast<double>(sum.x) / n), static_cast<float>(static_cast<double>(sum.y) / n),
               static_cast<float>(static_cast<double>(sum.z) / n)};
}

void add_to(vec3f& sum, const vec3f& p) {
  sum.x = sum.x + p.x;
  sum.y = sum.y + p.y;
  sum.z = sum.z + p.z;
}

int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

knot_windows knot_window_figures(int32_t point_count, int32_t control_count) {
  knot_windows f;
  const double size = (2.0 / static_cast<double>(control_count - 2)) * static_cast<double>(point_count);
  f.window_size = static_cast<int32_t>(round_to_decimals(size, 0));
  f.window_step = point_count / (control_count - 3);
  f.half_window = f.window_size / 2;
  return f;
}

void average_representative_points(const vec3f* p, int32_t point_count, int32_t control_count,
                                   vec3f* r) {
  const int32_t n = point_count;
  const int32_t m = control_count;
  const knot_windows f = knot_window_figures(n, m);
  const int32_t w = f.window_size;
  const int32_t h = f.half_window;
  const int32_t s = f.window_step;

  r[0] = p[0];
  r[m - 3] = p[n - 1];

  // Forward windows for the first half: centres s, 2s, ... (h, h + s, ... when
  // h > s), each window from h before its centre.
  const int32_t q = (m - 4) / 2;
  int32_t c = larger(s, h);
  for (int32_t k = 0; k < q; k = k + 1) {
    vec3f sum{0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < w; i = i + 1) add_to(sum, p[c - h + i]);
    r[k + 1] = window_mean(sum, w);
    c = c + s;
  }

  // Backward windows for the second half, mirrored from the end and summed
  // from the far end inwards.
  int32_t e = n - 1 - larger(s, h);
  for (int32_t l = m - 5; l >= q; l = l - 1) {
    vec3f sum{0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < w; i = i + 1) add_to(sum, p[e + h - i]);
    r[l + 1] = window_mean(sum, w);
    e = e - s;
  }

  // An odd number of interior points: the middle one is the mean of the
  // three or four points around the middle of the sequence instead.
  if ((m - 4) % 2 == 1) {
    vec3f sum{0.0f, 0.0f, 0.0f};
    if (n % 2 == 0) {
      for (int32_t i = n / 2 - 2; i <= n / 2 + 1; i = i + 1) add_to(sum, p[i]);
      r[q + 1] = vec3f{static_cast<float>(static_cast<double>(sum.x) * 0.25),
                       static_cast<float>(static_cast<double>(sum.y) * 0.25),
                       static_cast<float>(static_cast<double>(sum.z) * 0.25)};
    } else {
      for (int32_t i = n / 2 - 1; i <= n / 2 + 1; i = i + 1) add_to(sum, p[i]);
      r[q + 1] = vec3f{static_cast<float>(static_cast<double>(sum.x) / 3.0),
                       static_cast<float>(static_cast<double>(sum.y) / 3.0),
                       static_cast<float>(static_cast<double>(sum.z) / 3.0)};
    }
  }
}

void correct_representative_ends(int32_t control_count, vec3f* r) {
  const int32_t m = control_count;
  if (m - 4 < 2) return;
  // Each end neighbour is rebuilt from the end and the point after the
  // neighbour; the window average it held is dropped, not blended.
  const vec3f& r0 = r[0];
  const vec3f& r2 = r[2];
  const vec3f& rl = r[m - 3];
  const vec3f& rk = r[m - 5];
  const vec3f a{(r0.x + r2.x * 4.0f) * 0.2f, (r0.y + r2.y * 4.0f) * 0.2f, (r0.z + r2.z * 4.0f) * 0.2f};
  const vec3f b{(rl.x + rk.x * 4.0f) * 0.2f, (rl.y + rk.y * 4.0f) * 0.2f, (rl.z + rk.z * 4.0f) * 0.2f};
  r[1] = a;
  r[m - 4] = b;
}

void place_knots(const vec3f* points, int32_t point_count, int32_t control_count, double* chords,
                 vec3f* representative, double* knots) {
  const int32_t m = control_count;
  double* k = knots;
  for (int32_t i = 0; i < 4; i = i + 1) k[i] = 0.0;

  vec3f* r = representative;
  average_representative_points(points, point_count, m, r);
  correct_representative_ends(m, r);

  double total = 0.0;
  for (int32_t j = 1; j <= m - 3; j = j + 1) {
    chords[j - 1] = chord_length(r[j - 1], r[j]);
    total = total + chords[j - 1];
  }
  double a = 0.0;
  for (int32_t j = 0; j <= m - 5; j = j + 1) {
    a = a + chords[j];
    k[4 + j] = a / total;
  }
  for (int32_t i = m; i <= m + 6; i = i + 1) k[i] = 1.0;
}

}  // namespace bendwise
