// The main view's camera and render size.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "frame/main_view.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::frame {
namespace {
using vexmora_core::ecs::World;
using vexmora_core::matter::Matter;

TEST(MainCamera, FreeCameraWithoutAnActiveCamera) {
  World w;
  FreeCamera free;
  // Both angles are non-zero and differ in sign and size, so a swapped order or a flipped sign
  // changes the expected rotation.
  free.yaw = 1.0f;
  free.pitch = -0.5f;
  const MainCamera m = main_camera(w, free, {}, 1280, 720);
  EXPECT_EQ(m.camera.projection, 0u);
  // 1.0471976 rad is pi / 3, a vertical field of view of 60 degrees.
  EXPECT_FLOAT_EQ(m.camera.vertical_extent, 1.0471976f);
  EXPECT_FLOAT_EQ(m.camera.far, 2000.0f);
  EXPECT_FLOAT_EQ(m.aspect, 1280.0f / 720.0f);
  EXPECT_EQ(m.cull_mask, 0xFFFFFFFFu);
  // Yaw about +Y, then pitch about the turned +X.
  const auto q = m.camera.rotation;
  const auto expected = glm::angleAxis(1.0f, glm::vec3(0, 1, 0)) * glm::angleAxis(-0.5f, glm::vec3(1, 0, 0));
  // q and -q describe the same rotation, so the absolute dot product is compared with 1 instead of
  // the components.
  EXPECT_NEAR(glm::abs(glm::dot(q, expected)), 1.0f, 1e-5f);
}

TEST(MainCamera, ActiveCameraSettingsAndRetroAspect) {
  World w;
  const auto cam = w.spawn();
  Matter::Camera c{true, true};
  // A zero height would leave no extent to divide by; the camera is expected to come back with the
  // floor of 0.001.
  c.ortho_height = 0.0f;
  c.cull_mask = 5;
  w.insert(cam, Matter{c});
  const MainCamera m = main_camera(w, {}, {}, 0, 0);
  EXPECT_EQ(m.camera.projection, vexmora_render::kOrthographic);
  EXPECT_FLOAT_EQ(m.camera.vertical_extent, 0.001f);
  EXPECT_FLOAT_EQ(m.camera.near, -10000.0f);
  EXPECT_EQ(m.cull_mask, 5u);
  EXPECT_FLOAT_EQ(m.aspect, 1.0f) << "a zero surface counts as 1 x 1";

  RenderSettings retro;
  retro.retro = true;
  retro.retro_width = 320;
  retro.retro_height = 60;
  // 320 x 60 would be 5.33; 4.0 is 320 / 80, because the retro height is first raised to 80. The
  // window's own 16:9 plays no part once a retro width is set.
  EXPECT_FLOAT_EQ(main_camera(w, {}, retro, 1920, 1080).aspect, 4.0f);
}

TEST(RenderSize, RetroAndScaledSizes) {
  struct Row {
    RenderSettings settings;
    std::uint32_t w, h;
    RenderSize want;
  };
  // Settings read as retro, height, width, scale; a width of 0 follows the window. Height 60 is
  // raised to 80, and 80 * 1920 / 1080 gives 142. The square at the side limit ends at 2880 x
  // 2880, as many pixels as 3840 x 2160. Without retro, 0.999 already counts as full size and
  // draws direct, 0.998 gives 998 x 499, and 0.1 is held at a quarter, 320 x 180.
  const Row rows[] = {
      {{true, 60, 0, 1.0f}, 1920, 1080, {142, 80, false}},
      {{true, 240, 0, 1.0f}, 100, 4000, {12, 240, false}},
      {{true, 100, 300, 1.0f}, 1920, 1080, {300, 100, false}},
      // A tall picture in a wide window keeps to the side limit, then to the
      // pixel limit, in the window's shape.
      {{true, kRetroSideLimit, 0, 1.0f}, 1920, 1080, {3840, 2160, false}},
      {{true, kRetroSideLimit, 0, 1.0f}, 1080, 1920, {2160, 3840, false}},
      {{true, kRetroSideLimit, kRetroSideLimit, 1.0f}, 1920, 1080, {2880, 2880, false}},
      {{true, 2160, 3840, 1.0f}, 1920, 1080, {3840, 2160, false}},
      {{false, 240, 0, 0.999f}, 1280, 720, {1280, 720, true}},
      {{false, 240, 0, 0.998f}, 1000, 500, {998, 499, false}},
      {{false, 240, 0, 0.1f}, 1280, 720, {320, 180, false}},
  };
  for (const Row& r : rows) {
    const RenderSize s = render_size(r.settings, r.w, r.h);
    EXPECT_EQ(s.width, r.want.width) << r.w << "x" << r.h;
    EXPECT_EQ(s.height, r.want.height) << r.w << "x" << r.h;
    EXPECT_EQ(s.direct, r.want.direct) << r.w << "x" << r.h;
  }
}

}  // namespace
}  // namespace vexmora_editor::frame
