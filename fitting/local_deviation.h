#pragma once
// How far a fitted curve strays from the polyline it was fitted to, as the
// fit's own checks measure it: each span's curve against the stretch of the
// polyline that the span's samples cover.
//
// For every span r of positive length, with a the last sample at or before
// K[r+3] and b the first at or after K[r+4], the curve at Q + 1 evenly spaced
// parameters of the span (Q = max(8, ceil(64 / (M - 3))): 8 a span, at least
// 64 in all) is measured against the segments a ... b of the polyline (the
// point P[a] when a = b); the local deviation is the largest of these
// distances. The curve measured is the one the new line holds: each span's
// Bezier form from the points and handles as they are written
// (fitting/bezier_form.h), so that no rounding of the output escapes it. It is never less than the same curve points' distance from the
// whole polyline, so a curve it accepts does not leave the polyline by more,
// and it sees a curve that wanders off between its samples. O(Q (N + M))
// segment tests at most; far fewer in practice (see polyline_gauge).
#include <stdint.h>

#include "fitting/bezier_path.h"
#include "fitting/fitted_curve.h"
#include "host/vec3f.h"
#include "numerics/buffer.h"

namespace bendwise {

// Room for the curve points that polyline_gauge::deviation_and_distance
// takes once for both its measures: made as large as the first curve needs,
// and reused for the next curve of the same size (the ladder's rungs).
class curve_samples {
 private:
  friend class polyline_gauge;
  buffer<vec3f> line_;  // the curve points in single precision, as a polyline
  buffer<double> at_;   // their parameters
  int32_t count_ = 0;
  bool whole_ = false;  // every span's points are in line_
  bool single_ = true;  // every point is finite in single precision
};

// The polyline that curves are measured against: its points and parameters
// (borrowed, not copied) and a bounding-volume hierarchy over its segments
// in their own order (a complete binary tree whose leaves are blocks of
// gauge_block consecutive segments, each node the bounding box of its
// range), which lets the search for the nearest segment pass over whole
// ranges that cannot hold a nearer one.
class polyline_gauge {
 public:
  // Segments a leaf: 32 keeps the hierarchy at two boxes or fewer for
  // every 32 segments (under a fifth of the parameters' memory) for a scan
  // of at most 32 segments at a leaf.
  static constexpr int32_t gauge_block = 32;

  // Keeps the n >= 2 points and their non-decreasing parameters (both
  // borrowed: they must outlive the gauge) and builds the hierarchy.
  // Throws out_of_memory when its storage cannot be had.
  polyline_gauge(const vec3f* points, const double* params, int32_t point_count);

  // Returns the larger of floor and the local deviation of curve (whose
  // control points are in the points' frame), in the points' units; +inf
  // when a control point or a curve point is not finite. Exact either way:
  // the floor only spares work (a curve point within floor of its stretch,
  // or within the largest distance found so far, ends its search at the
  // first segment that close), so the larger it is, the faster the answer.
  // Once a distance above ceiling is found it is returned at once: the
  // answer is then only known to exceed ceiling.
  // written, when given, is the curve's Bezier form as bezier_path_of
  // makes it, read in place of making each span's again.
  double local_deviation(const fitted_curve& curve, double floor, double ceiling = __builtin_inf(),
                         const bezier_path* written = nullptr) const;

  // Returns local_deviation(curve, floor, ceiling, written) where that is at
  // most ceiling; where it is above, some distance above ceiling (not
  // necessarily the one local_deviation stops at). For the caller that only
  // asks whether a curve strays past the ceiling: a long curve that does is
  // looked at first at every stray_stride-th span.
  double stray_deviation(const fitted_curve& curve, double floor, double ceiling,
                         const bezier_path* written = nullptr) const;

  // The spans apart that stray_deviation looks at first, on a curve of
  // stray_spans spans or more.
  static constexpr int32_t stray_stride = 8;
  static constexpr int32_t stray_spans = 4096;

  // The spans apart that deviation_and_distance looks at first, on a curve
  // of stray_spans spans or more.
  static constexpr int32_t rung_stride = 32;

  // Returns the larger of floor and the largest distance from the points to
  // curve, in the points' units: the written Bezier form of every span
  // sampled as local_deviation samples it and joined by segments, each
  // point measured against all of them (exact nearest segments, through a
  // gauge of its own over those segments). +inf when a curve point is not
  // finite; once a distance above ceiling is found it is returned at once.
  // The floor only spares work, as for local_deviation. The curve points
  // go into *room when it is given (the caller's, whose storage is reused),
  // else into storage of the call's own. Throws out_of_memory. O(N log M)
  // in practice.
  double points_to_curve(const fitted_curve& curve, double floor, double ceiling = __builtin_inf(),
                         curve_samples* room = nullptr) const;

  // Returns points_to_curve(curve, d, ceiling) with d = local_deviation(curve,
  // 0, ceiling) in *deviation, where that is below ceiling; otherwise some
  // distance of the curve's at or above ceiling (from the one measure or
  // the other: only the answer's side of the ceiling is known), with d or
  // some such distance in *deviation.
  // The same bits as the two calls below the ceiling, for less than their
  // price: the points the first measures are the curve points the second
  // joins into a polyline, kept in samples (the caller's, whose storage is
  // reused); on a curve of stray_spans spans or more, a curve that reaches
  // the ceiling is looked for first. Throws out_of_memory.
  double deviation_and_distance(const fitted_curve& curve, double ceiling, double* deviation,
                                curve_samples& samples) const;

  // Returns the diagonal of the points' axis-aligned bounding box (double).
  double diagonal() const { return diagonal_; }

 private:
  // Returns the squared distance from c (3 doubles) to the nearest segment
  // j with a <= j < b, or a value below enough when one nearer than that is
  // found first; best is the squared distance already known (an upper bound).
  // *found receives the segment of the value returned, and keeps its value
  // when no segment nearer than best is found.
  double nearest(const double* c, int32_t a, int32_t b, double best, double enough, int32_t* found) const;

  // nearest, where best is the distance to segment hint and *last (when in
  // the range) is the segment this returned for the point before; *last
  // receives the segment of the value returned.
  double nearest_from(const double* c, int32_t a, int32_t b, double best, double enough, int32_t hint,
                      int32_t* last) const;

  // Gives samples room for every curve point of a curve of m control
  // points, keeping the storage it has where that is enough.
  static void make_room(curve_samples& samples, int32_t m);

  // The first look of stray_deviation and deviation_and_distance: the walk
  // over every stride-th span, each curve point's search ending at the
  // first segment within the ceiling. Returns the first distance found
  // above the ceiling (+inf for a point that is not finite), else -1.
  double look_first(const fitted_curve& curve, int32_t stride, double ceiling, const bezier_path* written) const;

  // local_deviation, keeping the curve points in *keep when it is given.
  double measure(const fitted_curve& curve, double floor, double ceiling, const bezier_path* written,
                 curve_samples* keep) const;

  // The walk of measure over spans 0, stride, 2 stride, ..., the largest
  // squared distance so far in *worst (the floor's square on entry; the
  // search of a curve point ends at the first segment within it), *raised
  // set where a distance raised it. Returns a distance above ceiling, the
  // first found, or +inf for a curve point that is not finite; otherwise -1,
  // with *worst the largest.
  double walk(const fitted_curve& curve, int32_t stride, double ceiling, const bezier_path* written,
              curve_samples* keep, double* worst, bool* raised) const;

  // Puts the curve points that points_to_curve joins into samples; false,
  // with samples unfinished, where a control point or a curve point (in
  // single) is not finite.
  static bool sample(const fitted_curve& curve, curve_samples& samples);

  // points_to_curve on the curve points in samples (at least two, all
  // finite in single), along being a gauge over them.
  double distance_along(const polyline_gauge& along, const curve_samples& samples, double floor,
                        double ceiling) const;

  // Returns the distance of the first point (in order) whose distance from
  // the curve points in samples is at or above ceiling (its root, as
  // distance_along takes it); -1 where there is none. along as above.
  double reaching_along(const polyline_gauge& along, const curve_samples& samples, double ceiling) const;

  // Hands each point's squared distance from the polyline of the curve
  // points in samples to visit, in order, until visit returns false: exact
  // where it is at least *enough2 (which visit may raise), otherwise some
  // value below *enough2 (the search ends at the first segment that near).
  template <class Visit>
  void each_point(const polyline_gauge& along, const curve_samples& samples, double* enough2, Visit visit) const;

  const vec3f* points_;
  const double* params_;
  int32_t n_;
  int32_t leaves_ = 1;  // a power of two, at least the number of blocks
  int32_t nodes_ = 0;   // nodes stored: leaves_ + the number of blocks
  double diagonal_ = 0.0;
  // Node i (1 ... 2 leaves - 1; leaves at leaves ... 2 leaves - 1, block
  // i - leaves): its box (low x, y, z, high x, y, z) at boxes_[6 i]. The
  // leaves past the last block hold no segment and are not stored: a box
  // of theirs would be empty, infinitely far.
  buffer<float> boxes_;
};

}  // namespace bendwise
