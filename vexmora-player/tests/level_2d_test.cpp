// The 2D level fixture that frame-rate measurements play: its round lights
// the floor around each lamp while a pillar shadows it, and its frame
// counter prints the frame rate and ends the game when told to.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace level_2d_test {
namespace fs = std::filesystem;
using player_test::Picture;

class Level2d : public player_test::PlayerTest {};

// The mean red of the 9 x 9 pixels around (x, y): the floor's tiles vary
// from texel to texel.
double mean_red(const Picture& p, int x, int y) {
  double sum = 0.0;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) sum += p.at(x + dx, y + dy)[0];
  return sum / 81.0;
}

TEST_F(Level2d, ALampLightsTheFloorAndThePillarBesideItShadowsIt) {
  copy_fixture("level-2d");
  edit("scenes/title.ron", "scenes/level.ron", "project.ron");
  const Picture p = shot(3);
  ASSERT_EQ(p.width, 1280);
  ASSERT_EQ(p.height, 720);
  // Lamp 8 stands at pixel (406, 378), 36 pixels a unit; the pillar's tile
  // lies up and to the right of it, at (442, 342). Two points as far from the
  // lamp: one behind the pillar, one in the open.
  const double behind = mean_red(p, 496, 288), open = mean_red(p, 316, 288);
  EXPECT_GT(open, behind + 15) << "open " << open << ", behind the pillar " << behind;
  EXPECT_GT(mean_red(p, 406, 378), open) << "the floor right under the lamp is brightest";
}

TEST_F(Level2d, TheFrameCounterPrintsTheRateAndEndsTheGame) {
  copy_fixture("level-2d");
  edit("(kind: \"frame_rate\")", "(kind: \"frame_rate\", params: [(\"every\", 0.5), (\"quit_after\", 1.0)])",
       "scenes/title.ron");
  // The shot's frame lies far beyond the second the counter plays for.
  const auto r = player_test::played_to_quit(
      player_test::run({"vexmora-player", "proj", "--frames", "100000", "--shot", "out.png"}, root));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[lua] frame rate: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" frames a second ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[lua] frame rate overall: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "out.png")) << "the counter ended the game before the shot";
}

}  // namespace level_2d_test
