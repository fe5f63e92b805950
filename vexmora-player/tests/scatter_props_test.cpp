// Scatter props in the real player: a field of props seen from above draws
// each with the level its distance picks and leaves out the harvested one
// and those beyond the outer range; a row laid out above a terrain rests on
// it and sinks into a hole dug under it; bad sources keep the game going.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/run_player.hpp"

namespace scatter_props_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;
using player_test::Picture;

using Pixel = std::pair<int, int>;

bool red(const std::array<int, 3>& c) { return c[0] >= 200 && c[1] <= 60 && c[2] <= 60; }
bool white(const std::array<int, 3>& c) { return c[0] >= 200 && c[1] >= 200 && c[2] >= 200; }
bool black(const std::array<int, 3>& c) { return c[0] <= 20 && c[1] <= 20 && c[2] <= 20; }

const std::vector<Pixel> kNear = {{581, 243}, {510, 440}, {749, 230}};
const std::vector<Pixel> kFarther = {{828, 433}, {836, 270}};
const std::vector<Pixel> kBlack = {{671, 431}, {423, 239}, {871, 206}, {572, 631},
                                   {833, 625}, {406, 122}, {365, 586}};

class PlayerScatter : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) / ("scatter_props_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  void copy(const std::string& fixture) {
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / fixture, root / "proj", fs::copy_options::recursive);
  }
  Picture shoot(int frames, Outcome* out = nullptr) {
    const Outcome r = player_test::run(
        {"vexmora-player", "proj", "--frames", std::to_string(frames), "--shot", "out.png"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    if (out) *out = r;
    return player_test::read_png(root / "out.png");
  }

  fs::path root;
};

TEST_F(PlayerScatter, TheFieldDrawsEachPropWithTheLevelItsDistancePicks) {
  copy("scatter-field");
  Outcome r;
  const Picture p = shoot(8, &r);
  EXPECT_EQ(count_of(r.err, "[lua] props 12\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] prop 1273357355 0.4262 0.9915\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] removed true\n"), 1u) << r.err;
  for (const auto& [x, y] : kNear) EXPECT_TRUE(red(p.at(x, y))) << x << "," << y;
  for (const auto& [x, y] : kFarther) EXPECT_TRUE(white(p.at(x, y))) << x << "," << y;
  for (const auto& [x, y] : kBlack) EXPECT_TRUE(black(p.at(x, y))) << x << "," << y;
}

TEST_F(PlayerScatter, ADestroyedSourceDrawsNothing) {
  copy("scatter-field");
  player_test::replace_in(root / "proj" / "scripts" / "field.lua", "  if frames == 2 then",
                          "  if frames == 3 then scatter.destroy(id) end\n  if frames == 2 then");
  const Picture p = shoot(8);
  for (const auto& list : {kNear, kFarther, kBlack})
    for (const auto& [x, y] : list) EXPECT_TRUE(black(p.at(x, y))) << x << "," << y;
}

// A level whose asset is missing is warned about once and draws nothing
// while the others draw; a parent not in the scene is warned about once and
// the props stay where they were laid out; a fade that is not a number is
// no fade.
TEST_F(PlayerScatter, BadSourcesAreWarnedAboutAndTheOtherLevelsDraw) {
  copy("scatter-field");
  player_test::replace_in(root / "proj" / "scripts" / "field.lua", "asset = \"models/box.gltf\"",
                          "asset = \"models/gone.gltf\"");
  player_test::replace_in(root / "proj" / "scripts" / "field.lua", "fade = 0,",
                          "fade = 0 / 0, parent = \"Nobody\",");
  Outcome r;
  const Picture p = shoot(8, &r);
  EXPECT_EQ(count_of(r.err, "scatter: `models/gone.gltf` has nothing to draw"), 1u) << r.err;
  EXPECT_EQ(
      count_of(r.err,
               "scatter: source 1's parent `Nobody` is not in the scene \xE2\x80\x94 its props stay where "
               "they were laid out"),
      1u)
      << r.err;
  for (const auto& [x, y] : kNear) EXPECT_TRUE(red(p.at(x, y))) << x << "," << y;
  for (const auto& [x, y] : kFarther) EXPECT_TRUE(black(p.at(x, y))) << x << "," << y;
}

TEST_F(PlayerScatter, PropsRestOnTheTerrainAndSinkIntoAHoleDugUnderThem) {
  copy("scatter-ground");
  player_test::replace_in(root / "proj" / "scripts" / "rows.lua", "if frames == 5 then",
                          "if frames == -1 then");
  const Picture before = shoot(8);
  EXPECT_TRUE(red(before.at(432, 350)));
  EXPECT_FALSE(red(before.at(432, 144)));
  player_test::replace_in(root / "proj" / "scripts" / "rows.lua", "if frames == -1 then",
                          "if frames == 5 then");
  // The dig reseats the props over it in the tick that makes it, so the
  // same frame as before shows them sunk; each frame over the terrain is
  // seconds of drawing on the software renderer.
  const Picture after = shoot(8);
  EXPECT_FALSE(red(after.at(432, 350)));
  EXPECT_TRUE(red(after.at(880, 350)));
}

}  // namespace scatter_props_test
