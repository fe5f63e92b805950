// A walker in the real player: the level's baked navigation mesh is loaded
// beside its scene and handed to the scripts, which ask it questions, cut
// and remove an obstacle and send the walker across it; without the mesh
// file the walker stands still, and a file from another format is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_player.hpp"

namespace nav_walker_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

class PlayerNavWalker : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("nav_walker_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "nav-walker", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path vnav() const { return root / "proj" / "scenes" / "main.0.vnav"; }
  // The walker's script ends the game; 600 frames bound it.
  Outcome play() const {
    return player_test::played_to_quit(
        player_test::run({"vexmora-player", "proj", "--frames", "600", "--shot", "out.png"}, root));
  }

  fs::path root;
};

TEST_F(PlayerNavWalker, TheWalkerCrossesTheBakedLevel) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line :
       {"[lua] ready true 1\n", "[lua] distance 10.0000 10.2462 1 10.0000\n", "[lua] walker moving\n"})
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  const std::size_t at = r.err.find("[lua] walker arrived at ");
  ASSERT_NE(at, std::string::npos) << r.err;
  double x = 0, z = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + at, "[lua] walker arrived at %lf %lf", &x, &z), 2) << r.err;
  EXPECT_LE(std::fabs(x - 2.0), 0.5) << r.err;
  EXPECT_LE(std::fabs(z - 1.0), 0.5) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: error"), 0u) << r.err;
}

TEST_F(PlayerNavWalker, WithoutTheMeshFileTheWalkerStandsStill) {
  fs::remove(vnav());
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] ready false 0\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "walker arrived"), 0u) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: error"), 0u) << r.err;
  EXPECT_EQ(count_of(r.err, "navmesh"), 0u) << r.err;
}

TEST_F(PlayerNavWalker, AMeshFileOfAnotherFormatIsReported) {
  {
    std::fstream f(vnav(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.put(2);
  }
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err,
                     "vexmora: warning: navmesh: main.0.vnav was baked by format 2 of the engine and cannot "
                     "be read by this one. Nothing is wrong with your level \xE2\x80\x94 press Bake on the "
                     "Nav Mesh node to make it again.\n"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] ready false 0\n"), 1u) << r.err;
}

}  // namespace nav_walker_test
