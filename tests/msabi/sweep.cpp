// The geometry sweep: the same (line, count, matrices) cases run through the
// plug-in module, and everything the plug-in hands back printed as bits.
//
//   msabi_sweep MODULE       prints one block per case on standard output
//
// Built twice: for Linux against bendwise.so (GCC, the GNU ABI) and for
// Windows against bendwise.dll (clang, the Microsoft ABI, run under Wine).
// The two outputs must be identical byte for byte. The cases are made with
// integer arithmetic and single-precision +, -, *, / only (no sin or sqrt of
// a C library, which differ between glibc and msvcrt), so the inputs are the
// same bits on both sides; each block also carries a hash of its inputs.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "plugin/modifier_interface.h"
#include "tests/msabi/plugin_exports.h"
#include "tests/msabi/test_host.h"

namespace bendwise::msabi {
namespace {

// 64-bit linear congruential generator (Knuth's MMIX constants); the high bits.
struct lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  // A float in [0, 1): a 24-bit integer times 2^-24, exact.
  float unit() { return static_cast<float>(next() >> 7) * (1.0f / 16777216.0f); }
  int below(int n) { return n <= 1 ? 0 : static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// A smooth periodic wave in [-1, 1] from integer phase: smoothstep on each half period.
float wave(int i, int period) {
  const int phase = ((i % period) + period) % period;
  const float f = static_cast<float>(phase) / static_cast<float>(period);  // [0, 1)
  const float g = f < 0.5f ? f * 2.0f : (1.0f - f) * 2.0f;                  // triangle in [0, 1]
  const float s = g * g * (3.0f - 2.0f * g);                                 // smoothstep
  return 2.0f * s - 1.0f;
}

constexpr int shape_kinds = 8, count_kinds = 7, matrix_kinds = 6;
constexpr int case_count = shape_kinds * count_kinds * matrix_kinds;  // 336

struct sweep_case {
  int shape, count_kind, matrix_kind;
  int n;
  vec3f* points;
  int32_t count;
  bool keep_offered;
  mat4f shape_matrix, parent_matrix, scene_matrix;
};

void make_points(sweep_case& c, lcg& r) {
  const int n = c.n;
  vec3f* p = c.points;
  switch (c.shape) {
    case 0: {  // a smooth wave
      const float dx = 0.5f + r.unit(), amp = 1.0f + 4.0f * r.unit();
      const int period = 5 + r.below(12);
      for (int i = 0; i < n; ++i) p[i] = {dx * static_cast<float>(i), amp * wave(i, period), 0.1f * wave(i, period + 3)};
      break;
    }
    case 1: {  // an outline: long bare edges, points bunched at the corners
      const float w = 20.0f + 30.0f * r.unit(), h = 10.0f + 20.0f * r.unit();
      const vec3f corners[4] = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}};
      for (int i = 0; i < n; ++i) {
        const int edge = (i * 4 / n) % 4;
        const vec3f a = corners[edge], b = corners[(edge + 1) % 4];
        const int first = (edge * n + 3) / 4, last = ((edge + 1) * n + 3) / 4;
        const int span = last - first > 1 ? last - first : 1;
        float t = static_cast<float>(i - first) / static_cast<float>(span);
        t = t * t * t;  // most points near the corner the edge starts from
        p[i] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, 0.0f};
      }
      break;
    }
    case 2: {  // a spiky signal: flat noise with tall spikes
      const int every = 3 + r.below(5);
      for (int i = 0; i < n; ++i) {
        const float y = i % every == 0 ? (r.unit() - 0.5f) * 100.0f : (r.unit() - 0.5f) * 0.2f;
        p[i] = {static_cast<float>(i), y, 0.0f};
      }
      break;
    }
    case 3: {  // repeated points: a wave whose points come two or three times
      const int period = 6 + r.below(8);
      int i = 0, k = 0;
      while (i < n) {
        const vec3f q = {static_cast<float>(k), 3.0f * wave(k, period), 0.0f};
        const int copies = 1 + r.below(3);
        for (int c2 = 0; c2 < copies && i < n; ++c2) p[i++] = q;
        ++k;
      }
      if (n >= 2 && p[0].x == p[n - 1].x) p[n - 1].x = p[n - 1].x + 1.0f;  // never all in one place
      break;
    }
    case 4: {  // far from the origin
      const float ox = 100000.0f + 1000.0f * r.unit(), oy = -250000.0f, oz = 30000.0f;
      const int period = 7 + r.below(9);
      for (int i = 0; i < n; ++i)
        p[i] = {ox + 2.0f * static_cast<float>(i), oy + 5.0f * wave(i, period), oz + wave(i, period * 2)};
      break;
    }
    case 5: {  // a straight line, irregular spacing
      float x = 0.0f;
      for (int i = 0; i < n; ++i) {
        p[i] = {x, 2.0f * x + 1.0f, -x};
        x = x + 0.1f + 3.0f * r.unit();
      }
      break;
    }
    case 6: {  // a random walk in space
      vec3f q = {r.unit(), r.unit(), r.unit()};
      for (int i = 0; i < n; ++i) {
        p[i] = q;
        q = {q.x + r.unit() - 0.3f, q.y + r.unit() - 0.5f, q.z + (r.unit() - 0.5f) * 0.5f};
      }
      break;
    }
    default: {  // a closed loop: a circle by its rational parametrisation, last point = first
      const float radius = 5.0f + 10.0f * r.unit();
      const int half = n / 2 > 1 ? n / 2 : 1;
      for (int i = 0; i < n - 1; ++i) {
        // t runs over [-1, 1] for one half and again for the other, mirrored.
        const int j = i < half ? i : i - half;
        const float t = -1.0f + 2.0f * static_cast<float>(j) / static_cast<float>(half);
        const float d = 1.0f + t * t;
        const float x = radius * (1.0f - t * t) / d, y = radius * (2.0f * t) / d;
        p[i] = i < half ? vec3f{x, y, 0.0f} : vec3f{-x, -y, 0.0f};
      }
      p[n - 1] = p[0];
      break;
    }
  }
}

mat4f translation_scale(float tx, float ty, float tz, float s) {
  mat4f m = identity_matrix();
  m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
  m.m[3][0] = tx;
  m.m[3][1] = ty;
  m.m[3][2] = tz;
  return m;
}

void make_matrices(sweep_case& c, lcg& r) {
  c.shape_matrix = c.parent_matrix = c.scene_matrix = identity_matrix();
  switch (c.matrix_kind) {
    case 0: break;
    case 1: c.shape_matrix = translation_scale(3.0f, -2.0f, 5.0f, 2.0f); break;
    case 2:  // a rotation about z (cos 0.6, sin 0.8) in the shape, a scaled parent
      c.shape_matrix.m[0][0] = 0.6f;
      c.shape_matrix.m[0][1] = 0.8f;
      c.shape_matrix.m[1][0] = -0.8f;
      c.shape_matrix.m[1][1] = 0.6f;
      c.shape_matrix.m[3][0] = 1.5f;
      c.parent_matrix = translation_scale(10.0f, 0.0f, 0.0f, 0.5f);
      break;
    case 3:  // a sheared shape in a scaled, moved scene
      c.shape_matrix.m[1][0] = 0.25f;
      c.scene_matrix = translation_scale(-7.0f, 4.0f, 0.5f, 1.5f);
      break;
    case 4:  // a scene matrix whose last element is 2: every point is halved
      c.scene_matrix.m[3][3] = 2.0f;
      c.scene_matrix.m[3][0] = 1.0f;
      break;
    default:  // everything at once, small random entries
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          c.shape_matrix.m[i][j] = c.shape_matrix.m[i][j] + 0.25f * (r.unit() - 0.5f);
          c.parent_matrix.m[i][j] = c.parent_matrix.m[i][j] + 0.25f * (r.unit() - 0.5f);
        }
      c.shape_matrix.m[3][0] = 10.0f * r.unit();
      c.parent_matrix.m[3][1] = -10.0f * r.unit();
      c.scene_matrix = translation_scale(0.5f, 0.25f, 0.125f, 1.0f + r.unit());
      break;
  }
}

void make_count(sweep_case& c, lcg& r) {
  c.keep_offered = false;
  switch (c.count_kind) {
    case 0: c.count = 1; break;
    case 1: c.keep_offered = true; c.count = c.n / 2; break;  // the offered count
    case 2: c.count = c.n - 3; break;                          // the least-squares fit's largest
    case 3: c.count = c.n + 7; break;                          // more segments than points
    case 4: c.count = 0; break;
    case 5: c.count = -5; break;
    default: c.count = 1 + r.below(c.n - 3 > 1 ? c.n - 3 : 1); break;
  }
}

// FNV-1a over the bytes, 32 bits.
uint32_t fnv(uint32_t h, const void* bytes, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

void print_vec(const char* tag, const vec3f& v) {
  text_buffer t;
  t.put(tag).put_char(' ').put_bits(v.x).put_char(' ').put_bits(v.y).put_char(' ').put_bits(v.z);
  fputs(t.text(), stdout);
}

int run_case(const plugin_exports& plugin, int index) {
  lcg r{0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(index) * 0x100000001B3ull};
  sweep_case c{};
  c.shape = index % shape_kinds;
  c.count_kind = (index / shape_kinds) % count_kinds;
  c.matrix_kind = (index / (shape_kinds * count_kinds)) % matrix_kinds;
  c.n = index % 10 == 9 ? 100 + r.below(200) : 4 + r.below(37);
  vec3f points[320];
  c.points = points;
  make_points(c, r);
  make_matrices(c, r);
  make_count(c, r);

  test_services services;
  services.answer.confirm = true;
  services.answer.keep_offered = c.keep_offered;
  services.answer.value = c.count;
  test_scene scene(services);
  scene.matrix = c.scene_matrix;
  test_shape* source = scene.add_line(points, c.n);
  source->line->matrix = c.shape_matrix;
  source->line->parent_matrix = c.parent_matrix;
  shape_class* active[1] = {source};
  scene.set_active(active, 1);

  void* out = nullptr;
  plugin.create_interface(nullptr, nullptr, &out, &services);
  if (out == nullptr) {
    printf("case %d: no component\n", index);
    return 1;
  }
  auto* component = static_cast<modifier_interface*>(out);
  const bool ok = component->run_modifier(&scene);
  component->Release();

  uint32_t h = fnv(2166136261u, points, sizeof(vec3f) * static_cast<size_t>(c.n));
  h = fnv(h, &c.shape_matrix, sizeof(mat4f));
  h = fnv(h, &c.parent_matrix, sizeof(mat4f));
  h = fnv(h, &c.scene_matrix, sizeof(mat4f));
  text_buffer head;
  head.put("case ").put_int(index).put(" shape=").put_int(c.shape).put(" n=").put_int(c.n).put(" count=");
  head.put_int(c.count).put(c.keep_offered ? " (offered)" : "").put(" matrices=").put_int(c.matrix_kind);
  head.put(" inputs=").put_hex(h).put(" result=").put_int(ok ? 1 : 0);
  head.put(" balanced=").put_int(scene.balanced() ? 1 : 0).put(" violations=").put_int(services.books.violations);
  puts(head.text());
  const test_stream* stored = source->stream(uuid_value{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u});
  if (stored != nullptr) {
    text_buffer s;
    s.put("stream");
    for (int i = 0; i < stored->count; ++i) s.put_char(' ').put_char(stored->types[i]).put_hex(stored->bits[i]);
    s.put(" label=").put(stored->label);
    puts(s.text());
  }
  const test_shape* made = scene.made;
  if (made == nullptr) {
    puts("made none");
    return 0;
  }
  text_buffer m;
  m.put("made ").put(scene.made_name).put(" points=").put_int(made->line->count).put(" matrix");
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.put_char(' ').put_bits(made->put_matrix.m[i][j]);
  puts(m.text());
  for (int i = 0; i < made->line->count; ++i) {
    const line_point& p = made->line->points[i];
    print_vec("p", p.position);
    if (p.has_in) print_vec(" in", p.in_handle);
    if (p.has_out) print_vec(" out", p.out_handle);
    printf(" flag %d\n", p.flag ? 1 : 0);
  }
  return 0;
}

}  // namespace
}  // namespace bendwise::msabi

int main(int argc, char** argv) {
  using namespace bendwise::msabi;
  if (argc != 2) {
    fprintf(stderr, "usage: msabi_sweep MODULE\n");
    return 2;
  }
  plugin_exports plugin;
  if (!load_plugin(argv[1], &plugin)) return 2;
  int failures = 0;
  for (int i = 0; i < case_count; ++i) failures += run_case(plugin, i);
  printf("cases %d\n", case_count);
  fflush(stdout);
  unload_plugin(&plugin);
  return failures == 0 ? 0 : 1;
}
