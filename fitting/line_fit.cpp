#include "fitting/line_fit.h"

#include "fitting/curve_distance.h"
#include "fitting/local_frame.h"
#include "numerics/buffer.h"
#include "numerics/failure.h"

namespace bendwise {

namespace {

double larger(double a, double b) { return a > b ? a : b; }

// The margin a test has set (limit_soundness_margin), else negative.
double tested_margin = -1.0;

double judging_margin() { return tested_margin >= 0.0 ? tested_margin : soundness_margin; }

// The soundness of a path against the points (facts: the points' own,
// made once for every curve judged), both in the path's frame.
curve_soundness judge_path(const bezier_path& path, const double* polyline, int32_t n, const polyline_facts& facts) {
  if (!path_is_finite(path)) return curve_soundness();
  buffer<double> polygon(3 * (3 * path.segments + 1));
  path_control_polygon(path, polygon.data());
  const curve_soundness s = judge_curve(facts, polyline, n, polygon.data(), path.segments, judging_margin());
  // A measure that ran out of memory has judged nothing: the run fails as
  // any other allocation does, rather than taking the other fit.
  if (s.status == curve_distance_no_memory) fail_out_of_memory();
  return s;
}

double both_ways(const curve_soundness& s) { return larger(s.points_max, s.curve_max); }

static_assert(keep_slack < follow_floor * soundness_margin, "a curve within keep_slack must follow its line");

// The soundness of a path known to lie within `bound` of the points both
// ways, bound being below the least the test allows (follow_floor of the
// diagonal, with the margin): it follows, and only its loops and its seam are
// left to judge. Its distances are given as that bound. Returns an unmeasured
// verdict (sound false) when the path is not within the bound, for the
// caller to measure it exactly.
curve_soundness judge_path_within(const bezier_path& path, const double* polyline, int32_t n,
                                  const polyline_facts& facts, double bound) {
  if (!path_is_finite(path)) return curve_soundness();
  buffer<double> polygon(3 * (3 * path.segments + 1));
  path_control_polygon(path, polygon.data());
  curve_distance_input in;
  in.curve = polygon.data();
  in.segment_count = path.segments;
  in.polyline = polyline;
  in.point_count = n;
  const int32_t within = curve_within_distance(in, bound);
  if (within == -curve_distance_no_memory) fail_out_of_memory();
  if (within != 1) return curve_soundness();
  return judge_measured_curve(facts, polygon.data(), path.segments, bound, bound, judging_margin());
}

}  // namespace

void limit_soundness_margin(double margin) { tested_margin = margin; }

int32_t largest_segment_count(const vec3f* points, int32_t n) {
  const int32_t plain = n - 3 > 1 ? n - 3 : 1;
  if (!polyline_is_closed(points, n) && !polyline_has_corner(points, n)) return plain;
  const int32_t edges = distinct_edges(points, n);
  return edges > plain ? edges : plain;
}

line_curve fit_line_curve(const vec3f* points, int32_t n, int32_t segments) {
  if (n < 4 || segments < 1) fail_run("fit_line_curve: needs 4 points and a segment at least");
  line_curve out;

  // The frame of the least-squares fit, so that both fits are measured in one.
  const vec3f origin = local_frame(points, n);
  buffer<vec3f> local(n);
  buffer<double> polyline(3 * n);
  for (int32_t i = 0; i < n; ++i) {
    local[i] = enter_frame(points[i], origin);
    polyline[3 * i] = local[i].x;
    polyline[3 * i + 1] = local[i].y;
    polyline[3 * i + 2] = local[i].z;
  }
  const bool closed = polyline_is_closed(local.data(), n);
  const polyline_facts facts = describe_polyline(polyline.data(), n);
  const double diagonal = facts.diagonal;
  const bool least_squares = !closed && segments + 3 <= n;

  bezier_path plain;
  curve_soundness plain_soundness;
  curve_route plain_route = curve_route::window_knots;
  if (least_squares) {
    const sound_fit fit = fit_sound_curve_in_frame(local.data(), n, segments + 3, origin);
    out.least_squares_made = true;
    if (fit.verdict.write) {
      plain = bezier_path_of(fit.curve);
      plain_route = fit.verdict.path == fit_path::window_knots ? curve_route::window_knots : curve_route::averaged_knots;
      // Sampled data mostly lies within keep_slack both ways: settled by a
      // test that stops at the first point beyond, not by exact distances.
      plain_soundness = judge_path_within(plain, polyline.data(), n, facts, keep_slack * diagonal);
      if (!plain_soundness.sound) plain_soundness = judge_path(plain, polyline.data(), n, facts);
    }
    // Sampled data: sound, and either within keep_slack both ways (no drawn
    // fit could make it clearly worse) or with nothing at the count's scale
    // that the drawn fit would keep; it is written as it is.
    if (plain_soundness.sound) {
      bool plain_only = both_ways(plain_soundness) <= keep_slack * diagonal;
      if (!plain_only) {
        const drawn_shape planned = plan_drawn_curve(local.data(), n, segments);
        plain_only = planned.corners == 0 && planned.joints == 0;
      }
      if (plain_only) {
        out.path = static_cast<bezier_path&&>(plain);
        out.route = plain_route;
        out.soundness = plain_soundness;
        out.write = true;
        return out;
      }
    }
  }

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
    const curve_soundness s = judge_path(trial, polyline.data(), n, facts);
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
