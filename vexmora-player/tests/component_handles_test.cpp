// A script paints an unlit cube through its material handle and reads its
// rigid body through a component handle in the real player: what it prints,
// the two warnings it earns, and the repainted cube in the picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace component_handles_player_test {

namespace fs = std::filesystem;
using player_test::expect_near;
using player_test::Outcome;

using player_test::count_of;
class PlayerComponentHandles : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("component-handles");
  }

  Outcome play() { return PlayerTest::play(30); }

};

TEST_F(PlayerComponentHandles, TheScriptPaintsTheCubeAndReadsItsBody) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] 0\t1\t1\n",
           "vexmora: warning: Red:getcomponent(\"rigidbody\") found nothing \u2014 that node carries Material, RigidBody. (did "
           "you mean `RigidBody`?)\n",
           "[lua] 2\t2\tfalse\n",
           "[lua] 1\ttrue\t0.5\n",
           "vexmora: warning: setShaderParam/setShaderTexture(\"glow\"): part \"Body\" of \"Red\" has no material override, so there is "
           "nothing for it to drive. Give the part a material with a .vxsl shader in the Inspector (per-part shader "
           "assignment is authoring, not a script call); said once.\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;

  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  expect_near(shot.at(422, 360), {0, 255, 0}, 1, "painted cube");
  expect_near(shot.at(865, 360), {124, 170, 243}, 2, "lit sphere");
}

TEST_F(PlayerComponentHandles, WithoutTheScriptTheCubeStaysRed) {
  edit("(kind: \"paint\")", "(kind: \"paint\", enabled: false)");
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] "), 0u) << r.err;
  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  expect_near(shot.at(422, 360), {255, 0, 0}, 1, "unpainted cube");
}

}  // namespace component_handles_player_test
