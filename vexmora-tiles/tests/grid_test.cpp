// Resizing a tile grid keeps the cells that land inside it.
#include <gtest/gtest.h>

#include <vector>

#include "vexmora_tiles/grid.hpp"

using namespace vexmora_tiles;

TEST(TileGridResize, CellsMoveByTheOffsets) {
  constexpr std::uint32_t E = kEmptyTile;
  const std::vector<std::uint32_t> g = {1, 2, 3, 4, 5, 6};  // 3 x 2
  struct Case {
    std::uint32_t cols, rows;
    std::int32_t ox, oy;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {3, 3, 0, 1, {E, E, E, 1, 2, 3, 4, 5, 6}},
      {3, 2, -1, 0, {2, 3, E, 5, 6, E}},
      {1, 1, 0, 0, {1}},
      {1, 1, -2, -1, {6}},
      {4, 2, 1, 0, {E, 1, 2, 3, E, 4, 5, 6}},
      {2, 2, 5, 0, {E, E, E, E}},
      {2, 2, INT32_MIN, INT32_MAX, {E, E, E, E}},
  };
  for (const Case& c : cases) {
    const TileGrid r = resize_tile_grid(g, 3, 2, c.cols, c.rows, c.ox, c.oy);
    EXPECT_EQ(r.cols, c.cols);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.data, c.want) << c.cols << "x" << c.rows << " " << c.ox << "," << c.oy;
  }
  // A source list shorter than its grid copies only the cells it has.
  const std::vector<std::uint32_t> short_list = {1, 2, 3, 4};
  EXPECT_EQ(resize_tile_grid(short_list, 3, 2, 3, 2, 0, 0).data, (std::vector<std::uint32_t>{1, 2, 3, 4, E, E}));
  EXPECT_EQ(resize_tile_grid({}, 3, 2, 2, 1, 0, 0).data, (std::vector<std::uint32_t>{E, E}));
}
