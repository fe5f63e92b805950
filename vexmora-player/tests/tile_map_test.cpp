// A tile map in the real player: its script reads the size, the tile set's
// collision and tags, and an empty square through `node:tilemap()`.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace tile_map_player_test {

using player_test::count_of;
using player_test::Outcome;

class PlayerTileMap : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("tile-map");
  }
};

TEST_F(PlayerTileMap, AScriptReadsTheMapThroughItsTileSet) {
  const Outcome r = play(5);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] 4 2 true true nil\n"), 1u) << r.err;
}

TEST_F(PlayerTileMap, ATileSetWithoutASheetStillPlays) {
  edit("texture: \"tiles.png\", ", "", "tilesets/t.tileset.ron");
  const Outcome r = play(5);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] 4 2 true true nil\n"), 1u) << r.err;
}

}  // namespace tile_map_player_test
