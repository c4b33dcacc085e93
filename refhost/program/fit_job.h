#pragma once
// Running the plug-in's command on line objects of a scene, as the Ostrel menu
// does: the line is made the first active shape, the module's component runs,
// and the dialog is answered by a policy. The program then looks at the input
// and at what the plug-in made, and says what happened: the count used, both
// directions of the distance, and for a failed run why it failed.
//
// Also the search for the fewest segments that meet a distance bound, on
// scratch copies of the line.
#include <string>

#include "refhost/measure/fit_report.h"
#include "refhost/module/plugin_module.h"
#include "refhost/program/progress.h"
#include "refhost/host/ref_dialog.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"

namespace bendwise {

// Whether a curve leaves its points: a fit that does counts as failed.
struct curve_judgement {
  double allowed = 0;     // how far the curve may pass from the polyline
  double extra_turn = 0;  // how much more the curve turns than the polyline, in turns (0 when less)
  bool loops = false;     // it makes loops the points do not
  bool closes = true;     // a closed polyline's curve closes (true for an open one)
  double seam_gap = 0;    // a closed polyline's curve: how far its end lies from its start
  // Not sound: it passes farther than allowed, makes loops or does not close.
  bool strays = false;
};

// Judges the curve by the plug-in's own test of a sound curve
// (fitting/curve_soundness.h) on world coordinates.
curve_judgement judge_curve(const deviation& d, const std::vector<point3>& input,
                            const std::vector<bezier_segment>& curve);

// Runs the command once on the shape at index with the host's current dialog
// policy; select makes that shape the only active one first (otherwise it
// must already be the first active shape). Returns the report: made,
// cancelled, or failed with its reason (the plug-in returned false, made a
// curve that is not finite, or one that strays: judge_curve).
// Throws std::exception only for a fault of the host itself.
fit_report run_on_shape(const plugin_module& module, ref_host& host, ref_scene& scene, std::size_t index,
                        const std::string& where, bool select = true);

// What a distance bound bounds: both ways (every point within it of the
// curve and every point of the curve within it of the polyline: drawn input,
// whose straight pieces are meant), or the points' distance alone with a
// curve that does not stray (judge_curve: sampled input, whose polyline only
// joins the samples).
enum class tolerance_mode { both, points };

// The counts the tolerance search tries at most: above it a single fit costs
// seconds and gigabytes (the fit's cost grows with the square of the count).
constexpr int tolerance_search_limit = 4000;

// Returns the largest count the search tries for a line: the upper end of
// the range the plug-in's own dialog states ("... (1-MAX)"), found by one
// run whose dialog is cancelled, at most tolerance_search_limit. Where the
// dialog states none, the count the plain fit carries: points - 3.
int largest_search_count(const plugin_module& module, const shape_data& shape, const mat4f& scene_matrix,
                         int language);

// Whether the search tries every count from 1 up (the answer then is the
// fewest of all): when the line is small enough that all of them cost at
// most a few thousand fits of small lines. Beyond, a ladder (below).
bool search_tries_every_count(std::size_t points, int largest);

struct tolerance_result {
  bool met = false;   // some count meets the bound
  int segments = 0;   // met: the fewest count found that meets it; else the closest count (0: every try failed)
  fit_report closest; // the run at segments (its where, asked and distances)
  int tries = 0;      // scratch runs made
  int largest = 0;    // the largest count the search could try (largest_search_count)
  bool every = false; // every count up to the answer (or to largest) was tried
};

// Finds the fewest segments whose curve meets bound as mode says (world
// units), running the command on scratch copies of the shape (its matrices
// and the scene matrix included). A curve that strays (judge_curve) never
// meets it. Where search_tries_every_count, counts 1, 2, 3, ... in turn up
// to the first that meets the bound; otherwise every count from 1 to 64,
// then counts that grow by an eighth each (72, 81, 92, ...) up to the
// largest, going on past counts that fail or do not improve, and at the
// first count that meets the bound a bisection between it and the last
// count tried before it: the distances are not monotone in the count, so
// that answer is the fewest among the counts tried. When none meets the
// bound, the closest count is the one of the smallest larger distance (both)
// or points' distance (points) among the fits that did not fail.
tolerance_result find_segment_count(const plugin_module& module, const shape_data& shape, const mat4f& scene_matrix,
                                    double bound, tolerance_mode mode, int language, const std::string& where,
                                    progress* bar);

}  // namespace bendwise
