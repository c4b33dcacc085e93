// The writers on scenes and reports made from the input: names of any bytes
// (invalid UTF-8, control characters, markup), coordinates of any finite
// value, curves made, cancelled or failed. Each output is read by a
// reader that is not ours:
//   - the scene document (with its "fits") by nlohmann's DOM: valid JSON,
//     and our reader gives back the scene, to the bit, names that are UTF-8
//     unchanged;
//   - the picture by expat: well-formed XML, one <path class="curve"> per
//     curve made;
//   - the OBJ by a plain reading of its v and l records: numbers that read
//     back (strtof) as finite floats, every index naming a vertex, one l
//     record through obj_samples_per_segment points a segment plus one.
// Non-finite geometry is refused by the scene writer (std::domain_error).
#include <expat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "byte_reader.h"
#include "refhost/files/file_error.h"
#include "refhost/measure/fit_report.h"
#include "refhost/files/obj_curve.h"
#include "refhost/files/scene_document.h"
#include "refhost/files/svg_picture.h"
#include "refhost/files/text_encoding.h"

namespace {

using namespace bendwise;
using bendwise::testing::byte_reader;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_writers: %s\n", what.c_str());
  std::abort();
}

std::string text(byte_reader& in) {
  const std::size_t n = in.byte() % 24;
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(in.byte());
  return s;
}

// A finite value: any bits, with the non-finite ones folded onto ordinary numbers.
float finite(byte_reader& in) {
  const float f = in.raw_float();
  return std::isfinite(f) ? f : static_cast<float>(in.byte()) - 128.0f;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned long c = 0;
    const std::size_t n = utf8_sequence(s, i, &c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

struct xml_count {
  int curves = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  byte_reader in(data, size);
  scene_data scene;
  std::vector<fit_report> reports;
  const int shapes = 1 + in.byte() % 4;
  const bool scaled = in.byte() % 2;  // coordinates of ordinary size, or of any bits
  auto coordinate = [&] { return scaled ? finite(in) : static_cast<float>(static_cast<std::int8_t>(in.byte())) / 4.0f; };
  for (int s = 0; s < shapes; ++s) {
    shape_data sh;
    sh.name = text(in);
    sh.kind = in.byte() % 3 == 0 ? 2 : 4;
    if (sh.kind == 2) sh.member_count = static_cast<std::int8_t>(in.byte());
    for (int k = 0; k < 16; ++k)
      if (in.byte() % 8 == 0) sh.shape_matrix.m[k / 4][k % 4] = coordinate();
    const int n = sh.kind == 4 ? in.byte() % 40 : 0;
    for (int i = 0; i < n; ++i) {
      line_point p;
      p.position = {coordinate(), coordinate(), coordinate()};
      const std::uint8_t h = in.byte();
      if (h & 1) p.in_handle = vec3f{coordinate(), coordinate(), coordinate()};
      if (h & 2) p.out_handle = vec3f{coordinate(), coordinate(), coordinate()};
      p.handle_flag = h & 4;
      sh.points.push_back(p);
    }
    if (in.byte() % 2) {
      stream_data st;
      st.key = uuid_value{in.u32(), in.u32(), in.u32(), static_cast<std::uint32_t>(s)};
      st.label = text(in);
      const int values = in.byte() % 5;
      for (int v = 0; v < values; ++v) {
        if (in.byte() % 2) st.values.emplace_back(finite(in));
        else st.values.emplace_back(in.i32());
      }
      sh.streams.push_back(st);
    }
    scene.shapes.push_back(sh);

    // A report of a fit on this shape.
    fit_report r;
    r.where = text(in);
    r.name = sh.name;
    r.source = static_cast<std::size_t>(s);
    for (const line_point& p : sh.points) r.input.push_back({p.position.x, p.position.y, p.position.z});
    const std::uint8_t outcome = in.byte() % 3;
    r.outcome = outcome == 0 ? fit_outcome::made : outcome == 1 ? fit_outcome::cancelled : fit_outcome::failed;
    r.asked = in.i32();
    r.carried = in.byte() % 8;
    if (r.outcome == fit_outcome::made) {
      const int segments = 1 + in.byte() % 6;
      point3 at{coordinate(), coordinate(), coordinate()};
      for (int k = 0; k < segments; ++k) {
        bezier_segment b;
        b.p0 = at;
        b.p1 = {coordinate(), coordinate(), coordinate()};
        b.p2 = {coordinate(), coordinate(), coordinate()};
        b.p3 = at = {coordinate(), coordinate(), coordinate()};
        r.segments.push_back(b);
      }
      r.dev.max = std::fabs(coordinate());
      r.dev.rms = r.dev.max / 2;
      r.dev.curve_max = std::fabs(coordinate());
    } else if (r.outcome == fit_outcome::failed) {
      r.reason = text(in);
    }
    reports.push_back(r);
  }
  for (int s = 0; s < shapes; ++s)
    if (in.byte() % 2) scene.active.push_back(s);

  // The scene document and its report.
  std::string doc;
  try {
    doc = write_scene_document(scene, reports_json(reports));
  } catch (const std::domain_error& e) {
    fail(std::string("a scene of finite numbers was refused: ") + e.what());
  }
  const nlohmann::json dom = nlohmann::json::parse(doc, nullptr, false);
  if (dom.is_discarded()) fail("the scene document is not JSON");
  scene_data back;
  try {
    back = read_scene_document(doc, "written.json");
  } catch (const file_error& e) {
    fail(std::string("the written document does not read back: ") + e.what());
  }
  if (back.shapes.size() != scene.shapes.size() || back.active != scene.active) fail("shapes or active changed");
  for (std::size_t s = 0; s < scene.shapes.size(); ++s) {
    const shape_data &a = scene.shapes[s], &b = back.shapes[s];
    if (valid_utf8(a.name) && a.name != b.name) fail("a name that is UTF-8 changed");
    if (a.points.size() != b.points.size() || a.member_count != b.member_count || a.streams.size() != b.streams.size())
      fail("shape " + std::to_string(s) + " changed");
    for (std::size_t i = 0; i < a.points.size(); ++i)
      if (std::memcmp(&a.points[i].position, &b.points[i].position, sizeof(vec3f)) != 0 ||
          a.points[i].handle_flag != b.points[i].handle_flag)
        fail("a point changed");
    if (!a.streams.empty() && a.streams[0].values != b.streams[0].values) fail("a stream's values changed");
  }
  if (dom["fits"].size() != reports.size()) fail("the fits list has another length");

  // The picture.
  for (int view = 0; view < 3; ++view) {
    picture_options po;
    po.view = static_cast<view_plane>(view);
    po.points = view != 1;
    po.handles = view != 2;
    const std::string svg = svg_picture(reports, po);
    XML_Parser p = XML_ParserCreate(nullptr);
    xml_count count;
    XML_SetUserData(p, &count);
    XML_SetStartElementHandler(p, [](void* u, const XML_Char* name, const XML_Char** attrs) {
      if (std::strcmp(name, "path") != 0) return;
      for (int k = 0; attrs[k]; k += 2)
        if (std::strcmp(attrs[k], "class") == 0 && std::strcmp(attrs[k + 1], "curve") == 0)
          static_cast<xml_count*>(u)->curves += 1;
    });
    const bool ok = XML_Parse(p, svg.data(), static_cast<int>(svg.size()), XML_TRUE) == XML_STATUS_OK;
    const std::string why = ok ? "" : XML_ErrorString(XML_GetErrorCode(p));
    XML_ParserFree(p);
    if (!ok) fail("the picture is not well-formed XML: " + why);
    int made = 0;
    for (const fit_report& r : reports) made += r.outcome == fit_outcome::made ? 1 : 0;
    if (count.curves != made) fail("the picture has " + std::to_string(count.curves) + " curves for " + std::to_string(made));
  }

  // The OBJ of the curves: one l record per curve made, in order, through
  // obj_samples_per_segment points a segment and the end.
  std::vector<std::size_t> expected;
  for (const fit_report& r : reports)
    if (r.outcome == fit_outcome::made) expected.push_back(r.segments.size() * obj_samples_per_segment + 1);
  const std::string obj = obj_curves(reports);
  std::istringstream lines(obj);
  std::size_t vertices = 0, l_records = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("v ", 0) == 0) {
      std::istringstream v(line.substr(2));
      int n = 0;
      for (std::string x; v >> x; ++n) {
        char* end = nullptr;
        const float f = std::strtof(x.c_str(), &end);
        if (*end != '\0' || !std::isfinite(f)) fail("an OBJ coordinate that does not read: " + x);
      }
      if (n != 3) fail("a v record of " + std::to_string(n) + " numbers");
      ++vertices;
    } else if (line.rfind("l ", 0) == 0) {
      std::istringstream l(line.substr(2));
      std::size_t n = 0;
      for (long long i = 0; l >> i; ++n)
        if (i < 1 || static_cast<std::size_t>(i) > vertices) fail("an OBJ index names no vertex");
      if (l_records >= expected.size() || n != expected[l_records])
        fail("OBJ line " + std::to_string(l_records) + " has " + std::to_string(n) + " points");
      ++l_records;
    }
  }
  if (l_records != expected.size())
    fail("the OBJ has " + std::to_string(l_records) + " lines for " + std::to_string(expected.size()) + " curves");
  return 0;
}
