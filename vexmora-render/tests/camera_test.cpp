/*
 * Sends known points through the camera's projection and view-projection matrices and checks where
 * they land. Points are relative to the camera, which looks down -z, and depth runs from 0 at the
 * near plane to 1 at the far one. The projection tests share a helper that divides by w; the
 * rotation test compares the undivided clip vectors.
 */
#include <gtest/gtest.h>

#include <numbers>

#include <glm/gtc/quaternion.hpp>

#include "vexmora_render/camera.hpp"

using namespace vexmora_render;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {
Vec3 project(const vexmora_core::math::Mat4& m, Vec3 p) {
  const Vec4 c = m * Vec4(p, 1.0f);
  return Vec3(c) / c.w;
}
}  // namespace

TEST(CameraMatrices, PerspectiveMapsNearAndFarAndTheEdges) {
  CameraInput cam;
  cam.vertical_extent = std::numbers::pi_v<float> / 2;
  cam.near = 0.5f;
  cam.far = 200.0f;
  const auto p = camera_projection(cam, 1.0f);
  EXPECT_NEAR(project(p, {0, 0, -0.5f}).z, 0.0f, 1e-6f);
  EXPECT_NEAR(project(p, {0, 0, -200.0f}).z, 1.0f, 1e-6f);
  // With a 90 degree opening the half width at depth 10 is 10 * tan(45°) = 10, so this point lies
  // on the right and bottom edges at once.
  const Vec3 edge = project(p, {10, -10, -10});
  EXPECT_NEAR(edge.x, 1.0f, 1e-6f);
  EXPECT_NEAR(edge.y, -1.0f, 1e-6f);
}

TEST(CameraMatrices, OrthographicCentredOnTheCamera) {
  CameraInput cam;
  cam.projection = kOrthographic;
  // For an orthographic camera the extent is the full height: half of it is 5, and aspect 2 makes
  // the half width 10.
  cam.vertical_extent = 10.0f;
  cam.near = 1.0f;
  cam.far = 50.0f;
  const Vec3 corner = project(camera_projection(cam, 2.0f), {10, 5, -1});
  EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
  EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
  EXPECT_NEAR(corner.z, 0.0f, 1e-6f);
}

TEST(CameraMatrices, ViewIsTheRotationOnly) {
  CameraInput cam;
  cam.vertical_extent = 1.0f;
  cam.rotation = glm::angleAxis(std::numbers::pi_v<float> / 2, Vec3(0, 1, 0));
  const auto vp = camera_view_proj(cam, 1.5f);
  const auto p = camera_projection(cam, 1.5f);
  // Turned 90 degrees about +Y the camera looks along world -X.
  const Vec4 a = vp * Vec4(-1, 0, 0, 1), b = p * Vec4(0, 0, -1, 1);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 1e-6f);
  // An unrotated camera's view-projection is its projection: no position enters.
  cam.rotation = Quat();
  EXPECT_EQ(camera_view_proj(cam, 1.5f), camera_projection(cam, 1.5f));
}
