// Script terrain edits in the real player: a terrain with no saved data
// starts flat, the script reads its height and distance, digs at the origin,
// gets the dig's report back and sees the hole in the height.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_player.hpp"

namespace terrain_dig_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

class PlayerTerrainDig : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) / ("terrain_dig_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "terrain-dig", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_F(PlayerTerrainDig, TheDigIsReportedAndLowersTheSurface) {
  const Outcome r =
      player_test::played_to_quit(player_test::run({"vexmora-player", "proj", "--frames", "120", "--shot", "out.png"}, root));
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {"[lua] flat true true\n", "[lua] dig 1\n", "[lua] yield 1 true\n"})
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  const std::string head = "[lua] height ";
  const std::size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  const double height = std::stod(r.err.substr(at + head.size()));
  EXPECT_LT(height, -0.5) << r.err;
}

// The background checkpoint waits for the field to be left alone for a
// while; a game that closes right after its dig must still find the dug
// field in its save slot.
TEST_F(PlayerTerrainDig, TheSaveSlotHoldsTheDigWhenTheGameClosesAtOnce) {
  const fs::path script = root / "proj" / "scripts" / "digger.lua";
  std::stringstream text;
  text << std::ifstream(script).rdbuf();
  std::string lua = text.str();
  const std::string first = "function start(node)\n";
  ASSERT_NE(lua.find(first), std::string::npos);
  lua.replace(lua.find(first), first.size(), first + "  terrain.saveDir(\"slot\")\n");
  const std::string end = "if reported and played - reported > 2 then app.quit() end";
  ASSERT_NE(lua.find(end), std::string::npos);
  lua.replace(lua.find(end), end.size(), "if reported then app.quit() end");
  std::ofstream(script, std::ios::trunc) << lua;

  const Outcome r =
      player_test::played_to_quit(player_test::run({"vexmora-player", "proj", "--frames", "120", "--shot", "out.png"}, root));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] yield 1 true\n"), 1u) << r.err;
  const fs::path saved = root / "proj" / "slot" / "main.3.cfield";
  ASSERT_TRUE(fs::exists(saved)) << r.err;
  EXPECT_GT(fs::file_size(saved), 0u);
}

}  // namespace terrain_dig_test
