// A tile map in the real player: its script reads the size, the tile set's
// collision and tags, and an empty square through `node:tilemap()`; a wall
// square emptied at run time lets bodies and rays through at once.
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

// The box rests on the middle square; once the script empties it, a ray
// down the gap meets nothing while one down a square left meets the map,
// and the box falls through.
class PlayerTileGap : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("tile-gap");
  }
};

TEST_F(PlayerTileGap, ASquareEmptiedAtRunTimeNoLongerCollides) {
  // 600 frames are well over the 180 ticks the script needs, even in slow
  // motion at one tick a frame.
  const Outcome r = play(600);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] resting 0.80\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] gap nil side Wall\tfalse\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] fell through\n"), 1u) << r.err;
}

}  // namespace tile_map_player_test
