/*
 * Stands in for the host during the soak and counts what the plug-in does with it. All counted
 * objects share one soak_books, where references and calls made out of order are tallied. Before a
 * run the host side sets the points, the matrices and the dialog's answer, and calls new_run.
 * During the run a new line is expected inside the creation bracket: open, start, add points,
 * finish, close. Finishing makes the line current, and its handles and flags can then be written
 * through its host_line side. The counted objects are members of soak_host, so no reference count
 * ever frees one.
 */
#pragma once
// A lean host for the soak: one scene, one source line, one slot for the new
// line, one stream per shape, one dialog and one text resource, all reused
// from run to run with storage reserved up front. After its first runs it
// allocates nothing, so any growth of the process's heap over thousands of
// runs is the plug-in's. It keeps the books a soak needs: every counted
// reference handed out and released, the creation bracket, protocol slips.
//
// (The reference host logs every call and keeps every object it ever handed
// out, which is right for tests of one run and wrong for ten thousand.)
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/host_scene.h"
#include "host/host_services.h"
#include "refhost/host/ref_text_resource.h"

namespace bendwise::testing {

// The books of the whole host: counted references and slips.
struct soak_books {
  std::int64_t handed_out = 0, released = 0, add_refs = 0;
  std::int64_t over_releases = 0;
  std::int64_t slips = 0;  // protocol violations (bad index, line outside the bracket...)
  // Zero once each hand_out and AddRef has had its Release: 3 handed out, 1 added and 4 released
  // give 3 + 1 - 4 = 0. Surplus releases are tallied apart, so they cannot cancel a reference
  // still held elsewhere.
  std::int64_t outstanding() const { return handed_out + add_refs - released; }
};

template <class Interface>
class soak_counted : public Interface {
 public:
  explicit soak_counted(soak_books& books) : books_(books) {}
  std::uint32_t AddRef() override {
    books_.add_refs += 1;
    return static_cast<std::uint32_t>(++held_);
  }
  std::uint32_t Release() override {
    // Checked before the decrement, so held_ never drops below 0 and the cast to unsigned cannot
    // wrap.
    if (held_ == 0) {
      books_.over_releases += 1;
      return 0;
    }
    books_.released += 1;
    return static_cast<std::uint32_t>(--held_);
  }
  Interface* hand_out() {
    books_.handed_out += 1;
    ++held_;
    return this;
  }
  std::int64_t held() const { return held_; }

 protected:
  soak_books& books_;
  std::int64_t held_ = 0;
};

class soak_stream final : public soak_counted<attribute_stream> {
 public:
  using soak_counted::soak_counted;
  struct value {
    bool is_int;
    float f;
    std::int32_t i;
  };
  void put_float(float v, std::int32_t) override { put({false, v, 0}); }
  void put_int(std::int32_t v, std::int32_t) override { put({true, 0.0f, v}); }
  void rewind(std::int32_t) override { cursor_ = 0; }
  // An integer is converted without a slip, whereas take_int counts a slip for a float and yields
  // 0.
  void take_float(float* out, std::int32_t) override {
    const value v = take();
    *out = v.is_int ? static_cast<float>(v.i) : v.f;
  }
  void take_int(std::int32_t* out, std::int32_t) override {
    const value v = take();
    if (!v.is_int) books_.slips += 1;
    *out = v.is_int ? v.i : 0;
  }
  void put_label(const char*, std::int32_t) override {}

  // Resets only the counters; old values stay in the array until put overwrites them.
  void clear() { count_ = cursor_ = 0; }
  void start_reading() { cursor_ = 0; }
  int count() const { return count_; }
  // k must be below count(), as slots past it may hold values from an earlier use.
  const value& at(int k) const { return values_[k]; }

 private:
  void put(const value& v) {
    // A ninth value is dropped and counted as a slip, so the array is not overrun.
    if (count_ == capacity) {
      books_.slips += 1;
      return;
    }
    values_[count_++] = v;
  }
  value take() {
    // Reading past the last value counts one slip and gives an integer 0, which take_int accepts
    // without counting a second.
    if (cursor_ >= count_) {
      books_.slips += 1;
      return {true, 0.0f, 0};
    }
    return values_[cursor_++];
  }
  static constexpr int capacity = 8;
  value values_[capacity]{};
  int count_ = 0, cursor_ = 0;
};

class soak_line final : public soak_counted<shape_class>, public host_line {
 public:
  // The reservations hold while a line stays within capacity points; a longer one would make the
  // vectors grow and move the heap figure through the host's own doing.
  soak_line(soak_books& books, std::size_t capacity) : soak_counted(books), stream_(books) {
    points_.reserve(capacity);
    in_.reserve(capacity);
    out_.reserve(capacity);
    flags_.reserve(capacity);
  }
  // shape_class
  std::int32_t get_kind(std::int32_t) override { return kind; }
  // The same object seen through its other interface; no reference is counted for it.
  host_line* get_line(std::int32_t) override { return kind == shape_kind_line ? this : nullptr; }
  // The id is ignored, as the line has a single stream. Each successful find rewinds it, so
  // reading starts at the first value wherever the last reader stopped.
  attribute_stream* find_attribute_stream(const uuid_value&, std::int32_t) override {
    if (!has_stream) return nullptr;
    stream_.start_reading();
    return stream_.hand_out();
  }
  attribute_stream* create_attribute_stream(const uuid_value&, const uuid_value&, const uuid_value&, const uuid_value&,
                                            std::int32_t) override {
    // Without this the values of successive runs would pile up until the stream was full.
    stream_.clear();
    has_stream = true;
    return stream_.hand_out();
  }
  void put_shape_matrix(const mat4f& m, std::int32_t) override { shape = m; }
  // host_line
  std::int32_t get_point_count(std::int32_t) override { return static_cast<std::int32_t>(points_.size()); }
  vec3f get_point(std::int32_t i, std::int32_t) override { return valid(i) ? points_[std::size_t(i)] : vec3f{}; }
  mat4f global_matrix(std::int32_t) override;
  mat4f shape_matrix(std::int32_t) override { return shape; }
  void put_in_handle(std::int32_t i, const vec3f& p, std::int32_t) override {
    if (valid(i)) in_[std::size_t(i)] = p;
  }
  void put_out_handle(std::int32_t i, const vec3f& p, std::int32_t) override {
    if (valid(i)) out_[std::size_t(i)] = p;
  }
  void put_handle_flag(std::int32_t i, bool on, std::int32_t) override {
    if (valid(i)) flags_[std::size_t(i)] = on;
  }

  // Host side: replaces the points (within the reserved capacity).
  void set_points(const std::vector<vec3f>& p) {
    points_.assign(p.begin(), p.end());
    reset_handles();
  }
  void add_point(const vec3f& p) {
    points_.push_back(p);
    reset_handles();
  }
  void clear_points() {
    points_.clear();
    reset_handles();
  }
  const std::vector<vec3f>& points() const { return points_; }
  const std::vector<vec3f>& in_handles() const { return in_; }
  const std::vector<vec3f>& out_handles() const { return out_; }
  const std::vector<char>& flags() const { return flags_; }
  const soak_stream& stream() const { return stream_; }

  std::int32_t kind = shape_kind_line;
  mat4f shape{}, parent{};
  bool has_stream = false;

 private:
  // A bad index counts a slip; get_point then returns a default point and the setters write
  // nothing.
  bool valid(std::int32_t i) {
    if (i >= 0 && std::size_t(i) < points_.size()) return true;
    books_.slips += 1;
    return false;
  }
  // NaN marks a handle not yet written, so a finiteness check finds one that was missed. This
  // covers the whole line and runs for each added point, so handles must be written after the last
  // point or they are lost.
  void reset_handles() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    in_.assign(points_.size(), vec3f{nan, nan, nan});
    out_.assign(points_.size(), vec3f{nan, nan, nan});
    flags_.assign(points_.size(), 0);
  }
  soak_stream stream_;
  std::vector<vec3f> points_, in_, out_;
  std::vector<char> flags_;
};

class soak_dialog final : public soak_counted<host_dialog> {
 public:
  using soak_counted::soak_counted;
  void put_title(const char*, std::int32_t) override {}
  void add_item(std::int32_t, const char*, std::int32_t, std::int32_t) override { items_ += 1; }
  void put_item_value(std::int32_t item, std::int32_t v, std::int32_t) override {
    if (item != 0) books_.slips += 1;
    offered = v;
  }
  void take_item_value(std::int32_t item, std::int32_t* out, std::int32_t) override {
    if (item != 0) books_.slips += 1;
    *out = entered;
  }
  bool run(std::int32_t) override {
    ran = true;
    return !cancel;
  }
  // Host side: what the next run answers; reset for every new dialog.
  void reset() {
    items_ = 0;
    ran = false;
    offered = 0;
  }
  bool cancel = false, ran = false;
  std::int32_t entered = 0, offered = 0;

 private:
  int items_ = 0;
};

class soak_text final : public soak_counted<text_resource>, private string_table {
 public:
  soak_text(soak_books& books, const string_pairs& table) : soak_counted(books), table_(table.begin(), table.end()) {}
  string_table* get_string_table(std::int32_t) override { return this; }

 private:
  // The pointer stays valid as long as this object, because table_ is not changed after
  // construction. An unknown key gives nullptr.
  const char* lookup(const char* key) override {
    const auto it = table_.find(key);
    return it == table_.end() ? nullptr : it->second.c_str();
  }
  // The transparent std::less<> lets find compare a const char* directly, without building a
  // std::string for each lookup.
  std::map<std::string, std::string, std::less<>> table_;
};

class soak_host final : public host_services, public host_scene {
 public:
  soak_host(const string_pairs& texts, std::size_t capacity)
      : source(books, capacity), made(books, capacity), dialog(books), text(books, texts) {}

  // host_services
  host_dialog* create_dialog(std::int32_t) override {
    if (dialog.held() != 0) books.slips += 1;  // the plug-in holds the one dialog already
    dialog.reset();
    return dialog.hand_out();
  }
  text_resource* get_text_resource(const char*, std::int32_t) override { return text.hand_out(); }
  // host_scene
  std::int32_t collect_active_shapes(shape_class** out, std::int32_t) override {
    if (!source_active) return 0;
    // A null out just asks for the count. The source is given without hand_out, so a Release for
    // it alone would count as an over-release.
    if (out) out[0] = &source;
    return 1;
  }
  mat4f scene_matrix(std::int32_t) override { return scene; }
  void open_creation(std::int32_t) override { depth += 1; }
  void close_creation(std::int32_t) override {
    if (depth == 0 || building) books.slips += 1;
    // Stops at 0, so a surplus close is one slip and does not unbalance the brackets that follow.
    if (depth > 0) depth -= 1;
  }
  void start_line_shape(const char*, std::int32_t, std::int32_t) override {
    if (depth == 0 || building) books.slips += 1;
    building = true;
    // made is reused by each run, so the previous line's points and matrix must go first.
    made.clear_points();
    made.shape = identity();
    made.parent = source.parent;
  }
  void add_line_point(const vec3f& p, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
    if (!building) books.slips += 1;
    made.add_point(p);
  }
  void finish_line_shape(std::int32_t) override {
    if (!building) books.slips += 1;
    building = false;
    created += 1;
    current = &made;
  }
  shape_class* current_shape(std::int32_t) override { return current; }
  // Unlike current_shape this counts a reference, which the caller must release. current is either
  // null or &made, so handing out made gives the same object.
  shape_class* hold_current_shape(std::int32_t) override { return current ? made.hand_out() : nullptr; }

  static mat4f identity() {
    mat4f m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
  }
  // Host side: forget the last run's new line.
  void new_run() {
    current = nullptr;
    created = 0;
  }

  // Declared before the objects that keep a reference to it, so it is built first and destroyed
  // last.
  soak_books books;
  soak_line source, made;
  soak_dialog dialog;
  soak_text text;
  mat4f scene = identity();
  bool source_active = true;
  int depth = 0;
  bool building = false;
  int created = 0;  // lines finished in this run
  soak_line* current = nullptr;
};

// Shape first, then parent, with translations in row 3. A shape scale of 2 in x and a parent
// translation of 10 give g.m[0][0] = 2 and g.m[3][0] = 1 * 10 = 10.
inline mat4f soak_line::global_matrix(std::int32_t) {
  mat4f g{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum = sum + shape.m[r][k] * parent.m[k][c];
      g.m[r][c] = sum;
    }
  return g;
}

}  // namespace bendwise::testing
