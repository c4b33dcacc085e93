// The scene document reader on any bytes, against a model: the document read
// a second way, as a tree (nlohmann's DOM, its repeated keys found by a parse
// callback, its depth by a scan of the brackets), and checked member by
// member against the documented form. The reader streams; the model does not.
// Both must refuse the bytes, or both read the same scene. An accepted scene
// must also survive the writer: written out, it reads back (by the model and
// by the reader) to the same scene, and writes out to the same text.
//
// Numbers: the model has doubles where the reader had the text, so a
// coordinate is compared after rounding that double to a float (the two
// roundings differ only for decimals within 2^-29 of a float's halfway point,
// which random bytes practically never spell), and by value: "-0" is the
// integer 0 to a DOM.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "refhost/files/file_error.h"
#include "refhost/files/scene_document.h"
#include "refhost/files/text_encoding.h"
#include "refhost/host/uuid_text.h"

namespace {

using namespace bendwise;
using json = nlohmann::json;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_scene_document: %s\n", what.c_str());
  std::abort();
}

struct refused {};

// The deepest nesting of brackets outside strings.
std::size_t depth_of(std::string_view t) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void keys_only(const json& o, std::initializer_list<const char*> allowed) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || it.key() == a;
    if (!ok) throw refused{};
  }
}

const json* member(const json& o, const char* key) {
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

float number(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<float>(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (!v.is_number_float()) throw refused{};
  const float f = static_cast<float>(v.get<double>());
  if (!std::isfinite(f)) throw refused{};
  return f;
}

std::int32_t integer(const json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > 2147483647u) throw refused{};
    return static_cast<std::int32_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) throw refused{};
  const std::int64_t i = v.get<std::int64_t>();
  if (i < INT32_MIN || i > INT32_MAX) throw refused{};
  return static_cast<std::int32_t>(i);
}

vec3f vector(const json& v) {
  if (!v.is_array() || v.size() != 3) throw refused{};
  return {number(v[0]), number(v[1]), number(v[2])};
}

mat4f matrix(const json& v) {
  if (!v.is_array() || v.size() != 16) throw refused{};
  mat4f m{};
  for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = number(v[static_cast<std::size_t>(k)]);
  return m;
}

uuid_value uuid(const json& v) {
  if (!v.is_string()) throw refused{};
  const std::optional<uuid_value> u = uuid_from_text(v.get<std::string>());
  if (!u) throw refused{};
  return *u;
}

// Returns the scene the model reads, or throws refused.
scene_data model(std::string_view text) {
  // nlohmann's lexer takes a NUL byte outside a string as the end of the
  // input, so it would take a document with anything after a NUL. A JSON
  // text holds no raw NUL anywhere (inside a string it is an unescaped
  // control character), so the model refuses it first.
  if (text.find('\0') != std::string_view::npos) throw refused{};
  if (depth_of(text) > 64) throw refused{};
  bool repeated = false;
  std::vector<std::set<std::string>> keys;
  const json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys.emplace_back();
    if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  const json root = json::parse(text.begin(), text.end(), callback, false);
  if (root.is_discarded() || repeated || !root.is_object()) throw refused{};
  keys_only(root, {"format", "version", "scene_matrix", "active", "shapes", "fits"});
  const json* format = member(root, "format");
  if (!format || !format->is_string() || format->get<std::string>() != "bendwise-scene") throw refused{};
  const json* version = member(root, "version");
  if (!version || integer(*version) != 1) throw refused{};
  scene_data d;
  if (const json* m = member(root, "scene_matrix")) d.scene_matrix = matrix(*m);
  if (const json* shapes = member(root, "shapes")) {
    if (!shapes->is_array()) throw refused{};
    for (const json& s : *shapes) {
      if (!s.is_object()) throw refused{};
      keys_only(s, {"name", "kind", "shape_matrix", "parent_matrix", "points", "in_handles", "out_handles",
                    "handle_flags", "streams", "members"});
      shape_data sh;
      if (const json* v = member(s, "name")) {
        if (!v->is_string()) throw refused{};
        sh.name = v->get<std::string>();
      }
      if (const json* v = member(s, "kind")) sh.kind = integer(*v);
      if (const json* v = member(s, "shape_matrix")) sh.shape_matrix = matrix(*v);
      if (const json* v = member(s, "parent_matrix")) sh.parent_matrix = matrix(*v);
      if (const json* v = member(s, "members")) {
        sh.member_count = integer(*v);
        if (sh.kind != 2) throw refused{};
      }
      if (const json* v = member(s, "points")) {
        if (sh.kind != 4 || !v->is_array()) throw refused{};
        for (const json& p : *v) {
          line_point lp;
          lp.position = vector(p);
          sh.points.push_back(lp);
        }
      }
      const auto per_point = [&](const char* key) -> const json* {
        const json* v = member(s, key);
        if (v && (!v->is_array() || v->size() != sh.points.size())) throw refused{};
        return v;
      };
      if (const json* h = per_point("in_handles"))
        for (std::size_t k = 0; k < h->size(); ++k)
          if (!(*h)[k].is_null()) sh.points[k].in_handle = vector((*h)[k]);
      if (const json* h = per_point("out_handles"))
        for (std::size_t k = 0; k < h->size(); ++k)
          if (!(*h)[k].is_null()) sh.points[k].out_handle = vector((*h)[k]);
      if (const json* f = per_point("handle_flags"))
        for (std::size_t k = 0; k < f->size(); ++k) {
          if (!(*f)[k].is_boolean()) throw refused{};
          sh.points[k].handle_flag = (*f)[k].get<bool>();
        }
      if (const json* streams = member(s, "streams")) {
        if (!streams->is_array()) throw refused{};
        for (const json& st : *streams) {
          if (!st.is_object()) throw refused{};
          keys_only(st, {"key", "label", "values", "identifiers"});
          stream_data sd;
          const json* key = member(st, "key");
          if (!key) throw refused{};
          sd.key = uuid(*key);
          if (const json* l = member(st, "label")) {
            if (!l->is_string()) throw refused{};
            sd.label = l->get<std::string>();
          }
          if (const json* ids = member(st, "identifiers")) {
            if (!ids->is_array() || ids->size() != 3) throw refused{};
            sd.a = uuid((*ids)[0]), sd.b = uuid((*ids)[1]), sd.c = uuid((*ids)[2]);
          }
          if (const json* values = member(st, "values")) {
            if (!values->is_array()) throw refused{};
            for (const json& v : *values) {
              if (!v.is_object() || v.size() != 1) throw refused{};
              if (const json* f = member(v, "float")) sd.values.emplace_back(number(*f));
              else if (const json* i = member(v, "int")) sd.values.emplace_back(integer(*i));
              else throw refused{};
            }
          }
          for (const stream_data& e : sh.streams)
            if (e.key == sd.key) throw refused{};
          sh.streams.push_back(sd);
        }
      }
      d.shapes.push_back(sh);
    }
  }
  if (const json* active = member(root, "active")) {
    if (!active->is_array()) throw refused{};
    std::set<std::int32_t> seen;
    for (const json& a : *active) {
      const std::int32_t i = integer(a);
      if (i < 0 || static_cast<std::size_t>(i) >= d.shapes.size() || !seen.insert(i).second) throw refused{};
      d.active.push_back(i);
    }
  } else if (!d.shapes.empty()) {
    d.active.push_back(0);
  }
  return d;
}

bool same(const vec3f& a, const vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool same(const mat4f& a, const mat4f& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (a.m[r][c] != b.m[r][c]) return false;
  return true;
}

// Returns what differs between two scenes ("" when nothing does).
std::string difference(const scene_data& a, const scene_data& b) {
  if (!same(a.scene_matrix, b.scene_matrix)) return "scene matrix";
  if (a.active != b.active) return "active";
  if (a.shapes.size() != b.shapes.size()) return "shape count";
  for (std::size_t s = 0; s < a.shapes.size(); ++s) {
    const shape_data &x = a.shapes[s], &y = b.shapes[s];
    const std::string at = "shape " + std::to_string(s) + ": ";
    if (x.name != y.name || x.kind != y.kind || x.member_count != y.member_count) return at + "name, kind or members";
    if (!same(x.shape_matrix, y.shape_matrix) || !same(x.parent_matrix, y.parent_matrix)) return at + "matrices";
    if (x.points.size() != y.points.size()) return at + "point count";
    for (std::size_t i = 0; i < x.points.size(); ++i) {
      const line_point &p = x.points[i], &q = y.points[i];
      if (!same(p.position, q.position) || p.handle_flag != q.handle_flag ||
          p.in_handle.has_value() != q.in_handle.has_value() || p.out_handle.has_value() != q.out_handle.has_value() ||
          (p.in_handle && !same(*p.in_handle, *q.in_handle)) || (p.out_handle && !same(*p.out_handle, *q.out_handle)))
        return at + "point " + std::to_string(i);
    }
    if (x.streams.size() != y.streams.size()) return at + "stream count";
    for (std::size_t t = 0; t < x.streams.size(); ++t) {
      const stream_data &u = x.streams[t], &v = y.streams[t];
      if (u.key != v.key || u.a != v.a || u.b != v.b || u.c != v.c || u.label != v.label || u.values != v.values)
        return at + "stream " + std::to_string(t);
    }
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  scene_data scene;
  bool read = false;
  try {
    scene = read_scene_document(text, "fuzz.json");
    read = true;
  } catch (const file_error&) {
  }

  std::string_view plain = text;
  bool modelled = true;
  if (plain.substr(0, 3) == "\xEF\xBB\xBF") plain.remove_prefix(3);
  else if (plain.size() >= 2 && (static_cast<unsigned char>(plain[0]) >= 0xFE || refused_encoding(text) != ""))
    modelled = false;  // UTF-16 or refused: decided by the conversion
  if (modelled) {
    bool model_read = false;
    scene_data want;
    try {
      want = model(plain);
      model_read = true;
    } catch (const refused&) {
    }
    if (read != model_read) fail(read ? "the reader took a document the model refuses" : "the reader refused a document the model takes");
    if (read) {
      const std::string d = difference(scene, want);
      if (!d.empty()) fail("the reader and the model read different scenes: " + d);
    }
  }
  if (!read) return 0;

  // The writer: an accepted scene holds only finite numbers and valid
  // indices, so writing cannot fail, and what is written reads back.
  const std::string once = write_scene_document(scene);
  scene_data back;
  try {
    back = read_scene_document(once, "written.json");
  } catch (const file_error& e) {
    fail(std::string("a written scene does not read back: ") + e.what());
  }
  std::string d = difference(back, scene);
  if (!d.empty()) fail("the round trip changed the scene: " + d);
  try {
    d = difference(model(once), scene);
  } catch (const refused&) {
    fail("the model refuses what the writer wrote");
  }
  if (!d.empty()) fail("the model reads the written scene differently: " + d);
  if (write_scene_document(back) != once) fail("the scene read back writes out to other text");
  return 0;
}
