// A two-scene project that switches four times, each scene loading the same
// yard (a collidable model with a baked distance-field shadow) under it: the
// game prints every frame's dt, and the test prints, per scene, its median
// frame and the longest of its first second, the figures a switch is judged
// by (the slowest should stay within twice the median).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/frame_times.hpp"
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

  std::map<std::string, std::vector<double>> by_scene;
  for (auto& [scene, ms] : player_test::frame_times_by_visit(r.err)) by_scene[scene] = std::move(ms);
  for (const char* scene : {"first", "second", "third", "fourth"}) {
    const auto found = by_scene.find(scene);
    ASSERT_NE(found, by_scene.end()) << scene << "\n" << r.err;
    EXPECT_GE(found->second.size(), 59u) << scene;
    player_test::print_first_second(scene, found->second);
  }
}

}  // namespace switch_frames_test
