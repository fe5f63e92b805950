// In the real player, a script sweeps a sphere at a collidable wall, lists
// what overlaps a sphere at its face, sounds a pool, marks the wall's top
// with a decal and freezes the pool (and, to a warning, the wall); the mark
// shows in the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace shape_queries_test {

namespace fs = std::filesystem;
using player_test::count_of;

class PlayerShapeQueries : public player_test::PlayerTest {};

TEST_F(PlayerShapeQueries, ScriptsSweepOverlapSoundTheWaterAndMarkTheWall) {
  copy_fixture("shape-queries");
  const auto& [code, out, err] = play(10);
  ASSERT_EQ(code, 0) << err;
  for (const char* line : {"[lua] spherecast 3.80 4.30 Wall\n", "[lua] zero dir nil\n", "[lua] overlap 1 0.70\n",
                           "[lua] water 1.00 4.00 2.00 0.00\n", "[lua] decal 1 1\n", "[lua] frozen 0.00\n",
                           "water.setFrozen: that node is not a Water Volume\n"})
    EXPECT_EQ(count_of(err, line), 1u) << line << err;
  const player_test::Picture marked = player_test::read_png(root / "out.png");
  ASSERT_GT(marked.width, 0);

  // The same run with a mark that lays nothing.
  player_test::replace_in(root / "proj" / "scripts" / "probe.lua", "size = 0.5}", "size = 0.5, layers = {}}");
  const auto& again = play(10);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(count_of(again.err, "[lua] decal nil 0\n"), 1u) << again.err;
  const player_test::Picture bare = player_test::read_png(root / "out.png");
  ASSERT_EQ(bare.rgb.size(), marked.rgb.size());
  EXPECT_NE(bare.rgb, marked.rgb);
}

class PlayerAssemblies : public player_test::PlayerTest {};

TEST_F(PlayerAssemblies, ImpulsesSplitsAndMergesReachThePhysicsWorld) {
  copy_fixture("assembly-commands");
  const auto& [code, out, err] = play(20);
  ASSERT_EQ(code, 0) << err;
  for (const char* line :
       {"[lua] rocket parts 2\n", "[lua] moved true\n", "[lua] split Stage Fin,Nozzle\n",
        "assembly.split: no such prefab \"x\" (looked in prefabs/)", "[lua] crates 2 nil true\n"})
    EXPECT_EQ(count_of(err, line), 1u) << line << err;
}

}  // namespace shape_queries_test
