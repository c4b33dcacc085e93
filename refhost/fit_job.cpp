#include "refhost/fit_job.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <map>

#ifdef _WIN32
#include <io.h>
#define refhost_dup _dup
#define refhost_dup2 _dup2
#define refhost_close _close
#define refhost_null "NUL"
#define refhost_fileno _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#define refhost_dup dup
#define refhost_dup2 dup2
#define refhost_close close
#define refhost_null "/dev/null"
#define refhost_fileno fileno
#endif

namespace bendwise {
namespace {

bool finite(const vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite_line(const shape_data& s) {
  for (const line_point& p : s.points) {
    if (!finite(p.position)) return false;
    if (p.in_handle && !finite(*p.in_handle)) return false;
    if (p.out_handle && !finite(*p.out_handle)) return false;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(s.shape_matrix.m[r][c])) return false;
  return true;
}

// The plug-in's numeric routines print their fixed messages (a singular
// matrix) on standard output, where the program keeps one report line per
// curve. While the plug-in runs, its standard output goes to standard error
// (a real run) or nowhere (a scratch run of the tolerance search).
class plugin_output {
 public:
  explicit plugin_output(bool keep) {
    std::fflush(stdout);
    saved_ = refhost_dup(1);
    if (saved_ < 0) return;
    if (keep) {
      refhost_dup2(2, 1);
    } else if (std::FILE* null = std::fopen(refhost_null, "w")) {
      refhost_dup2(refhost_fileno(null), 1);
      std::fclose(null);
    }
  }
  ~plugin_output() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    refhost_dup2(saved_, 1);
    refhost_close(saved_);
  }
  plugin_output(const plugin_output&) = delete;
  plugin_output& operator=(const plugin_output&) = delete;

 private:
  int saved_ = -1;
};

bool run_command(const plugin_module& module, ref_host& host, ref_scene& scene, bool keep_output) {
  plugin_output redirect(keep_output);
  return module.run_command(host, scene);
}

}  // namespace

fit_report run_on_shape(const plugin_module& module, ref_host& host, ref_scene& scene, std::size_t index,
                        const std::string& where, bool select) {
  ref_shape& source = scene.shape(index);
  if (select) scene.set_active({&source});
  const std::size_t before = scene.shape_count();
  if (!run_command(module, host, scene, true)) throw command_failed(where + ": the plug-in reported a failure");

  fit_report r;
  r.where = where;
  r.name = source.name();
  const shape_data src = source.describe();
  r.input = to_point3(world_points(src, scene.scene_matrix()));
  if (scene.shape_count() == before) return r;
  const shape_data made = scene.shape(scene.shape_count() - 1).describe();
  if (!finite_line(made))
    throw command_failed(where + ": the fit gave points that are not finite numbers (the least-squares system "
                                 "was singular); try fewer segments");
  r.made = true;
  r.segments = world_segments(made, scene.scene_matrix());
  r.dev = measure_deviation(r.input, r.segments);
  return r;
}

tolerance_result find_segment_count(const plugin_module& module, const shape_data& shape, const mat4f& scene_matrix,
                                    double bound, int language) {
  ref_host host;
  host.serve_module_text(&module.module());
  host.set_language(language);
  const std::vector<point3> input = to_point3(world_points(shape, scene_matrix));
  const int largest = std::max(1, static_cast<int>(shape.points.size()) - 3);

  tolerance_result result;
  double best_max = std::numeric_limits<double>::infinity();
  std::map<int, bool> tried;
  std::map<int, double> max_at;  // the largest distance of each failing count
  int failed_at = std::numeric_limits<int>::max();
  auto meets = [&](int segments) {
    auto it = tried.find(segments);
    if (it != tried.end()) return it->second;
    scene_data d;
    d.scene_matrix = scene_matrix;
    d.shapes.push_back(shape);
    d.active = {0};
    ref_scene scratch(host, d);
    host.set_dialog_policy(answer_dialog({segments}));
    ++result.runs;
    bool ok = false;
    // A count the plug-in cannot fit (it reports failure, or its curve is not
    // finite) does not meet the bound; the search does not grow past it.
    if (!run_command(module, host, scratch, false)) {
      failed_at = std::min(failed_at, segments);
    } else if (scratch.shape_count() > 1) {
      const shape_data made = scratch.shape(1).describe();
      if (!finite_line(made)) failed_at = std::min(failed_at, segments);
      else {
        const std::vector<bezier_segment> segs = world_segments(made, scene_matrix);
        ok = within_deviation(input, segs, bound);
        if (!ok) {
          const double m = measure_deviation(input, segs).max;
          max_at[segments] = m;
          if (m < best_max) best_max = m, result.segments = segments;
        }
      }
    }
    tried[segments] = ok;
    return ok;
  };

  int lo = 0, hi = 1;  // lo fails (0: none tried), hi is the next to try
  while (!meets(hi)) {
    // Past a few dozen segments, a doubling that brings the largest distance
    // no closer means the fit follows the noise of the points: the bound is
    // out of reach, and ever larger fits would only cost time.
    const bool floor = lo >= 64 && max_at.count(lo) && max_at.count(hi) && !(max_at[hi] < max_at[lo]);
    if (hi == largest || failed_at <= hi || floor) {
      result.met = false;
      result.max = best_max;
      if (result.segments == 0) result.segments = hi;
      return result;
    }
    lo = hi;
    hi = std::min(2 * hi, largest);
  }
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (meets(mid)) hi = mid;
    else lo = mid;
  }
  result.met = true;
  result.segments = hi;
  return result;
}

}  // namespace bendwise
