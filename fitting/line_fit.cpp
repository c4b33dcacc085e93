#include "fitting/line_fit.h"

#include "fitting/curve_distance.h"
#include "fitting/distance_bound.h"
#include "fitting/local_frame.h"
#include "numerics/buffer.h"
#include "numerics/failure.h"

namespace bendwise {

namespace {

double larger(double a, double b) { return a > b ? a : b; }

// The margin a test has set (limit_soundness_margin), else negative.
double tested_margin = -1.0;

double judging_margin() { return tested_margin >= 0.0 ? tested_margin : soundness_margin; }

// Set by a test (judge_lines_exactly): every least-squares curve measured exactly.
bool exact_only = false;

// The line being fitted, in its frame, as every judgement reads it: its
// points, its facts (the turning measured only as far as a verdict needs
// it), and the points as x, y, z doubles for the exact measures, made when
// one is first wanted (at 100,000 points, 2.4 MB that a line judged on
// bounds never touches).
class judged_line {
 public:
  judged_line(const vec3f* local, int32_t n) : local_(local), n_(n), facts_(describe_polyline(local, n, false)) {}

  const vec3f* points() const { return local_; }
  int32_t size() const { return n_; }
  polyline_facts& facts() { return facts_; }

  // Returns the facts with the polyline's turning, which the exact judgements need.
  const polyline_facts& measured_facts() {
    if (facts_.turning < 0.0) facts_.turning = polyline_turning(local_, n_, facts_.closed);
    return facts_;
  }

  // Returns the points as doubles (owned by the line). Throws out_of_memory.
  const double* doubles() {
    if (doubles_.size() == 0) {
      doubles_ = buffer<double>(3 * n_);
      for (int32_t i = 0; i < n_; ++i) {
        doubles_[3 * i] = local_[i].x;
        doubles_[3 * i + 1] = local_[i].y;
        doubles_[3 * i + 2] = local_[i].z;
      }
    }
    return doubles_.data();
  }

 private:
  const vec3f* local_;
  int32_t n_;
  polyline_facts facts_;
  buffer<double> doubles_;
};

// The path's control polygon (3 segments + 1 points, doubles), judged
// however many ways from one copy.
buffer<double> polygon_of(const bezier_path& path) {
  buffer<double> polygon(3 * (3 * path.segments + 1));
  path_control_polygon(path, polygon.data());
  return polygon;
}

// The soundness of a finite path's polygon against the line, both in the
// path's frame.
curve_soundness judge_polygon(const double* polygon, int32_t segments, judged_line& line) {
  const double* polyline = line.doubles();
  const curve_soundness s =
      judge_curve(line.measured_facts(), polyline, line.size(), polygon, segments, judging_margin());
  // A measure that ran out of memory has judged nothing: the run fails as
  // any other allocation does, rather than taking the other fit.
  if (s.status == curve_distance_no_memory) fail_out_of_memory();
  return s;
}

// The same for a path; unsound where it is not finite.
curve_soundness judge_path(const bezier_path& path, judged_line& line) {
  if (!path_is_finite(path)) return curve_soundness();
  return judge_polygon(polygon_of(path).data(), path.segments, line);
}

double both_ways(const curve_soundness& s) { return larger(s.points_max, s.curve_max); }

static_assert(keep_slack < follow_floor * soundness_margin, "a curve within keep_slack must follow its line");

// The least-squares curve's verdict, and how far it is known.
struct plain_verdict {
  curve_soundness soundness;
  bool within = false;  // both ways within keep_slack of the diagonal
  bool exact = false;   // as the exact measure gives it: a drawn fit can be held against it
};

// The exact verdict of a finite least-squares curve's polygon. Within
// keep_slack of the diagonal both ways (a test that stops at the first
// point beyond), it follows, being below the least the test allows, and
// only its loops and seam are judged; its distances are then given as
// that bound. Else it is measured.
plain_verdict settle_plain(const double* polygon, int32_t segments, judged_line& line) {
  plain_verdict v;
  v.exact = true;
  const double bound = keep_slack * line.facts().diagonal;
  const int32_t within = curve_within_distance(distance_input(polygon, segments, line.doubles(), line.size()), bound);
  if (within == -curve_distance_no_memory) fail_out_of_memory();
  if (within == 1) {
    v.soundness = judge_measured_curve(line.measured_facts(), polygon, segments, bound, bound, judging_margin());
    v.within = v.soundness.sound;
  }
  if (!v.within) v.soundness = judge_polygon(polygon, segments, line);
  return v;
}

// The least-squares curve's verdict from bounds of its distances through
// the points' parameters (fitting/distance_bound.h), which settle it for
// a curve that follows its points in parameter at O(N + M): within
// keep_slack both ways, or following with the exact distance of its
// farthest point as the allowance's floor. Where they do not settle it, it
// is measured exactly, as settle_plain does. The verdicts are those of the
// exact measure; only the distances it holds are then upper bounds.
// polygon is the path's (polygon_of).
plain_verdict judge_plain(const bezier_path& path, const double* polygon, const fitted_curve& curve,
                          const double* params, judged_line& line) {
  plain_verdict v;
  if (!path_is_finite(path)) {
    v.exact = true;
    return v;
  }
  if (exact_only) return settle_plain(polygon, path.segments, line);
  const int32_t n = line.size();
  polyline_facts& facts = line.facts();
  const distance_bound b =
      bound_curve_distance(line.points(), params, n, polygon, curve.knots.data() + 3, path.segments);
  const double margin = judging_margin();
  const double slack = keep_slack * facts.diagonal;
  if (b.points_max <= slack && b.curve_max <= slack) {
    v.soundness = judge_bounded_curve(facts, line.points(), n, polygon, path.segments, 0.0, b.points_max,
                                      b.curve_max, margin);
    // At the plug-in's margin always: slack is below the allowance's floor.
    v.within = v.soundness.follows;
    if (v.within) return v;
  } else if (b.points_worst >= 0) {
    // The allowance grows with the farthest point's distance: the exact
    // distance of the point whose residual is largest is a floor of it
    // (less a part in 2^30, for the measure's rounding on another route).
    double low = 0.0;
    if (b.curve_max > larger(follow_floor * facts.diagonal, facts.resolution) * margin) {
      const vec3f& w = line.points()[b.points_worst];
      const double worst[3] = {w.x, w.y, w.z};
      curve_distance_result d;
      const int32_t status = measure_points_distance(distance_input(polygon, path.segments, worst, 1), &d);
      if (status == curve_distance_no_memory) fail_out_of_memory();
      if (status == curve_distance_ok) low = d.point_max * (1.0 - 1.0 / 1073741824.0);
    }
    v.soundness =
        judge_bounded_curve(facts, line.points(), n, polygon, path.segments, low, b.points_max, b.curve_max, margin);
    if (v.soundness.follows) return v;
  }
  return settle_plain(polygon, path.segments, line);
}

}  // namespace

void limit_soundness_margin(double margin) { tested_margin = margin; }

void judge_lines_exactly(bool exactly) { exact_only = exactly; }

int32_t largest_segment_count(const vec3f* points, int32_t n) {
  const int32_t plain = n - 3 > 1 ? n - 3 : 1;
  if (!polyline_is_closed(points, n) && !polyline_has_corner(points, n)) return plain;
  const int32_t edges = distinct_edges(points, n);
  return edges > plain ? edges : plain;
}

line_curve fit_line_curve(const vec3f* points, int32_t n, int32_t segments) {
  if (n < 4 || segments < 1) fail_run("fit_line_curve: needs 4 points and a segment at least");
  buffer<vec3f> copy(n);
  for (int32_t i = 0; i < n; ++i) copy[i] = points[i];
  return fit_line_curve(static_cast<buffer<vec3f>&&>(copy), segments);
}

line_curve fit_line_curve(buffer<vec3f>&& points, int32_t segments) {
  buffer<vec3f> local = static_cast<buffer<vec3f>&&>(points);
  const int32_t n = local.size();
  if (n < 4 || segments < 1) fail_run("fit_line_curve: needs 4 points and a segment at least");
  line_curve out;

  // The frame of the least-squares fit, so that both fits are measured in
  // one. The frame is found from all the points before any is moved.
  const vec3f origin = local_frame(local.data(), n);
  for (int32_t i = 0; i < n; ++i) local[i] = enter_frame(local[i], origin);
  judged_line line(local.data(), n);
  const double diagonal = line.facts().diagonal;
  const bool least_squares = !line.facts().closed && segments + 3 <= n;

  bezier_path plain;
  buffer<double> plain_polygon;
  plain_verdict plain_judged;
  curve_route plain_route = curve_route::window_knots;
  if (least_squares) {
    sound_fit fit = fit_sound_curve_in_frame(local.data(), n, segments + 3, origin);
    out.least_squares_made = true;
    if (fit.verdict.write) {
      plain = static_cast<bezier_path&&>(fit.path);
      plain_route = fit.verdict.path == fit_path::window_knots ? curve_route::window_knots : curve_route::averaged_knots;
      plain_polygon = polygon_of(plain);
      plain_judged = judge_plain(plain, plain_polygon.data(), fit.curve, fit.params.data(), line);
    }
    // Sampled data: sound, and either within keep_slack both ways (no drawn
    // fit could make it clearly worse) or with nothing at the count's scale
    // that the drawn fit would keep; it is written as it is.
    if (plain_judged.soundness.sound) {
      bool plain_only = plain_judged.within;
      if (!plain_only) {
        const drawn_shape planned = plan_drawn_curve(local.data(), n, segments);
        plain_only = planned.corners == 0 && planned.joints == 0;
      }
      // The drawn fit is held against its exact distances.
      if (!plain_only && !plain_judged.exact) {
        plain_judged = settle_plain(plain_polygon.data(), plain.segments, line);
        plain_only = plain_judged.within;
      }
      if (plain_only) {
        out.path = static_cast<bezier_path&&>(plain);
        out.route = plain_route;
        out.soundness = plain_judged.soundness;
        out.write = true;
        return out;
      }
    }
  }
  const curve_soundness& plain_soundness = plain_judged.soundness;

  // The drawn fit with every break it finds; where C1 joints take the
  // segments a stretch needs, the fit without them may be the nearer; where
  // neither is sound (too few segments for the corners: a stretch loops
  // about a corner it could not keep), one smooth curve.
  bezier_path drawn;
  curve_soundness drawn_soundness;
  const drawn_breaks tries[3] = {drawn_breaks::all, drawn_breaks::corners, drawn_breaks::none};
  for (const drawn_breaks breaks : tries) {
    // Each try only where the one before found what it leaves out.
    if (breaks == drawn_breaks::corners && out.drawn_made && out.shape.joints == 0) continue;
    if (breaks == drawn_breaks::none &&
        (drawn_soundness.sound || (out.drawn_made && out.shape.corners == 0 && out.shape.straight == 0 && out.shape.joints == 0)))
      break;
    drawn_shape shape;
    bezier_path trial = fit_drawn_curve(local.data(), n, segments, &shape, breaks);
    trial.origin = origin;
    const curve_soundness s = judge_path(trial, line);
    if (!out.drawn_made || (s.sound && (!drawn_soundness.sound || both_ways(s) < both_ways(drawn_soundness)))) {
      drawn = static_cast<bezier_path&&>(trial);
      drawn_soundness = s;
      out.shape = shape;
    }
    out.drawn_made = true;
  }

  const bool keep_plain =
      plain_soundness.sound &&
      (!drawn_soundness.sound || both_ways(plain_soundness) <= keep_ratio * both_ways(drawn_soundness) + keep_slack * diagonal);
  if (keep_plain) {
    out.path = static_cast<bezier_path&&>(plain);
    out.route = plain_route;
    out.soundness = plain_soundness;
    out.write = true;
    return out;
  }
  out.path = static_cast<bezier_path&&>(drawn);
  out.route = curve_route::drawn;
  out.soundness = drawn_soundness;
  out.write = drawn_soundness.sound;
  return out;
}

}  // namespace bendwise
