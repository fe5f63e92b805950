#pragma once
// A terrain's chunk meshes: one renderer slot per chunk with triangles,
// placed, dropped and cleared here, and the level-of-detail selection that
// decides each frame which chunks to mesh, at which level, in the frame or
// on the remesh worker.
#include <cstdint>
#include <optional>
#include <vector>

#include "terrain/terrain_state.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_render/mesh.hpp"

namespace vexmora_render {
struct Raster;
struct Gpu;
struct TerrainDrawInputs;
}  // namespace vexmora_render

namespace vexmora_editor::terrain {

/// The renderer's dynamic mesh slots as the chunk meshes use them. The
/// renderer's own table is `RasterChunkSlots`; tests put a fake one here.
class ChunkSlotTable {
 public:
  virtual ~ChunkSlotTable() = default;
  /// A new live slot with a terrain-colour region, sized for the mesh.
  virtual std::uint32_t alloc(std::uint32_t vertices, std::uint32_t indices) = 0;
  /// Writes the mesh into a live slot (regrowing it); false when the slot
  /// is not live.
  virtual bool write(std::uint32_t slot, const vexmora_render::MeshData& mesh) = 0;
  virtual void free(std::uint32_t slot) = 0;
};

class RasterChunkSlots final : public ChunkSlotTable {
 public:
  RasterChunkSlots(vexmora_render::Raster& raster, const vexmora_render::Gpu& gpu) : raster_(raster), gpu_(gpu) {}
  std::uint32_t alloc(std::uint32_t vertices, std::uint32_t indices) override;
  bool write(std::uint32_t slot, const vexmora_render::MeshData& mesh) override;
  void free(std::uint32_t slot) override;

 private:
  vexmora_render::Raster& raster_;
  const vexmora_render::Gpu& gpu_;
};

/// Whether the Play clock runs, and its seconds.
struct PlayClock {
  bool running = false;
  float seconds = 0.0f;
};

/// The chunk mesh as slot data: positions moved by the mesh origin, normals,
/// two zero words, the colours and the indices.
vexmora_render::MeshData dynamic_mesh_from_chunk(const vexmora_field::ChunkMesh& mesh);

/// Puts a mesh with indices into the chunk's slot, reusing the slot it has
/// (a slot no longer live is replaced); a chunk without a slot gets a new
/// one and, while the clock runs, its appearance time.
void place_chunk_mesh(ChunkSlotTable& slots, TerrainMeshState& state, ChunkKey key,
                      const vexmora_field::ChunkMesh& mesh, std::uint8_t lod, PlayClock clock);
/// A mesh came back without triangles: the slot goes, the chunk is empty.
void drop_chunk_mesh(ChunkSlotTable& slots, TerrainMeshState& state, ChunkKey key);
/// Frees every slot and empties the chunk maps; colour and `far` stay.
void clear_chunk_meshes(ChunkSlotTable& slots, TerrainMeshState& state);
/// Frees every slot of a record about to be removed.
void free_chunk_slots(ChunkSlotTable& slots, const TerrainMeshState& state);

// ---- level of detail ---------------------------------------------------------------

/// The outer chunk distance of levels 0, 1 and 2.
struct LodRings {
  std::int32_t r0 = 4;
  std::int32_t r1 = 10;
  std::int32_t r2 = 24;
  bool operator==(const LodRings&) const = default;
};

/// Rings for a body of radius R x scale against the chunk size; the
/// defaults without a body.
LodRings lod_rings(std::optional<double> body_radius, float scale, float chunk_size);

/// Whether a celestial terrain at this distance is far: beyond 60 max(R, 1),
/// or, while already far, beyond 42 max(R, 1).
bool terrain_is_far(bool far_now, double distance, double body_radius);

/// The level of detail a chunk at chunk distance d is meshed at.
std::uint8_t target_lod(const LodRings& rings, std::int32_t d);

/// The level a shown chunk at level `lod` moves to at distance d, or none
/// while it stays: a finer level only strictly inside that level's ring,
/// a coarser one only two chunks beyond its own ring.
std::optional<std::uint8_t> lod_change(const LodRings& rings, std::uint8_t lod, std::int32_t d);

/// A chunk for the remesh worker; smaller priorities are sent first.
struct RemeshCandidate {
  Entity entity;
  std::int32_t priority = 0;
  ChunkKey key;
  std::uint8_t lod = 0;
};

/// The distance term (capped, plus 100000 when out of range) less 1000000
/// for an edited chunk.
std::int32_t remesh_priority(double distance, bool in_range, bool edited);

/// Candidates below this are sent whatever the worker's budget.
inline constexpr std::int32_t kExemptPriority = -499999;

/// Everything the selection of one terrain reads.
struct LodInputs {
  Entity entity;
  const vexmora_field::Field* field = nullptr;
  vexmora_core::math::DVec3 anchor{0.0};
  bool refresh = false;
  std::uint32_t pump_calls = 0;
  PlayClock clock;
};

/// One frame's level-of-detail step for one resident terrain: meshes ring 0
/// in place, appends the other chunks' candidates, and keeps the terrain's
/// record (far, impostor colour, rebuilds).
void select_chunk_lods(const LodInputs& in, const vexmora_core::ecs::World& world, TerrainState& terrain,
                       ChunkSlotTable& slots, std::vector<RemeshCandidate>& candidates);

// ---- drawing -------------------------------------------------------------------------

/// The scene render's terrain bodies: one per chunk-mesh record (far flag,
/// impostor colour, the shown chunks with their slots and appearance times,
/// the resident field's voxel size), the slots' terrain-colour bases, the
/// terrain clock and the terrain material's surface.
void terrain_draw_inputs(const TerrainState& terrain, const vexmora_core::ecs::World& world,
                         const vexmora_render::Raster* raster, std::optional<float> clock,
                         vexmora_render::TerrainDrawInputs& inputs);

}  // namespace vexmora_editor::terrain
