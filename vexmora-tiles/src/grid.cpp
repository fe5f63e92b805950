#include "vexmora_tiles/grid.hpp"

#include <algorithm>

namespace vexmora_tiles {

TileGrid resize_tile_grid(std::span<const std::uint32_t> data, std::uint32_t cols, std::uint32_t rows,
                          std::uint32_t new_cols, std::uint32_t new_rows, std::int32_t offset_x,
                          std::int32_t offset_y) {
  TileGrid out;
  out.cols = new_cols;
  out.rows = new_rows;
  out.data.assign(static_cast<std::size_t>(new_cols) * new_rows, kEmptyTile);
  // Only the source rows and columns that land inside the new grid are
  // visited, so a large offset costs nothing.
  const std::int64_t ox = offset_x, oy = offset_y;
  const std::int64_t x0 = std::max<std::int64_t>(0, -ox);
  const std::int64_t x1 = std::min<std::int64_t>(cols, std::int64_t{new_cols} - ox);
  const std::int64_t y0 = std::max<std::int64_t>(0, -oy);
  const std::int64_t y1 = std::min<std::int64_t>(rows, std::int64_t{new_rows} - oy);
  for (std::int64_t y = y0; y < y1; ++y) {
    for (std::int64_t x = x0; x < x1; ++x) {
      const std::uint64_t from = static_cast<std::uint64_t>(y) * cols + static_cast<std::uint64_t>(x);
      if (from >= data.size()) return out;  // the rest of the source list is missing
      out.data[static_cast<std::size_t>((y + oy) * new_cols + (x + ox))] = data[from];
    }
  }
  return out;
}

}  // namespace vexmora_tiles
