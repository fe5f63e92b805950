// A body falls in the real player, lands on a Collidable ground and its
// script hears the collision once; the resting height repeats run to run
// to within what a float's last digits hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace physics_test {

namespace fs = std::filesystem;
using player_test::count_of;
// The text after "frame 120: y = " up to the line's end.
std::string logged_y(const std::string& err) {
  const std::string mark = "[lua] frame 120: y = ";
  const auto at = err.find(mark);
  if (at == std::string::npos) return {};
  const auto from = at + mark.size();
  return err.substr(from, err.find('\n', from) - from);
}

class PlayerPhysics : public player_test::PlayerTest {};

TEST_F(PlayerPhysics, TheBoxLandsOnceAndRestsOnTheGroundTheSameEveryRun) {
  copy_fixture("falling-box");
  std::string ys[2];
  for (std::string& y : ys) {
    const auto& [code, out, err] = play(120);
    ASSERT_EQ(code, 0) << err;
    EXPECT_TRUE(fs::exists(root / "out.png"));
    EXPECT_EQ(count_of(err, "[lua] hit Ground\n"), 1u) << err;
    EXPECT_EQ(count_of(err, "[lua] hit "), 1u) << err;
    y = logged_y(err);
    ASSERT_FALSE(y.empty()) << err;
    // The ground cube's collider reaches 0.7 of its height above its centre
    // (-0.5); the box of half height 0.5 rests on that.
    EXPECT_NEAR(std::stod(y), 0.7, 0.05);
  }
  // Frame times come from the clock, so how many fixed ticks lie behind frame
  // 120 and how far it blends between the last two differ from run to run;
  // a body at rest shows that only in the last digits of a float.
  EXPECT_NEAR(std::stod(ys[0]), std::stod(ys[1]), 1e-5) << ys[0] << " then " << ys[1];
}

// Rays from scripts find the ground and a frozen body, and frame stepping
// releases exactly the ticks asked for, then holds the box in the air.
TEST_F(PlayerPhysics, ScriptsCastRaysAndStepTheFrozenTick) {
  copy_fixture("physics-scripts");
  const auto& [code, out, err] = play(60);
  ASSERT_EQ(code, 0) << err;
  const char* once[] = {
      // The ground cube's collider reaches 0.7 of its height above its
      // centre (-0.5): 0.2.
      "[lua] Ground 0.200 4.800 1.000\n",
      "[lua] Box\ttrue\n",
      "[lua] 3\tGround\tfalse\tfalse\n",
      "raycast(origin, dir, max [, ignore]) or raycast(ox,oy,oz, dx,dy,dz, max [, ignore])\n",
      "raycast: no layer named 'Grund' (project layers: Default)\n",
      // The freeze the steps leave is told as paused.
      "[lua] ticks 30\ttrue\ttrue\n",
  };
  for (const char* line : once) EXPECT_EQ(count_of(err, line), 1u) << line << err;
  const player_test::Picture pic = player_test::read_png(root / "out.png");
  ASSERT_GT(pic.width, 640);
  // The probe sits on the ground; the sky above it; the box hangs where the
  // sky would show were it resting.
  player_test::expect_near(pic.at(450, 300), {255, 0, 0}, 1, "probe");
  player_test::expect_near(pic.at(450, 110), {187, 187, 191}, 2, "sky");
  const auto box = pic.at(640, 170);
  EXPECT_TRUE(box[0] > box[1] && box[1] > box[2]) << box[0] << " " << box[1] << " " << box[2];
}

}  // namespace physics_test
