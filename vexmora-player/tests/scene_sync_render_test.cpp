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

class SceneSyncRender : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("sync_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // A shot of a copy of the fixture, its scene text edited by `edit` (from, to).
  Picture shot_of(const std::string& name, const std::string& from = {}, const std::string& to = {}) {
    fs::remove_all(root / "proj");
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / name, root / "proj", fs::copy_options::recursive);
    if (!from.empty()) {
      const fs::path scene = root / "proj" / "scenes" / "main.ron";
      std::string text = player_test::slurp(scene);
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
      player_test::write(scene, text);
    }
    last = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(last.err.find("GPU"), std::string::npos) << last.err;
    return player_test::read_png(root / "out.png");
  }
  fs::path root;
  player_test::Outcome last;
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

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

}  // namespace scene_sync_render_test
