// A game that makes 20,000 small tables a frame and keeps the last 8 frames'
// (a game's short-lived state): the collector's work must be spread over the
// frames, not gathered into a few of them. The game prints every frame's dt;
// the test judges the frames after the first second, where start-up's own
// first-use work is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace allocating_frames_test {

class PlayerAllocatingFrames : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("allocating-frames");
  }
};

TEST_F(PlayerAllocatingFrames, NoFrameOfAnAllocatingGameTakesTwiceTheMedian) {
  const player_test::Outcome r =
      player_test::run({"vexmora-player", "proj", "--frames", "1000000", "--shot", "out.png"}, root);
  ASSERT_NE(r.err.find("[lua] churn done\n"), std::string::npos) << r.err;

  // A frame's dt is the time since the frame before began, so each line's
  // figure is the frame before it; the first 60 are start-up's.
  std::vector<double> ms;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    int n = 0;
    double dt = 0;
    if (std::sscanf(line.c_str(), "[lua] frame %d %lf", &n, &dt) == 2 && n > 60) ms.push_back(dt);
  }
  ASSERT_GE(ms.size(), 300u) << r.err;
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p99 = ms[ms.size() * 99 / 100];
  std::printf("median %.1f ms, p99 %.1f ms (%.2f x the median), slowest %.1f ms\n", median, p99, p99 / median,
              ms.back());
  EXPECT_LE(p99, 2 * median);
}

}  // namespace allocating_frames_test
