#include "refhost/files/scene_document.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "host/shape_class.h"
#include "refhost/files/file_error.h"
#include "refhost/files/number_text.h"
#include "refhost/files/text_encoding.h"
#include "refhost/host/uuid_text.h"

namespace bendwise {

namespace {

// ---- Reading: straight from the parser's events into the scene ---------------
//
// The document is read through nlohmann's SAX interface and each value goes
// where it belongs as it arrives: no tree is built, so memory is the scene
// itself (plus the text), and every check costs O(1) a value (repeated keys
// and stream keys by hash; "active" indices checked against the shapes at the
// end). Checks that need a later member (points against "kind", handles
// against "points", "active" against "shapes") are made when the object
// ends, at the line of the member concerned.
//
// Lines: an input iterator counts them; each value has the line of the last
// non-blank character consumed when it is reported (the end of its token, or
// the opening bracket of a container).

// The keys of an object the reader skips, to find one that appears twice:
// their text back to back in one string and an open-addressed table of
// their hashes and places (linear probing, at most 70 % full), so that a
// member costs a probe of one flat table rather than a node of its own:
// on a skipped object of 300,000 keys the node set's cache misses made
// the read grow 30-fold from a tenth of them.
class key_set {
 public:
  // Adds k; returns false when it is there already.
  bool insert(const std::string& k) {
    if (10 * (count_ + 1) > 7 * slots_.size()) grow();
    const std::size_t h = std::hash<std::string>{}(k);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    for (; slots_[i].length != empty; i = (i + 1) & mask) {
      const place& s = slots_[i];
      if (s.hash == h && s.length == k.size() && text_.compare(s.offset, s.length, k) == 0) return false;
    }
    slots_[i] = place{h, text_.size(), k.size()};
    text_ += k;
    ++count_;
    return true;
  }

 private:
  struct place {
    std::size_t hash, offset, length;
  };
  static constexpr std::size_t empty = static_cast<std::size_t>(-1);
  void grow() {
    std::vector<place> old(slots_.empty() ? 16 : 2 * slots_.size(), place{0, 0, empty});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const place& s : old) {
      if (s.length == empty) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].length != empty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<place> slots_;
  std::string text_;
  std::size_t count_ = 0;
};

struct line_tracker {
  line_number next_line = 1;   // line of the next character
  line_number token_line = 1;  // line of the last non-blank character consumed
  std::size_t consumed = 0;    // characters consumed
  char last = 0;               // the last character consumed (a line ends at LF, CRLF or CR)
};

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
    if (c == '\r' || (c == '\n' && t_->last != '\r')) ++t_->next_line;
    t_->last = c;
    return *this;
  }
  bool operator==(const counting_iterator& o) const { return p_ == o.p_; }
  bool operator!=(const counting_iterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  line_tracker* t_;
};

// Deep nesting is refused before it costs anything (the document itself
// nests six levels).
constexpr std::size_t max_depth = 64;

// A scalar as the parser reports it.
struct scalar {
  enum class type { null, boolean, integer, unsigned_integer, real, string } t = type::null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string_view text;  // a string's value, or a real number's text as written
};

const char* type_name(scalar::type t) {
  switch (t) {
    case scalar::type::null: return "null";
    case scalar::type::boolean: return "a boolean";
    case scalar::type::string: return "a string";
    default: return "a number";
  }
}

// Where a value goes: what its parent expects there.
enum class slot {
  root, format, version, scene_matrix, active, shapes, fits,
  shape, name, kind, shape_matrix, parent_matrix, members, points, point, in_handles, out_handles, handle,
  handle_flags, streams, stream, key, label, identifiers, identifier, values, value, value_number,
  skip, matrix_item, active_item, flag_item, vector_item
};

class scene_reader {
 public:
  using json = nlohmann::json;
  scene_reader(const line_tracker& t, std::string_view text, const std::string& file)
      : tracker_(t), text_(text), file_(file) {}

  // ---- the SAX interface ----
  bool null() { return value(scalar{}); }
  bool boolean(bool v) {
    scalar s;
    s.t = scalar::type::boolean;
    s.b = v;
    return value(s);
  }
  bool number_integer(json::number_integer_t v) {
    scalar s;
    s.t = scalar::type::integer;
    s.i = v;
    // "-0" arrives as the integer 0; as a float coordinate its sign matters.
    if (v == 0 && written_as_minus_zero()) {
      s.t = scalar::type::real;
      s.text = "-0";
    }
    return value(s);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    scalar s;
    s.t = scalar::type::unsigned_integer;
    s.u = v;
    return value(s);
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    scalar s;
    s.t = scalar::type::real;
    s.text = text;
    return value(s);
  }
  bool string(json::string_t& text) {
    scalar s;
    s.t = scalar::type::string;
    s.text = text;
    return value(s);
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool key(json::string_t& k) {
    frame& f = stack_.back();
    if (f.where == slot::skip) {
      if (!f.keys.insert(k)) pending_ = "key \"" + excerpt(k, quote_bytes) + "\" appears twice";
      f.key = slot::skip;
      return true;
    }
    if (f.where == slot::value) {
      // {"float": number} or {"int": integer}: one member.
      if (f.count++ > 0 || (k != "float" && k != "int"))
        fail(f.line, what_ + " stream value must be {\"float\": number} or {\"int\": integer}" +
                         (f.count == 1 ? ", not \"" + excerpt(k, quote_bytes) + "\"" : std::string()));
      value_is_int_ = k == "int";
      f.key = slot::value_number;
      return true;
    }
    const member_rule* rule = rule_for(f.where, k);
    if (rule == nullptr) {
      pending_ = "unknown key \"" + excerpt(k, quote_bytes) + "\" in " + object_name(f.where);
      return true;
    }
    const std::uint32_t bit = 1u << rule->bit;
    if (f.seen & bit) pending_ = "key \"" + excerpt(k, quote_bytes) + "\" appears twice";
    f.seen |= bit;
    f.key = rule->where;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The byte position names the line; the message goes without nlohmann's prefix.
    line_number line = 1;
    for (std::size_t k = 0; k + 1 < position && k < text_.size(); ++k)
      line += text_[k] == '\r' || (text_[k] == '\n' && (k == 0 || text_[k - 1] != '\r')) ? 1 : 0;
    std::string what = e.what();
    const std::size_t colon = what.find(": ", what.find("parse error"));
    if (colon != std::string::npos) what = what.substr(colon + 2);
    throw file_error(file_, line, what);
  }

  scene_data take() { return std::move(scene_); }

 private:
  struct member_rule {
    const char* key;
    slot where;
    int bit;
  };
  struct frame {
    slot where;
    bool object = false;
    line_number line = 0;
    std::size_t count = 0;  // items of an array, members of a value object
    slot key = slot::skip;  // objects: where the member being read goes
    std::uint32_t seen = 0;  // objects: the known keys seen, a bit each
    key_set keys;  // skipped objects: the keys seen
  };

  static const member_rule* rule_for(slot object, const std::string& k) {
    static const member_rule root[] = {{"format", slot::format, 0},   {"version", slot::version, 1},
                                       {"scene_matrix", slot::scene_matrix, 2}, {"active", slot::active, 3},
                                       {"shapes", slot::shapes, 4},   {"fits", slot::fits, 5}};
    static const member_rule shape[] = {
        {"name", slot::name, 0},         {"kind", slot::kind, 1},           {"shape_matrix", slot::shape_matrix, 2},
        {"parent_matrix", slot::parent_matrix, 3}, {"points", slot::points, 4}, {"in_handles", slot::in_handles, 5},
        {"out_handles", slot::out_handles, 6}, {"handle_flags", slot::handle_flags, 7}, {"streams", slot::streams, 8},
        {"members", slot::members, 9}};
    static const member_rule stream[] = {{"key", slot::key, 0}, {"label", slot::label, 1},
                                         {"values", slot::values, 2}, {"identifiers", slot::identifiers, 3}};
    const member_rule* first = nullptr;
    std::size_t n = 0;
    if (object == slot::root) first = root, n = std::size(root);
    if (object == slot::shape) first = shape, n = std::size(shape);
    if (object == slot::stream) first = stream, n = std::size(stream);
    for (std::size_t i = 0; i < n; ++i)
      if (k == first[i].key) return &first[i];
    return nullptr;
  }

  std::string object_name(slot where) const {
    return where == slot::root ? "the document" : where == slot::shape ? shape_name() : what_ + " stream";
  }
  std::string shape_name() const { return "shape " + std::to_string(scene_.shapes.size()); }

  [[noreturn]] void fail(line_number line, const std::string& what) const { throw file_error(file_, line, what); }

  // Returns true when the integer token just read is "-0": the lexer has
  // consumed the token and at most one character after it.
  bool written_as_minus_zero() const {
    std::size_t end = std::min(tracker_.consumed, text_.size());
    if (end > 0 && text_[end - 1] != '0') --end;  // the look-ahead character
    return end >= 2 && text_[end - 1] == '0' && text_[end - 2] == '-';
  }

  // ---- what a value's place takes ----

  // The slot of the next value in the frame on top (the root when none).
  slot next_slot() const {
    if (stack_.empty()) return slot::root;
    const frame& f = stack_.back();
    if (f.object) return f.key;
    switch (f.where) {
      case slot::scene_matrix: case slot::shape_matrix: case slot::parent_matrix: return slot::matrix_item;
      case slot::active: return slot::active_item;
      case slot::shapes: return slot::shape;
      case slot::points: return slot::point;
      case slot::in_handles: case slot::out_handles: return slot::handle;
      case slot::point: case slot::handle: return slot::vector_item;
      case slot::handle_flags: return slot::flag_item;
      case slot::streams: return slot::stream;
      case slot::identifiers: return slot::identifier;
      case slot::values: return slot::value;
      default: return slot::skip;
    }
  }

  // What a message calls the value at a slot.
  std::string name_of(slot where) const {
    const std::string shape = shape_name();
    switch (where) {
      case slot::root: return "the document";
      case slot::format: return "format";
      case slot::version: return "version";
      case slot::scene_matrix: return "scene_matrix";
      case slot::active: return "active";
      case slot::active_item: return "active index";
      case slot::shapes: return "shapes";
      case slot::shape: return shape;
      case slot::name: return shape + " name";
      case slot::kind: return shape + " kind";
      case slot::shape_matrix: return shape + " shape_matrix";
      case slot::parent_matrix: return shape + " parent_matrix";
      case slot::members: return shape + " members";
      case slot::points: return shape + " points";
      case slot::point: return shape + " point";
      case slot::in_handles: return shape + " in_handles";
      case slot::out_handles: return shape + " out_handles";
      case slot::handle: {
        // Under the list of in- or out-handles (the nearest on the stack).
        for (std::size_t k = stack_.size(); k-- > 0;)
          if (stack_[k].where == slot::in_handles || stack_[k].where == slot::out_handles)
            return shape + (stack_[k].where == slot::in_handles ? " in-handle" : " out-handle");
        return shape + " handle";
      }
      case slot::handle_flags: return shape + " handle_flags";
      case slot::flag_item: return shape + " handle flag";
      case slot::streams: return shape + " streams";
      case slot::stream: return shape + " stream";
      case slot::key: return shape + " stream key";
      case slot::label: return shape + " stream label";
      case slot::identifiers: return shape + " stream identifiers";
      case slot::identifier: return shape + " stream identifier";
      case slot::values: return shape + " stream values";
      case slot::value: case slot::value_number: return shape + " stream value";
      case slot::matrix_item: return name_of(stack_.back().where);
      case slot::vector_item: return name_of(stack_.back().where);
      default: return "a value";
    }
  }

  // The container a slot takes: 1 an array, 2 an object, 0 a scalar, -1 anything.
  static int container_of(slot where) {
    switch (where) {
      case slot::scene_matrix: case slot::active: case slot::shapes: case slot::shape_matrix: case slot::parent_matrix:
      case slot::points: case slot::point: case slot::in_handles: case slot::out_handles:
      case slot::handle_flags: case slot::streams: case slot::identifiers: case slot::values:
        return 1;
      case slot::root: case slot::shape: case slot::stream: case slot::value:
        return 2;
      case slot::fits: case slot::skip: case slot::handle: case slot::format:  // checked where they arrive
        return -1;
      default:
        return 0;
    }
  }

  const char* wanted(int container, slot where) const {
    if (container == 1) return "an array";
    if (container == 2) return "an object";
    switch (where) {
      case slot::name: case slot::label: case slot::key: case slot::identifier: return "a string";
      case slot::flag_item: return "true or false";
      case slot::version: case slot::kind: case slot::members: case slot::active_item: return "an integer";
      case slot::value_number: return value_is_int_ ? "an integer" : "a number";
      default: return "a number";
    }
  }

  // ---- values ----

  float number(const scalar& v, const std::string& what, line_number line) const {
    switch (v.t) {
      case scalar::type::integer: return static_cast<float>(v.i);  // one rounding, to nearest
      case scalar::type::unsigned_integer: return static_cast<float>(v.u);
      case scalar::type::real: {
        float f = 0;
        const float_parse r = parse_float(v.text, &f);
        if (r != float_parse::ok) fail(line, what + ": " + describe_float_error(r, v.text));
        return f;
      }
      default: fail(line, what + " must be a number, not " + type_name(v.t));
    }
  }

  std::int32_t integer(const scalar& v, const std::string& what, line_number line) const {
    if (v.t == scalar::type::integer && v.i >= std::numeric_limits<std::int32_t>::min() &&
        v.i <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(v.i);
    if (v.t == scalar::type::real && v.text == "-0") return 0;  // an integer written as -0
    // nlohmann reports every non-negative integer as unsigned.
    if (v.t == scalar::type::unsigned_integer &&
        v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return static_cast<std::int32_t>(v.u);
    if (v.t == scalar::type::integer || v.t == scalar::type::unsigned_integer)
      fail(line, what + " is out of range for a 32-bit integer");
    fail(line, what + " must be an integer, not " +
                   (v.t == scalar::type::real ? "'" + excerpt(v.text, 40) + "'" : std::string(type_name(v.t))));
  }

  uuid_value uuid(const scalar& v, const std::string& what, line_number line) const {
    const std::optional<uuid_value> u = uuid_from_text(v.text);
    if (!u)
      fail(line, what + " \"" + excerpt(v.text, 40) + "\" is not an identifier like 0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85");
    return *u;
  }

  // Called at the start of every value: the error a key left for it, the
  // depth, and whether the value's kind is what its place takes.
  slot arrive(int container, line_number line) {
    if (!pending_.empty()) fail(line, pending_);
    const slot where = next_slot();
    const int takes = container_of(where);
    if (takes >= 0 && takes != container)
      fail(line, name_of(where) + " must be " + wanted(takes, where) + ", not " +
                     (container == 1 ? "an array" : container == 2 ? "an object" : type_of_scalar_));
    return where;
  }

  bool value(const scalar& v) {
    const line_number line = tracker_.token_line;
    type_of_scalar_ = type_name(v.t);
    const slot where = arrive(0, line);
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().count;
    switch (where) {
      case slot::format:
        if (v.t != scalar::type::string || v.text != "bendwise-scene")
          fail(line, "not a scene document: \"format\" must be \"bendwise-scene\"");
        have_format_ = true;
        break;
      case slot::version: {
        const std::int32_t n = integer(v, "version", line);
        if (n != 1) version_error_ = "version " + std::to_string(n) + " is not supported (only 1)";
        version_line_ = line;
        have_version_ = true;
        break;
      }
      case slot::matrix_item: {
        frame& f = stack_.back();
        const float x = number(v, name_of(f.where), line);
        if (f.count <= 16) matrix_->m[(f.count - 1) / 4][(f.count - 1) % 4] = x;
        break;
      }
      case slot::active_item:
        active_.push_back({integer(v, "active index", line), line});
        break;
      case slot::name:
        if (v.t != scalar::type::string) fail(line, name_of(where) + " must be a string, not " + type_name(v.t));
        shape_.name = std::string(v.text);
        break;
      case slot::kind:
        shape_.kind = integer(v, name_of(where), line);
        break;
      case slot::members:
        shape_.member_count = integer(v, name_of(where), line);
        shape_lines_.members = line;
        break;
      case slot::vector_item: {
        frame& f = stack_.back();
        const float x = number(v, name_of(f.where), line);
        if (f.count <= 3) (&vector_.x)[f.count - 1] = x;
        break;
      }
      case slot::flag_item: {
        if (v.t != scalar::type::boolean) fail(line, name_of(where) + " must be true or false, not " + type_name(v.t));
        const std::size_t k = stack_.back().count - 1;
        if (flags_direct_) {
          if (k < shape_.points.size()) shape_.points[k].handle_flag = v.b;
        } else {
          flags_.push_back(v.b);
        }
        break;
      }
      case slot::handle:  // null: no handle at this point
        if (v.t != scalar::type::null)
          fail(line, name_of(where) + " must be an array, not " + type_name(v.t));
        place_handle(std::nullopt);
        break;
      case slot::key:
        if (v.t != scalar::type::string) fail(line, name_of(where) + " must be a string, not " + type_name(v.t));
        stream_.key = uuid(v, name_of(where), line);
        have_key_ = true;
        break;
      case slot::label:
        if (v.t != scalar::type::string) fail(line, name_of(where) + " must be a string, not " + type_name(v.t));
        stream_.label = std::string(v.text);
        break;
      case slot::identifier: {
        if (v.t != scalar::type::string) fail(line, name_of(where) + " must be a string, not " + type_name(v.t));
        const uuid_value u = uuid(v, name_of(where), line);
        const std::size_t k = stack_.back().count - 1;
        if (k == 0) stream_.a = u;
        if (k == 1) stream_.b = u;
        if (k == 2) stream_.c = u;
        break;
      }
      case slot::value_number:
        if (value_is_int_) stream_.values.emplace_back(integer(v, name_of(where), line));
        else stream_.values.emplace_back(number(v, name_of(where), line));
        break;
      default:  // fits, or anything under it
        break;
    }
    return true;
  }

  void place_handle(const std::optional<vec3f>& h) {
    frame& list = stack_.back().where == slot::handle ? stack_[stack_.size() - 2] : stack_.back();
    const bool in = list.where == slot::in_handles;
    const std::size_t k = list.count - 1;
    if (in ? in_direct_ : out_direct_) {
      if (k < shape_.points.size()) (in ? shape_.points[k].in_handle : shape_.points[k].out_handle) = h;
    } else {
      (in ? in_handles_ : out_handles_).push_back(h);
    }
  }

  bool open(bool object) {
    const line_number line = tracker_.token_line;
    if (stack_.size() >= max_depth) fail(line, "nesting too deep");
    type_of_scalar_ = "";
    const slot where = arrive(object ? 2 : 1, line);
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().count;
    if (where == slot::format) fail(line, "not a scene document: \"format\" must be \"bendwise-scene\"");
    if (where == slot::handle && object) fail(line, name_of(where) + " must be an array, not an object");
    frame f;
    f.where = where == slot::fits ? slot::skip : where;
    f.object = object;
    f.line = line;
    switch (where) {
      case slot::scene_matrix: matrix_ = &scene_.scene_matrix; break;
      case slot::shape_matrix: matrix_ = &shape_.shape_matrix; break;
      case slot::parent_matrix: matrix_ = &shape_.parent_matrix; break;
      case slot::shape:
        shape_ = shape_data();
        shape_lines_ = {};
        in_handles_.clear(), out_handles_.clear(), flags_.clear();
        stream_keys_.clear();
        break;
      case slot::points: shape_lines_.points = line; break;
      case slot::in_handles: shape_lines_.in = line, in_direct_ = shape_lines_.points > 0; break;
      case slot::out_handles: shape_lines_.out = line, out_direct_ = shape_lines_.points > 0; break;
      case slot::handle_flags: shape_lines_.flags = line, flags_direct_ = shape_lines_.points > 0; break;
      case slot::point: case slot::handle: vector_ = vec3f{}; break;
      case slot::stream:
        stream_ = stream_data();
        have_key_ = false;
        what_ = shape_name();
        break;
      case slot::value: what_ = shape_name(); break;
      default: break;
    }
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    if (!pending_.empty()) fail(tracker_.token_line, pending_);
    frame f = std::move(stack_.back());
    stack_.pop_back();
    switch (f.where) {
      case slot::scene_matrix: case slot::shape_matrix: case slot::parent_matrix:
        if (f.count != 16) fail(f.line, name_of(f.where) + " must have 16 numbers, not " + std::to_string(f.count));
        break;
      case slot::point: case slot::handle: {
        if (f.count != 3) fail(f.line, name_of(f.where) + " must have 3 numbers, not " + std::to_string(f.count));
        if (f.where == slot::point) {
          line_point p;
          p.position = vector_;
          shape_.points.push_back(p);
        } else {
          place_handle(vector_);
        }
        break;
      }
      case slot::value:
        if (f.count != 1) fail(f.line, name_of(f.where) + " must be {\"float\": number} or {\"int\": integer}");
        break;
      case slot::identifiers:
        if (f.count != 3) fail(f.line, name_of(f.where) + " must be 3 identifiers");
        break;
      case slot::in_handles: shape_lines_.in_count = f.count; break;
      case slot::out_handles: shape_lines_.out_count = f.count; break;
      case slot::handle_flags: shape_lines_.flags_count = f.count; break;
      case slot::stream: {
        if (!have_key_) fail(f.line, name_of(slot::stream) + " has no \"key\"");
        if (!stream_keys_.insert(stream_.key).second)
          fail(f.line, shape_name() + " has two streams under " + uuid_to_text(stream_.key));
        shape_.streams.push_back(std::move(stream_));
        break;
      }
      case slot::shape: finish_shape(f); break;
      case slot::root: finish_document(f); break;
      default: break;
    }
    return true;
  }

  void finish_shape(const frame&) {
    const std::string what = shape_name();
    if (shape_lines_.members > 0 && shape_.kind != shape_kind_part)
      fail(shape_lines_.members, what + ": only a part (kind 2) has members");
    if (shape_lines_.points > 0 && shape_.kind != shape_kind_line)
      fail(shape_lines_.points, what + ": only a line object (kind 4) has points");
    const std::size_t n = shape_.points.size();
    const auto count_check = [&](line_number line, std::size_t count, const char* key) {
      if (line > 0 && count != n)
        fail(line, what + " " + key + " has " + std::to_string(count) + " entries for " + std::to_string(n) +
                       " points");
    };
    count_check(shape_lines_.in, shape_lines_.in_count, "in_handles");
    count_check(shape_lines_.out, shape_lines_.out_count, "out_handles");
    count_check(shape_lines_.flags, shape_lines_.flags_count, "handle_flags");
    // Handles and flags that came before the points.
    if (shape_lines_.in > 0 && !in_direct_)
      for (std::size_t k = 0; k < n; ++k) shape_.points[k].in_handle = in_handles_[k];
    if (shape_lines_.out > 0 && !out_direct_)
      for (std::size_t k = 0; k < n; ++k) shape_.points[k].out_handle = out_handles_[k];
    if (shape_lines_.flags > 0 && !flags_direct_)
      for (std::size_t k = 0; k < n; ++k) shape_.points[k].handle_flag = flags_[k];
    in_handles_ = {}, out_handles_ = {}, flags_ = {};
    scene_.shapes.push_back(std::move(shape_));
    shape_ = shape_data();
  }

  void finish_document(const frame& root) {
    if (!have_format_) fail(root.line, "not a scene document: no \"format\": \"bendwise-scene\"");
    if (!have_version_) fail(root.line, "no \"version\"");
    if (!version_error_.empty()) fail(version_line_, version_error_);
    if (root.seen & (1u << 3)) {
      std::vector<bool> seen(scene_.shapes.size());
      for (const auto& [i, line] : active_) {
        if (i < 0 || static_cast<std::size_t>(i) >= scene_.shapes.size())
          fail(line, "active index " + std::to_string(i) + " names no shape (" + std::to_string(scene_.shapes.size()) +
                         " shapes)");
        if (seen[static_cast<std::size_t>(i)]) fail(line, "shape " + std::to_string(i) + " is active twice");
        seen[static_cast<std::size_t>(i)] = true;
        scene_.active.push_back(i);
      }
    } else if (!scene_.shapes.empty()) {
      scene_.active.push_back(0);
    }
    active_ = {};
  }

  const line_tracker& tracker_;
  std::string_view text_;
  const std::string& file_;
  std::vector<frame> stack_;
  std::string pending_;          // an error a key found, reported at its value's line
  const char* type_of_scalar_ = "";

  scene_data scene_;
  bool have_format_ = false, have_version_ = false;
  std::string version_error_;
  line_number version_line_ = 0;
  std::vector<std::pair<std::int32_t, line_number>> active_;

  shape_data shape_;  // the shape being read
  struct {
    line_number points = 0, in = 0, out = 0, flags = 0, members = 0;  // lines of the members (0: absent)
    std::size_t in_count = 0, out_count = 0, flags_count = 0;
  } shape_lines_;
  bool in_direct_ = false, out_direct_ = false, flags_direct_ = false;  // written into the points as they come
  std::vector<std::optional<vec3f>> in_handles_, out_handles_;        // else kept until the shape ends
  std::vector<bool> flags_;
  std::unordered_set<uuid_value, uuid_hash> stream_keys_;
  mat4f* matrix_ = nullptr;
  vec3f vector_{};

  stream_data stream_;  // the stream being read
  bool have_key_ = false;
  bool value_is_int_ = false;
  std::string what_;
};

// ---- Writing -----------------------------------------------------------------

std::string quoted(const std::string& s) {
  // Invalid UTF-8 (a name from a plug-in) is replaced rather than refused.
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends v to o as JSON; throws where it is not finite.
void put_num(std::string& o, float v, const std::string& where) {
  if (!std::isfinite(v)) throw std::domain_error(where + ": " + std::to_string(v) + " cannot be written in JSON");
  append_float(o, v);
}

std::string num(float v, const std::string& where) {
  std::string s;
  put_num(s, v, where);
  return s;
}

// Appends p to o as a JSON array of three numbers: a line's points and
// handles are most of a document, so no string is made for each.
void put_vec(std::string& o, const vec3f& p, const std::string& where) {
  o += '[';
  put_num(o, p.x, where);
  o += ", ";
  put_num(o, p.y, where);
  o += ", ";
  put_num(o, p.z, where);
  o += ']';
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

scene_data read_scene_document(std::string_view raw, const std::string& file) {
  const utf8_text decoded(raw, file);
  const std::string_view text = decoded.view();
  // The parser takes a NUL byte for the end of its input, so that what
  // follows one would go unread: the document up to it is read, and if it
  // is whole, the bytes after it are refused as trailing bytes.
  const std::size_t nul = text.find('\0');
  const std::string_view body = text.substr(0, nul);
  line_tracker tracker;
  scene_reader reader(tracker, body, file);
  counting_iterator first(body.data(), &tracker), last(body.data() + body.size(), &tracker);
  if (nul == std::string_view::npos) {
    nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true, false);
    return reader.take();
  }
  line_number line = 1;
  for (std::size_t k = 0; k < nul; ++k)
    line += text[k] == '\r' || (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) ? 1 : 0;
  try {
    nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true, false);
  } catch (const file_error&) {
    throw file_error(file, line, "a NUL byte (\\x00), which a JSON document holds nowhere");
  }
  throw file_error(file, line, "bytes after the end of the document: a NUL byte (\\x00) and " +
                                   std::to_string(text.size() - nul - 1) + " more");
}

scene_data read_scene_document_file(const std::string& path) {
  return read_scene_document(read_whole_file(path), path);
}

std::string write_scene_document(const scene_data& scene, const std::string& fits) {
  std::string o;
  // Room for the whole document at once: a line point writes three vectors
  // of about 55 characters each. A document of 50,000 points grown by
  // doubling would touch twice its size in fresh pages.
  std::size_t estimate = fits.size() + 4096;
  for (const shape_data& s : scene.shapes) estimate += 200 + 180 * s.points.size();
  o.reserve(estimate);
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
    if (s.kind == shape_kind_part && s.member_count != 0) o += "      \"members\": " + std::to_string(s.member_count) + ",\n";
    o += "      \"shape_matrix\": " + mat(s.shape_matrix, where) + ",\n";
    o += "      \"parent_matrix\": " + mat(s.parent_matrix, where);
    if (s.kind == shape_kind_line) {
      bool any_in = false, any_out = false, any_flag = false;
      o += ",\n      \"points\": [";
      for (std::size_t k = 0; k < s.points.size(); ++k) {
        o += k ? ",\n        " : "\n        ";
        put_vec(o, s.points[k].position, where);
        any_in = any_in || s.points[k].in_handle.has_value();
        any_out = any_out || s.points[k].out_handle.has_value();
        any_flag = any_flag || s.points[k].handle_flag;
      }
      o += "]";
      const auto handles = [&](const char* key, std::optional<vec3f> line_point::*h) {
        o += std::string(",\n      \"") + key + "\": [";
        for (std::size_t k = 0; k < s.points.size(); ++k) {
          const std::optional<vec3f>& v = s.points[k].*h;
          o += k ? ",\n        " : "\n        ";
          if (v) put_vec(o, *v, where);
          else o += "null";
        }
        o += "]";
      };
      if (any_in) handles("in_handles", &line_point::in_handle);
      if (any_out) handles("out_handles", &line_point::out_handle);
      if (any_flag) {
        o += ",\n      \"handle_flags\": [";
        for (std::size_t k = 0; k < s.points.size(); ++k) {
          if (k) o += ", ";
          o += s.points[k].handle_flag ? "true" : "false";
        }
        o += "]";
      }
    }
    if (!s.streams.empty()) {
      o += ",\n      \"streams\": [";
      for (std::size_t k = 0; k < s.streams.size(); ++k) {
        const stream_data& st = s.streams[k];
        o += (k ? ",\n        " : "\n        ");
        o += "{ \"key\": \"" + uuid_to_text(st.key) + "\", \"label\": " + quoted(st.label) + ",";
        if (st.a != host_base_uuid || st.b != host_base_uuid || st.c != host_base_uuid)
          o += "\n          \"identifiers\": [\"" + uuid_to_text(st.a) + "\", \"" + uuid_to_text(st.b) + "\", \"" +
               uuid_to_text(st.c) + "\"],";
        o += "\n          \"values\": [";
        for (std::size_t v = 0; v < st.values.size(); ++v) {
          o += v ? ", " : " ";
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
    for (char c : fits) f += c == '\n' ? std::string("\n  ") : std::string(1, c);
    o += ",\n  \"fits\": " + f;
  }
  o += " }\n";
  return o;
}

}  // namespace bendwise
