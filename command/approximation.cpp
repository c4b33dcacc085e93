// The approximation command: from the selection check through the dialog and
// the stored count to the fit and the new curve.
//
// Every counted host reference and every buffer of a run is owned by a scope
// guard, so that an exception anywhere (a host call that throws, memory that
// runs out) releases each exactly once on its way to the one catch-all. On the
// normal path and the early ends they are released explicitly, in the
// command's order, so that a host's Release that throws there still fails
// the run.
#include "command/approximation.h"

#include "command/counted_ref.h"
#include "command/output_line.h"
#include "command/prompt_text.h"
#include "command/segment_count.h"
#include "command/texts.h"
#include "fitting/fit_limits.h"
#include "fitting/line_fit.h"
#include "numerics/allocation.h"
#include "numerics/buffer.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"
#include "numerics/mat4.h"

namespace bendwise {

namespace {

// The shapes list of a run: an array allocation.
class shapes_list {
 public:
  // Every entry starts null, so a host that reports more shapes than it
  // writes hands over null pointers rather than whatever the heap held.
  explicit shapes_list(int32_t count) : shapes_(new_array<shape_class*>(count)) {
    for (int32_t i = 0; i < count; ++i) shapes_[i] = nullptr;
  }
  shapes_list(const shapes_list&) = delete;
  shapes_list& operator=(const shapes_list&) = delete;
  ~shapes_list() { free(); }
  shape_class** get() const { return shapes_; }
  void free() {
    delete_array(shapes_);
    shapes_ = nullptr;
  }

 private:
  shape_class** shapes_;
};

// What a run holds from the host, released in the command's order: the
// created stream, the dialog, the text resource, the found stream, then the
// shapes list. Holders still empty are skipped.
struct run_holdings {
  explicit run_holdings(int32_t shape_count) : shapes(shape_count) {}
  shapes_list shapes;
  counted_ref<attribute_stream> found;
  counted_ref<text_resource> text;
  counted_ref<host_dialog> dialog;
  counted_ref<attribute_stream> created;

  void release_all() {
    created.release();
    dialog.release();
    text.release();
    found.release();
    shapes.free();
  }
};

bool finite_point(const vec3f& p) { return is_finite(p.x) && is_finite(p.y) && is_finite(p.z); }

// The whole run; exceptions travel to run_approximation.
bool run_command(host_services* services, host_scene* scene, const uuid_value& stream_key) {
  // The active shapes: counted first, then written.
  const int32_t shape_count = scene->collect_active_shapes(nullptr, 0);
  run_holdings held(shape_count);
  scene->collect_active_shapes(held.shapes.get(), 0);
  shape_class* first = shape_count == 0 ? nullptr : held.shapes.get()[0];
  if (first == nullptr) {  // nothing selected: nothing to read
    held.release_all();
    return true;
  }

  // The stored count is looked up before the kind test.
  held.found.reset(find_segment_stream(first, stream_key));

  // Only a line object of four points or more is fitted (fewer cannot carry
  // a cubic segment); anything else ends like a shape that is not a line.
  host_line* line = first->get_kind(0) == shape_kind_line ? first->get_line(0) : nullptr;
  const int32_t point_count = line == nullptr ? 0 : line->get_point_count(0);
  if (point_count < 4) {
    held.release_all();
    return true;
  }
  // A line longer than the fit's index arithmetic can carry is refused
  // before anything is asked or allocated.
  if (point_count > fit_point_limit) fail_run("the line has more points than the fit can carry");

  // The line's points as stored, read once: the dialog's range depends on
  // them (a closed line or one with corners carries a segment an edge).
  buffer<vec3f> points(point_count);
  for (int32_t j = 0; j < point_count; ++j) points[j] = line->get_point(j, 0);
  const int32_t largest = largest_segment_count(points.data(), point_count);

  // The dialog with its title and prompt, offering the stored count or half
  // the point count.
  held.text.reset(scene->get_text_resource("text", 0));
  if (!held.text) fail_run("the host has no text resource");
  held.dialog.reset(services->create_dialog(0));
  if (!held.dialog) fail_run("the host made no dialog");
  text_resource* text = held.text.get();
  held.dialog->put_title(text_for(text, "dialog_title"), 0);
  char prompt[64];
  format_prompt(prompt, sizeof prompt, text_for(text, "property_segment"), largest);
  held.dialog->add_item(dialog_item_integer, prompt, -1, 0);
  held.dialog->put_item_value(0, load_segment_count(held.found.get(), point_count), 0);

  // Cancelled: nothing is written.
  if (!held.dialog->run(0)) {
    held.release_all();
    return true;
  }

  // The entered count is stored on the shape as entered.
  int32_t segment_count = 0;
  held.dialog->take_item_value(0, &segment_count, 0);
  held.created.reset(save_segment_count(first, stream_key, segment_count, text_for(text, "label")));

  // The working matrix: the line's global transformation, then the scene's.
  const mat4f global = line->global_matrix(0);
  const mat4f scene_transform = scene->scene_matrix(0);
  const mat4f working = mat4_multiply(global, scene_transform);

  // The count read back from the stream, within what the line can carry,
  // is the curve's number of segments.
  segment_count = read_back_segment_count(held.created.get());
  const int32_t segments = segment_count < 1 ? 1 : (segment_count > largest ? largest : segment_count);

  // The points, carried into working space.
  for (int32_t j = 0; j < point_count; ++j) {
    points[j] = mat4_transform_point(points[j], working);
    // A coordinate that is not finite would run through the whole fit and
    // into the scene as corrupt geometry.
    if (!finite_point(points[j])) fail_run("a point is not finite in working space");
  }

  {
    // A line whose points span no length is refused by the fit. A curve
    // that fails the soundness test is refused here, before the creation
    // bracket opens: nothing is created, the stored count stays.
    const line_curve fit = fit_line_curve(static_cast<buffer<vec3f>&&>(points), segments);
    if (!fit.write) fail_run("the fitted curve does not follow its points");
    build_output_line(scene, line, text, working, fit.path);
  }

  held.release_all();
  return true;
}

}  // namespace

bool run_approximation(host_services* services, host_scene* scene, const uuid_value& stream_key) {
  // Without a scene or the host's services there is nothing to run on.
  if (scene == nullptr || services == nullptr) return false;
  try {
    return run_command(services, scene, stream_key);
  } catch (...) {
    return false;
  }
}

}  // namespace bendwise
