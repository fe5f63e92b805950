// A game's options menu in the real player: the script reads what it runs
// on, changes vsync and the retro height, picks a colour filter, queues a
// caption, asks where its files live and reads the profiler. The retro height
// it chose is the picture the shot shows: 90 lines scaled 8 times.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace app_controls_test {

namespace fs = std::filesystem;
using player_test::Outcome;

using player_test::count_of;

// The number of aligned size x size blocks that hold more than one colour.
int mixed_blocks(const player_test::Picture& p, int size) {
  int mixed = 0;
  for (int by = 0; by + size <= p.height; by += size)
    for (int bx = 0; bx + size <= p.width; bx += size) {
      const auto first = p.at(bx, by);
      bool same = true;
      for (int y = by; y < by + size && same; ++y)
        for (int x = bx; x < bx + size && same; ++x) same = p.at(x, y) == first;
      if (!same) ++mixed;
    }
  return mixed;
}

class PlayerAppControls : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    ship("app-controls", "App Controls");
  }
  Outcome play() { return play_shipped(30); }
};

TEST_F(PlayerAppControls, TheMenuReadsAndChangesTheSettingsAndTheShotFollows) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string data = fs::absolute(root / "data").string();
  for (const std::string& line : {std::string("[lua] linux\tApp Controls\t0.111.3\ttrue\t240\n"),
                                 "[lua] deuteranopia\t0.5\tfalse\t" + data + "/user\n",
                                 std::string("[lua] 11\trender\tbox\ttrue\n")})
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] Adaptive\tfalse\t"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "app.setRetroHeight(31) — between 32 and 4320 pixels\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "perf.ms: \"Render\" is not a bucket — accepted: scripts, mirror, physics, terrain, "
                            "scatter, particles, audio, animation, models, ui, render\n"),
            1u)
      << r.err;

  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 720);
  EXPECT_EQ(mixed_blocks(shot, 8), 0);
}

TEST_F(PlayerAppControls, WithoutTheScriptThePictureIsTheDefaultRetroImage) {
  // The default 240 lines are 3 pixels each: every 8 x 8 block on an edge
  // of the scene straddles two of them (the plain sky does not show it).
  fs::remove(root / "game" / "proj" / "scripts" / "box.lua");
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_EQ(shot.width, 1280);
  EXPECT_GT(mixed_blocks(shot, 8), 50);
}

TEST_F(PlayerAppControls, QuitBeforeTheShotFrameSavesAndEndsWithoutAPicture) {
  player_test::write(root / "game" / "proj" / "scripts" / "box.lua",
                     "local n = 0\n"
                     "function update(node, dt)\n"
                     "  n += 1\n"
                     "  if n == 3 then save.set('quit_at', n) app.quit() end\n"
                     "end\n");
  const Outcome r = player_test::played_to_quit(play());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(root / "out.png"));
  EXPECT_EQ(player_test::slurp(root / "data" / "save" / "main.ron"), "{\r\n    \"quit_at\": Num(3.0),\r\n}");
}

}  // namespace app_controls_test
