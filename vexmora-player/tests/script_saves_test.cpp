// Save slots and script files in the real player: a script counts its runs in
// the "main" slot and moves its cube by that count, and writes and reads a
// file of its own under `user://`; a path out of the project is refused. The
// game runs as shipped (a manifest beside the player), so its saves go to the
// data folder `VEXMORA_DATA_DIR` names; played as a project folder, the same
// files stay in the project's `save` folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace script_saves_test {

namespace fs = std::filesystem;
using player_test::expect_near;
using player_test::count_of;
using player_test::Outcome;

class PlayerScriptSaves : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    ship("script-saves", "Script Saves");
  }
  Outcome play() { return play_shipped(5); }
};

TEST_F(PlayerScriptSaves, TheSlotCountsRunsAndTheCubeMovesByThem) {
  const std::string refused =
      "assets.readText(\"../x.txt\"): a path is relative to the project and stays inside it — an absolute "
      "path or "
      "`..` is refused";
  const Outcome first = play();
  ASSERT_EQ(first.code, 0) << first.err;
  for (const std::string line :
       {"[lua] runs 0\n", "[lua] true\tmain\n", "[lua] true\tnil\n", "[lua] hi\tnil\n"})
    EXPECT_EQ(count_of(first.err, line), 1u) << line << first.err;
  EXPECT_EQ(count_of(first.err, "[lua] nil\t" + refused + "\n"), 1u) << first.err;
  EXPECT_EQ(count_of(first.err, "vexmora: warning: " + refused + "\n"), 1u) << first.err;
  EXPECT_EQ(player_test::slurp(root / "data" / "save" / "main.ron"), "{\r\n    \"runs\": Num(1.0),\r\n}");
  EXPECT_EQ(player_test::slurp(root / "data" / "user" / "notes" / "a.txt"), "hi");
  EXPECT_FALSE(fs::exists(root / "game" / "proj" / "save"));
  auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  expect_near(shot.at(560, 360), {255, 255, 255}, 1, "the cube at the origin");
  expect_near(shot.at(850, 360), {124, 149, 203}, 2, "sky right of it");

  const Outcome second = play();
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(count_of(second.err, "[lua] runs 1\n"), 1u) << second.err;
  EXPECT_EQ(player_test::slurp(root / "data" / "save" / "main.ron"), "{\r\n    \"runs\": Num(2.0),\r\n}");
  shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  expect_near(shot.at(560, 360), {124, 149, 203}, 2, "sky where the cube was");
  expect_near(shot.at(850, 360), {255, 255, 255}, 1, "the cube one unit right");
}

// What a script saved without flushing reaches the slot when the game ends
// without quitting (its frames run out, as when its window closes), not only
// at the periodic flush a short game never reaches.
TEST_F(PlayerScriptSaves, WhatIsSavedUnflushedReachesTheSlotWhenTheGameEnds) {
  player_test::write(root / "game" / "proj" / "scripts" / "counter.lua",
        "function start(node)\n  save.set(\"unflushed\", 7)\nend\n");
  const Outcome ran = play();
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(player_test::slurp(root / "data" / "save" / "main.ron"), "{\r\n    \"unflushed\": Num(7.0),\r\n}");
}

}  // namespace script_saves_test
