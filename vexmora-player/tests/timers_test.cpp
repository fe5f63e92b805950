// A script's timers in the real player: `after`, `every` and a tween on game
// time, a failing timer that cancels itself, the math, colour and random
// functions' answers, and the cube the tween slid across the picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace timers_test {

namespace fs = std::filesystem;
using player_test::Outcome;

using player_test::count_of;

// Lines of `text` that start with `head` and end with `tail`.
std::size_t lines_between(const std::string& text, const std::string& head, const std::string& tail) {
  std::size_t n = 0, at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(head) && line.ends_with(tail)) ++n;
    at = end + 1;
  }
  return n;
}

class PlayerTimers : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("timers");
  }

};

TEST_F(PlayerTimers, TimersRunOnGameTimeAndTheTweenSlidesTheCube) {
  const Outcome r =
      player_test::run({"vexmora-player", "proj", "--frames", "240", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] tween: unknown ease \"Smooth\" (linear | smooth | in | out)\n",
           "[lua] 42\t33\t49\t60\n",
           "[lua] color.hex expects 6 or 8 hex digits, got '#fff'\n",
           "[lua] 1.0000 0.5333 0.0000 1.0000\ttrue\n",
           "[lua] 5\t8\t0.84375\ttrue\n",
           "[lua] 2,10,a,b\n",
           "[lua] after 0.25 s: 14 ticks before it\n",
           "[lua] every 0.1 s, third call after 17 ticks\n",
           "[lua] tween calls 15, last 1\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  EXPECT_EQ(lines_between(r.err, "[lua] scheduler callback: ", "boom"), 3u) << r.err;

  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_GT(shot.width, 842);
  ASSERT_GT(shot.height, 350);
  const auto slider = shot.at(842, 350), ground = shot.at(438, 350);
  EXPECT_TRUE(slider[0] > slider[1] && slider[0] > slider[2]) << "the cube at x 2";
  EXPECT_TRUE(ground[1] > ground[0] && ground[1] > ground[2]) << "ground where the cube started";
}

}  // namespace timers_test
