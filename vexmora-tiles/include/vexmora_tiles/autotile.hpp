#pragma once
// Autotiling: each square whose tile belongs to an autotile group takes the
// group's tile for the mask of its connected neighbours.
//
// Neighbour mask bits, clockwise on screen from the square above (rows grow
// downwards): 1 north, 2 north-east, 4 east, 8 south-east, 16 south,
// 32 south-west, 64 west, 128 north-west.
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "vexmora_tiles/tileset.hpp"

namespace vexmora_tiles {

/// A tile set's groups compiled for one refresh: per group, the candidate
/// list for every raw mask (the kind's reduction folded in), and the groups
/// each tile belongs to.
struct AutotileTables {
  static constexpr std::uint16_t kNone = 0xFFFF;
  /// Per group: raw mask -> position in `candidates`, or kNone.
  std::vector<std::array<std::uint16_t, 256>> table;
  /// Per group: the candidate lists, one per reduced mask whose rules list tiles.
  std::vector<std::vector<std::vector<std::uint32_t>>> candidates;
  std::vector<AutotileKind> kinds;
  /// Tile id -> every group whose rules name it, ascending, each once.
  std::unordered_map<std::uint32_t, std::vector<std::uint16_t>> groups_of_tile;

  /// `groups_of_tile` again as a flat open-addressed table, for the refresh's
  /// one lookup per square: slot k holds tile id `slot_ids[k]` (kFreeSlot
  /// when unused) and its groups `group_data[slot_first[k]]` onwards,
  /// `slot_count[k]` of them. Only ids a cell can hold (29 bits) are kept.
  static constexpr std::uint32_t kFreeSlot = 0xFFFFFFFF;
  std::vector<std::uint32_t> slot_ids;
  std::vector<std::uint32_t> slot_first;
  std::vector<std::uint32_t> slot_count;
  std::vector<std::uint16_t> group_data;
  unsigned slot_shift = 32;
};

/// Compiles the tile set's groups. Never fails.
AutotileTables autotile_resolve(const TileSet& set);

/// Re-tiles the autotiled squares of the rectangle between corner squares
/// (x0, y0) and (x1, y1), in any order, and of its one-square ring, every
/// mask read from the grid as it was before the call. `tables` come from
/// `set`. Squares outside the grid are skipped. Returns how many cells
/// changed.
std::size_t autotile_refresh_rect(std::span<std::uint32_t> cells, std::uint32_t cols, std::uint32_t rows,
                                  std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                  const TileSet& set, const AutotileTables& tables);

}  // namespace vexmora_tiles
