// One whole run of the command through the reference host, in this process
// (the plug-in's code carries the fuzzer's instrumentation), on a scene built
// from the fuzzer's bytes: any point count up to 4096, any float bits, any
// entered or stored count, any shape, parent and scene matrices, cancel or
// confirm, optionally a host call or an allocation that fails.
//
// Every input must end with: no crash and no sanitizer report; every counted
// reference released exactly once; the creation bracket closed; no buffer of
// the plug-in left allocated; and when a
// line object was created, finite points, handles and transformation, as many
// points as the clamped count asks for. Any breach aborts with a message.
//
// Lines longer than 160 points keep every count within -60..60 (the rest is
// folded into it), so that one input never costs a 4096 x 4096 inversion; the
// clamp of huge counts is reached on the shorter lines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "numerics/failure.h"
#include "numerics/allocation.h"
#include "numerics/mat4.h"
#include "plugin/entry_points.h"
#include "plugin/modifier_component.h"
#include "plugin/plugin_uuid.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "refhost/host/ref_stream.h"
#include "tests/support/command_curve.h"
#include "tests/support/curve_checks.h"
#include "tests/support/module_texts.h"
#include "tests/support/run_checks.h"

namespace {

using namespace bendwise;
using bendwise::testing::byte_reader;

// The host of the input being run, so that a failure can show its call log.
const call_log* current_log = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_command: %s\n", what.c_str());
  if (current_log != nullptr && std::getenv("FUZZ_COMMAND_LOG") != nullptr)
    for (const host_call& c : current_log->calls())
      std::fprintf(stderr, "  %s%s\n", c.text().c_str(), c.threw ? "  <- threw" : "");
  std::abort();
}

// Values that sit on the edges of single precision.
float edge_float(std::uint8_t i) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1e-38f, 1.4e-45f, 3.4e38f, -3.4e38f,
                          inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e10f, 1e-10f, 7.0f};
  return values[i % 16];
}

mat4f read_matrix(byte_reader& in) {
  mat4f m = identity_matrix();
  switch (in.byte() % 5) {
    case 0: break;
    case 1:  // any bits
      for (auto& row : m.m)
        for (float& e : row) e = in.raw_float();
      break;
    case 2: {  // affine: small integers over 8 in the 3x3 block and the translation
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = static_cast<float>(static_cast<std::int8_t>(in.byte())) / 8.0f;
      break;
    }
    case 3:  // an edge value in one place
      m.m[in.byte() % 4][in.byte() % 4] = edge_float(in.byte());
      break;
    default:  // a last element other than 1
      m.m[3][3] = edge_float(in.byte());
      break;
  }
  return m;
}

std::vector<vec3f> read_points(byte_reader& in, int n) {
  std::vector<vec3f> pts(static_cast<std::size_t>(n));
  const std::uint8_t mode = in.byte() % 4;
  const float scale = static_cast<float>(1 + in.byte()) / 16.0f;
  const float wave = static_cast<float>(in.byte()) / 64.0f;
  for (int j = 0; j < n; ++j) {
    vec3f& p = pts[static_cast<std::size_t>(j)];
    switch (mode) {
      case 0: p = {in.raw_float(), in.raw_float(), in.raw_float()}; break;
      case 1: p = {edge_float(in.byte()), edge_float(in.byte()), edge_float(in.byte())}; break;
      case 2: {  // a wavy curve, disturbed by whatever bytes remain
        const float t = static_cast<float>(j);
        const std::uint8_t noise = in.byte();
        p = {scale * t, scale * (wave * t * t / 100.0f + static_cast<float>(noise % 16) / 4.0f), scale * 0.25f * t};
        if (noise == 255) p.y = in.raw_float();
        break;
      }
      default:  // repeats of the point before, or a new point of any bits
        if (j > 0 && in.byte() % 2 == 0)
          p = pts[static_cast<std::size_t>(j - 1)];
        else
          p = {in.raw_float(), in.raw_float(), in.raw_float()};
        break;
    }
  }
  return pts;
}

std::int32_t fold_count(std::int32_t c) { return (c >= -60 && c <= 60) ? c : c % 61; }

bool finite_line(const testing::written_line& line) {
  for (const auto* part : {&line.points, &line.outs, &line.ins})
    for (const vec3f& q : *part)
      if (!testing::finite3(q)) return false;
  return true;
}

// True when a confirmed run on a line may end without a curve, each reason
// established here apart from the run: a point that is not finite in working
// space, fewer than two distinct chord-length parameters, points the
// command's one call cannot fit (it throws) or whose curve it refuses (its
// soundness test passes neither fit), a line whose points or handles would
// not be finite, or a working matrix without a finite inverse.
bool refusal_justified(const std::vector<vec3f>& points, const mat4f& working, std::int32_t segments) {
  std::vector<vec3f> gathered;
  for (const vec3f& q : points) gathered.push_back(mat4_transform_point(q, working));
  for (const vec3f& q : gathered)
    if (!testing::finite3(q)) return true;
  if (testing::chord_parameters(gathered).empty()) return true;
  try {
    const line_curve fit = testing::command_curve(gathered, segments);
    if (!fit.write) return true;
    if (!finite_line(testing::line_of(fit.path))) return true;
  } catch (const run_failure&) {
    return true;
  }
  const mat4f inverse = mat4_inverse(working);
  for (const auto& row : inverse.m)
    for (float e : row)
      if (!std::isfinite(e)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  byte_reader in(data, size);
  const std::uint8_t flags = in.byte();
  const bool cancel = flags & 1;
  const bool stored = flags & 2;
  const bool in_japanese = flags & 4;
  const bool second_active = flags & 8;
  const bool keep_offered = flags & 16;  // confirm the offered value instead of entering one
  const std::uint8_t kind_choice = in.byte() % 8;
  const std::uint8_t fault_choice = in.byte() % 8;
  const std::uint16_t fault_at = static_cast<std::uint16_t>(in.u16() % 512 + 1);
  const std::uint8_t stream_shape = in.byte() % 6;
  const std::int32_t stored_count = in.i32();
  const std::int32_t entered = in.i32();
  const mat4f shape_m = read_matrix(in);
  const mat4f parent_m = read_matrix(in);
  const mat4f scene_m = read_matrix(in);
  const int n = in.u16() % 4097;
  const std::vector<vec3f> points = read_points(in, n);

  ref_host host;
  current_log = &host.log();
  host.add_text_table("text", language_english, bendwise::testing::english_texts());
  host.add_text_table("text", language_japanese, bendwise::testing::japanese_texts());
  host.set_language(in_japanese ? language_japanese : language_english);
  const bool long_line = n > 160;
  host.set_dialog_policy([=](ref_dialog& d) {
    if (d.items().empty()) return !cancel;
    std::int32_t v = keep_offered ? d.items()[0].value : entered;
    if (long_line) v = fold_count(v);
    d.items()[0].value = v;
    d.items()[0].has_value = true;
    return !cancel;
  });

  auto scene = std::make_unique<ref_scene>(host);
  scene->set_scene_matrix(scene_m);
  shape_data source_data = make_line_data("outline", points);
  if (kind_choice == 5) source_data.kind = shape_kind_part;
  if (kind_choice == 6) source_data.kind = static_cast<std::int32_t>(in.i32());
  source_data.shape_matrix = shape_m;
  source_data.parent_matrix = parent_m;
  if (stored) {
    stream_data s;
    s.key = plugin_uuid;
    s.label = "bendwise";
    switch (stream_shape) {
      case 0: s.values = {1.0f, stored_count}; break;
      case 1: s.values = {1.0f}; break;  // fewer values than are read
      case 2: break;                     // none at all
      case 3: s.values = {stored_count, 1.0f}; break;  // the types swapped
      case 4: s.values = {edge_float(static_cast<std::uint8_t>(stored_count)), stored_count}; break;
      default: s.values = {1.0f, stored_count, 2.0f, stored_count}; break;  // more than are read
    }
    source_data.streams.push_back(s);
  }
  ref_shape& source = scene->add_shape(source_data);
  ref_shape& other = scene->add_line("other", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}});
  if (kind_choice != 7) scene->set_active(second_active ? std::vector<ref_shape*>{&source, &other}
                                                        : std::vector<ref_shape*>{&source});
  const std::size_t shapes_before = scene->shape_count();

  void* out = nullptr;
  create_interface(nullptr, nullptr, &out, &host);
  auto* component = static_cast<modifier_component*>(static_cast<modifier_interface*>(out));
  if (component == nullptr) fail("no component");
  const long live_before = allocation_fault::live();

  const bool host_fault = fault_choice == 6;
  const bool alloc_fault = fault_choice == 7;
  if (host_fault) host.log().arm_fault(fault_at);
  if (alloc_fault) allocation_fault::arm(fault_at % 64 + 1);
  const bool ok = component->run_modifier(scene.get());
  const bool host_fault_fired = host_fault && host.log().fault_fired();
  const bool fault_fired = host_fault_fired || (alloc_fault && allocation_fault::failures() > 0);
  allocation_fault::disarm();
  host.log().arm_fault(0);

  if (!host.references().balanced()) {
    std::string p;
    for (const std::string& s : host.references().problems()) p += "\n  " + s;
    fail("references not balanced:" + p);
  }
  if (scene->creation_depth() != 0) fail("the creation bracket was left open");
  // A host call that throws between start_line_shape and finish_line_shape
  // leaves the host's line unfinished: no call abandons it, and finishing it
  // would put a half-built line into the scene. Anything else must finish it.
  if (scene->building_line() && !host_fault_fired) fail("a line was left unfinished");
  if (allocation_fault::live() != live_before) fail("a buffer of the run was not freed");
  component->Release();

  const std::size_t made = scene->shape_count() - shapes_before;
  if (made > 1) fail("more than one shape was created");
  if (made == 1) {
    const std::string bad = bendwise::testing::output_line_fault(scene->shape(shapes_before), !host_fault_fired);
    if (!bad.empty()) fail(bad);
  }
  if (fault_fired) {
    if (ok) fail("a failed call or allocation was reported as success");
    if (alloc_fault && made != 0) fail("a failed allocation left a shape behind");
    return 0;
  }

  // Without a fault: which end the run must take.
  const bool is_line = kind_choice != 7 && source_data.kind == shape_kind_line;
  const bool fits = is_line && n >= 4 && !cancel;
  if (!fits) {
    if (!ok) fail("an end with nothing to do was reported as failure");
    if (made != 0) fail("a shape was created without a confirmed fit");
    return 0;
  }
  // Confirmed: the entered count is stored as entered, and a new line of the
  // clamped size exists exactly when the run reports success.
  const ref_dialog& dialog = *host.dialogs().back();
  const std::int32_t count = dialog.items().at(0).value;
  const ref_stream* s = source.stream(plugin_uuid);
  if (s == nullptr || s->data().values != std::vector<stream_value>{1.0f, count})
    fail("the entered count was not stored as 1.0 and " + std::to_string(count));
  // One failure comes after the line exists: the placement inverse(W) x T
  // leaves the float range although inverse(W) alone does not (extreme
  // matrices only). The shape matrix is read after the line is built, so the
  // line stays, complete but unplaced (identity), and the run reports failure.
  const mat4f working = mat4_multiply(source.global_matrix(), scene_m);
  const mat4f placed = mat4_multiply(mat4_inverse(working), shape_m);
  bool placeable = true;
  for (const auto& row : placed.m)
    for (float e : row) placeable = placeable && std::isfinite(e);
  if (!ok && made == 1 && !placeable) {
    if (!same_bits(scene->shape(shapes_before).shape_matrix(), identity_matrix()))
      fail("an unplaceable line was given a transformation");
    return 0;
  }
  if (ok != (made == 1)) fail(ok ? "success without a new line" : "failure with a new line");
  // The clamped count: the entered one within the range of the stored points.
  const std::int32_t segments = bendwise::testing::segments_for(points, count);
  if (!ok && !refusal_justified(points, working, segments))
    fail("a confirmed run on a line was refused without a reason");
  if (ok && static_cast<std::int64_t>(scene->shape(shapes_before).points().size()) != std::int64_t{segments} + 1)
    fail("the new line has the wrong number of points");
  return 0;
}
