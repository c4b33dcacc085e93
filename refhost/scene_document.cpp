/*
 * Turns scene text into a scene_data and back again. Reading runs in two passes: the parser drives
 * counting_iterator over the text and reports to tree_builder, which makes a jnode tree; reader
 * then walks that tree, checks it and fills the scene. The iterators and the builder share one
 * line_tracker, which gives each value its line, so errors from either pass are thrown as a
 * file_error with a file and line. Writing goes straight from the structures to text, with layout
 * matching what reader accepts, and throws std::domain_error for values it cannot express.
 */
#include "refhost/scene_document.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/shape_class.h"
#include "refhost/file_error.h"
#include "refhost/number_text.h"
#include "refhost/uuid_text.h"

namespace bendwise {

namespace {

// ---- A JSON tree that remembers the line of every value ----------------------
//
// nlohmann's DOM keeps no positions, so the document is read through its SAX
// interface with an input iterator that counts lines; each value records the
// line of the last non-blank character consumed when it was reported (the end
// of its token, or the opening bracket of a container).

struct jnode {
  // The tag says which field below is meaningful; the others keep their defaults. Whole numbers
  // have two tags because the parser reports negative and non-negative ones through separate
  // callbacks.
  enum class type { null, boolean, integer, unsigned_integer, real, string, array, object } t = type::null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string text;  // a string's value, or a real number's text as written
  std::vector<jnode> items;
  // Kept in document order. Keys are unique here because tree_builder::place refuses a repeat, so
  // a lookup may stop at the first match.
  std::vector<std::pair<std::string, jnode>> members;
  int line = 1;
};

// Lives outside the iterators because the parser copies them: each copy must advance the same
// counts.
struct line_tracker {
  int next_line = 1;     // line of the next character
  int token_line = 1;    // line of the last non-blank character consumed
  std::size_t consumed = 0;  // characters consumed
};

// Input iterator over the raw text whose increment does the counting. It holds plain pointers, so
// both the text and the tracker must outlive the parse.
class counting_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  counting_iterator(const char* p, line_tracker* t) : p_(p), t_(t) {}
  const char& operator*() const { return *p_; }
  counting_iterator& operator++() {
    const char c = *p_++;
    ++t_->consumed;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t_->token_line = t_->next_line;
    if (c == '\n') ++t_->next_line;
    return *this;
  }
  // Compares positions only; the tracker is the same for both ends of the range.
  bool operator==(const counting_iterator& o) const { return p_ == o.p_; }
  bool operator!=(const counting_iterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  line_tracker* t_;
};

// Deep nesting is refused before the tree gets deep enough to strain the stack
// (the document itself nests six levels).
constexpr std::size_t max_depth = 64;

// SAX handler for the parser: a callback returns true to continue and false to stop. Open
// containers wait on stack_ and keys still lacking a value on keys_; a finished node goes to its
// parent through place().
class tree_builder {
 public:
  using json = nlohmann::json;
  // Keeps references and a view, so the arguments must outlive the builder. The text must be the
  // one the iterators walk, since consumed is used as an index into it.
  tree_builder(const line_tracker& t, std::string_view text, const std::string& file)
      : tracker_(t), text_(text), file_(file) {}

  bool null() { return value(jnode{}); }
  bool boolean(bool v) {
    jnode n;
    n.t = jnode::type::boolean;
    n.b = v;
    return value(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    jnode n;
    n.t = jnode::type::integer;
    n.i = v;
    // "-0" arrives as the integer 0; as a float coordinate its sign matters.
    if (v == 0 && written_as_minus_zero()) {
      // Kept as text so that reader::number can parse the sign; reader::integer recognises exactly
      // this text and gives 0.
      n.t = jnode::type::real;
      n.text = "-0";
    }
    return value(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    jnode n;
    n.t = jnode::type::unsigned_integer;
    n.u = v;
    return value(std::move(n));
  }
  // The parser's double is ignored and the written text kept, so that reader::number converts to
  // float once instead of rounding to double first and to float second. Whole numbers too large
  // for 64 bits also arrive here.
  bool number_float(json::number_float_t, const json::string_t& s) {
    jnode n;
    n.t = jnode::type::real;
    n.text = s;
    return value(std::move(n));
  }
  bool string(json::string_t& s) {
    jnode n;
    n.t = jnode::type::string;
    n.text = std::move(s);
    return value(std::move(n));
  }
  // JSON text has no binary values; the callback exists because the SAX interface requires it.
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(jnode::type::object); }
  // A key waits until its value is complete, and nested objects stack theirs on top. In {"a":
  // {"b": 1}} both keys are waiting when 1 arrives; 1 takes "b", then the closed inner object
  // takes "a".
  bool key(json::string_t& k) {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(jnode::type::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The byte position names the line; the message goes without nlohmann's prefix.
    int line = 1;
    // The position counts from 1 and includes the character at fault, so only newlines before that
    // character are counted. At position 5 the loop looks at bytes 0 to 3. The size check covers
    // an error at the end of the text.
    for (std::size_t k = 0; k + 1 < position && k < text_.size(); ++k) line += text_[k] == '\n' ? 1 : 0;
    std::string what = e.what();
    const std::size_t colon = what.find(": ", what.find("parse error"));
    if (colon != std::string::npos) what = what.substr(colon + 2);
    throw file_error(file_, line, what);
  }

  // Moves the tree out, so it is for one call after the parse has ended.
  jnode take_root() { return std::move(root_); }

 private:
  // Returns true when the integer token just read is "-0": the lexer has
  // consumed the token and at most one character after it.
  bool written_as_minus_zero() const {
    std::size_t end = std::min(tracker_.consumed, text_.size());
    // For "[-0]" four characters are consumed when the number is reported; the last is ']', so end
    // drops to 3 and the two before it are '-' and '0'. When the text ends right after -0 there is
    // no extra character and end stays put.
    if (end > 0 && text_[end - 1] != '0') --end;  // the look-ahead character
    return end >= 2 && text_[end - 1] == '0' && text_[end - 2] == '-';
  }

  bool open(jnode::type t) {
    // stack_ holds the containers already open, so 64 levels are accepted and the 65th is refused.
    if (stack_.size() >= max_depth) throw file_error(file_, tracker_.token_line, "nesting too deep");
    jnode n;
    n.t = t;
    n.line = tracker_.token_line;
    stack_.push_back(std::move(n));
    return true;
  }
  bool close() {
    // The container must leave the stack before place() runs, because place() takes the top of the
    // stack as the parent.
    jnode n = std::move(stack_.back());
    stack_.pop_back();
    return place(std::move(n));
  }
  bool value(jnode n) {
    n.line = tracker_.token_line;
    return place(std::move(n));
  }
  // Puts a finished node where it belongs: the root when nothing is open, the end of an array, or
  // under the latest waiting key of an object.
  bool place(jnode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return true;
    }
    jnode& parent = stack_.back();
    if (parent.t == jnode::type::array) {
      parent.items.push_back(std::move(n));
    } else {
      // The parser does not refuse repeated keys in this mode, so it is done here. The error
      // carries the line of the second value.
      for (const auto& m : parent.members)
        if (m.first == keys_.back()) throw file_error(file_, n.line, "key \"" + keys_.back() + "\" appears twice");
      parent.members.emplace_back(std::move(keys_.back()), std::move(n));
      keys_.pop_back();
    }
    return true;
  }

  const line_tracker& tracker_;
  std::string_view text_;
  const std::string& file_;
  std::vector<jnode> stack_;
  std::vector<std::string> keys_;
  jnode root_;
};

// ---- Reading the document from the tree --------------------------------------

class reader {
 public:
  explicit reader(const std::string& file) : file_(file) {}

  // Being noreturn lets number() and integer() end in a call to it without a return value.
  [[noreturn]] void fail(const jnode& n, const std::string& what) const { throw file_error(file_, n.line, what); }

  static const char* type_name(const jnode& n) {
    switch (n.t) {
      case jnode::type::null: return "null";
      case jnode::type::boolean: return "a boolean";
      case jnode::type::integer:
      case jnode::type::unsigned_integer:
      case jnode::type::real: return "a number";
      case jnode::type::string: return "a string";
      case jnode::type::array: return "an array";
      case jnode::type::object: return "an object";
    }
    return "a value";
  }

  // Returns its argument so that a check and an access fit in one expression. The text in what
  // leads the message, as in "shape 0 name must be a string, not a number".
  const jnode& expect(const jnode& n, jnode::type t, const std::string& what) const {
    if (n.t != t) fail(n, what + " must be " + [t] {
      switch (t) {
        case jnode::type::boolean: return "true or false";
        case jnode::type::string: return "a string";
        case jnode::type::array: return "an array";
        case jnode::type::object: return "an object";
        default: return "a value";
      }
    }() + ", not " + type_name(n));
    return n;
  }

  // Returns the member named key, or null; every member's key must be among allowed.
  static const jnode* member(const jnode& object, const char* key) {
    for (const auto& m : object.members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  // Makes a misspelt key an error instead of a silently ignored setting. The line reported is that
  // of the key's value.
  void only_keys(const jnode& object, std::initializer_list<const char*> allowed, const std::string& what) const {
    for (const auto& m : object.members) {
      bool ok = false;
      for (const char* a : allowed) ok = ok || m.first == a;
      if (!ok) fail(m.second, "unknown key \"" + m.first + "\" in " + what);
    }
  }

  // Accepts whole numbers as well as reals. Those a float cannot hold exactly are rounded:
  // 16777217 becomes 16777216.
  float number(const jnode& n, const std::string& what) const {
    switch (n.t) {
      case jnode::type::integer: return static_cast<float>(n.i);  // one rounding, to nearest
      case jnode::type::unsigned_integer: return static_cast<float>(n.u);
      case jnode::type::real: {
        float v = 0;
        const float_parse r = parse_float(n.text, &v);
        if (r != float_parse::ok) fail(n, what + ": " + describe_float_error(r, n.text));
        return v;
      }
      default: fail(n, what + " must be a number, not " + type_name(n));
    }
  }

  // Accepts only numbers written as integers: 1.0 is a real here and is refused although its value
  // is whole. 2147483647 passes, while 2147483648 gets the out-of-range message.
  std::int32_t integer(const jnode& n, const std::string& what) const {
    if (n.t == jnode::type::integer && n.i >= std::numeric_limits<std::int32_t>::min() &&
        n.i <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(n.i);
    if (n.t == jnode::type::real && n.text == "-0") return 0;  // an integer written as -0
    // nlohmann reports every non-negative integer as unsigned.
    if (n.t == jnode::type::unsigned_integer && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return static_cast<std::int32_t>(n.u);
    if (n.t == jnode::type::integer || n.t == jnode::type::unsigned_integer)
      fail(n, what + " is out of range for a 32-bit integer");
    fail(n, what + " must be an integer, not " + (n.t == jnode::type::real ? "'" + n.text + "'" : type_name(n)));
  }

  vec3f vector(const jnode& n, const std::string& what) const {
    expect(n, jnode::type::array, what);
    if (n.items.size() != 3) fail(n, what + " must have 3 numbers, not " + std::to_string(n.items.size()));
    return vec3f{number(n.items[0], what), number(n.items[1], what), number(n.items[2], what)};
  }

  mat4f matrix(const jnode& n, const std::string& what) const {
    expect(n, jnode::type::array, what);
    if (n.items.size() != 16) fail(n, what + " must have 16 numbers, not " + std::to_string(n.items.size()));
    mat4f m{};
    // The 16 numbers run row by row: entry 7 goes to row 1, column 3. mat() writes them in the
    // same order.
    for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = number(n.items[static_cast<std::size_t>(k)], what);
    return m;
  }

  uuid_value uuid(const jnode& n, const std::string& what) const {
    expect(n, jnode::type::string, what);
    const std::optional<uuid_value> u = uuid_from_text(n.text);
    // The quoted text is cut to 40 characters so that a long string cannot flood the message.
    if (!u) fail(n, what + " \"" + n.text.substr(0, 40) + "\" is not an identifier like 0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85");
    return *u;
  }

  // Only "key" is required. Without a label, identifiers or values, those fields keep the defaults
  // of stream_data.
  stream_data stream(const jnode& n, const std::string& what) const {
    expect(n, jnode::type::object, what);
    only_keys(n, {"key", "label", "values", "identifiers"}, what);
    stream_data s;
    const jnode* key = member(n, "key");
    if (!key) fail(n, what + " has no \"key\"");
    s.key = uuid(*key, what + " key");
    if (const jnode* l = member(n, "label")) s.label = expect(*l, jnode::type::string, what + " label").text;
    if (const jnode* ids = member(n, "identifiers")) {
      expect(*ids, jnode::type::array, what + " identifiers");
      if (ids->items.size() != 3) fail(*ids, what + " identifiers must be 3 identifiers");
      s.a = uuid(ids->items[0], what + " identifier");
      s.b = uuid(ids->items[1], what + " identifier");
      s.c = uuid(ids->items[2], what + " identifier");
    }
    if (const jnode* values = member(n, "values")) {
      expect(*values, jnode::type::array, what + " values");
      for (const jnode& v : values->items) {
        const std::string vw = what + " value";
        expect(v, jnode::type::object, vw);
        // The single member's name carries the type, since a bare 1 could be either. {"float": 1}
        // is stored as a float and {"int": 1} as a 32-bit integer.
        if (v.members.size() != 1) fail(v, vw + " must be {\"float\": number} or {\"int\": integer}");
        const auto& [type, x] = v.members.front();
        if (type == "float") s.values.emplace_back(number(x, vw));
        else if (type == "int") s.values.emplace_back(integer(x, vw));
        else fail(v, vw + " must be {\"float\": number} or {\"int\": integer}, not \"" + type + "\"");
      }
    }
    return s;
  }

  shape_data shape(const jnode& n, const std::string& what) const {
    expect(n, jnode::type::object, what);
    only_keys(n, {"name", "kind", "shape_matrix", "parent_matrix", "points", "in_handles", "out_handles",
                  "handle_flags", "streams", "members"},
              what);
    shape_data s;
    if (const jnode* v = member(n, "name")) s.name = expect(*v, jnode::type::string, what + " name").text;
    // Must be read before "members" and "points", which are both checked against the kind.
    if (const jnode* v = member(n, "kind")) s.kind = integer(*v, what + " kind");
    if (const jnode* v = member(n, "shape_matrix")) s.shape_matrix = matrix(*v, what + " shape_matrix");
    if (const jnode* v = member(n, "parent_matrix")) s.parent_matrix = matrix(*v, what + " parent_matrix");
    if (const jnode* v = member(n, "members")) {
      if (s.kind != shape_kind_part) fail(*v, what + ": only a part (kind 2) has members");
      s.member_count = integer(*v, what + " members");
    }
    const jnode* points = member(n, "points");
    if (points) {
      if (s.kind != shape_kind_line) fail(*points, what + ": only a line object (kind 4) has points");
      expect(*points, jnode::type::array, what + " points");
      for (const jnode& p : points->items) {
        line_point lp;
        lp.position = vector(p, what + " point");
        s.points.push_back(lp);
      }
    }
    // Fetches an optional array that runs parallel to the points, or null if it is absent. It
    // compares lengths with s.points, so the points must be read first; without points only an
    // empty array passes.
    const auto per_point = [&](const char* key) -> const jnode* {
      const jnode* v = member(n, key);
      if (!v) return nullptr;
      expect(*v, jnode::type::array, what + " " + key);
      if (v->items.size() != s.points.size())
        fail(*v, what + " " + key + " has " + std::to_string(v->items.size()) + " entries for " +
                     std::to_string(s.points.size()) + " points");
      return v;
    };
    if (const jnode* h = per_point("in_handles"))
      for (std::size_t k = 0; k < h->items.size(); ++k)
        if (h->items[k].t != jnode::type::null) s.points[k].in_handle = vector(h->items[k], what + " in-handle");
    if (const jnode* h = per_point("out_handles"))
      for (std::size_t k = 0; k < h->items.size(); ++k)
        if (h->items[k].t != jnode::type::null) s.points[k].out_handle = vector(h->items[k], what + " out-handle");
    if (const jnode* f = per_point("handle_flags"))
      for (std::size_t k = 0; k < f->items.size(); ++k)
        s.points[k].handle_flag = expect(f->items[k], jnode::type::boolean, what + " handle flag").b;
    if (const jnode* streams = member(n, "streams")) {
      expect(*streams, jnode::type::array, what + " streams");
      for (const jnode& st : streams->items) {
        stream_data d = stream(st, what + " stream");
        // Compares parsed identifiers rather than their text, so each key occurs at most once in a
        // shape.
        for (const stream_data& e : s.streams)
          if (e.key == d.key) fail(st, what + " has two streams under " + uuid_to_text(d.key));
        s.streams.push_back(std::move(d));
      }
    }
    return s;
  }

  scene_data scene(const jnode& root) const {
    expect(root, jnode::type::object, "the document");
    // "fits" is allowed because write_scene_document can add it; its content is not used here.
    only_keys(root, {"format", "version", "scene_matrix", "active", "shapes", "fits"}, "the document");
    const jnode* format = member(root, "format");
    if (!format) fail(root, "not a scene document: no \"format\": \"bendwise-scene\"");
    if (format->t != jnode::type::string || format->text != "bendwise-scene")
      fail(*format, "not a scene document: \"format\" must be \"bendwise-scene\"");
    const jnode* version = member(root, "version");
    if (!version) fail(root, "no \"version\"");
    if (integer(*version, "version") != 1)
      fail(*version, "version " + std::to_string(integer(*version, "version")) + " is not supported (only 1)");
    scene_data d;
    if (const jnode* m = member(root, "scene_matrix")) d.scene_matrix = matrix(*m, "scene_matrix");
    // Shapes come before "active", wherever they stand in the text, because the indices are
    // checked against the number of shapes.
    if (const jnode* shapes = member(root, "shapes")) {
      expect(*shapes, jnode::type::array, "shapes");
      for (const jnode& s : shapes->items) d.shapes.push_back(shape(s, "shape " + std::to_string(d.shapes.size())));
    }
    if (const jnode* active = member(root, "active")) {
      expect(*active, jnode::type::array, "active");
      std::set<std::int32_t> seen;
      for (const jnode& a : active->items) {
        const std::int32_t i = integer(a, "active index");
        // The negative test comes first: cast to size_t, -1 would turn into a huge number.
        if (i < 0 || static_cast<std::size_t>(i) >= d.shapes.size())
          fail(a, "active index " + std::to_string(i) + " names no shape (" + std::to_string(d.shapes.size()) +
                      " shapes)");
        if (!seen.insert(i).second) fail(a, "shape " + std::to_string(i) + " is active twice");
        d.active.push_back(i);
      }
    } else if (!d.shapes.empty()) {
      d.active.push_back(0);
    }
    return d;
  }

 private:
  const std::string& file_;
};

// ---- Writing -----------------------------------------------------------------

std::string quoted(const std::string& s) {
  // Invalid UTF-8 (a name from a plug-in) is replaced rather than refused.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON has no notation for infinity or NaN, so these throw, with where naming the shape or matrix
// concerned.
std::string num(float v, const std::string& where) {
  if (!std::isfinite(v)) throw std::domain_error(where + ": " + std::to_string(v) + " cannot be written in JSON");
  return format_float(v);
}

std::string vec(const vec3f& p, const std::string& where) {
  return "[" + num(p.x, where) + ", " + num(p.y, where) + ", " + num(p.z, where) + "]";
}

std::string mat(const mat4f& m, const std::string& where) {
  std::string s = "[";
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) s += (c ? ", " : "") + num(m.m[r][c], where);
    s += r < 3 ? ",  " : "]";
  }
  return s;
}

}  // namespace

scene_data read_scene_document(std::string_view text, const std::string& file) {
  line_tracker tracker;
  tree_builder builder(tracker, text, file);
  counting_iterator first(text.data(), &tracker), last(text.data() + text.size(), &tracker);
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  const jnode root = builder.take_root();
  return reader(file).scene(root);
}

// The path doubles as the name shown in error messages. The temporary holding the file's content
// lasts until the call returns, which is as long as the view is needed.
scene_data read_scene_document_file(const std::string& path) {
  return read_scene_document(read_whole_file(path), path);
}

// Builds the whole text in memory, so an exception leaves no partial output. The fits argument
// must already be JSON, as it is inserted without a check.
std::string write_scene_document(const scene_data& scene, const std::string& fits) {
  std::string o;
  o += "{\n  \"format\": \"bendwise-scene\", \"version\": 1,\n";
  o += "  \"scene_matrix\": " + mat(scene.scene_matrix, "scene_matrix") + ",\n";
  o += "  \"active\": [";
  for (std::size_t i = 0; i < scene.active.size(); ++i) {
    const std::int32_t a = scene.active[i];
    if (a < 0 || static_cast<std::size_t>(a) >= scene.shapes.size())
      throw std::domain_error("active index " + std::to_string(a) + " names no shape");
    o += (i ? ", " : "") + std::to_string(a);
  }
  o += "],\n  \"shapes\": [";
  for (std::size_t si = 0; si < scene.shapes.size(); ++si) {
    const shape_data& s = scene.shapes[si];
    const std::string where = "shape " + std::to_string(si);
    o += si ? ",\n" : "\n";
    o += "    { \"name\": " + quoted(s.name) + ", \"kind\": " + std::to_string(s.kind) + ",\n";
    // Written for parts only, because the reader refuses "members" on other kinds; a count of zero
    // is left out.
    if (s.kind == shape_kind_part && s.member_count != 0) o += "      \"members\": " + std::to_string(s.member_count) + ",\n";
    o += "      \"shape_matrix\": " + mat(s.shape_matrix, where) + ",\n";
    o += "      \"parent_matrix\": " + mat(s.parent_matrix, where);
    if (s.kind == shape_kind_line) {
      // The three optional arrays are written only if at least one point needs them. Once written,
      // they have an entry for every point, as per_point demands.
      bool any_in = false, any_out = false, any_flag = false;
      o += ",\n      \"points\": [";
      for (std::size_t k = 0; k < s.points.size(); ++k) {
        o += (k ? ",\n        " : "\n        ") + vec(s.points[k].position, where);
        any_in = any_in || s.points[k].in_handle.has_value();
        any_out = any_out || s.points[k].out_handle.has_value();
        any_flag = any_flag || s.points[k].handle_flag;
      }
      o += "]";
      // The pointer to member lets one lambda write both handle arrays, with null for a point that
      // has no handle.
      const auto handles = [&](const char* key, std::optional<vec3f> line_point::*h) {
        o += std::string(",\n      \"") + key + "\": [";
        for (std::size_t k = 0; k < s.points.size(); ++k) {
          const std::optional<vec3f>& v = s.points[k].*h;
          o += (k ? ",\n        " : "\n        ") + (v ? vec(*v, where) : std::string("null"));
        }
        o += "]";
      };
      if (any_in) handles("in_handles", &line_point::in_handle);
      if (any_out) handles("out_handles", &line_point::out_handle);
      if (any_flag) {
        o += ",\n      \"handle_flags\": [";
        for (std::size_t k = 0; k < s.points.size(); ++k) o += (k ? ", " : "") + std::string(s.points[k].handle_flag ? "true" : "false");
        o += "]";
      }
    }
    if (!s.streams.empty()) {
      o += ",\n      \"streams\": [";
      for (std::size_t k = 0; k < s.streams.size(); ++k) {
        const stream_data& st = s.streams[k];
        o += (k ? ",\n        " : "\n        ");
        o += "{ \"key\": \"" + uuid_to_text(st.key) + "\", \"label\": " + quoted(st.label) + ",";
        // The identifiers are left out only when all three equal host_base_uuid. If one differs
        // all three are written, since the reader insists on exactly three.
        if (st.a != host_base_uuid || st.b != host_base_uuid || st.c != host_base_uuid)
          o += "\n          \"identifiers\": [\"" + uuid_to_text(st.a) + "\", \"" + uuid_to_text(st.b) + "\", \"" +
               uuid_to_text(st.c) + "\"],";
        o += "\n          \"values\": [";
        for (std::size_t v = 0; v < st.values.size(); ++v) {
          o += v ? ", " : " ";
          // The tag preserves which alternative the value holds, so a float that happens to be
          // whole is read back as a float.
          if (const float* f = std::get_if<float>(&st.values[v])) o += "{\"float\": " + num(*f, where + " stream") + "}";
          else o += "{\"int\": " + std::to_string(std::get<std::int32_t>(st.values[v])) + "}";
        }
        o += st.values.empty() ? "] }" : " ] }";
      }
      o += " ]";
    }
    o += " }";
  }
  o += scene.shapes.empty() ? "]" : " ]";
  if (!fits.empty()) {
    // Indented to sit inside the document.
    std::string f;
    // Each newline gains two spaces. This cannot change a string inside fits, because JSON strings
    // hold newlines only in escaped form.
    for (char c : fits) f += c == '\n' ? std::string("\n  ") : std::string(1, c);
    o += ",\n  \"fits\": " + f;
  }
  o += " }\n";
  return o;
}

}  // namespace bendwise
