#pragma once
// CPU meshes: the one vertex layout of every raster mesh, and the makers of
// the shapes the renderer builds itself (the six `builtin://` shapes, the
// primitive meshes and the 2D tile map). Every maker ends with `finish_mesh`,
// so each triangle winds counter-clockwise seen from where its normals point.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_core/math.hpp"

namespace vexmora_render {

/// 32 bytes: position, normal, uv.
struct MeshVertex {
  float position[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};
  float uv[2] = {0, 0};
  bool operator==(const MeshVertex&) const = default;
};
static_assert(sizeof(MeshVertex) == 32);

/// A CPU mesh: vertices, u32 triangle-list indices and an optional stream of
/// per-vertex RGBA8 colours (red in the low byte), one per vertex.
struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::optional<std::vector<std::uint32_t>> colors;
};

/// A borrowed CPU mesh for uploading, so that a caller holding the streams
/// in its own containers hands them over without copying them into a
/// `MeshData` first.
struct MeshView {
  /// The vertices as the bytes of consecutive `MeshVertex` records.
  std::span<const std::uint8_t> vertex_bytes;
  std::span<const std::uint32_t> indices;
  std::optional<std::span<const std::uint32_t>> colors;

  MeshView() = default;
  MeshView(std::span<const std::uint8_t> vertex_stream, std::span<const std::uint32_t> index_stream,
           std::optional<std::span<const std::uint32_t>> color_stream = std::nullopt)
      : vertex_bytes(vertex_stream), indices(index_stream), colors(color_stream) {}
  // Implicit: every MeshData can be handed over as it stands.
  MeshView(const MeshData& mesh)
      : vertex_bytes(reinterpret_cast<const std::uint8_t*>(mesh.vertices.data()),
                     mesh.vertices.size() * sizeof(MeshVertex)),
        indices(mesh.indices) {
    if (mesh.colors) colors = std::span<const std::uint32_t>(*mesh.colors);
  }
  std::size_t vertex_count() const { return vertex_bytes.size() / sizeof(MeshVertex); }
};

/// A tile-map cell that draws nothing.
inline constexpr std::uint32_t EMPTY_TILE = 0xFFFFFFFFu;

/// Swaps the last two indices of every whole triangle whose face normal
/// points away from the sum of its vertex normals; degenerate triangles keep
/// their order. Every index must be below the vertex count.
MeshData finish_mesh(std::vector<MeshVertex> vertices, std::vector<std::uint32_t> indices);

MeshData make_cube_mesh(float half_extent);
/// A square in the XY plane facing +Z.
MeshData make_plane_mesh(float half_size);
/// rings >= 2, segments >= 3.
MeshData make_sphere_mesh(float radius, std::uint32_t rings, std::uint32_t segments);
/// half_length >= 0, rings per cap >= 2, segments >= 3; 2 (radius + half_length) tall.
MeshData make_capsule_mesh(float radius, float half_length, std::uint32_t rings, std::uint32_t segments);
/// half_height >= 0, segments >= 3.
MeshData make_cylinder_mesh(float radius, float half_height, std::uint32_t segments);
/// Base at -height/2, apex at +height/2; segments >= 3.
MeshData make_cone_mesh(float radius, float height, std::uint32_t segments);
MeshData make_pyramid_mesh(float half_base, float height);

/// One quad per drawn cell of a columns x rows map of tile_size squares, in
/// the XY plane facing +Z, centred on the origin. `cells` run row by row from
/// the top row; entries past the end are empty. A cell is `EMPTY_TILE` or a
/// tile index (low 29 bits), a quarter-turn count (bits 29 and 30) and a
/// horizontal flip (bit 31); an index past the sheet's tiles draws nothing.
/// `uv_inset` is one texel of the sheet texture (1 / its width, 1 / its
/// height): UVs stay half of it inside each tile. Sheet columns and rows are
/// raised to at least 1. Only the listed cells are visited, so the cost
/// follows the cell list, not the map's size.
MeshData make_tilemap_mesh(std::uint32_t columns, std::uint32_t rows, float tile_size, std::uint32_t sheet_columns,
                           std::uint32_t sheet_rows, vexmora_core::math::Vec2 uv_inset,
                           std::span<const std::uint32_t> cells);

}  // namespace vexmora_render
