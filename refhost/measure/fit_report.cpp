/*
 * Puts fit reports into words and JSON for the user. Both forms branch on the outcome, so measured
 * distances appear only for a curve that was made, and both take the wording of a changed count
 * from clamp_note.
 */
#include "refhost/measure/fit_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace bendwise {

namespace {

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

std::string segments_text(long n) { return std::to_string(n) + (n == 1 ? " segment" : " segments"); }

}  // namespace

std::string fit_report::clamp_note() const {
  if (!clamped()) return std::string();
  // A count below 1 was raised, not limited by the points: asked 0 gives "asked 0 segments; the
  // plug-in makes at least 1".
  if (asked < 1) return "asked " + segments_text(asked) + "; the plug-in makes at least 1";
  const std::size_t n = input.size();
  return "asked " + segments_text(asked) + "; " + std::to_string(n) + (n == 1 ? " point carries" : " points carry") +
         " at most " + std::to_string(carried);
}

std::string report_line(const fit_report& r) {
  std::string s = r.where + ": " + std::to_string(r.input.size()) + (r.input.size() == 1 ? " point in, " : " points in, ");
  if (r.outcome == fit_outcome::cancelled) return s + "no curve (cancelled)";
  if (r.outcome == fit_outcome::failed) {
    s += "no curve: " + r.reason;
    if (r.clamped()) s += " (" + r.clamp_note() + ")";
    return s;
  }
  // Counts the segments of the curve itself, while the JSON below gives carried, the count fitted
  // for.
  s += segments_text(static_cast<long>(r.segments.size())) + " out";
  if (r.clamped()) s += " (" + r.clamp_note() + ")";
  s += "; points to curve max " + num(r.dev.max) + ", rms " + num(r.dev.rms) + "; curve to points max " +
       num(r.dev.curve_max);
  return s;
}

std::string reports_json(const std::vector<fit_report>& reports) {
  using json = nlohmann::ordered_json;
  json all = json::array();
  for (const fit_report& r : reports) {
    json f;
    f["input"] = r.where;
    f["source"] = r.source;
    f["points"] = r.input.size();
    f["outcome"] = r.outcome == fit_outcome::made ? "made" : r.outcome == fit_outcome::failed ? "failed" : "cancelled";
    // asked is entered only when the dialog is confirmed, so a cancelled run leaves the counts
    // out.
    if (r.outcome != fit_outcome::cancelled) {
      f["asked"] = r.asked;
      f["segments"] = r.carried;
      if (r.clamped()) f["clamped"] = r.clamp_note();
    }
    if (r.outcome == fit_outcome::made) {
      f["curve"] = r.curve;
      f["points_to_curve"] = {{"max", r.dev.max}, {"rms", r.dev.rms}, {"worst_point", r.dev.worst}};
      // Braced name and value pairs become JSON objects, but the three bare numbers of "at" become
      // an array.
      f["curve_to_points"] = {{"max", r.dev.curve_max},
                              {"at", {r.dev.curve_worst.x, r.dev.curve_worst.y, r.dev.curve_worst.z}},
                              {"allowed", r.allowed}};
    }
    if (r.outcome == fit_outcome::failed) f["reason"] = r.reason;
    all.push_back(f);
  }
  // Text that is not valid UTF-8 gets U+FFFD in place of the bad bytes, where the default handler
  // would throw and lose the whole report.
  return all.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace bendwise
