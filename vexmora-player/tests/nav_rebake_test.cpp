// A level with a Nav Mesh node and no baked file gets its first mesh from a
// script's re-measure while the game runs; a walker then crosses it. A
// re-measure that cannot run is a warning and the game goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace nav_rebake_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

class PlayerNavRebake : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("nav_rebake_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "nav-rebake", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }

  // Replaces the one occurrence of `from` in the file `rel` of the copy `copy`.
  void edit(const std::string& copy, const std::string& rel, const std::string& from, const std::string& to) const {
    const fs::path p = root / copy / rel;
    std::stringstream text;
    text << std::ifstream(p).rdbuf();
    std::string s = text.str();
    const std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    std::ofstream(p) << s;
  }
  // The walker's script ends the game; 600 frames bound it.
  Outcome play() const {
    return player_test::played_to_quit(
        player_test::run({"vexmora-player", "proj", "--frames", "600", "--shot", "out.png"}, root));
  }

  fs::path root;
};

TEST_F(PlayerNavRebake, TheFirstReMeasureGivesTheLevelItsMesh) {
  const Outcome r = play();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] ready false\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] ready true 100.00 1\n"), 1u) << r.err;
  const std::size_t at = r.err.find("[lua] walker arrived at ");
  ASSERT_NE(at, std::string::npos) << r.err;
  double x = 0, z = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + at, "[lua] walker arrived at %lf %lf", &x, &z), 2) << r.err;
  EXPECT_LE(std::fabs(x - 3.0), 0.5) << r.err;
  EXPECT_LE(std::fabs(z - 2.0), 0.5) << r.err;
  // The success line is information: the console keeps it, standard error does not.
  EXPECT_EQ(count_of(r.err, "re-measured"), 0u) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: warning"), 0u) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: error"), 0u) << r.err;
}

TEST_F(PlayerNavRebake, AReMeasureThatCannotRunIsAWarning) {
  struct Case {
    const char* name;
    std::string file, from, to, warning;
  };
  const Case cases[] = {
      {"no Nav Mesh node", "scenes/main.ron", "matter: NavMesh(id: 0, cell_size: 0.25)", "matter: Empty",
       "vexmora: warning: there is no baked navmesh to splice into \xE2\x80\x94 bake the level once first\n"},
      {"no width", "scripts/walker.lua", "vec3(10, 4, 10)", "vec3(0, 5, 10)",
       "vexmora: warning: a region needs a width and a depth\n"},
  };
  // Without a walk to end them, both games run out their ten seconds of game
  // time: they run side by side, each in a copy of its own.
  std::vector<player_test::Running> running;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string copy = "case" + std::to_string(k);
    fs::copy(root / "proj", root / copy, fs::copy_options::recursive);
    edit(copy, c.file, c.from, c.to);
    running.push_back(player_test::start_exe(
        VEXMORA_PLAYER_EXE, {"vexmora-player", copy, "--frames", "600", "--shot", copy + ".png"}, root, {}));
  }
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const Outcome r = player_test::played_to_quit(player_test::finish_exe(running[k]));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, c.warning), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "[lua] ready false\n"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "walker arrived"), 0u) << r.err;
  }
}

}  // namespace nav_rebake_test
