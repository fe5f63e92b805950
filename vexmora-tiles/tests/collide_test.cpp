// Tile colliders: merged whole squares, oriented shapes, counter-clockwise
// polygons, and the solid count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vexmora_tiles/collide.hpp"
#include "vexmora_tiles/grid.hpp"

using namespace vexmora_tiles;

namespace {

using Cells = std::vector<std::uint32_t>;
constexpr std::uint32_t Emp = kEmptyTile;
constexpr std::uint32_t kTurn = 1u << 29;

// Tile 1 Full, 2 Half(Top), 3 a clockwise triangle, 4 a counter-clockwise
// one, 5 a whole-square Custom, 6 tags only; a 4 x 4 sheet.
TileSet shapes() {
  auto set = tileset_load(R"((sheet_cols: 4, sheet_rows: 4, tiles: {
    1: (collision: Full), 2: (collision: Half(Top)),
    3: (collision: Poly([(0.0, 0.0), (0.0, 1.0), (1.0, 0.0)])),
    4: (collision: Poly([(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)])),
    5: (collision: Custom(x: 0.0, y: 0.0, w: 1.0, h: 1.0)), 6: (tags: ["a"])}))");
  EXPECT_TRUE(set);
  return set ? std::move(*set) : TileSet{};
}

float signed_area(const std::vector<TilePoint>& p) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < p.size(); ++i) sum += p[i][0] * p[(i + 1) % p.size()][1] - p[i][1] * p[(i + 1) % p.size()][0];
  return 0.5f * sum;
}

}  // namespace

TEST(TileColliders, WholeSquaresMerge) {
  const TileSet s = shapes();
  const TileColliders block = build_tile_colliders(3, 2, 1.0f, std::vector<std::uint32_t>(6, 1), s);
  EXPECT_EQ(block.boxes, (std::vector<TileBox>{{0, 0, 1.5f, 1}}));
  // Orientation does not split whole squares.
  const TileColliders turned = build_tile_colliders(3, 2, 1.0f, Cells{1, 1 | kTurn, 1, 1 | kMirrorBit, 1, 1}, s);
  EXPECT_EQ(turned.boxes, block.boxes);
  // The L: (0,0), (1,0) and (0,1) of a 2 x 2 map of tile 2.0.
  const TileColliders l = build_tile_colliders(2, 2, 2.0f, Cells{1, 1, 1, Emp}, s);
  EXPECT_EQ(l.boxes, (std::vector<TileBox>{{0, 1, 2, 1}, {-1, -1, 1, 1}}));
  // A whole-square Custom stays a box of its own after the merged ones.
  const TileColliders custom = build_tile_colliders(3, 1, 1.0f, Cells{5, 1, 1}, s);
  EXPECT_EQ(custom.boxes, (std::vector<TileBox>{{0.5f, 0, 1, 0.5f}, {-1, 0, 0.5f, 0.5f}}));
}

TEST(TileColliders, ShapesFollowTheCellsOrientation) {
  const TileSet s = shapes();
  struct Case {
    std::uint32_t cell;
    TileBox box;  // on a 1 x 1 map of tile 1: the square spans -0.5..0.5
  };
  const Case cases[] = {
      {2, {0, 0.25f, 0.5f, 0.25f}},                         // top half
      {2 | kTurn, {0.25f, 0, 0.25f, 0.5f}},                 // turned once: right half
      {2 | kMirrorBit, {0, 0.25f, 0.5f, 0.25f}},            // mirrored: still the top
      {2 | (2u << 29), {0, -0.25f, 0.5f, 0.25f}},           // turned twice: bottom
      {2 | (3u << 29), {-0.25f, 0, 0.25f, 0.5f}},           // three times: left
      {2 | kTurn | kMirrorBit, {-0.25f, 0, 0.25f, 0.5f}},   // turned then mirrored: left
  };
  for (const Case& c : cases) {
    const TileColliders r = build_tile_colliders(1, 1, 1.0f, Cells{c.cell}, s);
    EXPECT_EQ(r.boxes, (std::vector<TileBox>{c.box})) << std::hex << c.cell;
  }
}

TEST(TileColliders, PolygonsComeOutCounterClockwise) {
  const TileSet s = shapes();
  for (std::uint32_t flags = 0; flags < 8; ++flags) {
    for (std::uint32_t tile : {3u, 4u}) {
      const TileColliders r = build_tile_colliders(2, 1, 1.0f, Cells{Emp, tile | (flags << 29)}, s);
      ASSERT_EQ(r.polygons.size(), 1u);
      EXPECT_GT(signed_area(r.polygons[0]), 0.0f) << tile << " " << flags;
    }
  }
  // Written counter-clockwise and not turned: the points keep their order,
  // placed in the right-hand square (x 0..1, y -0.5..0.5).
  const TileColliders kept = build_tile_colliders(2, 1, 1.0f, Cells{Emp, 4}, s);
  EXPECT_EQ(kept.polygons[0], (std::vector<TilePoint>{{0, -0.5f}, {1, -0.5f}, {0, 0.5f}}));
  // Far from the origin a thin polygon keeps its turn direction.
  auto thin = tileset_load("(tiles: {0: (collision: Poly([(0.0, 0.0), (0.0, 0.01), (1.0, 0.0)]))})");
  ASSERT_TRUE(thin);
  std::vector<std::uint32_t> row(2000001, Emp);
  row.back() = 0;
  const TileColliders far = build_tile_colliders(2000001, 1, 1.0f, row, *thin);
  ASSERT_EQ(far.polygons.size(), 1u);
  // Written clockwise, so reversed: (1, 0), (0, 0.01), (0, 0).
  const auto& p = far.polygons[0];
  EXPECT_GT(p[0][0], p[1][0]);
  EXPECT_GT(p[1][1], p[2][1]);
}

TEST(TileColliders, UnusableInputAndSolidCounts) {
  const TileSet s = shapes();
  const std::vector<std::uint32_t> cells = {1, 2, 3, 4, 5, 6, 7, Emp, 16, 1 | kTurn};
  EXPECT_EQ(count_solid_cells(cells, s), 6u);
  EXPECT_EQ(count_solid_cells(cells, TileSet{}), 0u);
  const TileColliders none = build_tile_colliders(5, 2, 1.0f, cells, TileSet{});
  EXPECT_TRUE(none.boxes.empty() && none.polygons.empty());
  for (float tile : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    const TileColliders r = build_tile_colliders(5, 2, tile, cells, s);
    EXPECT_TRUE(r.boxes.empty() && r.polygons.empty()) << tile;
  }
  EXPECT_TRUE(build_tile_colliders(0, 2, 1.0f, cells, s).boxes.empty());
  // A huge map of four cells costs four squares.
  const TileColliders big = build_tile_colliders(100000, 100000, 1.0f, Cells{1, 1, Emp, 1}, s);
  EXPECT_EQ(big.boxes.size(), 2u);
}
