#pragma once
// Tile cells and the grid of one tilemap.
//
// A cell is 32 bits: the tile index on its sheet (bits 0-15), the page field
// (bits 16-28: 0 the tile set's main sheet, n the page at position n - 1),
// the quarter turns clockwise (bits 29-30) and the left-right mirror (bit
// 31). 0xFFFFFFFF is the empty cell. Tile data, autotile rules and animation
// frames are keyed by the tile id: the cell without its three flag bits.
#include <cstdint>
#include <span>
#include <vector>

#include "vexmora_core/matter.hpp"

namespace vexmora_tiles {

inline constexpr std::uint32_t kEmptyTile = vexmora_core::matter::Matter::kEmptyTile;
inline constexpr std::uint32_t kTileIdMask = 0x1FFFFFFFu;
inline constexpr std::uint32_t kFlagMask = 0xE0000000u;
inline constexpr std::uint32_t kMirrorBit = 0x80000000u;

/// The cell without its rotation and mirror bits.
constexpr std::uint32_t tile_id(std::uint32_t cell) { return cell & kTileIdMask; }
/// Tile index on its sheet.
constexpr std::uint32_t tile_index(std::uint32_t cell) { return cell & 0xFFFFu; }
/// 0 for the main sheet, n for the page at position n - 1.
constexpr std::uint32_t page_field(std::uint32_t cell) { return (cell >> 16) & 0x1FFFu; }
/// Quarter turns clockwise, 0 to 3.
constexpr std::uint32_t quarter_turns(std::uint32_t cell) { return (cell >> 29) & 3u; }
constexpr bool mirrored(std::uint32_t cell) { return (cell & kMirrorBit) != 0; }

/// Puts tile `id` in place of `old_cell`, keeping its rotation and mirror; an
/// id that does not fit the 29 bits empties the cell.
constexpr std::uint32_t place_tile(std::uint32_t id, std::uint32_t old_cell) {
  return id > kTileIdMask ? kEmptyTile : id | (old_cell & kFlagMask);
}

/// The cells of one tilemap, row by row from the top-left: cell (x, y) is
/// `data[y * cols + x]`. A position is inside when x < cols, y < rows and its
/// index is below the length of `data`; a shorter list is tolerated that way.
struct TileGrid {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> data;
  bool operator==(const TileGrid&) const = default;
};

/// A new grid of `new_cols` x `new_rows` empty cells with each source cell
/// (x, y) copied to (x + offset_x, y + offset_y) where that lands inside it.
/// The offsets say where the old top-left cell goes: offset_y 1 adds a row at
/// the top, a negative offset drops leading rows or columns.
TileGrid resize_tile_grid(std::span<const std::uint32_t> data, std::uint32_t cols, std::uint32_t rows,
                          std::uint32_t new_cols, std::uint32_t new_rows, std::int32_t offset_x,
                          std::int32_t offset_y);

}  // namespace vexmora_tiles
