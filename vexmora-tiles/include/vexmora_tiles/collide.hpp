#pragma once
// Tile colliders: a tilemap's solid squares as boxes and polygons in the
// tilemap's plane (x right, y up, origin at the centre of the grid), whole
// squares merged into few large boxes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vexmora_tiles/tileset.hpp"

namespace vexmora_tiles {

/// An axis-aligned box: centre and half extents.
struct TileBox {
  float cx = 0.0f, cy = 0.0f, hx = 0.0f, hy = 0.0f;
  bool operator==(const TileBox&) const = default;
};

struct TileColliders {
  /// The merged whole-square boxes, then one box per square of rectangular shape.
  std::vector<TileBox> boxes;
  /// One polygon per square of polygon shape, counter-clockwise.
  std::vector<std::vector<TilePoint>> polygons;
};

/// The colliders of a tilemap of `cols` x `rows` squares of edge `tile`.
/// Only the squares the cell list holds are visited; a grid with no squares
/// or a `tile` that is not a positive finite number gives empty lists.
TileColliders build_tile_colliders(std::uint32_t cols, std::uint32_t rows, float tile,
                                   std::span<const std::uint32_t> cells, const TileSet& set);

/// How many cells would collide: not blank, with a collision shape.
std::size_t count_solid_cells(std::span<const std::uint32_t> cells, const TileSet& set);

}  // namespace vexmora_tiles
