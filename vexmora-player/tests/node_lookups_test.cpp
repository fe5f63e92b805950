// A script finds nodes and scripts in the real player: by name, tag and
// script, through the rig's hierarchy, with the messages of its mistakes,
// and moves a child of a turned, scaled node to a world point.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace node_lookups_test {

namespace fs = std::filesystem;
using player_test::Outcome;

using player_test::count_of;

bool reddish(const std::array<int, 3>& c) { return c[0] > c[1] && c[0] > c[2]; }

class PlayerNodeLookups : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("node-lookups");
  }

  Outcome play() { return PlayerTest::play(30); }

};

TEST_F(PlayerNodeLookups, TheSeekerFindsTheNodesAndScripts) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] 2\tArm\ttrue\ttrue\n",
           "[lua] this list is 1-based, so [0] is never one of its elements \u2014 the first is [1] and the last is "
           "[#list]. It holds 2.\n",
           "[lua] find options: unknown key 'scop' \u2014 accepted: scope, includeDisabled, onlyDisabled\n",
           "[lua] node:getscript: \"goblin\" could mean enemies/goblin or allies/goblin \u2014 say which one, since a "
           "script's name is its path under scripts/ without the .lua.\n",
           "vexmora: warning: find(\"Door\") found nothing \u2014 a node called \"Door\" IS in this scene, but it is switched OFF, "
           "and find skips switched-off nodes now. Turn it on in the Hierarchy, or ask for it with find(\"Door\", { "
           "scope = \"all\" }).\n",
           "[lua] nil\tDoor\t0\n",
           "[lua] enemies/goblin\ttrue\t10\tBoss\n",
           "[lua] 3\n",
           "[lua] 1.5\t0.5\t0\n",
           "vexmora: warning: findScript(\"nobody\") found nothing \u2014 no node in this scene carries a script by that name. This "
           "scene runs: allies/goblin, enemies/goblin, seeker.\n",
           "[lua] nil\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  // Each warning (once, from the Console) comes before the line printed after
  // the call that gave it.
  EXPECT_LT(r.err.find("vexmora: warning: find(\"Door\") found nothing"), r.err.find("[lua] nil\tDoor\t0\n"));
  EXPECT_LT(r.err.find("vexmora: warning: findScript(\"nobody\") found nothing"), r.err.find("[lua] nil\n"));

  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_GT(shot.width, 791);
  ASSERT_GT(shot.height, 350);
  EXPECT_TRUE(reddish(shot.at(791, 350)));
}

TEST_F(PlayerNodeLookups, WithoutTheSeekerTheMarkerStaysPut) {
  edit("(kind: \"seeker\")", "(kind: \"seeker\", enabled: false)");
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_GT(shot.width, 791);
  EXPECT_FALSE(reddish(shot.at(791, 350)));
}

}  // namespace node_lookups_test
