#pragma once
// The first stage of a bake: level triangles rasterised into vertical columns
// over the x-z grid. Each column lists the solid stretches (spans) standing in
// it and whether a span's top may be stood on. Only the grid is quantised:
// span heights stay 32-bit floats.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

struct HeightSpan {
  float top = 0;
  float bottom = 0;
  bool walkable = false;
  bool operator==(const HeightSpan&) const = default;
};

/// Columns of spans, sorted bottom to top and merged: consecutive spans of a
/// column are more than 1e-4 apart. Column (x, z) is index x + z × width; its
/// spans are spans[column_start[k] .. column_start[k + 1]).
struct Heightfield {
  std::vector<std::uint32_t> column_start;
  std::vector<HeightSpan> spans;
  std::uint64_t width = 0;
  std::uint64_t depth = 0;
  Vec3 origin{};  ///< corner of cell (0, 0); y is the lowest vertex height
  float cell_size = 0;

  std::span<const HeightSpan> column(std::uint64_t x, std::uint64_t z) const {
    const std::uint64_t k = x + z * width;
    return std::span<const HeightSpan>(spans).subspan(column_start[k], column_start[k + 1] - column_start[k]);
  }
};

/// The largest grid a bake lays out (4096²); a larger one ends the bake with
/// nothing, so a tiny cell size cannot exhaust memory.
inline constexpr std::uint64_t kMaxHeightfieldColumns = 4096ull * 4096ull;
/// The most spans one rasterisation writes, before the columns are merged,
/// before it gives up and the bake ends with nothing.
inline constexpr std::uint64_t kMaxHeightfieldRecords = 1ull << 25;

/// Nothing when there are no usable triangles (a triangle with a non-finite
/// coordinate is skipped), when `cell_size` is not a positive finite number,
/// or when the grid or its records would pass the limits above.
std::optional<Heightfield> rasterize_heightfield(std::span<const NavTriangle> triangles,
                                                 const NavBakeSettings& settings);

}  // namespace vexmora_nav
