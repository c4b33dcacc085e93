#pragma once
// The shapes of the stand-in scene: line objects (kind 4), parts (kind 2, a
// part_class, so the plug-in's dynamic downcast finds them) and shapes of any
// other kind. Each is a counted shape_class when held, borrowed when listed.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host_line.h"
#include "host/shape_class.h"
#include "refhost/host/counted_object.h"
#include "refhost/host/ref_stream.h"
#include "refhost/host/scene_data.h"
#include "refhost/host/uuid_text.h"

namespace bendwise {

// What the host itself sees of a shape (nothing here is logged).
class ref_shape {
 public:
  virtual ~ref_shape() = default;

  // Returns the shape's interface as the plug-in sees it, borrowed.
  virtual shape_class* interface() = 0;
  // Returns the ledger entry of the shape's counted references.
  virtual const reference_entry& references() const = 0;
  // Returns the call-log label ("shape#3").
  virtual const std::string& label() const = 0;
  // Records one counted reference handed out and returns the interface.
  virtual shape_class* hand_out_interface() = 0;

  const std::string& name() const { return data_.name; }
  std::int32_t kind() const { return data_.kind; }
  const mat4f& shape_matrix() const { return data_.shape_matrix; }
  const mat4f& parent_matrix() const { return data_.parent_matrix; }
  void set_shape_matrix(const mat4f& m) { data_.shape_matrix = m; }
  void set_parent_matrix(const mat4f& m) { data_.parent_matrix = m; }
  // Returns shape matrix x parent's global matrix.
  mat4f global_matrix() const { return multiply_matrices(data_.shape_matrix, data_.parent_matrix); }
  // The points of a line object (empty for other kinds).
  const std::vector<line_point>& points() const { return data_.points; }
  std::vector<line_point>& points() { return data_.points; }

  // Returns the stream now stored under key, or null; owned by the shape.
  ref_stream* stream(const uuid_value& key) const;
  // Returns the streams now stored, in the order of their creation.
  std::vector<ref_stream*> streams() const;
  // Stores a stream (replacing one under the same key) and returns it.
  ref_stream& add_stream(stream_data data);
  // Returns the shape as plain data, with its streams.
  shape_data describe() const;

 protected:
  ref_shape(host_context& context, shape_data data);

  host_context& shape_context_;
  shape_data data_;  // streams are kept in the objects below, not here
  std::vector<std::unique_ptr<ref_stream>> all_streams_;  // replaced ones stay alive
  std::vector<ref_stream*> current_streams_;
  std::unordered_map<uuid_value, std::size_t, uuid_hash> stream_index_;  // key -> place in current_streams_
};

template <class Interface>
class shape_object : public counted_object<Interface>, public ref_shape {
 public:
  std::int32_t get_kind(std::int32_t reserved) override {
    this->log_call("get_kind", [&] { return log_arg(reserved); });
    return data_.kind;
  }
  host_line* get_line(std::int32_t reserved) override {
    this->log_call("get_line", [&] { return log_arg(reserved); });
    return line_interface();
  }
  attribute_stream* find_attribute_stream(const uuid_value& key, std::int32_t reserved) override {
    this->log_call("find_attribute_stream", [&] { return log_args(key, reserved); });
    ref_stream* s = stream(key);
    if (!s) return nullptr;
    s->reset_cursor();  // each find reads from the first value
    return s->hand_out();
  }
  attribute_stream* create_attribute_stream(const uuid_value& key, const uuid_value& a, const uuid_value& b,
                                            const uuid_value& c, std::int32_t reserved) override {
    this->log_call("create_attribute_stream", [&] { return log_args(key, a, b, c, reserved); });
    stream_data d;
    d.key = key;
    d.a = a;
    d.b = b;
    d.c = c;
    return add_stream(std::move(d)).hand_out();
  }
  void put_shape_matrix(const mat4f& m, std::int32_t reserved) override {
    this->log_call("put_shape_matrix", [&] { return log_args(m, reserved); });
    data_.shape_matrix = m;
  }

  shape_class* interface() override { return this; }
  const reference_entry& references() const override { return counted_object<Interface>::references(); }
  const std::string& label() const override { return counted_object<Interface>::label(); }
  shape_class* hand_out_interface() override { return counted_object<Interface>::hand_out(); }

 protected:
  shape_object(host_context& context, const char* interface_name, shape_data data)
      : counted_object<Interface>(context, interface_name, "shape", true), ref_shape(context, std::move(data)) {}
  virtual host_line* line_interface() { return nullptr; }
};

class ref_line_shape final : public shape_object<shape_class>, public host_line {
 public:
  ref_line_shape(host_context& context, shape_data data);

  std::int32_t get_point_count(std::int32_t reserved) override;
  vec3f get_point(std::int32_t index, std::int32_t reserved) override;
  mat4f global_matrix(std::int32_t reserved) override;
  mat4f shape_matrix(std::int32_t reserved) override;
  void put_in_handle(std::int32_t index, const vec3f& position, std::int32_t reserved) override;
  void put_out_handle(std::int32_t index, const vec3f& position, std::int32_t reserved) override;
  void put_handle_flag(std::int32_t index, bool on, std::int32_t reserved) override;

  using ref_shape::global_matrix;
  using ref_shape::shape_matrix;

 private:
  host_line* line_interface() override { return this; }
  // Returns true when index names one of the points; records a violation
  // of the operation otherwise. Inline: get_point asks it once a point.
  bool valid_point(std::int32_t index, const char* operation) {
    if (index >= 0 && static_cast<std::size_t>(index) < data_.points.size()) return true;
    point_violation(index, operation);
    return false;
  }
  void point_violation(std::int32_t index, const char* operation);
};

class ref_part_shape final : public shape_object<part_class> {
 public:
  ref_part_shape(host_context& context, shape_data data);
  std::int32_t get_member_count(std::int32_t reserved) override;
};

// A shape of a kind that is neither a line nor a part (the plug-in ignores it).
class ref_plain_shape final : public shape_object<shape_class> {
 public:
  ref_plain_shape(host_context& context, shape_data data);
};

// Returns the right class for data.kind (4 line, 2 part, else plain).
std::unique_ptr<ref_shape> make_shape(host_context& context, shape_data data);

}  // namespace bendwise
