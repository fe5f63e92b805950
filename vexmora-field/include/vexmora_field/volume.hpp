#pragma once
// The terrain as one dense grid: what the renderer draws as the terrain's
// distance volume and what a project can ship pre-baked (".tfield", magic
// "VTRN").
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_field/chunks.hpp"

namespace vexmora_field {

/// Cell (i, j, k) sits at list index i + nx * (j + ny * k). Baking reads the
/// cells as boxes sampled at their centres; `Field::from_volume` reads the
/// values as a lattice whose first and last samples lie on the box faces.
struct TerrainVolume {
  std::vector<float> distances;
  std::vector<std::uint32_t> colours;  ///< red in the low byte, palette slot in the top byte
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
  Vec3 centre{0.0f};
  Vec3 half{0.0f};

  std::uint64_t cell_count() const {
    return static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) * static_cast<std::uint64_t>(nz);
  }
};

/// Cells in a terrain's volume along its longest side.
inline constexpr std::uint32_t kTerrainVolumeBudget = 192;

/// The volume a terrain is drawn with: the field baked at the terrain
/// budget, or, for a field without matter, a 2 x 2 x 2 placeholder of air
/// (distances 1, mid grey) over the box of half size 0.5 at the origin.
TerrainVolume bake_terrain_volume(const Field& field);

/// The cells `bake_terrain_volume` would make of the field, known before
/// anything is baked, so that what a terrain will hold can be weighed first.
std::uint64_t terrain_volume_cells(const Field& field);

/// Reads a ".tfield" file: the 40-byte header, then the distances and the
/// colours. Absent for another magic or too few bytes; values are not
/// checked further.
std::optional<TerrainVolume> read_terrain_volume_file(std::span<const std::uint8_t> bytes);

/// The file bytes of a volume (what the reader takes back).
std::vector<std::uint8_t> write_terrain_volume_file(const TerrainVolume& volume);

/// One neighbour of a chamfer sweep: its offset and the cost of the step.
struct ChamferOffset {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t dz = 0;
  float cost = 0.0f;
};

/// Lowers every distance above 0 (and every NaN) to the nearest neighbour's
/// distance (taken at 0 or more) plus the step cost. Forward scans from the
/// first cell and looks at cell + offset; backward scans from the last and
/// looks at cell - offset. Cells at or below 0 never change.
void chamfer_pass(std::span<float> distances, std::array<std::uint32_t, 3> dims,
                  std::span<const ChamferOffset> mask, bool forward);

}  // namespace vexmora_field
