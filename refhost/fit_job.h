#pragma once
// Running the plug-in's command on line objects of a scene, as the Ostrel menu
// does: the line is made the first active shape, the module's component runs,
// and the dialog is answered by a policy. Also the search for the smallest
// segment count that meets a distance bound, on scratch copies of the line.
#include <optional>
#include <stdexcept>
#include <string>

#include "refhost/fit_report.h"
#include "refhost/plugin_module.h"
#include "refhost/ref_dialog.h"
#include "refhost/ref_host.h"
#include "refhost/ref_scene.h"

namespace bendwise {

// The command failed: the plug-in returned false, or its curve is not finite.
class command_failed : public std::runtime_error {
 public:
  explicit command_failed(const std::string& what) : std::runtime_error(what) {}
};

// Runs the command once on the shape at index, answering with the host's
// current dialog policy; select makes that shape the only active one first
// (otherwise it must already be the first active shape). Returns the report
// (made is false when the run created nothing, e.g. on cancel). Throws command_failed.
fit_report run_on_shape(const plugin_module& module, ref_host& host, ref_scene& scene, std::size_t index,
                        const std::string& where, bool select = true);

struct tolerance_result {
  int segments = 0;     // the count found
  double max = 0;       // when not met: the smallest largest distance seen, at segments
  int runs = 0;         // scratch runs made
  bool met = false;     // false: no count tried meets the bound (segments is the best seen)
};

// Finds the smallest segment count whose curve keeps every point of the shape
// within bound (world units), by running the command on scratch copies (the
// scene matrix and the shape's own and parent matrices included). Counts 1, 2,
// 4, ... are tried until one meets the bound (capped at points - 3, where the
// fit interpolates), then a binary search between the last failing and the
// first passing count. The distance is not strictly monotone in the count, so
// the answer is a count that meets the bound whose predecessor does not; a
// smaller passing count could only hide below a failing power of two. The
// search ends unmet at a count the plug-in cannot fit, and when, from 64
// segments on, doubling the count brings the largest distance no closer (the
// fit then follows the points' noise). The cost is that of the fits tried,
// dominated by the largest (about twice the count found).
tolerance_result find_segment_count(const plugin_module& module, const shape_data& shape, const mat4f& scene_matrix,
                                    double bound, int language);

}  // namespace bendwise
