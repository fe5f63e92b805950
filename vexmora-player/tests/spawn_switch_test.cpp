// Scripts spawn a prefab, create and remove nodes and switch to another scene
// in the real player: what they print, the errors their misuse raises, the
// missing prefab and scene in the console, and the new scene in the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace fs = std::filesystem;

namespace spawn_switch_test {

using player_test::Outcome;

using player_test::count_of;

// Runs the player on projects whose scripts do the work, then judges the run by its log and, for
// the scene switch, by its last picture. The scripts print a line at each step, so counting a line
// once shows both that the step happened and that it was not repeated. The first fixture class
// copies its project before the test; the second test uses a plain class and copies a different
// one.
class PlayerSpawnSwitch : public player_test::PlayerTest {
 protected:
  // The base set-up comes first because the fixture is copied into the test folder that the base
  // class provides.
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("spawn-switch");
  }

  // Green must be strictly the largest channel, whatever the brightness: {40, 90, 40} passes,
  // while the grey {90, 90, 90} does not.
  static bool green(const std::array<int, 3>& c) { return c[1] > c[0] && c[1] > c[2]; }

};

TEST_F(PlayerSpawnSwitch, TheDirectorSpawnsRemovesAndSwitches) {
  // The picture is frame 30, late enough for the spawns, the removals and the scene switch to have
  // finished.
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "30", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] spawn(\"crate\") does not return a node \u2014 the node does not exist yet (it is made "
           "after this "
           "pass), so `.x` has nothing to read. The handle arrives in the callback: spawn(\"crate\", "
           "function(n) n.x "
           "= ... end). See scripting.md.\n",
           "[lua] spawn(prefab [, pos [, fn]]): pos must be a vec3/node and fn a function\n",
           "[lua] createNode(name [, parent] [, fn]): bad argument\n",
           "[lua] destroy(node): pass a node or node handle\n",
           "[lua] scene.load: `additive` takes true or false, got integer\n",
           "[lua] scene.load: `offset` and `replicate` are for a layer; add `additive = true`\n",
           "[lua] main\tlevel2,main\n",
           "vexmora: error: spawn(\"nope\"): no such prefab (looked in prefabs/)\n",
           "[lua] created Made\n",
           "[lua] spawned Crate at x=2 with 1 child\n",
           "[lua] crate starts\n",
           "[lua] bye Doomed\n",
           "[lua] bye Part\n",
           "vexmora: error: scene.load(\"nowhere\"): no such scene (looked in scenes/)\n",
           "[lua] loaded level2 false current level2\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  // The order matters as well as the count: the created node's line comes before the spawned
  // one's, and the spawn callback reports before the crate's own start. A missing right-hand line
  // would give npos and pass here, but the counts above catch that.
  EXPECT_LT(r.err.find("[lua] created Made"), r.err.find("[lua] spawned Crate"));
  EXPECT_LT(r.err.find("[lua] spawned Crate"), r.err.find("[lua] crate starts"));

  const auto shot = player_test::read_png(root / "out.png");
  // Both samples must lie inside the picture, the farthest being x 842 at y 350, so a smaller
  // picture stops the test before they are read.
  ASSERT_GT(shot.width, 842);
  ASSERT_GT(shot.height, 350);
  EXPECT_TRUE(green(shot.at(640, 350)));  // the sign of the new scene
  const auto ground = shot.at(842, 350);  // where the crate stood: it went with the old scene
  EXPECT_TRUE(green(ground));
  // Sign and ground are both green. The ground must be the darker one, which shows that the two
  // points do not see the same surface.
  EXPECT_LT(ground[1], shot.at(640, 350)[1]);
}

// A separate class, so that the spawn-switch project is not copied for this test.
class PlayerSpawnUnreadable : public player_test::PlayerTest {};

TEST_F(PlayerSpawnUnreadable, EverySpawnOfAPrefabThatDoesNotReadIsReportedAndItsCallbackNeverRuns) {
  copy_fixture("spawn-unreadable");
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "8", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  // The text stops before the reader's own reason, so the test does not depend on its wording.
  const std::string coin = "vexmora: error: spawn(\"coin\"): the prefab does not read — prefabs/coin.prefab.ron: ";
  // Two reports are expected, so a failed read must not silence a later spawn of the same prefab.
  EXPECT_EQ(count_of(r.err, coin), 2u) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: error: spawn(\"nope\"): no such prefab (looked in prefabs/)\n"), 1u) << r.err;
  // The script reaches its last line, so the failed spawns do not stop it.
  EXPECT_EQ(count_of(r.err, "[lua] spawner done\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "coin callback ran"), 0u) << r.err;
}

}  // namespace spawn_switch_test
