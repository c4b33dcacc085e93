// The output stage: the fitted clamped cubic B-spline becomes a new line
// object whose points are the curve at the ends of its spans and whose Bezier
// handles are a third of each span's end derivatives along the span.
#include "command/output_line.h"

#include "command/counted_ref.h"
#include "command/texts.h"
#include "fitting/local_frame.h"
#include "numerics/failure.h"
#include "numerics/ieee_float.h"
#include "numerics/mat4.h"

namespace bendwise {

namespace {

bool finite(const mat4f& m) {
  for (const auto& row : m.m)
    for (float e : row)
      if (!is_finite(e)) return false;
  return true;
}

// Closes the creation bracket when the stage is left by an exception; what
// the host throws from that close is swallowed (the run fails anyway).
class creation_bracket {
 public:
  explicit creation_bracket(host_scene* scene) : scene_(scene) { scene_->open_creation(0); }
  creation_bracket(const creation_bracket&) = delete;
  creation_bracket& operator=(const creation_bracket&) = delete;
  ~creation_bracket() {
    if (scene_ == nullptr) return;
    try {
      scene_->close_creation(0);
    } catch (...) {
    }
  }
  // Closes the bracket on the normal path; a throw travels on. A close that
  // threw has not closed the bracket, so the destructor tries once more.
  void close() {
    scene_->close_creation(0);
    scene_ = nullptr;
  }

 private:
  host_scene* scene_;
};

}  // namespace

void build_output_line(host_scene* scene, host_line* source, text_resource* text, const mat4f& working,
                       const bezier_path& path) {
  // Checked before anything reaches the scene: an overflow in the curve's
  // evaluation must not leave a corrupt or half-built object behind.
  if (!path_is_finite(path)) fail_run("the fitted curve is not finite");
  // A working matrix close to singular (a scale of 1e-40, say) has a finite
  // fit but an inverse beyond the float range: the new line would be placed
  // by an infinite transformation. Refused before anything reaches the scene.
  const mat4f inverse_working = mat4_inverse(working);
  if (!finite(inverse_working)) fail_run("the working matrix has no finite inverse");

  creation_bracket bracket(scene);
  const char* name = text_for(text, "label");
  scene->start_line_shape(name, 0, 0);
  for (int32_t j = 0; j <= path.segments; ++j) scene->add_line_point(leave_frame(path.points[j], path.origin), 0, 0, 0, 0, 0);
  scene->finish_line_shape(0);

  shape_class* made = scene->current_shape(0);
  host_line* made_line = made == nullptr ? nullptr : made->get_line(0);
  if (made_line == nullptr) fail_run("the host shows no new line");
  write_handles(made_line, path);

  const mat4f shape_transform = source->shape_matrix(0);
  counted_ref<shape_class> held(scene->hold_current_shape(0));
  if (!held) fail_run("the host holds no new shape");
  const mat4f placed = mat4_multiply(inverse_working, shape_transform);
  // The product can still leave the float range; no such matrix is handed over.
  if (!finite(placed)) fail_run("the new line's transformation is not finite");
  held->put_shape_matrix(placed, 0);
  bracket.close();
  held.release();
}

void write_handles(host_line* line, const bezier_path& path) {
  const int32_t last = path.segments;  // index of the last point
  for (int32_t i = 0; i < last; ++i) {
    line->put_out_handle(i, leave_frame(path.out_handles[i], path.origin), 0);
    line->put_handle_flag(i, true, 0);
    if (i > 0) {
      line->put_in_handle(i, leave_frame(path.in_handles[i], path.origin), 0);
      line->put_handle_flag(i, true, 0);
    }
  }
  line->put_in_handle(last, leave_frame(path.in_handles[last], path.origin), 0);
  line->put_handle_flag(last, true, 0);
}

}  // namespace bendwise
