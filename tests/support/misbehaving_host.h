#pragma once
// A host that misbehaves on request: decorators over the reference host's
// scene, services and counted objects. Every call is passed on to the
// reference object (so its call log, fault injector and reference ledger keep
// working) unless a quirk says otherwise.
//
// The decorators are owned by misbehaving_scene / misbehaving_services and
// live as long as they do; the reference objects underneath must outlive them.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/host_scene.h"
#include "host/host_services.h"
#include "refhost/host/call_log.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "refhost/host/ref_stream.h"

namespace bendwise::testing {

// What the host gets wrong. The default is a well-behaved host.
struct quirks {
  // collect_active_shapes
  bool null_first_shape = false;            // writes null as the first pointer
  std::optional<std::int32_t> active_count;  // returns this count (writes what it has)
  std::optional<std::int32_t> written_shapes;  // writes at most this many pointers (returns the real count)
  // the first active shape and its line
  bool null_source_line = false;                 // get_line returns null
  std::optional<std::int32_t> point_count;       // get_point_count returns this
  // streams
  bool created_stream_forgets = false;  // a created stream drops every value put into it
  bool dry_reads_leave_out = false;     // a read past the last value leaves *out untouched
  // texts and dialog
  bool null_text_resource = false;  // get_text_resource (scene's and services') returns null
  bool null_string_table = false;   // get_string_table returns null
  std::string missing_key;          // lookup returns null for this key
  bool null_dialog = false;         // create_dialog returns null
  // the output stage
  bool null_current_shape = false;  // current_shape returns null
  bool null_current_line = false;   // get_line of the current shape returns null
  bool null_held_shape = false;     // hold_current_shape returns null
  // exceptions of other kinds than the reference host's
  bool get_kind_throws_int = false;             // get_kind throws 42
  bool open_creation_throws_text = false;       // open_creation throws a const char*
  // Release: the k-th Release of any counted object (k >= 1) releases, then throws.
  std::size_t release_fault_at = 0;
  std::size_t releases = 0;  // counted so far
  bool release_fault_fired = false;
};

// The counted objects: each forwards to the reference object and applies the quirks.
namespace detail {

template <class Interface>
class counted_decorator : public Interface {
 public:
  counted_decorator(Interface* inner, quirks& q) : inner_(inner), q_(q) {}
  std::int32_t QueryInterface(const IID& iid, void** out) override { return inner_->QueryInterface(iid, out); }
  std::uint32_t AddRef() override { return inner_->AddRef(); }
  std::uint32_t Release() override {
    const std::uint32_t n = inner_->Release();
    q_.releases += 1;
    if (q_.release_fault_at != 0 && q_.releases == q_.release_fault_at) {
      q_.release_fault_fired = true;
      throw injected_fault("Release throws");
    }
    return n;
  }
  Interface* inner() const { return inner_; }

 protected:
  Interface* inner_;
  quirks& q_;
};

class stream_decorator final : public counted_decorator<attribute_stream> {
 public:
  stream_decorator(attribute_stream* inner, quirks& q, bool created) : counted_decorator(inner, q), created_(created) {}
  void put_float(float v, std::int32_t r) override {
    if (created_ && q_.created_stream_forgets) return;
    inner_->put_float(v, r);
    held_ += 1;
  }
  void put_int(std::int32_t v, std::int32_t r) override {
    if (created_ && q_.created_stream_forgets) return;
    inner_->put_int(v, r);
    held_ += 1;
  }
  void rewind(std::int32_t r) override {
    read_ = 0;
    inner_->rewind(r);
  }
  void take_float(float* out, std::int32_t r) override { take(out, r); }
  void take_int(std::int32_t* out, std::int32_t r) override { take(out, r); }
  void put_label(const char* label, std::int32_t r) override { inner_->put_label(label, r); }
  // The number of values the reference stream holds (set by the scene for found streams).
  void set_held(std::size_t held) { held_ = held; }

 private:
  template <class T>
  void take(T* out, std::int32_t r) {
    const bool dry = read_ >= held_;
    read_ += 1;
    T scratch{};
    if constexpr (std::is_same_v<T, float>) inner_->take_float(q_.dry_reads_leave_out && dry ? &scratch : out, r);
    else inner_->take_int(q_.dry_reads_leave_out && dry ? &scratch : out, r);
  }
  bool created_;
  std::size_t held_ = 0;  // values the reference stream holds
  std::size_t read_ = 0;
};

class dialog_decorator final : public counted_decorator<host_dialog> {
 public:
  using counted_decorator::counted_decorator;
  void put_title(const char* t, std::int32_t r) override { inner_->put_title(t, r); }
  void add_item(std::int32_t k, const char* l, std::int32_t o, std::int32_t r) override { inner_->add_item(k, l, o, r); }
  void put_item_value(std::int32_t i, std::int32_t v, std::int32_t r) override { inner_->put_item_value(i, v, r); }
  void take_item_value(std::int32_t i, std::int32_t* out, std::int32_t r) override { inner_->take_item_value(i, out, r); }
  bool run(std::int32_t r) override { return inner_->run(r); }
};

class text_decorator final : public counted_decorator<text_resource>, private string_table {
 public:
  using counted_decorator::counted_decorator;
  string_table* get_string_table(std::int32_t r) override {
    table_ = inner_->get_string_table(r);
    if (q_.null_string_table || table_ == nullptr) return nullptr;
    return this;
  }

 private:
  const char* lookup(const char* key) override {
    if (!q_.missing_key.empty() && q_.missing_key == key) return nullptr;
    return table_->lookup(key);
  }
  string_table* table_ = nullptr;
};

// The role a shape plays in the run decides which quirks apply to it.
enum class shape_role { source, current, other };

class shape_decorator final : public counted_decorator<shape_class>, private host_line {
 public:
  shape_decorator(shape_class* inner, quirks& q, shape_role role,
                  std::vector<std::unique_ptr<stream_decorator>>& streams)
      : counted_decorator(inner, q), role_(role), streams_(streams) {}

  std::int32_t get_kind(std::int32_t r) override {
    if (q_.get_kind_throws_int) throw 42;
    return inner_->get_kind(r);
  }
  host_line* get_line(std::int32_t r) override {
    line_ = inner_->get_line(r);
    if (line_ == nullptr) return nullptr;
    if (role_ == shape_role::source && q_.null_source_line) return nullptr;
    if (role_ == shape_role::current && q_.null_current_line) return nullptr;
    return this;
  }
  attribute_stream* find_attribute_stream(const uuid_value& key, std::int32_t r) override;
  attribute_stream* create_attribute_stream(const uuid_value& key, const uuid_value& a, const uuid_value& b,
                                            const uuid_value& c, std::int32_t r) override {
    return wrap(inner_->create_attribute_stream(key, a, b, c, r), true);
  }
  void put_shape_matrix(const mat4f& m, std::int32_t r) override { inner_->put_shape_matrix(m, r); }

 private:
  attribute_stream* wrap(attribute_stream* s, bool created) {
    if (s == nullptr) return nullptr;
    streams_.push_back(std::make_unique<stream_decorator>(s, q_, created));
    return streams_.back().get();
  }
  // host_line
  std::int32_t get_point_count(std::int32_t r) override {
    const std::int32_t n = line_->get_point_count(r);
    return role_ == shape_role::source && q_.point_count ? *q_.point_count : n;
  }
  vec3f get_point(std::int32_t i, std::int32_t r) override { return line_->get_point(i, r); }
  mat4f global_matrix(std::int32_t r) override { return line_->global_matrix(r); }
  mat4f shape_matrix(std::int32_t r) override { return line_->shape_matrix(r); }
  void put_in_handle(std::int32_t i, const vec3f& p, std::int32_t r) override { line_->put_in_handle(i, p, r); }
  void put_out_handle(std::int32_t i, const vec3f& p, std::int32_t r) override { line_->put_out_handle(i, p, r); }
  void put_handle_flag(std::int32_t i, bool on, std::int32_t r) override { line_->put_handle_flag(i, on, r); }

  shape_role role_;
  std::vector<std::unique_ptr<stream_decorator>>& streams_;
  host_line* line_ = nullptr;
};

}  // namespace detail

class misbehaving_services final : public host_services {
 public:
  misbehaving_services(ref_host& host, quirks& q) : host_(host), q_(q) {}
  host_dialog* create_dialog(std::int32_t r) override {
    host_dialog* d = host_.create_dialog(r);
    if (q_.null_dialog) {
      if (d != nullptr) d->Release();  // the host itself drops what it will not hand out
      return nullptr;
    }
    dialogs_.push_back(std::make_unique<detail::dialog_decorator>(d, q_));
    return dialogs_.back().get();
  }
  text_resource* get_text_resource(const char* name, std::int32_t r) override {
    text_resource* t = host_.get_text_resource(name, r);
    if (q_.null_text_resource) {
      if (t != nullptr) t->Release();
      return nullptr;
    }
    if (t == nullptr) return nullptr;
    texts_.push_back(std::make_unique<detail::text_decorator>(t, q_));
    return texts_.back().get();
  }

 private:
  ref_host& host_;
  quirks& q_;
  std::vector<std::unique_ptr<detail::dialog_decorator>> dialogs_;
  std::vector<std::unique_ptr<detail::text_decorator>> texts_;
};

class misbehaving_scene final : public host_scene {
 public:
  misbehaving_scene(ref_scene& scene, quirks& q) : scene_(scene), q_(q) {}

  std::int32_t collect_active_shapes(shape_class** out, std::int32_t r) override {
    const std::int32_t n = scene_.collect_active_shapes(nullptr, r);
    if (out != nullptr) {
      std::vector<shape_class*> inner(static_cast<std::size_t>(n));
      scene_.collect_active_shapes(inner.data(), r);
      std::int32_t writable = q_.active_count ? std::min(n, std::max(*q_.active_count, 0)) : n;
      if (q_.written_shapes) writable = std::min(writable, std::max(*q_.written_shapes, 0));
      for (std::int32_t i = 0; i < writable; ++i)
        out[i] = wrap(inner[static_cast<std::size_t>(i)], i == 0 ? detail::shape_role::source : detail::shape_role::other);
      if (q_.null_first_shape && writable > 0) out[0] = nullptr;
    }
    return q_.active_count ? *q_.active_count : n;
  }
  mat4f scene_matrix(std::int32_t r) override { return scene_.scene_matrix(r); }
  text_resource* get_text_resource(const char* name, std::int32_t r) override {
    text_resource* t = scene_.get_text_resource(name, r);
    if (q_.null_text_resource) {
      if (t != nullptr) t->Release();
      return nullptr;
    }
    if (t == nullptr) return nullptr;
    texts_.push_back(std::make_unique<detail::text_decorator>(t, q_));
    return texts_.back().get();
  }
  void open_creation(std::int32_t r) override {
    if (q_.open_creation_throws_text) throw "the host cannot create now";
    scene_.open_creation(r);
  }
  void close_creation(std::int32_t r) override { scene_.close_creation(r); }
  void start_line_shape(const char* name, std::int32_t o, std::int32_t r) override { scene_.start_line_shape(name, o, r); }
  void add_line_point(const vec3f& p, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                      std::int32_t r) override {
    scene_.add_line_point(p, a, b, c, d, r);
  }
  void finish_line_shape(std::int32_t r) override { scene_.finish_line_shape(r); }
  shape_class* current_shape(std::int32_t r) override {
    shape_class* s = scene_.current_shape(r);
    return q_.null_current_shape ? nullptr : wrap(s, detail::shape_role::current);
  }
  shape_class* hold_current_shape(std::int32_t r) override {
    shape_class* s = scene_.hold_current_shape(r);
    if (q_.null_held_shape) {
      if (s != nullptr) s->Release();
      return nullptr;
    }
    return wrap(s, detail::shape_role::current);
  }

 private:
  shape_class* wrap(shape_class* s, detail::shape_role role) {
    if (s == nullptr) return nullptr;
    auto& slot = shapes_[{s, role}];
    if (!slot) slot = std::make_unique<detail::shape_decorator>(s, q_, role, streams_);
    return slot.get();
  }

  ref_scene& scene_;
  quirks& q_;
  std::map<std::pair<shape_class*, detail::shape_role>, std::unique_ptr<detail::shape_decorator>> shapes_;
  std::vector<std::unique_ptr<detail::stream_decorator>> streams_;
  std::vector<std::unique_ptr<detail::text_decorator>> texts_;
};

inline attribute_stream* detail::shape_decorator::find_attribute_stream(const uuid_value& key, std::int32_t r) {
  attribute_stream* s = inner_->find_attribute_stream(key, r);
  if (s == nullptr) return nullptr;
  auto* d = static_cast<stream_decorator*>(wrap(s, false));
  d->set_held(static_cast<ref_stream*>(s)->data().values.size());
  return d;
}

}  // namespace bendwise::testing
