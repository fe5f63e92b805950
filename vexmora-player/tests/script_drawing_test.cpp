// Script drawing in the real player: lines over everything and depth-tested,
// a triangle and a textured quad in the picture, and native lines drawn over
// the finished picture at the window's resolution.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace script_drawing_test {

namespace fs = std::filesystem;
using player_test::Outcome;
using Rgb = std::array<int, 3>;

bool near_rgb(const Rgb& got, const Rgb& want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > 1) return false;
  return true;
}

std::string rgb_text(const Rgb& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

class PlayerScriptDrawing : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("script-drawing");
  }

  player_test::Picture shoot() {
    const Outcome r =
        player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("GPU"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[lua]"), std::string::npos) << r.err;
    return player_test::read_png(root / "out.png");
  }

  // The rows of column x, from y0 to y1, that hold the colour.
  int rows_of(const player_test::Picture& shot, int x, int y0, int y1, const Rgb& c) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) n += near_rgb(shot.at(x, y), c) ? 1 : 0;
    return n;
  }

};

TEST_F(PlayerScriptDrawing, LinesTrianglesAndQuadsShowWhereTheyAreDrawn) {
  const auto shot = shoot();
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 720);
  EXPECT_GE(rows_of(shot, 500, 170, 176, {255, 0, 0}), 1) << "the red line over everything";
  // The green line lies behind the cube but is drawn over it; the magenta
  // one is depth-tested and the cube hides it.
  EXPECT_GE(rows_of(shot, 640, 348, 354, {0, 255, 0}), 1) << "the green line over the cube";
  for (int y = 364; y <= 372; ++y) {
    const Rgb c = shot.at(640, y);
    EXPECT_FALSE(c[0] > 128 && c[2] > 128 && c[1] < 64) << "magenta at row " << y << ": " << rgb_text(c);
  }
  EXPECT_TRUE(near_rgb(shot.at(453, 505), {0, 0, 255})) << rgb_text(shot.at(453, 505));
  EXPECT_TRUE(near_rgb(shot.at(827, 485), {255, 0, 0})) << rgb_text(shot.at(827, 485));
}

TEST_F(PlayerScriptDrawing, NativeLinesAreOneWindowPixelThickInARetroPicture) {
  const fs::path script = root / "proj/scripts/draw.lua";
  std::string lua = player_test::slurp(script);
  const fs::path project = root / "proj/project.ron";
  std::string ron = player_test::slurp(project);
  ron.replace(ron.find("retro: false"), 12, "retro: true, retro_height: 240");
  player_test::write(project, ron);

  // Without native lines the retro picture's line is three window rows thick.
  EXPECT_EQ(rows_of(shoot(), 500, 160, 186, {255, 0, 0}), 3);

  lua.replace(lua.find("draw.depthTest(false)"), 0, "draw.nativeLines(true)\n  ");
  player_test::write(script, lua);
  const auto shot = shoot();
  EXPECT_EQ(rows_of(shot, 500, 160, 186, {255, 0, 0}), 1);
  // The depth-tested line is still hidden by the cube (looked up in the
  // low-resolution depth), the line drawn over everything still shows.
  EXPECT_GE(rows_of(shot, 640, 340, 360, {0, 255, 0}), 1);
  for (int y = 360; y <= 380; ++y) {
    const Rgb c = shot.at(640, y);
    EXPECT_FALSE(c[0] > 128 && c[2] > 128 && c[1] < 64) << "magenta at row " << y << ": " << rgb_text(c);
  }
}

}  // namespace script_drawing_test
