#pragma once
// One run of the command on one line as the program reports it: the input
// polyline and the new curve in world space, how far they lie from each
// other both ways, the count asked and the count the points carry, and, when
// the run failed, why in words a user understands.
#include <string>
#include <vector>

#include "refhost/measure/world_curve.h"

namespace bendwise {

enum class fit_outcome { made, cancelled, failed };

struct fit_report {
  std::string where;                     // one name for the line: "FILE", "FILE:LINE (name)", "FILE: shape 2 (\"name\")"
  std::string name;                      // of the source line object
  std::size_t source = 0;                // index of the source line in the scene
  std::size_t curve = 0;                 // index of the new line in the scene (made)
  std::vector<point3> input;             // the source's points, world space
  std::vector<bezier_segment> segments;  // the new curve, world space (made)
  fit_outcome outcome = fit_outcome::cancelled;
  int asked = 0;        // the count entered at the dialog (when it was confirmed)
  int carried = 0;      // the count fitted for it: asked, clamped to 1 ... the largest the dialog offers
  deviation dev;        // made: both directions
  double allowed = 0;      // how far the curve may lie from the polyline before the fit counts as failed
  double extra_turn = 0;   // how much more the curve turns than the polyline, in turns
  bool closes = true;      // a closed polyline's curve closes (true for an open one)
  double seam_gap = 0;     // a closed polyline's curve: how far its end lies from its start
  std::string reason;   // failed: why
  double plugin_seconds = 0;   // the plug-in's run (run_modifier through the host)
  double measure_seconds = 0;  // the program's look at the result: both distances

  bool clamped() const { return outcome != fit_outcome::cancelled && asked != carried; }
  // Returns "asked 100 segments; 5 points carry at most 2" (empty when not clamped).
  std::string clamp_note() const;
};

// Returns the report line, e.g. "in.txt: 300 points in, 12 segments out;
// points to curve max 0.0123, rms 0.00456; curve to points max 0.0201"; for a
// clamped count "(asked 100 segments; 5 points carry at most 2)" follows the
// count; a cancelled run ends "no curve (cancelled)", a failed one "no curve:
// REASON".
std::string report_line(const fit_report& r);

// Returns the value of a scene document's "fits" member: one object per
// report, in order (JSON text).
std::string reports_json(const std::vector<fit_report>& reports);

}  // namespace bendwise
