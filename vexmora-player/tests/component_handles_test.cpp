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
using player_test::Outcome;

using player_test::count_of;

void expect_pixel(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
  for (int c = 0; c < 3; ++c)
    EXPECT_LE(std::abs(got[c] - want[c]), tolerance)
        << what << ": (" << got[0] << ", " << got[1] << ", " << got[2] << ") against (" << want[0] << ", "
        << want[1] << ", " << want[2] << ")";
}

class PlayerComponentHandles : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("component_handles_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "component-handles", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }

  Outcome play() { return player_test::run({"vexmora-player", "proj", "--frames", "30", "--shot", "out.png"}, root); }

  fs::path root;
};

TEST_F(PlayerComponentHandles, TheScriptPaintsTheCubeAndReadsItsBody) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] 0\t1\t1\n",
           "[lua] Red:getcomponent(\"rigidbody\") found nothing \u2014 that node carries Material, RigidBody. (did "
           "you mean `RigidBody`?)\n",
           "[lua] 2\t2\tfalse\n",
           "[lua] 1\ttrue\t0.5\n",
           "[lua] setShaderParam/setShaderTexture(glow): part Body of Red has no material override, so there is "
           "nothing for it to drive. Give the part a material with a .vxsl shader in the Inspector (per-part shader "
           "assignment is authoring, not a script call); said once.\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;

  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  expect_pixel(shot.at(422, 360), {0, 255, 0}, 1, "painted cube");
  expect_pixel(shot.at(865, 360), {124, 170, 243}, 2, "lit sphere");
}

TEST_F(PlayerComponentHandles, WithoutTheScriptTheCubeStaysRed) {
  const fs::path scene = root / "proj" / "scenes" / "main.ron";
  std::string text = player_test::slurp(scene);
  const std::string from = "(kind: \"paint\")";
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), "(kind: \"paint\", enabled: false)");
  player_test::write(scene, text);
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] "), 0u) << r.err;
  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  expect_pixel(shot.at(422, 360), {255, 0, 0}, 1, "unpainted cube");
}

}  // namespace component_handles_player_test
