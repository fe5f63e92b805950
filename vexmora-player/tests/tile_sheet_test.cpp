// 2D games on screen: a tile map drawn from its tile set's sheet and page,
// mirrored and animated squares included, lit like sprites; the material's
// fallback when the tile set is missing or broken; and a 2D camera that
// follows its target inside its limits.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace tile_sheet_test {
using player_test::count_of;
using player_test::expect_near;
using player_test::Picture;

class TileSheet : public player_test::PlayerTest {};

// Square centres of the 4 x 2 map, 144 pixels a square; the last column's
// two halves are sampled apart.
struct Sample {
  int x, y;
  std::array<int, 3> rgb;
  const char* what;
};

TEST_F(TileSheet, SheetPageMirroredAndAnimatedSquaresDraw) {
  const Picture p = shot_of("tile-sheet", {}, {}, 5);
  ASSERT_EQ(p.width, 1280);
  const Sample samples[] = {
      {424, 288, {255, 0, 0}, "tile 0"},
      {568, 288, {0, 255, 255}, "the page's tile"},
      {712, 288, {0, 0, 0}, "an empty square"},
      {820, 288, {255, 0, 255}, "tile 5 mirrored, left half"},
      {892, 288, {255, 255, 255}, "tile 5 mirrored, right half"},
      {424, 432, {0, 0, 255}, "tile 3 showing its frame, tile 2"},
      {568, 432, {255, 255, 255}, "tile 4"},
      {712, 432, {0, 255, 0}, "tile 1"},
      {820, 432, {255, 255, 255}, "tile 5, left half"},
      {892, 432, {255, 0, 255}, "tile 5, right half"},
  };
  for (const Sample& s : samples) expect_near(p.at(s.x, s.y), s.rgb, 3, s.what);
}

TEST_F(TileSheet, TileMapsTakeTheTwoDimensionalLightsAndAmbient) {
  copy_fixture("tile-sheet");
  edit("            material: Some((color: (1.0, 1.0, 1.0), unlit: true)),\n", "");
  edit("    name: \"Main\",\n",
       "    name: \"Main\",\n    lighting: LightDoc(ambient_2d: (0.2, 0.2, 0.2)),\n");
  edit("    ],\n)", R"(        (
            name: "Lamp",
            transform: (translation: (-1.0, -1.0, 1.0)),
            matter: PointLight(color: (1.0, 1.0, 1.0), intensity: 1.0, range: 3.0),
        ),
    ],
))");
  const Picture p = shot(5);
  // 0.2 ambient + (2/3)^2 from the light one unit above the square's centre.
  expect_near(p.at(568, 432), {210, 210, 210}, 3, "tile 4 under the light");
  expect_near(p.at(820, 432), {124, 124, 124}, 2, "tile 5 in the ambient alone");
}

// Without its tile set the map draws from its untextured white material's
// one-cell sheet: tile 0 in white, nothing else.
void expect_material_fallback(const Picture& p) {
  expect_near(p.at(424, 288), {255, 255, 255}, 3, "tile 0");
  for (auto [x, y] : {std::pair{568, 288}, {820, 288}, {424, 432}, {712, 432}, {892, 432}})
    expect_near(p.at(x, y), {0, 0, 0}, 3, "a square past the material's sheet");
}

TEST_F(TileSheet, AMissingTileSetFallsBackToTheMaterialQuietly) {
  const Picture p = shot_of("tile-sheet", "tilesets/world.tileset.ron", "tilesets/none.tileset.ron", 5);
  expect_material_fallback(p);
  EXPECT_EQ(last.err.find("tileset"), std::string::npos) << last.err;
}

TEST_F(TileSheet, AnUnreadableTileSetIsReportedOnceAndFallsBackToo) {
  copy_fixture("tile-sheet");
  player_test::write(root / "proj" / "tilesets" / "world.tileset.ron", "(texture: \"textures/tiles.png\",");
  const Picture p = shot(5);
  EXPECT_EQ(count_of(last.err, "tileset 'tilesets/world.tileset.ron' could not be read"), 1u) << last.err;
  expect_material_fallback(p);
}

TEST_F(TileSheet, TheTwoDimensionalCameraFollowsItsTargetInsideItsLimits) {
  const Picture p = shot_of("camera-follow", {}, {}, 60);
  EXPECT_EQ(count_of(last.err, "[lua] camera at 3, 1\n"), 1u) << last.err;
  EXPECT_EQ(last.err.find("rebuilt from scratch"), std::string::npos) << last.err;
  expect_near(p.at(640, 288), {255, 255, 255}, 3, "Hero, one unit above the camera");
  expect_near(p.at(424, 432), {0, 255, 0}, 3, "Marker at the origin");
}

}  // namespace tile_sheet_test
