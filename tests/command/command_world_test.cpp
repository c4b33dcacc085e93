// In world space the new curve lies on the curve fitted to the world-space
// input, whatever the source's own, parent and scene transformations are: the
// output's points and handles, carried by its global matrix and the scene
// matrix, give Bezier segments that match the fitted path segment by segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/command/command_fixture.h"
#include "numerics/mat4.h"
#include "tests/support/command_curve.h"

namespace bendwise {
namespace {

// A random rotation (from Euler angles), scale and translation.
mat4f random_affine(std::mt19937& rng) {
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f), scale(0.5f, 2.0f), shift(-10.0f, 10.0f);
  const float a = angle(rng), b = angle(rng), c = angle(rng), s = scale(rng);
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c), sc = std::sin(c);
  mat4f rz = mat4_identity, ry = mat4_identity, rx = mat4_identity;
  rz.m[0][0] = ca, rz.m[0][1] = sa, rz.m[1][0] = -sa, rz.m[1][1] = ca;
  ry.m[0][0] = cb, ry.m[0][2] = -sb, ry.m[2][0] = sb, ry.m[2][2] = cb;
  rx.m[1][1] = cc, rx.m[1][2] = sc, rx.m[2][1] = -sc, rx.m[2][2] = cc;
  mat4f m = mat4_multiply(mat4_multiply(rz, ry), rx);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m.m[r][k] *= s;
  m.m[3][0] = shift(rng), m.m[3][1] = shift(rng), m.m[3][2] = shift(rng);
  return m;
}

double distance(const vec3f& a, const vec3f& b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

vec3f bezier(const vec3f& p0, const vec3f& p1, const vec3f& p2, const vec3f& p3, double u) {
  const double v = 1.0 - u;
  const double w0 = v * v * v, w1 = 3 * v * v * u, w2 = 3 * v * u * u, w3 = u * u * u;
  return vec3f{float(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x), float(w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y),
               float(w0 * p0.z + w1 * p1.z + w2 * p2.z + w3 * p3.z)};
}

TEST(CommandWorld, NewCurveLiesOnTheCurveFittedInWorldSpace) {
  std::mt19937 rng(20261222);
  for (int trial = 0; trial < 24; ++trial) {
    const bool last_element_two = trial % 4 == 3;
    SCOPED_TRACE("trial " + std::to_string(trial) + (last_element_two ? " (scene's last element 2)" : ""));
    const int n = 20 + trial * 7;
    const int segments = 1 + trial % 9;
    testing::command_run r(testing::wavy_points(n, 0.3f));
    r.source->set_shape_matrix(random_affine(rng));
    r.source->set_parent_matrix(random_affine(rng));
    mat4f scene = random_affine(rng);
    if (last_element_two) scene.m[3][3] = 2.0f;
    r.scene->set_scene_matrix(scene);
    r.host.set_dialog_policy(answer_dialog({segments}));
    ASSERT_TRUE(r.run());

    // The reference: the same fit of the input carried into world space.
    const mat4f to_world = mat4_multiply(r.source->global_matrix(), scene);
    std::vector<vec3f> world_points(static_cast<std::size_t>(n));
    double size = 0;
    for (int i = 0; i < n; ++i) {
      world_points[i] = mat4_transform_point(r.source->points()[i].position, to_world);
      if (i > 0) size = std::max(size, distance(world_points[i], world_points[0]));
    }
    std::vector<vec3f> stored;
    for (const line_point& p : r.source->points()) stored.push_back(p.position);
    const line_curve fit = testing::command_curve(world_points, testing::segments_for(stored, segments));
    ASSERT_TRUE(fit.write);
    const testing::written_line want = testing::line_of(fit.path);

    // The output as the world sees it.
    const mat4f out_world = mat4_multiply(r.made()->global_matrix(), scene);
    const auto& out = r.made()->points();
    ASSERT_EQ(out.size(), want.points.size());
    auto world = [&](const vec3f& p) { return mat4_transform_point(p, out_world); };
    const double tolerance = 2e-4 * size;
    for (int i = 0; i + 1 < static_cast<int>(out.size()); ++i) {
      const vec3f p0 = world(out[i].position), p1 = world(*out[i].out_handle);
      const vec3f p2 = world(*out[i + 1].in_handle), p3 = world(out[i + 1].position);
      for (double u : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const vec3f expected = bezier(want.points[i], want.outs[i], want.ins[i], want.points[i + 1], u);
        EXPECT_LT(distance(bezier(p0, p1, p2, p3, u), expected), tolerance) << "segment " << i << " at u = " << u;
      }
    }
  }
}

}  // namespace
}  // namespace bendwise
