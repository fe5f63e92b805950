// The player draws the scene: the example project's first picture, and small
// fixture scenes whose colours and shadows are known, each written with --shot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace scene_render_test {
namespace fs = std::filesystem;
using player_test::expect_near;
using player_test::Picture;

class SceneRender : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
  }

  // Writes the project, takes a shot of frame 1 and reads it back.
  Picture shot_of(const std::string& scene) {
    player_test::write(root / "proj" / "project.ron", "(entry_scene: Some(\"scenes/main.ron\"), retro: false)");
    player_test::write(root / "proj" / "scenes" / "main.ron", scene);
    const auto r = player_test::run({"vexmora-player", "proj", "--shot", "out.png", "--frames", "1"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("GPU"), std::string::npos) << r.err;
    return player_test::read_png(root / "out.png");
  }
};
TEST_F(SceneRender, ExampleShowsTheSunLitShadowedScene) {
  fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "lit-scene", root / "example", fs::copy_options::recursive);
  const auto r = player_test::run({"vexmora-player", "example", "--shot", "out.png", "--frames", "3"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("wrote out.png (1280x720, frame 3)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("GPU error"), std::string::npos) << r.err;
  const Picture p = player_test::read_png(root / "out.png");
  ASSERT_EQ(p.width, 1280);
  ASSERT_EQ(p.height, 720);

  // The default sky, sRGB-encoded.
  expect_near(p.at(20, 20), {188, 188, 191}, 2, "sky left");
  expect_near(p.at(1260, 20), {188, 188, 191}, 2, "sky right");
  // The orange crate: its front faces away from the sun, its top toward it.
  const auto front = p.at(526, 347), top = p.at(535, 258);
  EXPECT_GT(front[0], front[1]);
  EXPECT_GT(front[1], front[2]);
  EXPECT_LT(front[0] + front[1] + front[2], top[0] + top[1] + top[2]);
  const auto ball = p.at(773, 325);
  EXPECT_GT(ball[2], ball[1]);
  EXPECT_GT(ball[1], ball[0]);
  // The sun's shadows of the crate and the ball on the ground.
  const int lit = std::min(p.at(640, 560)[1], p.at(960, 560)[1]);
  // The lamp above the scene fills the crate's shadow a little.
  EXPECT_LE(p.at(680, 412)[1] * 100, lit * 85) << "crate shadow";
  EXPECT_LE(p.at(960, 432)[1] * 10, lit * 8) << "ball shadow";
}

TEST_F(SceneRender, UnlitAndAmbientLitColoursAndTheSky) {
  const Picture p = shot_of(R"(SceneDoc(
    name: "Colours",
    lighting: LightDoc(ambient: (1.0, 1.0, 1.0), intensity: 0.0),
    nodes: [
        (name: "Camera", transform: (translation: (0.0, 0.0, 5.0)), matter: Camera(fov_y: 1.0471976, active: true)),
        (name: "Sky", matter: Skybox(color: (0.2, 0.3, 0.6))),
        (name: "Post", matter: PostProcess(enabled: false)),
        (
            name: "Red",
            transform: (translation: (-1.5, 0.0, 0.0)),
            matter: Primitive(shape: Cube, color: (1.0, 0.0, 0.0)),
            material: Some((color: (1.0, 0.0, 0.0), unlit: true)),
        ),
        (name: "Ball", transform: (translation: (1.5, 0.0, 0.0)), matter: Primitive(shape: Sphere, color: (0.2, 0.4, 0.9))),
    ],
))");
  ASSERT_EQ(p.width, 1280);
  expect_near(p.at(422, 360), {255, 0, 0}, 1, "unlit cube");
  expect_near(p.at(865, 360), {124, 170, 243}, 2, "lit sphere");
  expect_near(p.at(20, 20), {124, 149, 203}, 2, "sky corner");
}

// A glass cube before a red wall shows the wall, dimmed only by the 4% the
// pane reflects face-on; without transmission the same cube is its own white.
TEST_F(SceneRender, GlassShowsTheWallBehindIt) {
  fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "glass", root / "proj", fs::copy_options::recursive);
  auto centre = [&] {
    const auto r = player_test::run({"vexmora-player", "proj", "--shot", "out.png", "--frames", "3"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("GPU"), std::string::npos) << r.err;
    const Picture p = player_test::read_png(root / "out.png");
    EXPECT_EQ(p.width, 1280);
    return p.width == 1280 ? p.at(640, 360) : std::array<int, 3>{-1, -1, -1};
  };
  expect_near(centre(), {251, 0, 0}, 4, "through the glass");

  const fs::path scene = root / "proj" / "scenes" / "main.ron";
  std::string text = player_test::slurp(scene);
  const std::size_t at = text.find("transmission: 1.0, ");
  ASSERT_NE(at, std::string::npos);
  player_test::write(scene, text.erase(at, std::string_view("transmission: 1.0, ").size()));
  expect_near(centre(), {255, 255, 255}, 2, "the pane without transmission");
}

// A box floats over the ground in a sun straight overhead; the ground under
// it is in shadow only where some shadow technique reaches it. At height 8
// the box is above the camera's view.
std::string floating_box(bool collidable, bool map = false, const char* height = "3.0") {
  return std::string(R"(SceneDoc(
    name: "Shadow",
    lighting: LightDoc(direction: (0.0, 1.0, 0.0), ambient: (0.1, 0.1, 0.1), shadow_map: )") +
         (map ? "true" : "false") + R"(),
    nodes: [
        (name: "Camera", transform: (translation: (0.0, 1.0, 6.0)), matter: Camera(fov_y: 1.0471976, active: true)),
        (
            name: "Ground",
            transform: (rotation: (-0.7071068, 0.0, 0.0, 0.7071068), scale: (10.0, 10.0, 1.0)),
            matter: Primitive(shape: Plane, color: (0.8, 0.8, 0.8)),
        ),
        (
            name: "Box",
            transform: (translation: (0.0, )" + height + R"(, 0.0)),
            matter: Primitive(shape: Cube, color: (0.8, 0.8, 0.8)),
            collidable: )" +
         (collidable ? "true" : "false") + R"(,
        ),
    ],
))";
}

TEST_F(SceneRender, WithoutTheMapOnlyACollidableCasterShadows) {
  // (640, 464) is the ground under the box, (900, 464) ground in the open.
  const Picture open = shot_of(floating_box(false));
  ASSERT_EQ(open.width, 1280);
  EXPECT_NEAR(open.at(640, 464)[1], open.at(900, 464)[1], 3) << "no map, no shadow";
  const Picture proxy = shot_of(floating_box(true));
  ASSERT_EQ(proxy.width, 1280);
  EXPECT_LE(proxy.at(640, 464)[1] * 10, proxy.at(900, 464)[1] * 8) << "the proxy march darkens it";
}

TEST_F(SceneRender, ABoxOutOfViewStillShadowsTheGroundThroughTheMap) {
  const Picture p = shot_of(floating_box(false, true, "8.0"));
  ASSERT_EQ(p.width, 1280);
  EXPECT_LE(p.at(640, 464)[1] * 10, p.at(900, 464)[1] * 8);
}

}  // namespace scene_render_test
