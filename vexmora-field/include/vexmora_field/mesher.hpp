#pragma once
// Chunk meshing: a chunk and the voxels around it are copied out of the field
// into a self-contained neighbourhood, which the surface mesher turns into a
// closed, counter-clockwise wound triangle mesh of the zero surface, at full
// or reduced detail, with optional skirts that hide the cracks between chunks
// meshed at different strides. A neighbourhood owns copies only, so meshing
// can run on any thread while the field goes on being edited; a shared
// neighbourhood holds the chunks themselves instead, copy-on-write, so
// taking one copies no voxels and the job still sees the field as it was.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vexmora_field/chunks.hpp"

namespace vexmora_field {

/// The voxels of a block around one chunk, larger than the chunk by a margin
/// that grows with the stride. Both lists are indexed (bz n + by) n + bx; block
/// entry (bx, by, bz) is voxel origin + (bx, by, bz).
struct ChunkNeighbourhood {
  std::vector<float> distances;
  std::vector<std::uint32_t> colours;
  std::uint64_t n = 0;
  Voxel origin{0};
  float voxel_size = 1.0f;
  /// What the block reads as outside itself: 4 x voxel size.
  float far_value = 4.0f;
  ChunkKey key;
  /// Level-of-detail step in voxels, at least 1.
  std::int32_t stride = 1;
  /// Bit (dz + 1) x 9 + (dy + 1) x 3 + (dx + 1) is set when the chunk at
  /// key + (dx, dy, dz) is dense; bit 13 is the chunk itself.
  std::uint32_t dense_mask = 0;

  /// Trilinear distance at a field-space point, as `Field::sample` reads it;
  /// corners outside the block read the far value.
  float sample(Vec3 p) const;

  // Moves never throw, so containers move records rather than copy them.
  ChunkNeighbourhood() = default;
  ChunkNeighbourhood(const ChunkNeighbourhood&) = default;
  ChunkNeighbourhood(ChunkNeighbourhood&&) noexcept = default;
  ChunkNeighbourhood& operator=(const ChunkNeighbourhood&) = default;
  ChunkNeighbourhood& operator=(ChunkNeighbourhood&&) noexcept = default;
};

/// The triangle mesh of one chunk. Positions are relative to `origin`, the
/// field-space position of the chunk's first voxel; the last
/// `skirt_triangle_count` triangles are skirts.
struct ChunkMesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::uint32_t> colours;
  std::vector<std::uint32_t> indices;
  std::uint64_t skirt_triangle_count = 0;
  Vec3 origin{0.0f};

  /// How well the triangle's winding and plane agree with its vertex
  /// normals: the unit face normal dotted with the unit normal sum, in
  /// [-1, 1]; 0 for a degenerate triangle.
  float triangle_agreement(std::uint32_t i, std::uint32_t j, std::uint32_t k) const;

  ChunkMesh() = default;
  ChunkMesh(const ChunkMesh&) = default;
  ChunkMesh(ChunkMesh&&) noexcept = default;
  ChunkMesh& operator=(const ChunkMesh&) = default;
  ChunkMesh& operator=(ChunkMesh&&) noexcept = default;
};

/// The same block as `ChunkNeighbourhood`, held as references to the chunks
/// it overlaps. The voxels are copied out where the mesh is made, so the
/// thread that takes it pays only a few chunk lookups.
struct SharedChunkNeighbourhood {
  SharedBlock block;
  float voxel_size = 1.0f;
  float far_value = 4.0f;
  ChunkKey key;
  std::int32_t stride = 1;
  std::uint32_t dense_mask = 0;

  /// The copied neighbourhood, voxel for voxel what `gather_chunk_neighbourhood`
  /// gave when this one was taken.
  ChunkNeighbourhood gather() const;
};

/// Copies the block around the chunk for meshing at the requested stride
/// (values below 1 mesh at 1).
ChunkNeighbourhood gather_chunk_neighbourhood(const Field& field, ChunkKey key, std::int32_t stride);
/// Takes the same block by reference to its chunks.
SharedChunkNeighbourhood share_chunk_neighbourhood(const Field& field, ChunkKey key, std::int32_t stride);

/// Appends skirt strips under the mesh's open boundary edges between border
/// vertices (flag 1 per vertex) and sets the skirt triangle count.
void add_chunk_skirts(ChunkMesh& mesh, const ChunkNeighbourhood& hood, std::span<const std::uint8_t> border);

/// The lowered copy of vertex i for a skirt of depth `depth`, appended on
/// first use and remembered in `skirt_map` (-1 while there is none).
std::uint32_t skirt_vertex(std::vector<std::int32_t>& skirt_map, ChunkMesh& mesh, const ChunkNeighbourhood& hood,
                           float depth, std::uint32_t i);

/// Meshes an already gathered neighbourhood.
ChunkMesh mesh_field_chunk(const ChunkNeighbourhood& hood, bool skirts);
/// Meshes a shared neighbourhood: the same mesh its gathered form gives.
ChunkMesh mesh_field_chunk(const SharedChunkNeighbourhood& hood, bool skirts);

/// Gathers and meshes one chunk. Physics builds its terrain contacts from it
/// at stride 1 without skirts.
ChunkMesh mesh_chunk_job(const Field& field, ChunkKey key, std::int32_t stride, bool skirts);

/// Every dense chunk meshed at the stride without skirts, sorted by key;
/// chunks without triangles are left out.
std::vector<std::pair<ChunkKey, ChunkMesh>> mesh_field_for_nav(const Field& field, std::int32_t stride);

/// Whether a cell with this inside-corner mask has exactly one piece of
/// surface (both corner groups connected through cube edges).
bool simple_cell_mask(std::uint8_t mask);

/// The pieces of surface inside one cell, from its eight corner values
/// (corner dx + 2 dy + 4 dz). Cube edges 0-3 run along x, 4-7 along y and
/// 8-11 along z.
struct CellComponents {
  /// Component (0 to 3) of cube edge q in bits 2q and 2q + 1.
  std::uint32_t word = 0;
  /// Vertices the cell gets, 0 to 4.
  int vertex_count = 0;
  /// A tube through the cell was cut in two: the two cut links, each as a
  /// pair of cube edges (a1, b1, a2, b2).
  bool split = false;
  std::array<std::uint8_t, 4> cut{};
};
CellComponents cell_components(const std::array<float, 8>& corners);

}  // namespace vexmora_field
