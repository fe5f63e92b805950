// A body falls in the real player, lands on a Collidable ground and its
// script hears the collision once; the resting height repeats run to run
// to within what a float's last digits hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Plays a copy of the fixture headless for 120 frames; exit code and stderr.
std::pair<int, std::string> play(const fs::path& root) {
  const auto r = player_test::run({"vexmora-player", "proj", "--frames", "120", "--shot", "out.png"}, root);
  return {r.code, r.err};
}

// The text after "frame 120: y = " up to the line's end.
std::string logged_y(const std::string& err) {
  const std::string mark = "[lua] frame 120: y = ";
  const auto at = err.find(mark);
  if (at == std::string::npos) return {};
  const auto from = at + mark.size();
  return err.substr(from, err.find('\n', from) - from);
}

TEST(PlayerPhysics, TheBoxLandsOnceAndRestsOnTheGroundTheSameEveryRun) {
  const fs::path root = fs::path(testing::TempDir()) / "player_physics";
  fs::remove_all(root);
  fs::create_directories(root);
  fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "falling-box", root / "proj", fs::copy_options::recursive);
  std::string ys[2];
  for (std::string& y : ys) {
    const auto [code, err] = play(root);
    ASSERT_EQ(code, 0) << err;
    EXPECT_TRUE(fs::exists(root / "out.png"));
    EXPECT_EQ(count(err, "[lua] hit Ground\n"), 1u) << err;
    EXPECT_EQ(count(err, "[lua] hit "), 1u) << err;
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
  fs::remove_all(root);
}

}  // namespace
