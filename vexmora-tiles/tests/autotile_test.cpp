// Autotiling: neighbour masks, compiled candidate lists, the choice among
// candidates, joins, kept flags and the refreshed region.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vexmora_tiles/autotile.hpp"
#include "vexmora_tiles/grid.hpp"

using namespace vexmora_tiles;

namespace {

constexpr std::uint32_t E = kEmptyTile;

TileSet load(const std::string& text) {
  auto set = tileset_load(text);
  EXPECT_TRUE(set) << (set ? "" : set.error().to_string());
  return set ? std::move(*set) : TileSet{};
}

// A group whose rule for reduced mask m lists tile 100 + m, for every mask:
// a square's new tile names the mask it saw.
TileSet every_mask(AutotileKind kind) {
  TileSet s;
  AutotileGroup g;
  g.kind = kind;
  for (unsigned m = 0; m < 256; ++m)
    if (reduce_mask(kind, static_cast<std::uint8_t>(m)) == m) g.rules.push_back({static_cast<std::uint8_t>(m), {100 + m}});
  s.groups.push_back(g);
  return s;
}

// Refreshes the whole grid and gives the mask each group square saw (-1 elsewhere).
std::vector<int> masks(const TileSet& s, std::vector<std::uint32_t> cells, std::uint32_t cols, std::uint32_t rows) {
  const AutotileTables t = autotile_resolve(s);
  autotile_refresh_rect(cells, cols, rows, 0, 0, static_cast<std::int32_t>(cols) - 1,
                        static_cast<std::int32_t>(rows) - 1, s, t);
  std::vector<int> out;
  for (std::uint32_t c : cells) out.push_back(c == E || tile_id(c) < 100 ? -1 : static_cast<int>(tile_id(c)) - 100);
  return out;
}

}  // namespace

TEST(AutotileMask, ReductionByKind) {
  for (unsigned m = 0; m < 256; ++m) {
    const auto b = static_cast<std::uint8_t>(m);
    EXPECT_EQ(reduce_mask(AutotileKind::Edge4, b), m & 0x55u);
    EXPECT_EQ(reduce_mask(AutotileKind::Blob8, reduce_mask(AutotileKind::Blob8, b)), reduce_mask(AutotileKind::Blob8, b));
  }
  EXPECT_EQ(reduce_mask(AutotileKind::Blob8, 0x02), 0);
  EXPECT_EQ(reduce_mask(AutotileKind::Blob8, 0x07), 0x07);
  EXPECT_EQ(reduce_mask(AutotileKind::Blob8, 0xFF), 0xFF);
  std::vector<std::uint8_t> distinct;
  for (unsigned m = 0; m < 256; ++m) distinct.push_back(reduce_mask(AutotileKind::Blob8, static_cast<std::uint8_t>(m)));
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 47);
}

TEST(AutotileMask, NeighboursSeenBySquares) {
  const TileSet edge = every_mask(AutotileKind::Edge4), blob = every_mask(AutotileKind::Blob8);
  const std::uint32_t G = 100;  // a group tile (mask 0's)
  // Alone on a 1 x 1 map every neighbour is the border.
  EXPECT_EQ(masks(edge, {G}, 1, 1), (std::vector<int>{0x55}));
  EXPECT_EQ(masks(blob, {G}, 1, 1), (std::vector<int>{0xFF}));
  // A 3 x 3 map with the centre square and some of its neighbours.
  std::vector<std::uint32_t> ne_only = {E, E, G, E, G, E, E, E, E};
  EXPECT_EQ(masks(blob, ne_only, 3, 3)[4], 0);
  std::vector<std::uint32_t> n_ne_e = {E, G, G, E, G, G, E, E, E};
  EXPECT_EQ(masks(blob, n_ne_e, 3, 3)[4], 0x07);
  EXPECT_EQ(masks(edge, n_ne_e, 3, 3)[4], 0x05);
  // No neighbour in the group and no mask-0 rule: the square keeps its tile.
  TileSet no_zero = every_mask(AutotileKind::Edge4);
  no_zero.groups[0].rules.erase(no_zero.groups[0].rules.begin());
  std::vector<std::uint32_t> lone = {E, E, E, E, 105, E, E, E, E};
  const AutotileTables t = autotile_resolve(no_zero);
  EXPECT_EQ(autotile_refresh_rect(lone, 3, 3, 1, 1, 1, 1, no_zero, t), 0u);
  EXPECT_EQ(lone[4], 105u);
}

TEST(AutotileResolve, RulesPoolByReducedMask) {
  const TileSet s = load(
      "(groups: [(rules: [(mask: 0x57, tiles: [1, 2]), (mask: 0x55, tiles: [3, 1]), (mask: 4, tiles: []),"
      " (mask: 0, tiles: [5])]), (rules: [(mask: 0, tiles: [5])])])");
  const AutotileTables t = autotile_resolve(s);
  ASSERT_EQ(t.candidates[0].size(), 2u);
  EXPECT_EQ(t.candidates[0][t.table[0][0x55]], (std::vector<std::uint32_t>{1, 2, 3, 1}));
  EXPECT_EQ(t.table[0][0xFF], t.table[0][0x55]);
  EXPECT_EQ(t.table[0][0x04], AutotileTables::kNone);  // a rule without tiles claims nothing
  EXPECT_EQ(t.groups_of_tile.at(1), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(t.groups_of_tile.at(5), (std::vector<std::uint16_t>{0, 1}));
}

TEST(AutotileRefresh, ChoiceDependsOnGroupAndSquare) {
  // Group 0 with two candidates, group 1 with three, both for every mask.
  TileSet s;
  AutotileGroup two, three;
  two.rules = {{0x55, {10, 11}}};
  three.rules = {{0x55, {20, 21, 22}}};
  s.groups = {two, three};
  const AutotileTables t = autotile_resolve(s);
  std::vector<std::uint32_t> row = {10, 10};
  autotile_refresh_rect(row, 2, 1, 0, 0, 1, 0, s, t);
  EXPECT_EQ(row, (std::vector<std::uint32_t>{10, 11}));
  std::vector<std::uint32_t> one = {20};
  autotile_refresh_rect(one, 1, 1, 0, 0, 0, 0, s, t);
  EXPECT_EQ(one, (std::vector<std::uint32_t>{22}));
}

TEST(AutotileRefresh, JoinsWorkOneWayAndFlagsStay) {
  TileSet s = every_mask(AutotileKind::Edge4);
  s.groups.push_back(every_mask(AutotileKind::Edge4).groups[0]);
  for (AutotileRule& r : s.groups[1].rules) r.tiles = {400u + r.mask};
  s.groups[0].joins = {1};
  // Row: a group-0 square (flagged), then a group-1 square, on a wide map
  // whose border is far away on the sides that matter.
  const std::uint32_t flags = kMirrorBit | (1u << 29);
  std::vector<std::uint32_t> cells = {E, E, E, E, E, E, 100 | flags, 400, E, E, E, E, E, E, E, E};  // 4 x 4
  const AutotileTables t = autotile_resolve(s);
  autotile_refresh_rect(cells, 4, 4, 1, 1, 2, 1, s, t);
  EXPECT_EQ(cells[5], E);
  EXPECT_EQ(cells[6], (100u + 0x04) | flags);  // sees its group-1 neighbour to the east
  EXPECT_EQ(cells[7], 400u + 0x04);           // sees the border, not the group-0 square
  // A tile named by groups 2 and 0 is autotiled as a member of group 0.
  TileSet both = every_mask(AutotileKind::Edge4);
  both.groups.push_back(both.groups[0]);
  both.groups.push_back(both.groups[0]);
  for (AutotileRule& r : both.groups[2].rules) r.tiles.push_back(7);
  for (AutotileRule& r : both.groups[0].rules) r.tiles = {7, 100u + r.mask};
  EXPECT_EQ(autotile_resolve(both).groups_of_tile.at(7), (std::vector<std::uint16_t>{0, 2}));
}

TEST(AutotileRefresh, RegionCoversTheRectangleAndItsRing) {
  const TileSet s = every_mask(AutotileKind::Edge4);
  const AutotileTables t = autotile_resolve(s);
  // An 8 x 8 map full of group tiles that all claim mask 0: every square of
  // the region changes (inside, all four edges connect), none outside it.
  std::vector<std::uint32_t> cells(64, 100);
  EXPECT_EQ(autotile_refresh_rect(cells, 8, 8, 5, 5, 3, 2, s, t), 30u);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(cells[y * 8 + x] != 100, x >= 2 && x <= 6 && y >= 1 && y <= 6) << x << "," << y;
  // Nothing left to change; negative and huge corners are accepted.
  EXPECT_EQ(autotile_refresh_rect(cells, 8, 8, 5, 5, 3, 2, s, t), 0u);
  EXPECT_EQ(autotile_refresh_rect(cells, 8, 8, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, s, t), 34u);
}

TEST(AutotileRefresh, SecondRunAndVisitingOrderChangeNothing) {
  TileSet s = every_mask(AutotileKind::Blob8);
  for (AutotileRule& r : s.groups[0].rules) r.tiles.push_back(600u + r.mask);  // two candidates each
  s.groups.push_back(every_mask(AutotileKind::Edge4).groups[0]);
  for (AutotileRule& r : s.groups[1].rules) r.tiles = {2000u + r.mask};
  s.groups[1].joins = {0};
  const AutotileTables t = autotile_resolve(s);
  std::mt19937 rng(7);
  const std::uint32_t cols = 24, rows = 17;
  std::vector<std::uint32_t> cells(cols * rows);
  for (std::uint32_t& c : cells) {
    const unsigned r = rng() % 4;
    c = r == 0 ? E : r == 1 ? 100u : r == 2 ? 2000u : 5u;
    c |= (rng() % 8u) << 29;
  }
  std::vector<std::uint32_t> once = cells;
  autotile_refresh_rect(once, cols, rows, 2, 3, 20, 14, s, t);
  std::vector<std::uint32_t> twice = once;
  EXPECT_EQ(autotile_refresh_rect(twice, cols, rows, 2, 3, 20, 14, s, t), 0u);
  EXPECT_EQ(twice, once);
  // The squares one by one, in shuffled order, each against the grid as it
  // was: the same outcome as the whole rectangle at once.
  std::vector<std::pair<int, int>> order;
  for (int y = 2; y <= 15; ++y)
    for (int x = 1; x <= 21; ++x) order.emplace_back(x, y);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::uint32_t> pieced = cells;
  for (auto [x, y] : order) {
    std::vector<std::uint32_t> copy = cells;
    autotile_refresh_rect(copy, cols, rows, x, y, x, y, s, t);
    const std::size_t i = static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x);
    pieced[i] = copy[i];
  }
  EXPECT_EQ(pieced, once);
}

TEST(AutotileRefresh, ShortCellListsAndEmptyTables) {
  const TileSet s = every_mask(AutotileKind::Edge4);
  const AutotileTables t = autotile_resolve(s);
  // Four cells of a 100000 x 100000 map: the missing ones are outside.
  std::vector<std::uint32_t> cells = {100, E, 100, 100};
  autotile_refresh_rect(cells, 100000, 100000, 0, 0, 99999, 99999, s, t);
  EXPECT_EQ(cells, (std::vector<std::uint32_t>{100 + 0x51, E, 100 + 0x15, 100 + 0x55}));
  std::vector<std::uint32_t> same = {100};
  EXPECT_EQ(autotile_refresh_rect(same, 1, 1, 0, 0, 0, 0, TileSet{}, autotile_resolve(TileSet{})), 0u);
}
