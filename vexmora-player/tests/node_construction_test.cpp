// Scripts build a scene at run time in the real player: a primitive with a
// material, a coloured ball, a tinted cube, a sprite and a batch of two
// sprites drawn every frame, with the sorting they set read back.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace node_construction_player_test {

namespace fs = std::filesystem;
using player_test::expect_near;
using player_test::count_of;
using player_test::Outcome;class PlayerNodeConstruction : public player_test::PlayerTest {
 protected:
  // Runs before each test, so the scene edit in the second test starts from a fresh copy and
  // cannot reach the first.
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("node-construction");
  }

  Outcome play() { return PlayerTest::play(30); }

};

TEST_F(PlayerNodeConstruction, ScriptsBuildWhatThePictureShows) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  // An exact count of one also fails a script that prints the line again on a later frame.
  EXPECT_EQ(count_of(r.err, "[lua] true\t32\t0\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "node:setSorting: no option called `depth` (it reads: layer, order, mode)\n"), 1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] Front\t2\ty\n"), 1u) << r.err;

  const auto shot = player_test::read_png(root / "out.png");
  // The sample points below are fixed pixels, so a picture of another width stops the test here.
  ASSERT_EQ(shot.width, 1280);
  expect_near(shot.at(422, 360), {255, 0, 0}, 1, "red box");
  expect_near(shot.at(865, 360), {124, 170, 243}, 2, "lit ball");
  expect_near(shot.at(640, 360), {0, 0, 255}, 1, "tinted cube");
  expect_near(shot.at(640, 160), {255, 255, 0}, 1, "sprite");
  expect_near(shot.at(515, 560), {255, 0, 255}, 1, "left batch sprite");
  expect_near(shot.at(765, 560), {255, 0, 255}, 1, "right batch sprite");
  // Midway between the two samples above, (515 + 765) / 2 = 640: sky here proves two separate
  // sprites, not one wide one.
  expect_near(shot.at(640, 560), {124, 149, 203}, 2, "sky between the batch sprites");
}

TEST_F(PlayerNodeConstruction, WithoutTheScriptsOnlyTheWhiteCubeShows) {
  const fs::path scene = root / "proj" / "scenes" / "main.ron";
  std::string text = player_test::slurp(scene);
  const std::string from = "(kind: \"build\")";
  // The replacement has a comma where the search text has its closing bracket, so searching again
  // from the same position cannot match it and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), "(kind: \"build\", enabled: false)");
  player_test::write(scene, text);
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  // Also guards the edit: had the loop matched nothing, the scripts would still run and print.
  EXPECT_EQ(count_of(r.err, "[lua] "), 0u) << r.err;
  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  // The same pixel is blue in the test above, so the tint comes from the scripts and the cube from
  // the scene.
  expect_near(shot.at(640, 360), {255, 255, 255}, 1, "white cube");
  for (const auto& [x, y] : {std::pair{422, 360}, std::pair{865, 360}, std::pair{640, 160}, std::pair{515, 560}})
    expect_near(shot.at(x, y), {124, 149, 203}, 2, "sky at " + std::to_string(x) + ", " + std::to_string(y));
}

}  // namespace node_construction_player_test
