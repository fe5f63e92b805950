#pragma once
// Meshes as distance volumes, so the distance-field passes can let a mesh
// cast shadows like baked matter.
#include <cstdint>
#include <span>

#include "vexmora_field/volume.hpp"

namespace vexmora_field {

/// A triangle mesh as an unsigned distance volume of about `resolution`
/// cells along its longest side, shifted so that the zero level is a thin
/// shell around the triangles. Triangles naming a vertex that does not exist
/// are skipped; a grid beyond 2^32 cells gives the one-cell volume of an
/// empty mesh.
TerrainVolume mesh_to_sdf(std::span<const Vec3> positions, std::span<const std::uint32_t> indices,
                          std::uint32_t resolution);

}  // namespace vexmora_field
