// The camera view functions: neutral answers before any render, pixels per
// unit, and the conversions between world points and screen pixels against
// a known projection.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/view_api.hpp"

namespace view_api_test {

namespace vs = vexmora_script;
using vexmora_core::math::DVec3;

// A perspective view from `at` looking along -Z, depth 0 at the near plane.
vs::ScriptViewState looking_down_z(DVec3 at, float fov, float width, float height) {
  vs::ScriptViewState v;
  v.view_proj = glm::perspectiveRH_ZO(fov, width / height, 0.1f, 1000.0f);
  v.position = at;
  v.rect = {0, 0, width, height};
  v.fov = fov;
  v.exists = true;
  return v;
}

TEST(ViewApi, BeforeAnyRenderTheAnswersAreNeutral) {
  EXPECT_EQ(vexmora_script_test::printed(
                "print(camera.exists(), camera.pixelsPerUnit(5), camera.worldToScreen(1, 2, 3))"),
            "false\t0\t0\t0\t0\tfalse");
  EXPECT_EQ(vexmora_script_test::printed("print(camera.screenToRay(1, 2))"), "0\t0\t0\t0\t0\t1");
  EXPECT_EQ(vexmora_script_test::printed("local w, h = camera.screenSize() print(w, h, camera.screenRect())"),
            "0\t0\t0\t0\t0\t0");
  // The record starts with a 60-degree field of view.
  EXPECT_FLOAT_EQ(vs::ScriptViewState{}.fov, 1.0471976f);
}

TEST(ViewApi, PixelsPerUnitOfOrthographicAndPerspectiveViews) {
  vs::ScriptViewState ortho;
  ortho.exists = true;
  ortho.rect = {0, 0, 1920, 1080};
  ortho.ortho = 10;
  EXPECT_FLOAT_EQ(vs::pixels_per_unit(ortho, std::nullopt), 108.0f);
  EXPECT_FLOAT_EQ(vs::pixels_per_unit(ortho, 3.0f), 108.0f);

  auto persp = looking_down_z({0, 3, 4}, std::numbers::pi_v<float> / 2, 1000, 1000);
  EXPECT_NEAR(vs::pixels_per_unit(persp, 5.0f), 100.0f, 1e-3);
  // Without a distance: the camera's own distance from the origin, 5.
  EXPECT_NEAR(vs::pixels_per_unit(persp, std::nullopt), 100.0f, 1e-3);
}

TEST(ViewApi, WorldPointsAndScreenPixelsConvertBothWays) {
  auto v = looking_down_z({10, 0, 0}, std::numbers::pi_v<float> / 3, 1280, 720);
  v.rect = {20, 10, 1280, 720};

  const vs::ScreenPoint ahead = vs::world_to_screen(v, {10, 0, -5});
  EXPECT_NEAR(ahead.x, 20 + 640, 1e-3);
  EXPECT_NEAR(ahead.y, 10 + 360, 1e-3);
  EXPECT_TRUE(ahead.onscreen);
  EXPECT_TRUE(ahead.depth > 0 && ahead.depth < 1);

  const vs::ScreenPoint behind = vs::world_to_screen(v, {10, 0, 5});
  EXPECT_EQ(behind.x, 0);
  EXPECT_EQ(behind.y, 0);
  EXPECT_EQ(behind.depth, 0);
  EXPECT_FALSE(behind.onscreen);

  // Just past the left edge: its real position, off screen. Higher up is a
  // smaller row.
  const float half_width = 5.0f * std::tan(std::numbers::pi_v<float> / 6) * 1280.0f / 720.0f;
  const vs::ScreenPoint left = vs::world_to_screen(v, {10 - half_width * 1.01, 1, -5});
  EXPECT_LT(left.x, 20);
  EXPECT_LT(left.y, 10 + 360);
  EXPECT_FALSE(left.onscreen);

  const vs::ViewRay centre = vs::screen_to_ray(v, 20 + 640, 10 + 360);
  EXPECT_NEAR(centre.direction.x, 0, 1e-5);
  EXPECT_NEAR(centre.direction.y, 0, 1e-5);
  EXPECT_NEAR(centre.direction.z, -1, 1e-5);
  EXPECT_NEAR(centre.origin.x, 10, 1e-4);
  EXPECT_NEAR(centre.origin.z, -0.1, 1e-4);  // on the near plane, in front

  // A pixel and back: the ray through a point's pixel passes through it.
  const DVec3 p{12, 1.5, -20};
  const vs::ScreenPoint s = vs::world_to_screen(v, p);
  const vs::ViewRay r = vs::screen_to_ray(v, s.x, s.y);
  const DVec3 to = p - r.origin;
  const double along = glm::dot(to, DVec3(r.direction));
  EXPECT_LT(glm::length(to - DVec3(r.direction) * along), 1e-3);

  v.rect[3] = 0;
  const vs::ViewRay neutral = vs::screen_to_ray(v, 1, 1);
  EXPECT_EQ(neutral.origin, DVec3{});
  EXPECT_EQ(neutral.direction, (vexmora_core::math::Vec3{0, 0, 1}));
}

TEST(ViewApi, TheTableReadsTheRecordTheFrameWrote) {
  auto host = vs::install_global_api();
  *host.view->borrow_mut() = looking_down_z({0, 0, 0}, std::numbers::pi_v<float> / 2, 800, 600);
  ASSERT_TRUE(vexmora_script_test::run(host,
                                       "local x, y, d, on = camera.worldToScreen(0, 0, -3)\n"
                                       "print(x, y, on, camera.exists(), camera.screenSize())"));
  EXPECT_EQ(vexmora_script_test::drain_texts(host),
            std::vector<std::string>{"400\t300\ttrue\ttrue\t800\t600"});
}

}  // namespace view_api_test
