#pragma once
// Small geometric services shared by several subsystems: the texture
// rectangle of one sprite-sheet cell, a 4x4 matrix taken apart into rotation,
// position and scale, and the items of a uniform cell grid near a sphere.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vexmora_core/material.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_core::geometry {

struct CellCoord {
  std::int32_t x = 0, y = 0, z = 0;
  bool operator==(const CellCoord&) const = default;
};

struct CellCoordHash {
  std::size_t operator()(const CellCoord& c) const noexcept;
};

/// A uniform grid of item indices, built by its owner (physics).
struct CellGrid {
  std::vector<std::uint32_t> always;  // returned by every query
  std::unordered_map<CellCoord, std::vector<std::uint32_t>, CellCoordHash> cells;
  float cell_size = 1.0f;
};

/// The UV tiling that shows the material's current sprite-sheet cell
/// (`sheet_cols`, `sheet_rows`, `cell`), inset by half a texel (at most a
/// quarter cell) so neighbours do not bleed in. A sheet of one cell keeps the
/// material's own tiling. `texel` is (1/width, 1/height), or 0 for no inset.
std::optional<material::Tiling> sprite_frame_uv(const material::Material& material, math::Vec2 texel);

/// Takes a matrix (column 3 the translation) apart; a mirroring matrix gets a
/// negative x scale and a proper rotation.
ecs::Transform transform_from_matrix(const math::DMat4& m);

/// Appends the items of every cell the sphere's bounding box touches, plus
/// the `always` items, to `out`; sorted and without duplicates whenever two or
/// more items end up in `out`.
void grid_query_sphere(const CellGrid& grid, math::Vec3 centre, float radius,
                       std::vector<std::uint32_t>& out);

}  // namespace vexmora_core::geometry
