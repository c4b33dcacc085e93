// The approximation command: from the selection check through the dialog and
// the stored count to the fit and the new curve.
//
// Every counted host reference and every buffer of a run is owned by a scope
// guard, so that an exception anywhere (a host call that throws, memory that
// runs out) releases each exactly once on its way to the one catch-all. On the
// normal path they are released explicitly, in the command's stated order.
#include "command/counted_ref.h"
#include "command/prompt_text.h"
#include "command/segment_count.h"
#include "command/texts.h"
#include "fitting/basis.h"
#include "fitting/fit_limits.h"
#include "fitting/knots.h"
#include "fitting/parameterise.h"
#include "fitting/solve.h"
#include "numerics/allocation.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"
#include "numerics/mat4.h"
#include "plugin/modifier_component.h"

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

// Frees whatever the fit holds when a run ends early: the inversion's buffers
// and every buffer of the fit. A no-op after the normal path has freed them.
class fit_guard {
 public:
  explicit fit_guard(fit_workspace& fit) : fit_(fit) {}
  fit_guard(const fit_guard&) = delete;
  fit_guard& operator=(const fit_guard&) = delete;
  ~fit_guard() {
    fit_.solver.release();
    release_fit(fit_);
  }

 private:
  fit_workspace& fit_;
};

bool finite_point(const vec3f& p) { return is_finite(p.x) && is_finite(p.y) && is_finite(p.z); }

[[noreturn]] void refuse(const char* why) { fail_run(why); }

}  // namespace

bool modifier_component::run_modifier(host_scene* scene) {
  // Without a scene or the host's services there is nothing to run on.
  if (scene == nullptr || services_ == nullptr) return false;
  try {
    return run_command(scene);
  } catch (...) {
    return false;
  }
}

bool modifier_component::run_command(host_scene* scene) {
  // 1. The active shapes.
  const int32_t shape_count = scene->collect_active_shapes(nullptr, 0);
  shapes_list shapes(shape_count);
  scene->collect_active_shapes(shapes.get(), 0);
  if (shape_count == 0) return true;  // nothing selected: nothing to read
  shape_class* first = shapes.get()[0];
  if (first == nullptr) return true;

  // 2. The stored count is looked up before the kind test.
  counted_ref<attribute_stream> found(find_segment_stream(first));

  // 3. Only a line object is fitted.
  if (first->get_kind(0) != shape_kind_line) {
    found.release();
    shapes.free();
    return true;
  }

  // 4. The line. One of fewer than four points cannot carry a cubic segment:
  // it ends like a shape that is not a line.
  host_line* line = first->get_line(0);
  if (line == nullptr) {
    found.release();
    shapes.free();
    return true;
  }
  const int32_t point_count = line->get_point_count(0);
  if (point_count < 4) {
    found.release();
    shapes.free();
    return true;
  }
  // A line longer than the fit's index arithmetic can carry is refused
  // before anything is asked or allocated.
  if (point_count > fit_point_limit) refuse("the line has more points than the fit can carry");

  // 5.-7. The dialog with its title and prompt.
  counted_ref<text_resource> text(scene->get_text_resource("text", 0));
  if (!text) refuse("the host has no text resource");
  counted_ref<host_dialog> dialog(services_->create_dialog(0));
  if (!dialog) refuse("the host made no dialog");
  dialog->put_title(text_for(text.get(), "dialog_title"), 0);
  char prompt[64];
  format_prompt(prompt, sizeof prompt, text_for(text.get(), "property_segment"), point_count - 3);
  dialog->add_item(dialog_item_integer, prompt, -1, 0);

  // 8. The offered value: the stored count, or half the point count.
  dialog->put_item_value(0, load_segment_count(found.get(), point_count), 0);

  // 9. Cancelled: nothing is written.
  if (!dialog->run(0)) {
    dialog.release();
    text.release();
    found.release();
    shapes.free();
    return true;
  }

  // 10.-11. The entered count is stored on the shape as entered.
  int32_t segment_count = 0;
  dialog->take_item_value(0, &segment_count, 0);
  counted_ref<attribute_stream> created(save_segment_count(first, segment_count, text_for(text.get(), "label")));
  fit_guard fit_cleanup(fit_);

  // 12. The working matrix: the line's global transformation, then the scene's.
  const mat4f global = line->global_matrix(0);
  const mat4f scene_transform = scene->scene_matrix(0);
  const mat4f working = mat4_multiply(global, scene_transform);

  // 13.-14. The count read back from the stream decides the control points.
  // The clamp is formed in 64 bits: an entered INT_MAX must not overflow.
  segment_count = read_back_segment_count(created.get());
  int64_t wanted = int64_t{segment_count} + 3;
  if (wanted < 4) wanted = 4;
  const int32_t control_count = wanted < point_count ? static_cast<int32_t>(wanted) : point_count;

  // 15. The points, carried into working space.
  fit_.points = static_cast<vec3f*>(heap_alloc(sizeof(vec3f) * static_cast<size_t>(point_count)));
  if (fit_.points == nullptr) fail_out_of_memory();
  for (int32_t j = 0; j < point_count; ++j) {
    fit_.points[j] = mat4_transform_point(line->get_point(j, 0), working);
    // A coordinate that is not finite would run through the whole fit and
    // into the scene as corrupt geometry.
    if (!finite_point(fit_.points[j])) refuse("a point is not finite in working space");
  }

  // 16. The fit.
  parameterise_points(fit_, point_count);
  // All points in one place (total chord 0) or chords beyond the float range
  // leave the parameters not-a-number; such a line cannot be fitted.
  if (!(fit_.point_params[point_count - 1] == 1.0)) refuse("the points span no length");
  place_knots(fit_, point_count, control_count);
  build_basis_tables(fit_, control_count);
  solve_control_points(fit_, point_count, control_count);
  for (int32_t i = 0; i < control_count; ++i)
    if (!finite_point(fit_.control_points[i])) refuse("the solve gave a control point that is not finite");

  // 17. The new line object; it frees the fit's buffers.
  build_output_line(scene, line, text.get(), working);

  // 18. Tear-down in order.
  fit_.solver.release();
  created.release();
  dialog.release();
  text.release();
  found.release();
  shapes.free();
  return true;
}

}  // namespace bendwise
