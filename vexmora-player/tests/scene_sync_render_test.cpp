// What the scene names reaches the renderer: a material's texture shows on
// its primitive, and a static collidable model shades the ground under it
// without a shadow map.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace scene_sync_render_test {
namespace fs = std::filesystem;
using player_test::Picture;
using player_test::count_of;

class SceneSyncRender : public player_test::PlayerTest {};

TEST_F(SceneSyncRender, MaterialTextureShowsOnAPrimitive) {
  const Picture p = shot_of("texture-cube");
  const auto c = p.at(640, 360);
  EXPECT_NEAR(c[0], 0, 1);
  EXPECT_NEAR(c[1], 0, 1);
  EXPECT_NEAR(c[2], 255, 1);
}

TEST_F(SceneSyncRender, CollidableModelCastsAFieldShadowUnlessItCastsNone) {
  const Picture p = shot_of("mesh-occluder");
  const int under = p.at(640, 464)[1], beside = p.at(900, 464)[1];
  EXPECT_LE(under * 10, beside * 8) << under << " vs " << beside;

  const Picture q = shot_of("mesh-occluder", "collidable: true,", "collidable: true, cast_shadow: false,");
  EXPECT_NEAR(q.at(640, 464)[1], q.at(900, 464)[1], 3);

  // After the box, whose one bake message comes first: the failure then
  // repeats each frame as the console's last entry, which merges it.
  (void)shot_of("mesh-occluder", "    ],\n)",
                "        (name: \"Lost\", matter: Mesh(asset_path: \"models/none.gltf\"), collidable: true),\n    ],\n)");
  EXPECT_EQ(count_of(last.err, "vexmora: warning: shadow occluder: failed to load models/none.gltf"), 1u)
      << last.err;
}

// One bake serves the model however its node is turned: a long bar turned
// an eighth of a turn either way about the vertical lays its shadow along
// the diagonal it stands on, and not along the other.
TEST_F(SceneSyncRender, ATurnedModelsShadowFallsAlongItsTurn) {
  struct Case {
    const char* turn;
    std::array<int, 2> shaded, lit;  // ground pixels on the two diagonals
  };
  for (const Case& c : {Case{"0.38268343", {734, 448}, {774, 486}}, Case{"-0.38268343", {774, 486}, {734, 448}}}) {
    SCOPED_TRACE(c.turn);
    const Picture p =
        shot_of("mesh-occluder", "transform: (translation: (0.0, 3.0, 0.0)),",
                std::string("transform: (translation: (0.0, 3.0, 0.0), rotation: (0.0, ") + c.turn +
                    ", 0.0, 0.9238795), scale: (3.0, 0.2, 0.2)),");
    const int beside = p.at(900, 464)[1];
    EXPECT_LE(p.at(c.shaded[0], c.shaded[1])[1] * 10, beside * 6) << beside;
    EXPECT_GE(p.at(c.lit[0], c.lit[1])[1] * 10, beside * 9) << beside;
  }
}

}  // namespace scene_sync_render_test
