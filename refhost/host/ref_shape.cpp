/*
 * Implements the shapes of a scene: a common base with the shape's data and keyed streams, and the
 * line, part and plain kinds on top of it. make_shape picks the class from the data's kind, and
 * the base constructor turns the stream data into stream objects. Calls from the plug-in are
 * logged first and then answered from data_, where a line also stores its handles. The streams
 * live outside data_, so describe() has to gather them back.
 */
#include "refhost/host/ref_shape.h"

namespace bendwise {

ref_shape::ref_shape(host_context& context, shape_data data) : shape_context_(context), data_(std::move(data)) {
  std::vector<stream_data> streams = std::move(data_.streams);
  // From here on data_.streams stays empty; the stream objects hold the only copy, which
  // describe() reads.
  data_.streams.clear();
  for (stream_data& s : streams) add_stream(std::move(s));
}

// The index maps a key to a position in current_streams_, not to the stream, so a replaced stream
// is found under the same position.
ref_stream* ref_shape::stream(const uuid_value& key) const {
  const auto it = stream_index_.find(key);
  return it == stream_index_.end() ? nullptr : current_streams_[it->second];
}

std::vector<ref_stream*> ref_shape::streams() const { return current_streams_; }

ref_stream& ref_shape::add_stream(stream_data data) {
  // Read before data is moved into the new stream.
  const uuid_value key = data.key;
  all_streams_.push_back(std::make_unique<ref_stream>(shape_context_, std::move(data)));
  ref_stream* s = all_streams_.back().get();
  // A new key is appended, a known key takes over its old position. Adding keys A, B, A leaves
  // three entries in all_streams_ and two in current_streams_, the second A at position 0. The
  // replaced stream stays owned by all_streams_, so pointers to it remain valid.
  const auto [it, added] = stream_index_.emplace(key, current_streams_.size());
  if (added) current_streams_.push_back(s);
  else current_streams_[it->second] = s;
  return *s;
}

shape_data ref_shape::describe() const {
  shape_data d = data_;
  d.streams.clear();
  // Only the current stream of each key is written, in the order in which the keys first appeared.
  for (const ref_stream* s : current_streams_) d.streams.push_back(s->data());
  return d;
}

ref_line_shape::ref_line_shape(host_context& context, shape_data data)
    : shape_object<shape_class>(context, "shape_class", std::move(data)) {}

void ref_line_shape::point_violation(std::int32_t index, const char* operation) {
  // For index 5 on a line of three points the text ends in "of point 5 of 3".
  context_.violation(label() + ": " + operation + " of point " + std::to_string(index) + " of " +
                     std::to_string(data_.points.size()));
}

std::int32_t ref_line_shape::get_point_count(std::int32_t reserved) {
  log_call_as("host_line", "get_point_count", [&] { return log_arg(reserved); });
  return static_cast<std::int32_t>(data_.points.size());
}

vec3f ref_line_shape::get_point(std::int32_t index, std::int32_t reserved) {
  // Called once a point: its arguments are formatted only for a recording log.
  log_call_as("host_line", "get_point", [&] { return log_args(index, reserved); });
  // A refused index is answered with the origin, so the caller still gets a usable value.
  if (!valid_point(index, "get_point")) return vec3f{0.0f, 0.0f, 0.0f};
  return data_.points[static_cast<std::size_t>(index)].position;
}

mat4f ref_line_shape::global_matrix(std::int32_t reserved) {
  log_call_as("host_line", "global_matrix", [&] { return log_arg(reserved); });
  // The qualified name selects the base's version without arguments, not this logged operation
  // again.
  return ref_shape::global_matrix();
}

mat4f ref_line_shape::shape_matrix(std::int32_t reserved) {
  log_call_as("host_line", "shape_matrix", [&] { return log_arg(reserved); });
  return data_.shape_matrix;
}

void ref_line_shape::put_in_handle(std::int32_t index, const vec3f& position, std::int32_t reserved) {
  log_call_as("host_line", "put_in_handle", [&] { return log_args(index, position, reserved); });
  // A refused index changes nothing. Storing a handle does not touch handle_flag, which
  // put_handle_flag sets separately.
  if (valid_point(index, "put_in_handle")) data_.points[static_cast<std::size_t>(index)].in_handle = position;
}

void ref_line_shape::put_out_handle(std::int32_t index, const vec3f& position, std::int32_t reserved) {
  log_call_as("host_line", "put_out_handle", [&] { return log_args(index, position, reserved); });
  if (valid_point(index, "put_out_handle")) data_.points[static_cast<std::size_t>(index)].out_handle = position;
}

void ref_line_shape::put_handle_flag(std::int32_t index, bool on, std::int32_t reserved) {
  log_call_as("host_line", "put_handle_flag", [&] { return log_args(index, on, reserved); });
  if (valid_point(index, "put_handle_flag")) data_.points[static_cast<std::size_t>(index)].handle_flag = on;
}

// Passes "shape_class" as its name like the other kinds; the part's own operation is logged under
// "part_class".
ref_part_shape::ref_part_shape(host_context& context, shape_data data)
    : shape_object<part_class>(context, "shape_class", std::move(data)) {}

std::int32_t ref_part_shape::get_member_count(std::int32_t reserved) {
  log_call_as("part_class", "get_member_count", [&] { return log_arg(reserved); });
  return data_.member_count;
}

ref_plain_shape::ref_plain_shape(host_context& context, shape_data data)
    : shape_object<shape_class>(context, "shape_class", std::move(data)) {}

// Any kind other than line or part becomes a plain shape, so an unknown kind is accepted and not
// refused.
std::unique_ptr<ref_shape> make_shape(host_context& context, shape_data data) {
  if (data.kind == shape_kind_line) return std::make_unique<ref_line_shape>(context, std::move(data));
  if (data.kind == shape_kind_part) return std::make_unique<ref_part_shape>(context, std::move(data));
  return std::make_unique<ref_plain_shape>(context, std::move(data));
}

}  // namespace bendwise
