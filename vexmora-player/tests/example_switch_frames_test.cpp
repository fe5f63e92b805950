// The example played as a player plays it: the title, Play into the round,
// the way back to the title. A script put beside the example's own nodes
// prints every frame's dt and moves on after 60 frames as the buttons do;
// the test prints, per visit, its median frame and the longest of its first
// second, the figures a switch is judged by (the slowest should stay within
// twice the median).
#include <gtest/gtest.h>

#include <string>

#include "support/frame_times.hpp"
#include "support/run_player.hpp"

namespace example_switch_frames_test {

namespace fs = std::filesystem;

class PlayerExampleSwitchFrames : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    fs::copy(VEXMORA_EXAMPLE_DIR, root / "proj", fs::copy_options::recursive);
    fs::copy_file(fs::path(VEXMORA_PLAYER_FIXTURES) / "example-switches" / "scripts" / "drive_switches.lua",
                  root / "proj" / "scripts" / "drive_switches.lua");
    for (const char* scene : {"title", "level"}) {
      const fs::path file = root / "proj" / "scenes" / (std::string(scene) + ".ron");
      // Last in the node list: the nodes before it keep their indices, which
      // `parent` names.
      std::string text = player_test::slurp(file);
      const auto end = text.rfind(']');
      ASSERT_NE(end, std::string::npos) << file;
      std::size_t at = end;
      while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\n')) --at;
      const bool comma = at > 0 && (text[at - 1] == ',' || text[at - 1] == '[');
      text.insert(at, std::string(comma ? "" : ",") + "\n        (name: \"Drive\", scripts: [(kind: \"drive_switches\")]),");
      player_test::write(file, text);
    }
  }
};

TEST_F(PlayerExampleSwitchFrames, TitleRoundTitlePlaysAndItsFrameTimesArePrinted) {
  const player_test::Outcome r =
      player_test::run({"vexmora-player", "proj", "--frames", "1000000", "--shot", "out.png"}, root);
  ASSERT_NE(r.err.find("[lua] chain done\n"), std::string::npos) << r.err;
  const auto visits = player_test::frame_times_by_visit(r.err);
  ASSERT_EQ(visits.size(), 3u) << r.err;
  const char* names[] = {"title", "level", "title"};
  for (std::size_t k = 0; k < visits.size(); ++k) {
    const auto& [scene, ms] = visits[k];
    EXPECT_EQ(scene, names[k]);
    EXPECT_GE(ms.size(), 59u) << scene;
    player_test::print_first_second(scene + " (visit " + std::to_string(k + 1) + ")", ms);
  }
}

}  // namespace example_switch_frames_test
