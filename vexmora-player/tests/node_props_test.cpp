// A script reads and writes other nodes through node handles in the real
// player: what it prints, the messages its refused writes raise, and the
// moved and hidden nodes in the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace fs = std::filesystem;
using player_test::count_of;

namespace node_props_test {

using player_test::Outcome;
class PlayerNodeProps : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("node-props");
  }

  Outcome play() { return PlayerTest::play(30); }

  // Whether the pixel is the red crate, the blue ball or the green ground.
  static bool red(const std::array<int, 3>& c) { return c[0] > c[1] && c[0] > c[2]; }
  static bool blue(const std::array<int, 3>& c) { return c[2] > c[0] && c[2] > c[1]; }
  static bool ground(const std::array<int, 3>& c) { return c[1] > c[0] && c[1] > c[2]; }

};

TEST_F(PlayerNodeProps, TheBrainReadsAndWritesTheOtherNodes) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] Crate\ttrue\tDefault\ttrue\t1\tbox\t1\t1\tCrate\n",
           "[lua] 2\t2\tbox,moved,Box\ttrue\tfalse\n",
           "[lua] node.layer takes a layer name (a string)\n",
           "[lua] no layer named 'enemy' (project layers: Default, Enemy, Player)\n",
           "[lua] a node has no `HASTAG` \u2014 did you mean `hasTag`?\n",
           "vexmora: warning: a node has no `note` to write, so `.note = ...` on a handle from find/getChild/findTagged goes "
           "nowhere \u2014 that handle is built fresh each time you ask for it. Check the spelling, or keep the "
           "value in your own script (or on your own `node`, which does persist).\n",
           "[lua] frame 3\t2\tEnemy\tbox,moved,Box\tfalse\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;

  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_GT(shot.width, 842);
  ASSERT_GT(shot.height, 350);
  EXPECT_TRUE(red(shot.at(842, 350)));
  EXPECT_TRUE(ground(shot.at(741, 350)));
  EXPECT_TRUE(ground(shot.at(489, 350)));
}

TEST_F(PlayerNodeProps, WithoutTheBrainTheCrateAndBallStayPut) {
  edit("(kind: \"brain\",", "(kind: \"brain\", enabled: false,");
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] "), 0u) << r.err;
  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_GT(shot.width, 741);
  EXPECT_TRUE(red(shot.at(741, 350)));
  EXPECT_TRUE(blue(shot.at(489, 350)));
}

}  // namespace node_props_test
