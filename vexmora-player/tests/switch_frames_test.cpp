// A two-scene project that switches four times, each scene loading the same
// yard (a collidable model with a baked distance-field shadow) under it: the
// game prints every frame's dt, and the test prints, per scene, its median
// frame and the longest of its first second, the figures a switch is judged
// by (the slowest should stay within twice the median).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace switch_frames_test {

class PlayerSwitchFrames : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("switch-frames");
  }
};

TEST_F(PlayerSwitchFrames, EverySceneOfTheChainPlaysAndItsFrameTimesArePrinted) {
  const player_test::Outcome r =
      player_test::run({"vexmora-player", "proj", "--frames", "1000000", "--shot", "out.png"}, root);
  ASSERT_NE(r.err.find("[lua] chain done\n"), std::string::npos) << r.err;

  // A frame's dt is the time since the frame before began, so each line's
  // figure belongs to the frame printed before it.
  std::vector<std::pair<std::string, double>> frames;
  std::istringstream lines(r.err);
  std::string previous;
  for (std::string line; std::getline(lines, line);) {
    char scene[64];
    int n = 0;
    double ms = 0;
    if (std::sscanf(line.c_str(), "[lua] frame %63s %d %lf", scene, &n, &ms) != 3) continue;
    if (!previous.empty()) frames.emplace_back(previous, ms);
    previous = scene;
  }
  std::map<std::string, std::vector<double>> by_scene;
  for (const auto& [scene, ms] : frames) by_scene[scene].push_back(ms);
  for (const char* scene : {"first", "second", "third", "fourth"}) {
    const auto found = by_scene.find(scene);
    ASSERT_NE(found, by_scene.end()) << scene << "\n" << r.err;
    const std::vector<double>& ms = found->second;
    EXPECT_GE(ms.size(), 59u) << scene;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double worst = *std::max_element(ms.begin(), ms.end());
    std::printf("%s: median %.1f ms, slowest of its first second %.1f ms (%.1f x the median)\n", scene, median,
                worst, worst / median);
  }
}

}  // namespace switch_frames_test
