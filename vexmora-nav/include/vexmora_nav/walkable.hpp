#pragma once
// The second stage of a bake: the floor cells an agent can stand on, taken
// from a heightfield, given their areas by the level's volumes, shrunk away
// from the floor's borders by the agent's radius and split into connected
// regions, the smallest of which are dropped.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_nav/heightfield.hpp"
#include "vexmora_nav/mesh.hpp"

namespace vexmora_nav {

/// Whether a volume contains the point: its box maps it into [-1, 1]³.
bool volume_contains(const NavAreaVolume& volume, Vec3 point);

/// The field's cells with their regions, or nothing when no cell survives
/// the headroom, blocking volumes and erosion.
std::optional<WalkableField> build_walkable_field(const Heightfield& heightfield, const NavBakeSettings& settings,
                                                  std::span<const NavAreaVolume> volumes);

/// Fills `out` with the cells next to `cell` (along x or z, within
/// `step_height`), in the order +x, −x, +z, −z and bottom to top in each column.
void walkable_neighbours(std::uint32_t cell, std::span<const WalkableCell> cells,
                         std::span<const std::uint32_t> column_start, std::uint64_t width, std::uint64_t depth,
                         float step_height, std::vector<std::uint32_t>& out);

struct RegionLabels {
  std::vector<std::uint32_t> region;
  std::uint32_t region_count = 0;
};

/// Connected components of the cells, numbered in the order of their first cell.
RegionLabels label_regions(std::span<const WalkableCell> cells, std::span<const std::uint32_t> column_start,
                           std::uint64_t width, std::uint64_t depth, float step_height);

}  // namespace vexmora_nav
