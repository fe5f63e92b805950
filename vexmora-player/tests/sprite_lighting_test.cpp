// Sprites lit by 2D lights: the ambient and a light's falloff, the light's
// layer mask, a caster's shadow, casters on a collidable floor and a 3D
// object in front of a lit sprite.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace sprite_lighting_test {
namespace fs = std::filesystem;
using player_test::expect_near;
using player_test::Picture;

class SpriteLighting : public player_test::PlayerTest {
 protected:
  // Shoots the lit-sprites fixture at frame 3, its scene replaced when given.
  Picture shot(const std::string& scene = {}) {
    copy_fixture("lit-sprites");
    if (!scene.empty()) player_test::write(root / "proj" / "scenes" / "main.ron", scene);
    const auto r = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("GPU"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("failed to load"), std::string::npos) << r.err;
    return player_test::read_png(root / "out.png");
  }
};

// The fixture's camera and sprites with other lighting and extra nodes.
std::string scene_with(const std::string& ambient, const std::string& a_extra, const std::string& b_extra,
                       const std::string& nodes) {
  return R"(SceneDoc(
    name: "Main",
    lighting: LightDoc(ambient_2d: )" +
         ambient + R"(),
    nodes: [
        (name: "Camera", transform: (translation: (0.0, 0.0, 10.0)),
         matter: Camera(active: true, ortho: true, ortho_height: 10.0)),
        (name: "A", transform: (translation: (-3.0, 0.0, 0.0)), matter: Sprite(size: 2.0))" +
         a_extra + R"(),
        (name: "B", transform: (translation: (3.0, 0.0, 0.0)), matter: Sprite(size: 2.0))" +
         b_extra + R"(),
)" + nodes +
         R"(
    ],
))";
}

TEST_F(SpriteLighting, AmbientAndALightsFalloffLightTheSprites) {
  const Picture p = shot();
  ASSERT_EQ(p.width, 1280);
  // 0.2 ambient + (2/3)^2 from the light one unit above A's centre.
  expect_near(p.at(424, 360), {210, 210, 210}, 3, "A");
  expect_near(p.at(856, 360), {124, 124, 124}, 2, "B, ambient alone");

  // A white ambient and no light: no receivers, the raster's own lighting.
  const Picture plain = shot(scene_with("(1.0, 1.0, 1.0)", "", "", ""));
  expect_near(plain.at(424, 360), {193, 193, 199}, 2, "A unlit by 2D");
  expect_near(plain.at(856, 360), {193, 193, 199}, 2, "B unlit by 2D");
}

TEST_F(SpriteLighting, ALightSkipsTheLayersItsMaskLeavesOut) {
  // One light halfway between the sprites, reaching the "Front" layer only.
  const Picture p = shot(scene_with("(0.2, 0.2, 0.2)", R"(, sorting: Some(("Front", 0)))", R"(, sorting: Some(("Back", 0)))",
                                    R"(        (name: "Lamp", transform: (translation: (0.0, 0.0, 1.0)),
         matter: PointLight(color: (1.0, 1.0, 1.0), intensity: 1.0, range: 6.0), light_layers: ["Front"]),)"));
  const auto a = p.at(424, 360), b = p.at(856, 360);
  EXPECT_GT(a[0], 150) << "A is lit";
  expect_near(b, {124, 124, 124}, 2, "B keeps the ambient");
}

TEST_F(SpriteLighting, ACasterShadowsWhatLiesBehindItButNotItsOwnFace) {
  // A small caster between a light on the left and A: A's centre is behind
  // it, A's upper right corner is not.
  const Picture p = shot(scene_with("(0.2, 0.2, 0.2)", "", "",
                                    R"(        (name: "Caster", transform: (translation: (-4.5, 0.0, 0.0)),
         matter: Sprite(size: 0.5), shadow_2d: Some("on")),
        (name: "Lamp", transform: (translation: (-6.0, 0.0, 1.0)),
         matter: PointLight(color: (1.0, 1.0, 1.0), intensity: 1.0, range: 6.0)),)"));
  const auto behind = p.at(424, 360), open = p.at(424 + 36, 360 - 65), caster = p.at(640 - 324, 360);
  expect_near(behind, {124, 124, 124}, 3, "A behind the caster");
  EXPECT_GT(open[0], behind[0] + 20) << "A's open corner is lit";
  EXPECT_GT(caster[0], 180) << "the caster's own face is lit";
}

TEST_F(SpriteLighting, ACollidableFloorUnderTheSpritesStillTakesTheirShadows) {
  // A white floor over the whole view, collidable and so a caster of its
  // own, on the default layer; a caster and a sprite stand on it on "Front".
  std::string floor = "        (name: \"Floor\", matter: Tilemap(cols: 20, rows: 12, tile: 1.0, data: [";
  for (int i = 0; i < 240; ++i) floor += i ? ", 0" : "0";
  floor += "]), collidable: true, material: Some((color: (1.0, 1.0, 1.0)))),\n";
  const Picture p = shot(R"(SceneDoc(
    name: "Main",
    lighting: LightDoc(ambient_2d: (0.2, 0.2, 0.2)),
    nodes: [
        (name: "Camera", transform: (translation: (0.0, 0.0, 10.0)),
         matter: Camera(active: true, ortho: true, ortho_height: 10.0)),
)" + floor + R"(        (name: "Caster", transform: (translation: (-4.5, 0.0, 0.0)),
         matter: Sprite(size: 0.5), shadow_2d: Some("on"), sorting: Some(("Front", 0))),
        (name: "A", transform: (translation: (-4.5, -2.0, 0.0)), matter: Sprite(size: 1.0),
         sorting: Some(("Front", 0))),
        (name: "Lamp", transform: (translation: (-6.0, 0.0, 1.0)),
         matter: PointLight(color: (1.0, 1.0, 1.0), intensity: 1.0, range: 6.0)),
    ],
))");
  const auto behind = p.at(640 - 252, 360), open = p.at(640 - 252, 360 - 108), caster = p.at(640 - 324, 360);
  EXPECT_LT(behind[0], 140) << "the floor behind the caster is in its shadow";
  EXPECT_GT(open[0], behind[0] + 40) << "the floor beside it is lit";
  EXPECT_GT(caster[0], 180) << "the caster's own face is lit";
  // The floor lies beneath A: it never hides the light from A.
  EXPECT_GT(p.at(640 - 324, 360 + 144)[0], 160) << "A, on the floor, is lit";
}

TEST_F(SpriteLighting, CastersOnTheFloorsOwnLayerShadowIt) {
  // The floor-shadows fixture: a collidable floor on the default layer, a
  // lamp in the middle, casters three units from the floor points checked.
  copy_fixture("floor-shadows");
  const auto r = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  const Picture p = player_test::read_png(root / "out.png");
  ASSERT_EQ(p.width, 1280);
  // 72 pixels a unit, the lamp over the view's centre.
  const auto at = [&](float x, float y) { return p.at(640 + int(x * 72.0f), 360 - int(y * 72.0f)); };
  const auto open = at(0.0f, 3.0f);
  EXPECT_GT(open[0], 150) << "the open floor is lit";
  struct Case {
    const char* what;
    float x, y;
  };
  for (const Case& c : {Case{"behind the post, on the floor's layer and order", -3.0f, 0.0f},
                        Case{"behind the crate, one order above the floor", 3.0f, 0.0f},
                        Case{"behind the stool, below the cup", 0.0f, -3.8f}}) {
    const auto behind = at(c.x, c.y);
    expect_near(behind, {124, 124, 124}, 4, c.what);
  }
  for (const Case& c : {Case{"the post's own face", -1.9f, 0.0f}, Case{"the crate's own face", 1.9f, 0.0f},
                        Case{"the stool's own face", 0.0f, -1.9f}})
    EXPECT_GT(at(c.x, c.y)[0], 180) << c.what;
  // The stool lies on a lower layer than the cup: it hides nothing from it.
  EXPECT_GT(at(0.0f, -3.0f)[0], 150) << "the cup behind the stool is lit";
}

TEST_F(SpriteLighting, AThreeDObjectInFrontOfALitSpriteKeepsItsColour) {
  const Picture p = shot(scene_with("(0.2, 0.2, 0.2)", "", "",
                                    R"(        (name: "Lamp", transform: (translation: (-3.0, 0.0, 1.0)),
         matter: PointLight(color: (1.0, 1.0, 1.0), intensity: 1.0, range: 3.0)),
        (name: "Cube", transform: (translation: (-3.0, 0.0, 2.0), scale: (0.5, 0.5, 0.5)),
         matter: Primitive(shape: Cube, color: (1.0, 0.0, 0.0)),
         material: Some((color: (1.0, 0.0, 0.0), unlit: true))),)"));
  expect_near(p.at(424, 360), {255, 0, 0}, 1, "the cube");
  expect_near(p.at(424 + 54, 360), {210, 210, 210}, 40, "A beside the cube is lit");
}

}  // namespace sprite_lighting_test
