/*
 * Keeps a document of shapes, lets the plug-in read the active ones and lets it append lines. A
 * new line grows in building_ from start_line_shape through add_line_point to finish_line_shape,
 * which moves it into shapes_. The creation bracket is a depth counter that does not block
 * anything: calls out of order are recorded as violations in the host's context. shapes_ owns the
 * shapes, while active_ and current_ are plain pointers to them.
 */
#include "refhost/host/ref_scene.h"

#include <stdexcept>

#include "refhost/host/ref_host.h"

namespace bendwise {
namespace {

// Returns the shapes that active names by index; throws std::out_of_range
// for an index with no shape.
std::vector<ref_shape*> active_shapes(const std::vector<std::unique_ptr<ref_shape>>& shapes,
                                      const std::vector<std::int32_t>& active) {
  // Order and duplicates are kept: {2, 0} gives shape 2 first, which set_active then makes
  // current.
  std::vector<ref_shape*> named;
  for (std::int32_t i : active) {
    if (i < 0 || static_cast<std::size_t>(i) >= shapes.size())
      throw std::out_of_range("active shape " + std::to_string(i) + " does not exist");
    named.push_back(shapes[static_cast<std::size_t>(i)].get());
  }
  return named;
}

// The scene's name in the call log.
const std::string scene_label = "scene";

}  // namespace

ref_scene::ref_scene(ref_host& host) : host_(host) {}

ref_scene::ref_scene(ref_host& host, const scene_data& data) : host_(host) {
  scene_matrix_ = data.scene_matrix;
  for (const shape_data& s : data.shapes) add_shape(s);
  // The indices can be resolved only after the loop has built every shape.
  set_active(active_shapes(shapes_, data.active));
}

ref_scene::ref_scene(ref_host& host, scene_data&& data) : host_(host) {
  scene_matrix_ = data.scene_matrix;
  // Only the shapes are moved from; data.active is still whole for the call below.
  for (shape_data& s : data.shapes) add_shape(std::move(s));
  set_active(active_shapes(shapes_, data.active));
}

ref_scene::~ref_scene() = default;

template <class Args>
void ref_scene::log_call(const char* operation, Args args) {
  host_.context().log.call_lazily("host_scene", scene_label, operation, args);
}

std::int32_t ref_scene::collect_active_shapes(shape_class** out, std::int32_t reserved) {
  log_call("collect_active_shapes", [&] { return log_pointer(out) + ", " + log_arg(reserved); });
  // With a null out the call just counts, so a caller can ask for the number first. Otherwise out
  // must have room for every active shape.
  if (out)
    for (std::size_t i = 0; i < active_.size(); ++i) out[i] = active_[i]->interface();
  return static_cast<std::int32_t>(active_.size());
}

mat4f ref_scene::scene_matrix(std::int32_t reserved) {
  log_call("scene_matrix", [&] { return log_arg(reserved); });
  return scene_matrix_;
}

text_resource* ref_scene::get_text_resource(const char* name, std::int32_t reserved) {
  log_call("get_text_resource", [&] { return log_text(name) + ", " + log_arg(reserved); });
  return host_.serve_text_resource(name);
}

void ref_scene::open_creation(std::int32_t reserved) {
  log_call("open_creation", [&] { return log_arg(reserved); });
  ++creation_depth_;
}

void ref_scene::close_creation(std::int32_t reserved) {
  log_call("close_creation", [&] { return log_arg(reserved); });
  // Returning before the decrement keeps the depth from going below zero.
  if (creation_depth_ == 0) {
    host_.context().violation("scene: close_creation without open_creation");
    return;
  }
  // The unfinished line is reported but kept, and finish_line_shape still accepts it after the
  // bracket has closed.
  if (building_) host_.context().violation("scene: close_creation while a line is being built");
  --creation_depth_;
}

void ref_scene::start_line_shape(const char* name, std::int32_t options, std::int32_t reserved) {
  log_call("start_line_shape", [&] { return log_text(name) + ", " + log_args(options, reserved); });
  // These checks only record. The new line is started all the same, and a line already being built
  // is replaced, its points lost.
  if (creation_depth_ == 0) host_.context().violation("scene: start_line_shape outside the creation bracket");
  if (building_) host_.context().violation("scene: start_line_shape while another line is being built");
  if (!name) host_.context().violation("scene: start_line_shape with a null name");
  shape_data d;
  d.name = name ? name : "";
  d.kind = shape_kind_line;
  // Copied at the start of the line, so a change of the active shapes before finish_line_shape
  // does not alter its parent.
  if (!active_.empty()) d.parent_matrix = active_.front()->parent_matrix();
  building_ = std::move(d);
}

void ref_scene::add_line_point(const vec3f& position, std::int32_t a, std::int32_t b, std::int32_t c,
                               std::int32_t d, std::int32_t reserved) {
  // Called once a point: its arguments are formatted only for a log that keeps them.
  host_.context().log.call_lazily("host_scene", scene_label, "add_line_point",
                                  [&] { return log_args(position, a, b, c, d, reserved); });
  if (!building_) {
    host_.context().violation("scene: add_line_point without start_line_shape");
    return;
  }
  // Only the position is stored; the point's other fields keep the defaults of line_point.
  line_point p;
  p.position = position;
  building_->points.push_back(p);
}

void ref_scene::finish_line_shape(std::int32_t reserved) {
  log_call("finish_line_shape", [&] { return log_arg(reserved); });
  if (!building_) {
    host_.context().violation("scene: finish_line_shape without start_line_shape");
    return;
  }
  ref_shape& s = add_shape(std::move(*building_));
  // Moving the contents out leaves the optional engaged. Without the reset building_line() would
  // stay true and a second finish would add another shape.
  building_.reset();
  set_active({&s});
}

shape_class* ref_scene::current_shape(std::int32_t reserved) {
  log_call("current_shape", [&] { return log_arg(reserved); });
  return current_ ? current_->interface() : nullptr;
}

shape_class* ref_scene::hold_current_shape(std::int32_t reserved) {
  log_call("hold_current_shape", [&] { return log_arg(reserved); });
  if (!current_) return nullptr;
  return current_->hand_out_interface();
}

ref_shape& ref_scene::add_shape(shape_data data) {
  // The vector holds pointers, so a shape's address survives its growth and references returned
  // earlier stay valid.
  shapes_.push_back(make_shape(host_.context(), std::move(data)));
  return *shapes_.back();
}

ref_line_shape& ref_scene::add_line(std::string name, const std::vector<vec3f>& points) {
  // The cast holds only if make_line_data sets shape_kind_line, the kind for which make_shape
  // builds a ref_line_shape.
  return static_cast<ref_line_shape&>(add_shape(make_line_data(std::move(name), points)));
}

// Compares addresses, so a shape with equal data in another scene is not found.
std::size_t ref_scene::index_of(const ref_shape& s) const {
  for (std::size_t i = 0; i < shapes_.size(); ++i)
    if (shapes_[i].get() == &s) return i;
  return shapes_.size();
}

void ref_scene::set_active(const std::vector<ref_shape*>& shapes) {
  active_ = shapes;
  current_ = active_.empty() ? nullptr : active_.front();
}

scene_data ref_scene::describe() const {
  scene_data d;
  d.scene_matrix = scene_matrix_;
  // Every active shape must belong to this scene. In a scene of three shapes a foreign one would
  // be written as index 3, and building a scene from that data would throw.
  for (const ref_shape* s : active_) d.active.push_back(static_cast<std::int32_t>(index_of(*s)));
  // current_ needs no entry because set_active derives it from the first active shape. A line
  // still being built is left out.
  for (const auto& s : shapes_) d.shapes.push_back(s->describe());
  return d;
}

}  // namespace bendwise
