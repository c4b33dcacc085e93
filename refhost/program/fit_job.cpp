#include "refhost/program/fit_job.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "fitting/curve_soundness.h"
#include "numerics/mat4.h"

namespace bendwise {
namespace {

bool finite(const vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool finite_matrix(const mat4f& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m.m[r][c])) return false;
  return true;
}

bool finite_line(const shape_data& s) {
  for (const line_point& p : s.points) {
    if (!finite(p.position)) return false;
    if (p.in_handle && !finite(*p.in_handle)) return false;
    if (p.out_handle && !finite(*p.out_handle)) return false;
  }
  return finite_matrix(s.shape_matrix);
}

bool same(const point3& a, const point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}


// The largest count the plug-in's dialog offers: its prompt ends with its
// range, "(1-MAX)" in whatever dashes the language writes; points - 3 when it
// shows none.
long largest_offered(const std::string& prompt, std::size_t points) {
  const long fallback = std::max<long>(1, static_cast<long>(points) - 3);
  const std::size_t close = prompt.rfind(')');
  if (close == std::string::npos) return fallback;
  std::size_t from = close;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(prompt[from - 1]))) --from;
  if (from == close || close - from > 9) return fallback;
  return std::strtol(prompt.substr(from, close - from).c_str(), nullptr, 10);
}

// The count the plug-in fits for an entered count: within 1 ... the largest it offers.
int carried_count(int asked, long largest) {
  return static_cast<int>(std::min<long long>(std::max<long long>(asked, 1), std::max<long>(largest, 1)));
}

// The hint after a fit that went wrong: fewer segments where there are
// fewer to try, else nothing (a line that fails at 1 segment needs no count).
std::string fewer_hint(const fit_report& r) { return r.carried > 1 ? "; try fewer segments" : ""; }

// Why a run failed, from the program's own look at the line and at what the
// plug-in made (made: null when it made nothing; plugin_ok: what the run
// returned). The first reason that applies, most basic first.
std::string failure_reason(const fit_report& r, const shape_data& source, const mat4f& scene_matrix,
                           const shape_data* made, bool plugin_ok = true) {
  const std::size_t n = r.input.size();
  if (!finite_matrix(world_matrix(source, scene_matrix)))
    return "the line's placement is not finite (its shape, parent or scene matrix holds a number that is not)";
  std::size_t infinite = 0;
  for (const point3& p : r.input) infinite += finite(p) ? 0 : 1;
  if (infinite > 0)
    return std::to_string(infinite) + " of the " + std::to_string(n) +
           " points are not finite once placed (the matrices carry them beyond the range of a float)";
  std::size_t distinct = n > 0 ? 1 : 0;
  for (std::size_t i = 1; i < n; ++i) distinct += same(r.input[i], r.input[i - 1]) ? 0 : 1;
  if (n > 1 && distinct == 1) {
    bool stored_apart = false;
    for (const line_point& p : source.points)
      stored_apart = stored_apart || std::memcmp(&p.position, &source.points[0].position, sizeof(vec3f)) != 0;
    return stored_apart ? "the line's matrices carry all " + std::to_string(n) + " points onto one place"
                        : "all " + std::to_string(n) + " points are in one place";
  }
  // The fit's parameters are chord lengths in single precision: when none is
  // above zero, or one overflows, the points hold fewer than two distinct
  // parameters and the plug-in refuses the line.
  bool apart = false, overflow = false;
  for (std::size_t i = 1; i < n; ++i) {
    const float dx = static_cast<float>(r.input[i].x) - static_cast<float>(r.input[i - 1].x);
    const float dy = static_cast<float>(r.input[i].y) - static_cast<float>(r.input[i - 1].y);
    const float dz = static_cast<float>(r.input[i].z) - static_cast<float>(r.input[i - 1].z);
    const float chord = std::sqrt((dx * dx + dy * dy) + dz * dz);
    apart = apart || chord > 0;
    overflow = overflow || !std::isfinite(chord);
  }
  if (!plugin_ok && overflow)
    return "the points lie so far apart that the distances between them overflow single precision";
  if (!plugin_ok && !apart)
    return "the points lie so close together that the distances between them vanish in single precision";
  if (made != nullptr && !finite_line(*made))
    return std::string("the fit broke down: the new curve's points are not finite numbers (its least-squares system "
                       "is singular)") +
           fewer_hint(r);
  if (made != nullptr && !r.closes)
    return "the curve does not close: the polyline ends where it starts, the curve " + num(r.seam_gap) +
           " from its start";
  if (made != nullptr && (r.dev.curve_max > r.allowed || r.extra_turn > loop_turns)) {
    std::string s = "the curve leaves the points: it passes " + num(r.dev.curve_max) + " from the polyline near (" +
                    num(r.dev.curve_worst.x) + ", " + num(r.dev.curve_worst.y) + ", " + num(r.dev.curve_worst.z) + ")";
    if (r.extra_turn > loop_turns) {
      char t[40];
      std::snprintf(t, sizeof t, "%.1f", r.extra_turn);
      s += " and makes loops the points do not (it turns " + std::string(t) + " turns more than they do)";
    }
    if (r.dev.curve_max > r.allowed)
      s += ", beyond the " + num(r.allowed) +
           " allowed (three times the largest distance of a point from the curve, at least a twentieth of the line's size)";
    return s + fewer_hint(r);
  }
  if (!plugin_ok)
    return "the plug-in refused the line (out of memory, or no curve it could make with that count follows the "
           "points)";
  if (made == nullptr) return "the plug-in made no curve";
  return "the plug-in reported a failure";
}

}  // namespace

curve_judgement judge_curve(const deviation& d, const std::vector<point3>& input,
                            const std::vector<bezier_segment>& curve) {
  // The plug-in's own test of a sound curve (fitting/curve_soundness.h), on
  // the world coordinates the program reports.
  std::vector<double> line;
  line.reserve(3 * input.size());
  for (const point3& p : input) line.insert(line.end(), {p.x, p.y, p.z});
  std::vector<double> polygon;
  polygon.reserve(9 * curve.size() + 3);
  for (const bezier_segment& s : curve) polygon.insert(polygon.end(), {s.p0.x, s.p0.y, s.p0.z, s.p1.x, s.p1.y, s.p1.z,
                                                                         s.p2.x, s.p2.y, s.p2.z});
  if (!curve.empty()) polygon.insert(polygon.end(), {curve.back().p3.x, curve.back().p3.y, curve.back().p3.z});
  curve_judgement j;
  const curve_soundness s =
      judge_measured_curve(line.data(), static_cast<std::int32_t>(input.size()), polygon.data(),
                           static_cast<std::int32_t>(curve.size()), d.max, d.curve_max);
  j.allowed = s.allowed;
  j.extra_turn = s.extra_turn;
  j.loops = s.loops;
  j.closes = s.closes;
  j.seam_gap = s.seam_gap;
  j.strays = !s.sound;
  return j;
}

fit_report run_on_shape(const plugin_module& module, ref_host& host, ref_scene& scene, std::size_t index,
                        const std::string& where, bool select) {
  ref_shape& source = scene.shape(index);
  if (select) scene.set_active({&source});
  const std::size_t before = scene.shape_count();
  const std::size_t dialogs_before = host.dialogs().size();
  const auto started = std::chrono::steady_clock::now();
  const bool ok = module.run_command(host, scene);
  const double plugin_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  fit_report r;
  r.plugin_seconds = plugin_seconds;
  r.where = where;
  r.name = source.name();
  r.source = index;
  r.input = world_points3(source.points(), source.shape_matrix(), source.parent_matrix(), scene.scene_matrix());
  bool confirmed = false;
  long largest = std::max<long>(1, static_cast<long>(r.input.size()) - 3);
  if (host.dialogs().size() > dialogs_before) {
    const ref_dialog& d = *host.dialogs().back();
    confirmed = d.runs() > 0 && d.confirmed();
    if (!d.items().empty()) {
      r.asked = d.items()[0].value;
      largest = largest_offered(d.items()[0].label, r.input.size());
    }
  }
  r.carried = carried_count(r.asked, largest);

  const bool made_one = scene.shape_count() > before;
  shape_data made;
  if (made_one) made = scene.shape(scene.shape_count() - 1).describe();
  if (!ok || (confirmed && !made_one)) {
    r.outcome = fit_outcome::failed;
    r.reason = failure_reason(r, source.describe(), scene.scene_matrix(), made_one ? &made : nullptr, ok);
    return r;
  }
  if (!made_one) {
    r.outcome = fit_outcome::cancelled;
    return r;
  }
  if (!finite_line(made)) {
    r.outcome = fit_outcome::failed;
    r.reason = failure_reason(r, source.describe(), scene.scene_matrix(), &made);
    return r;
  }
  r.segments = world_segments(made, scene.scene_matrix());
  r.curve = scene.shape_count() - 1;
  bool measured = false;
  const auto measuring = std::chrono::steady_clock::now();
  try {
    r.dev = measure_deviation(r.input, r.segments);
    measured = true;
  } catch (const std::domain_error&) {
    // Points beyond a float's range once placed: said below.
  }
  r.measure_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - measuring).count();
  const curve_judgement j = judge_curve(r.dev, r.input, r.segments);
  r.allowed = j.allowed;
  r.extra_turn = j.extra_turn;
  r.closes = j.closes;
  r.seam_gap = j.seam_gap;
  if (!measured || j.strays) {
    r.outcome = fit_outcome::failed;
    r.reason = failure_reason(r, source.describe(), scene.scene_matrix(), &made);
    return r;
  }
  r.outcome = fit_outcome::made;
  return r;
}

int largest_search_count(const plugin_module& module, const shape_data& shape, const mat4f& scene_matrix,
                         int language) {
  const long long points = static_cast<long long>(shape.points.size());
  long long largest = points - 3;
  ref_host host;
  host.serve_module_text(&module.module());
  host.set_language(language);
  host.log().set_recording(false);
  scene_data d;
  d.scene_matrix = scene_matrix;
  d.shapes.push_back(shape);
  d.active = {0};
  ref_scene scratch(host, d);
  host.set_dialog_policy(cancel_dialog());
  module.run_command(host, scratch);
  if (!host.dialogs().empty() && !host.dialogs().back()->items().empty())
    largest = largest_offered(host.dialogs().back()->items()[0].label, shape.points.size());
  return static_cast<int>(std::max<long long>(1, std::min<long long>(largest, tolerance_search_limit)));
}

bool search_tries_every_count(std::size_t points, int largest) {
  // A fit and its measure cost about 15 microseconds a point at the counts
  // near the largest (measured on 1,000 points: all 997 counts in 15 s): at
  // most 100,000 point-fits (about 1.5 s) are tried one count at a time, so
  // every count for lines of up to about 316 points.
  return static_cast<double>(points) * largest <= 1e5;
}

tolerance_result find_segment_count(const plugin_module& module, const shape_data& shape, const mat4f& scene_matrix,
                                    double bound, tolerance_mode mode, int language, const std::string& where,
                                    progress* bar) {
  ref_host host;
  host.serve_module_text(&module.module());
  host.set_language(language);
  host.log().set_recording(false);

  tolerance_result result;
  result.largest = largest_search_count(module, shape, scene_matrix, language);
  result.every = search_tries_every_count(shape.points.size(), result.largest);

  // The counts tried, in order: every one, or every count to 64, then a growth of an eighth.
  std::vector<int> ladder;
  for (int s = 1; s <= result.largest; ++s) {
    if (s > 64 && !result.every) s = std::max(s, static_cast<int>(std::ceil(ladder.back() * 1.125)));
    s = std::min(s, result.largest);
    ladder.push_back(s);
    if (s == result.largest) break;
  }
  // The bar's total, fixed before the first try: the whole ladder and the
  // longest bisection that can follow it (between two neighbouring rungs).
  if (bar) {
    int widest = 1;
    for (std::size_t k = 1; k < ladder.size(); ++k) widest = std::max(widest, ladder[k] - ladder[k - 1]);
    bar->set_total(static_cast<long>(ladder.size()) + static_cast<long>(std::ceil(std::log2(widest))));
  }

  std::vector<point3> input;
  double closest = std::numeric_limits<double>::infinity();
  bool have_closest = false;
  std::map<int, bool> tried;
  // Runs one count; returns true when it meets the bound. Keeps the closest
  // of the counts that do not, measuring a run in full only when it could be.
  auto meets = [&](int segments) {
    const auto it = tried.find(segments);
    if (it != tried.end()) return it->second;
    scene_data d;
    d.scene_matrix = scene_matrix;
    d.shapes.push_back(shape);
    d.active = {0};
    ref_scene scratch(host, d);
    host.set_dialog_policy(answer_dialog({segments}));
    ++result.tries;
    const bool ok = module.run_command(host, scratch);
    bool met = false;
    if (ok && scratch.shape_count() > 1) {
      const shape_data made = scratch.shape(1).describe();
      if (input.empty()) input = to_point3(world_points(scratch.shape(0).describe(), scene_matrix));
      if (finite_line(made)) {
        const std::vector<bezier_segment> curve = world_segments(made, scene_matrix);
        try {
          const bool both = mode == tolerance_mode::both;
          // The cheap tests first: each stops at the first point that settles it.
          met = points_within_deviation(input, curve, bound) && (!both || curve_within_deviation(input, curve, bound));
          const bool nearer = !have_closest || (points_within_deviation(input, curve, closest) &&
                                                (!both || curve_within_deviation(input, curve, closest)));
          if (met || nearer) {
            // A candidate: measured in both directions, and a curve that
            // strays from the polyline is a failed fit, whatever its points.
            const deviation dev = measure_deviation(input, curve);
            const bool sound = !judge_curve(dev, input, curve).strays;
            const double score = both ? std::max(dev.max, dev.curve_max) : dev.max;
            met = met && sound;
            if (sound && (met || score < closest)) {
              closest = score;
              have_closest = true;
              result.segments = segments;
            }
          }
        } catch (const std::domain_error&) {
          met = false;
        }
      }
    }
    tried[segments] = met;
    if (bar) bar->update(result.tries, "at " + std::to_string(segments) + " segments");
    return met;
  };

  int lo = 0, hi = 0;
  for (int s : ladder) {
    if (meets(s)) {
      hi = s;
      break;
    }
    lo = s;
  }
  if (hi > 0) {
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      if (meets(mid)) hi = mid;
      else lo = mid;
    }
    result.met = true;
    result.segments = hi;
  }

  // The report of the closest count, as a real run gives it.
  if (!result.met && result.segments > 0) {
    scene_data d;
    d.scene_matrix = scene_matrix;
    d.shapes.push_back(shape);
    d.active = {0};
    ref_scene scratch(host, d);
    host.set_dialog_policy(answer_dialog({result.segments}));
    result.closest = run_on_shape(module, host, scratch, 0, where, false);
  }
  return result;
}

}  // namespace bendwise
