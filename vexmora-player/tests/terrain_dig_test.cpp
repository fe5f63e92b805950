// Script terrain edits in the real player: a terrain with no saved data
// starts flat, the script reads its height and distance, digs at the origin,
// gets the dig's report back and sees the hole in the height.
#include <gtest/gtest.h>

#include <filesystem>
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
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "120", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {"[lua] flat true true\n", "[lua] dig 1\n", "[lua] yield 1 true\n"})
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  const std::string head = "[lua] height ";
  const std::size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  const double height = std::stod(r.err.substr(at + head.size()));
  EXPECT_LT(height, -0.5) << r.err;
}

}  // namespace terrain_dig_test
