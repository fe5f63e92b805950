// A tile set and a grid built from bytes, autotiled over a rectangle from the
// bytes and turned into colliders. Every changed cell must hold a candidate
// of its square's group with the square's old flags, and every polygon must
// turn counter-clockwise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexmora_tiles/autotile.hpp"
#include "vexmora_tiles/collide.hpp"
#include "vexmora_tiles/grid.hpp"

using namespace vexmora_tiles;

namespace {

// Every draw takes at most one byte, and an exhausted input yields zeros, so short inputs still
// build a complete case; the order of draws decides what each byte means.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t take() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Byte 32 gives 0 and byte 192 gives 1; the two top bytes give NaN and infinity, to exercise
  // shapes without usable numbers.
  float unit() {
    const std::uint8_t b = take();
    if (b == 255) return std::nanf("");
    if (b == 254) return INFINITY;
    return (static_cast<float>(b) - 32.0f) / 160.0f;  // about -0.2 to 1.4
  }
  // Small tile ids mostly, now and then one past the 29 bits.
  std::uint32_t id() {
    // Byte 250 gives 0x200000FA, above kTileIdMask, which place_tile turns into kEmptyTile.
    const std::uint8_t b = take();
    return b >= 250 ? 0x20000000u + b : b % 24u;
  }
};

// Shoelace sum taken relative to the first point and in double, so a polygon far from the origin
// doesn't lose its small area to rounding. The list must not be empty.
double signed_area(const std::vector<TilePoint>& pts) {
  double sum = 0.0;
  const double ox = pts[0][0], oy = pts[0][1];
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const TilePoint& a = pts[i];
    const TilePoint& b = pts[(i + 1) % pts.size()];
    sum += (a[0] - ox) * (b[1] - oy) - (a[1] - oy) * (b[0] - ox);
  }
  return 0.5 * sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  TileSet set;
  set.sheet_cols = in.take() % 6u;
  set.sheet_rows = in.take() % 6u;
  for (unsigned k = in.take() % 3u; k > 0; --k) set.pages.push_back({"p", in.take() % 4u, in.take() % 4u});
  for (unsigned k = in.take() % 4u; k > 0; --k) {
    AutotileGroup g;
    g.kind = in.take() % 2 ? AutotileKind::Blob8 : AutotileKind::Edge4;
    // At most three groups exist but joins run from 0 to 4, so some name no group.
    for (unsigned j = in.take() % 3u; j > 0; --j) g.joins.push_back(in.take() % 5u);
    for (unsigned r = in.take() % 6u; r > 0; --r) {
      AutotileRule rule{in.take(), {}};
      for (unsigned t = in.take() % 4u; t > 0; --t) rule.tiles.push_back(in.id());
      g.rules.push_back(std::move(rule));
    }
    set.groups.push_back(std::move(g));
  }
  for (unsigned k = in.take() % 10u; k > 0; --k) {
    TileInfo info;
    switch (in.take() % 6u) {
      case 0: info.collision = TileFull{}; break;
      case 1: info.collision = static_cast<TileSide>(in.take() % 4u); break;
      case 2: info.collision = TileCustom{in.unit(), in.unit(), in.unit(), in.unit()}; break;
      case 3: {
        std::vector<TilePoint> pts;
        for (unsigned j = in.take() % 7u; j > 0; --j) pts.push_back({in.unit(), in.unit()});
        info.collision = std::move(pts);
        break;
      }
      case 4: info.tags = {"t"}; break;
      default: break;
    }
    if (in.take() % 2) info.group = static_cast<std::uint16_t>(in.take() % 4u);
    info.mask = in.take();
    // A repeated id replaces the earlier record.
    set.tiles[in.id()] = std::move(info);
  }
  // Must precede autotile_resolve, which reads only rules: this step turns the tiles' group and
  // mask into them.
  set.prepare();

  // The grid has at most 39 x 39 = 1521 squares, so the cell list may be shorter or longer than
  // it.
  const std::uint32_t cols = in.take() % 40u, rows = in.take() % 40u;
  const float tiles[] = {1.0f, 0.5f, 3.0f, 0.0f, -1.0f, std::nanf(""), 1e-20f, 1e20f};
  const float tile = tiles[in.take() % 8u];
  // Corners run from -64 to 191, so the rectangle may be reversed or lie outside the grid.
  const auto coord = [&] { return static_cast<std::int32_t>(in.take()) - 64; };
  const std::int32_t x0 = coord(), y0 = coord(), x1 = coord(), y1 = coord();
  std::vector<std::uint32_t> cells;
  while (in.n > 0 && cells.size() < 1600) {
    const std::uint8_t b = in.take();
    // Byte 200 gives tile 8 with flag bits 6: mirrored, two quarter turns.
    cells.push_back(b == 255 ? kEmptyTile : (b % 24u) | (static_cast<std::uint32_t>(b >> 5) << 29));
  }

  const AutotileTables tables = autotile_resolve(set);
  // The refresh writes in place, so the old cells are kept for comparison.
  const std::vector<std::uint32_t> before = cells;
  const std::size_t changed = autotile_refresh_rect(cells, cols, rows, x0, y0, x1, y1, set, tables);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == before[i]) continue;
    ++seen;
    // Looked up by the old tile, whose first group is the one the refresh uses; a tile without a
    // group must stay unchanged.
    auto of = tables.groups_of_tile.find(tile_id(before[i]));
    if (of == tables.groups_of_tile.end()) std::abort();
    bool found = false;
    for (const auto& list : tables.candidates[of->second.front()])
      for (std::uint32_t c : list) found = found || place_tile(c, before[i]) == cells[i];
    if (!found) std::abort();
  }
  if (seen != changed) std::abort();

  const TileColliders colliders = build_tile_colliders(cols, rows, tile, cells, set);
  for (const TileBox& b : colliders.boxes)
    if (b.hx < 0.0f || b.hy < 0.0f) std::abort();
  for (const auto& poly : colliders.polygons) {
    if (poly.size() < 3) std::abort();
    const double area = signed_area(poly);
    // Area grows with the square of the edge, so the rounding allowance does too: edge 3 tolerates
    // down to -0.009.
    const double scale = static_cast<double>(tile) * tile;
    if (std::isfinite(area) && area < -1e-3 * scale) std::abort();
  }
  // The count covers the whole list, including cells beyond the grid.
  if (count_solid_cells(cells, set) > cells.size()) std::abort();
  return 0;
}
