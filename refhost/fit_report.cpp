/*
 * Formats one fit as a single line of text with no trailing newline; the distances appear only
 * when a curve was made.
 */
#include "refhost/fit_report.h"

#include <cstdio>

namespace bendwise {

std::string report_line(const fit_report& r) {
  std::string s = r.where;
  if (!r.name.empty()) s += " " + r.name;
  s += ": " + std::to_string(r.input.size()) + " points in, ";
  if (!r.made) return s + "no curve (cancelled)";
  char b[160];
  std::snprintf(b, sizeof b, "%zu segments out, max distance %.6g, rms distance %.6g", r.segments.size(), r.dev.max,
                r.dev.rms);
  return s + b;
}

}  // namespace bendwise
