/*
 * Writes the made curves one after another into a single OBJ text, carrying a running vertex
 * number across them; skipped reports use up no numbers.
 */
#include "refhost/files/obj_curve.h"

#include "refhost/files/number_text.h"

namespace bendwise {

std::string obj_curves(const std::vector<fit_report>& reports) {
  std::string o = "# Bendwise curves in world coordinates, " + std::to_string(obj_samples_per_segment) +
                  " samples per segment\n";
  std::size_t next = 1;  // OBJ vertex indices are 1-based and global
  for (const fit_report& r : reports) {
    if (r.outcome != fit_outcome::made) continue;
    const std::vector<point3> samples = sample_segments(r.segments, obj_samples_per_segment);
    std::string name = r.name.empty() ? "curve" : r.name;
    // A line break inside the name would end the "o" record early.
    for (char& c : name)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    o += "o " + name + "\n";
    for (const point3& p : samples)
      o += "v " + format_float(float(p.x)) + " " + format_float(float(p.y)) + " " + format_float(float(p.z)) + "\n";
    o += "l";
    // If the first curve has 17 samples, it names 1 to 17 and the next starts at 18.
    for (std::size_t i = 0; i < samples.size(); ++i) o += " " + std::to_string(next + i);
    o += "\n";
    next += samples.size();
  }
  return o;
}

}  // namespace bendwise
