#pragma once
// The terrain collider: its own copy of the terrain's signed-distance field,
// rotated and uniformly scaled, with a contact cache of surface triangles
// meshed chunk by chunk on first need.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexmora_field/chunks.hpp"
#include "vexmora_field/mesher.hpp"
#include "vexmora_physics/mesh_shape.hpp"
#include "vexmora_physics/shapes.hpp"

namespace vexmora_physics {

/// The surface mesh of one chunk as the field's mesher hands it over:
/// positions relative to `origin` (field space), one normal and colour per
/// vertex, and vertex indices read in triples.
using ChunkSurface = vexmora_field::ChunkMesh;

/// Meshes one chunk of a field: (field, chunk key, step, option flag), as
/// `vexmora_field::mesh_chunk_job` does. The terrain calls it with step 1 and
/// the flag false.
using ChunkMesher =
    std::function<ChunkSurface(const vexmora_field::Field&, vexmora_field::ChunkKey, std::uint32_t, bool)>;

/// Nearest point of the meshed terrain surface and its smooth normal, in the
/// terrain's unscaled local frame.
struct TerrainNearest {
  bool found = false;
  Vec3 point;
  Vec3 normal;
};

class TerrainShape final : public Shape {
 public:
  TerrainShape(Quat rotation, float scale, bool surface_enabled, vexmora_field::Field field, ChunkMesher mesher);

  float distance(Vec3 p) const override;
  Vec3 normal(Vec3 p) const override;
  std::optional<Vec3> try_normal(Vec3 p) const override;
  Vec3 normal_facing(Vec3 p, Vec3 dir) const override { return normal(p); }
  std::optional<SphereBound> bounding_sphere() const override { return std::nullopt; }
  const TerrainShape* as_terrain() const override { return this; }
  TerrainShape* as_terrain_mut() override { return this; }
  bool collect_triangles(Vec3 min, Vec3 max, std::vector<SurfaceTriangle>& out) const override;

  Quat rotation;  // the terrain's world orientation
  /// The collider's own copy of the field, edited alongside the terrain.
  vexmora_field::Field field;
  float scale;
  bool surface_enabled;
  ChunkMesher mesher;

  // Contact cache, filled by queries through a const shape; `cache_in_use`
  // guards against any overlapping second use.
  mutable bool cache_in_use = false;
  mutable std::unordered_set<vexmora_field::ChunkKey, vexmora_field::ChunkKeyHash> meshed_cells;
  mutable std::unordered_map<CellKey, std::vector<SurfaceTriangle>, CellKeyHash> cell_triangles;

 private:
  float clamped_scale() const;
  Vec3 to_local(Vec3 p) const;
};

/// The terrain collider under the name the terrain editing code knows.
using TerrainFieldCollider = TerrainShape;

/// Nearest surface point near p (terrain's unscaled local frame), meshing the
/// chunks around p on first need; not found beyond the margin 4 voxels.
TerrainNearest terrain_closest_surface(const TerrainShape& shape, Vec3 p);

/// Meshes one chunk of the shape's field and files its triangles under every
/// cell they touch. The caller holds the cache and has just added the key to
/// `meshed_cells`.
void cache_terrain_chunk(const TerrainShape& shape, vexmora_field::ChunkKey chunk);

/// Empties both caches (keeping their capacity): the next queries mesh the
/// chunks afresh from the field copy. Called whenever the terrain is edited.
void clear_terrain_caches(TerrainShape& shape);
inline void clear_terrain_collider_caches(TerrainShape& shape) { clear_terrain_caches(shape); }

}  // namespace vexmora_physics
