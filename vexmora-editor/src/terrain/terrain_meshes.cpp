/*
 * Turns a terrain's field into renderer mesh slots and picks the level of detail of its chunks.
 * select_chunk_lods handles one terrain per call: it places the anchor in the terrain's own chunk
 * grid, derives distance rings around it, meshes close chunks at level 0 on the spot and appends
 * the others as candidates for the worker. TerrainMeshState is the record these functions share:
 * chunk_slots holds the slot numbers, in_flight and empty_chunks keep a chunk from being asked for
 * again, and appear_times holds when it was first shown. terrain_draw_inputs then reads the
 * records without changing them.
 */
#include "terrain/terrain_meshes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/gtc/quaternion.hpp>

#include "terrain/terrain_load.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_editor::terrain {

namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;

// ---- slots -----------------------------------------------------------------------

std::uint32_t RasterChunkSlots::alloc(std::uint32_t vertices, std::uint32_t indices) {
  return vexmora_render::alloc_dynamic_slot(raster_, gpu_, vertices, indices, true);
}

bool RasterChunkSlots::write(std::uint32_t slot, const vexmora_render::MeshData& mesh) {
  return vexmora_render::write_dynamic_slot(raster_, gpu_, slot, mesh);
}

void RasterChunkSlots::free(std::uint32_t slot) { vexmora_render::free_dynamic_slot(raster_, slot); }

vexmora_render::MeshData dynamic_mesh_from_chunk(const vexmora_field::ChunkMesh& mesh) {
  return vexmora_render::chunk_mesh_data(
      vexmora_render::ChunkSurface{mesh.positions, mesh.normals, mesh.indices, mesh.colours, mesh.origin});
}

namespace {
// The result of write is dropped because write fails for a slot that is not live, and this one was
// allocated just before.
std::uint32_t new_chunk_slot(ChunkSlotTable& slots, const vexmora_render::MeshData& data) {
  const std::uint32_t slot =
      slots.alloc(static_cast<std::uint32_t>(data.vertices.size()), static_cast<std::uint32_t>(data.indices.size()));
  (void)slots.write(slot, data);
  return slot;
}
}  // namespace

// The caller passes a mesh with indices; one without goes through drop_chunk_mesh or straight into
// empty_chunks.
void place_chunk_mesh(ChunkSlotTable& slots, TerrainMeshState& state, ChunkKey key,
                      const vexmora_field::ChunkMesh& mesh, std::uint8_t lod, PlayClock clock) {
  const vexmora_render::MeshData data = dynamic_mesh_from_chunk(mesh);
  auto shown = state.chunk_slots.find(key);
  // A chunk already shown keeps its appearance: a remesh never fades it in again.
  if (clock.running && shown == state.chunk_slots.end()) state.appear_times[key] = clock.seconds;
  if (shown != state.chunk_slots.end()) {
    // A failed write means the stored slot is no longer live, so the chunk gets a new number under
    // the same map entry. Its appearance time is left alone.
    if (!slots.write(shown->second.slot, data)) {
      slots.free(shown->second.slot);
      shown->second.slot = new_chunk_slot(slots, data);
    }
    shown->second.lod = lod;
    return;
  }
  state.chunk_slots.emplace(key, ChunkSlot{new_chunk_slot(slots, data), lod});
}

// Also works for a chunk that has no slot. With the appearance time gone, a chunk that gains
// triangles again later counts as newly shown.
void drop_chunk_mesh(ChunkSlotTable& slots, TerrainMeshState& state, ChunkKey key) {
  if (auto shown = state.chunk_slots.find(key); shown != state.chunk_slots.end()) {
    slots.free(shown->second.slot);
    state.chunk_slots.erase(shown);
  }
  state.appear_times.erase(key);
  state.empty_chunks.insert(key);
}

// The record is const and keeps the freed numbers, so the caller must clear or remove it before
// anything uses or frees those slots again.
void free_chunk_slots(ChunkSlotTable& slots, const TerrainMeshState& state) {
  for (const auto& [key, shown] : state.chunk_slots) slots.free(shown.slot);
}

void clear_chunk_meshes(ChunkSlotTable& slots, TerrainMeshState& state) {
  // Must come before the clear below: chunk_slots is where the slot numbers are read from, and an
  // emptied map would leave the slots allocated.
  free_chunk_slots(slots, state);
  state.chunk_slots.clear();
  state.appear_times.clear();
  state.in_flight.clear();
  state.empty_chunks.clear();
}

// ---- level of detail -----------------------------------------------------------------

namespace {

// Float to whole number after a ceil or floor: NaN gives 0, the rest saturates.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// A zero, infinite or NaN length gives the identity rotation, so the result can be inverted by
// conjugation.
Quat unit_rotation(const Quat& q) {
  const float len = glm::length(q);
  return len > 0.0f && std::isfinite(len) ? q / len : Quat(1.0f, 0.0f, 0.0f, 0.0f);
}

// The largest of the three axis distances, so a ring is a cube of chunks: key (3, -2, 0) against
// anchor (0, 0, 0) gives 3. The subtraction is done in 64 bits because saturated anchor
// coordinates could overflow 32.
std::int32_t chunk_distance(ChunkKey key, const glm::ivec3& anchor) {
  auto axis = [](std::int32_t a, std::int32_t b) {
    const std::int64_t d = std::int64_t{a} - b;
    return static_cast<std::int32_t>(std::min<std::int64_t>(d < 0 ? -d : d, std::numeric_limits<std::int32_t>::max()));
  };
  return std::max({axis(key.x, anchor.x), axis(key.y, anchor.y), axis(key.z, anchor.z)});
}

// The per-entity figures of one frame's selection.
struct LodFrame {
  float cs = 1.0f;
  LodRings rings;
  glm::ivec3 anchor_chunk{0};
  bool in_range = true;
  Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  DVec3 position{0.0};
  DVec3 anchor{0.0};
};

// Measures from the chunk's centre, hence the half added to the key: with a chunk size of 32, key
// x = 2 has its centre at local 80. The position is added in doubles to keep precision far from
// the world origin.
std::int32_t candidate_priority(const LodFrame& f, ChunkKey key, bool edited) {
  const Vec3 local = (Vec3(static_cast<float>(key.x), static_cast<float>(key.y), static_cast<float>(key.z)) + 0.5f) *
                     f.cs;
  const DVec3 centre = f.position + DVec3(f.rotation * local);
  return remesh_priority(glm::length(centre - f.anchor), f.in_range, edited);
}

}  // namespace

LodRings lod_rings(std::optional<double> body_radius, float scale, float chunk_size) {
  if (!body_radius) return {};
  const double rs = *body_radius * scale;
  // Written as a negated test so that a NaN radius takes the defaults as well as zero and negative
  // ones.
  if (!(rs > 0.0)) return {};
  const double q = rs / std::max<double>(chunk_size, 0.001);
  LodRings r;
  // The rings grow with q, the body's radius in chunks, within fixed limits. Radius 256 at scale 1
  // with chunk size 32 gives q = 8 and rings 2, 4 and 8; a tiny body with q = 0.5 gets 1, 2 and 3.
  // The outer max calls keep the rings strictly increasing.
  r.r0 = std::clamp(saturate_i32(std::ceil(0.15 * q)), 1, 4);
  r.r1 = std::max(std::clamp(saturate_i32(std::ceil(0.4 * q)), 2, 10), r.r0 + 1);
  r.r2 = std::max(std::clamp(saturate_i32(std::ceil(q)), 3, 24), r.r1 + 1);
  return r;
}

// The two thresholds stop a viewer near the limit from flipping the state each frame. With radius
// 100 the body turns far beyond 6000 and near again at 4200 or less.
bool terrain_is_far(bool far_now, double distance, double body_radius) {
  const double far_distance = 60.0 * std::max(body_radius, 1.0) * (far_now ? 0.7 : 1.0);
  return distance > far_distance;
}

std::uint8_t target_lod(const LodRings& rings, std::int32_t d) {
  if (d <= rings.r0) return 0;
  if (d <= rings.r1) return 1;
  if (d <= rings.r2) return 2;
  return 3;
}

// With rings 4, 10 and 24, a level 0 chunk stays at distance 5 and moves to level 1 at 6, while a
// level 1 chunk stays at 4 and returns to level 0 at 3. The result is the target level itself, so
// one move can skip levels: level 0 at distance 12 goes straight to 2.
std::optional<std::uint8_t> lod_change(const LodRings& rings, std::uint8_t lod, std::int32_t d) {
  const std::int32_t ring[3] = {rings.r0, rings.r1, rings.r2};
  const std::uint8_t o = target_lod(rings, d);
  if (o == lod) return std::nullopt;
  if (o < lod) return d < ring[o] ? std::optional(o) : std::nullopt;
  // Coarser: only two chunks beyond the ring the chunk is in now.
  if (lod > 2) return std::nullopt;
  return static_cast<std::int64_t>(d) > static_cast<std::int64_t>(ring[lod]) + 1 ? std::optional(o) : std::nullopt;
}

// NaN counts as the cap, which sorts it last among its kind. An edited chunk at distance 500 gets
// 500 - 1000000 = -999500, below kExemptPriority; out of range it gets -899500 and is still below
// it.
std::int32_t remesh_priority(double distance, bool in_range, bool edited) {
  constexpr double kCap = 536870911.75;
  const double capped = std::isnan(distance) ? kCap : std::min(distance, kCap);
  std::int64_t p = static_cast<std::int64_t>(capped);
  if (!in_range) p = std::min<std::int64_t>(p + 100000, std::numeric_limits<std::int32_t>::max());
  if (edited) p -= 1000000;
  return static_cast<std::int32_t>(p);
}

void select_chunk_lods(const LodInputs& in, const vexmora_core::ecs::World& world, TerrainState& terrain,
                       ChunkSlotTable& slots, std::vector<RemeshCandidate>& candidates) {
  const std::uint64_t bits = in.entity.to_bits();
  const vexmora_field::Field& field = *in.field;
  // Has to be worked out before the operator[] below, which creates the record and would make a
  // new terrain look known.
  const bool rebuild = in.refresh || !terrain.terrain_meshes.contains(bits);
  std::optional<std::vector<ChunkKey>> edits;
  // The edit list is taken out here, before the far test, so it is used up even when the terrain
  // turns out to be far and nothing is meshed.
  if (auto listed = terrain.remesh_lists.find(bits); listed != terrain.remesh_lists.end()) {
    edits = std::move(listed->second);
    terrain.remesh_lists.erase(listed);
  }
  TerrainMeshState& state = terrain.terrain_meshes[bits];
  const vexmora_core::ecs::Transform t = vexmora_core::ecs::world_transform(world, in.entity.index);
  const auto* body = world.get<m::CelestialBody>(in.entity.index);
  const double to_body = glm::length(in.anchor - t.position);
  if (body) {
    const bool far = terrain_is_far(state.far, to_body, body->body_radius);
    if (far != state.far) terrain.terrain_refresh = true;
    state.far = far;
    // Sampled once per record and kept, since clear_chunk_meshes leaves the colour in place.
    if (!state.impostor_color)
      state.impostor_color = sample_impostor_color(field, static_cast<float>(body->body_radius));
    // A far body holds no chunk slots and asks for no meshes. Clearing the sets as well lets its
    // chunks be considered afresh when it comes near.
    if (state.far) {
      clear_chunk_meshes(slots, state);
      return;
    }
  } else {
    state.far = false;
  }

  LodFrame f;
  const float s = t.scale.x;
  // World length of a chunk edge, 32 voxels: a voxel size of 0.5 at scale 2 gives 32. The lower
  // bound on the scale keeps a zero or negative scale from reaching the divisions below.
  f.cs = field.voxel_size() * 32.0f * std::max(s, 1e-6f);
  f.rings = lod_rings(body ? std::optional(body->body_radius) : std::nullopt, s, f.cs);
  f.rotation = unit_rotation(t.rotation);
  f.position = t.position;
  f.anchor = in.anchor;
  // The conjugate is the inverse only for a unit rotation, which unit_rotation ensures. The
  // difference is taken in doubles before it is narrowed to floats.
  const Vec3 local = glm::conjugate(f.rotation) * Vec3(in.anchor - t.position);
  // Floor, not truncation, puts negative positions in the right chunk: local x = -5 with chunk
  // size 32 is chunk -1, not 0.
  f.anchor_chunk = glm::ivec3(saturate_i32(std::floor(local.x / f.cs)), saturate_i32(std::floor(local.y / f.cs)),
                              saturate_i32(std::floor(local.z / f.cs)));
  f.in_range = !body || 3.0 * body->body_radius > to_body;

  // A rebuild forgets pending and empty marks so that the scan below weighs each dense chunk
  // again. Shown chunks that are still dense keep their slots and appearance times; the rest give
  // them up.
  if (rebuild) {
    state.in_flight.clear();
    state.empty_chunks.clear();
    const std::vector<ChunkKey> dense = field.dense_chunk_keys();
    const std::set<ChunkKey> d(dense.begin(), dense.end());
    for (auto it = state.chunk_slots.begin(); it != state.chunk_slots.end();) {
      if (d.contains(it->first)) {
        ++it;
        continue;
      }
      slots.free(it->second.slot);
      it = state.chunk_slots.erase(it);
    }
    std::erase_if(state.appear_times, [&](const auto& entry) { return !d.contains(entry.first); });
  }

  auto mesh_in_place = [&](ChunkKey c) {
    state.in_flight.erase(c);
    const vexmora_field::ChunkMesh mesh = vexmora_field::mesh_chunk_job(field, c, 1, true);
    if (!mesh.indices.empty())
      place_chunk_mesh(slots, state, c, mesh, 0, in.clock);
    else
      drop_chunk_mesh(slots, state, c);
  };
  auto add = [&](ChunkKey c, std::uint8_t lod, bool edited) {
    candidates.push_back(RemeshCandidate{in.entity, candidate_priority(f, c, edited), c, lod});
  };

  if (edits) {
    // Sorting brings repeated keys together for unique, so a chunk listed several times is meshed
    // or requested once from this list.
    std::sort(edits->begin(), edits->end());
    edits->erase(std::unique(edits->begin(), edits->end()), edits->end());
    for (const ChunkKey c : *edits) {
      // An edit can put a surface into a chunk that had none, so the empty mark no longer holds.
      state.empty_chunks.erase(c);
      const std::int32_t d = chunk_distance(c, f.anchor_chunk);
      if (auto shown = state.chunk_slots.find(c); shown != state.chunk_slots.end()) {
        // An edited chunk shown at level 0 is remeshed now, whatever its distance, so the change
        // shows at once. A coarser one goes to the worker at the level it already has.
        if (shown->second.lod != 0)
          add(c, shown->second.lod, true);
        else
          mesh_in_place(c);
      } else if (d <= f.rings.r0) {
        mesh_in_place(c);
      } else {
        add(c, target_lod(f.rings, d), true);
      }
    }
  }
  // Spreads the full scan over four calls by entity index: index 6 scans when pump_calls is 2, 6,
  // 10 and so on. Edits above are handled without waiting for the turn, and a rebuild scans at
  // once.
  const bool turn = static_cast<std::uint32_t>(in.pump_calls + in.entity.index) % 4 == 0;
  if (!rebuild && !turn) return;

  for (const ChunkKey c : field.dense_chunk_keys()) {
    const std::int32_t d = chunk_distance(c, f.anchor_chunk);
    if (auto shown = state.chunk_slots.find(c); shown != state.chunk_slots.end()) {
      const auto next = lod_change(f.rings, shown->second.lod, d);
      // A chunk already in flight is not requested a second time; the level change is looked at
      // again on a later scan.
      if (!next || state.in_flight.contains(c)) continue;
      add(c, *next, false);
      continue;
    }
    // Without the empty_chunks test, chunks that have no triangles would be meshed anew on each
    // scan.
    if (state.in_flight.contains(c) || state.empty_chunks.contains(c)) continue;
    if (d > f.rings.r0) {
      add(c, target_lod(f.rings, d), false);
      continue;
    }
    const vexmora_field::ChunkMesh mesh = vexmora_field::mesh_chunk_job(field, c, 1, true);
    if (!mesh.indices.empty())
      place_chunk_mesh(slots, state, c, mesh, 0, in.clock);
    else
      state.empty_chunks.insert(c);
  }
}

// ---- drawing -------------------------------------------------------------------------

namespace {
// The terrain material: the first Terrain node that carries a `Material`.
std::optional<Entity> terrain_material_node(const vexmora_core::ecs::World& world) {
  if (const auto* column = world.column<m::Matter>())
    for (const auto& entry : column->dense())
      if (entry.value.template as<m::Matter::Terrain>() &&
          world.get<vexmora_core::material::Material>(entry.entity.index))
        return entry.entity;
  return std::nullopt;
}
}  // namespace

// Appends to inputs.bodies, one body per record, including far ones with no chunks. A record
// without an impostor colour or a resident field leaves that value at the body's default.
void terrain_draw_inputs(const TerrainState& terrain, const vexmora_core::ecs::World& world,
                         const vexmora_render::Raster* raster, std::optional<float> clock,
                         vexmora_render::TerrainDrawInputs& inputs) {
  inputs.terrain_clock = clock;
  inputs.material = vexmora_render::terrain_material(world, terrain_material_node(world));
  for (const auto& [bits, state] : terrain.terrain_meshes) {
    vexmora_render::TerrainBody body;
    body.entity = Entity::from_bits(bits);
    body.far = state.far;
    if (state.impostor_color)
      body.color = Vec3((*state.impostor_color)[0], (*state.impostor_color)[1], (*state.impostor_color)[2]);
    if (auto resident = terrain.resident_terrains.find(bits); resident != terrain.resident_terrains.end())
      body.voxel_size = resident->second.field.voxel_size();
    body.chunks.reserve(state.chunk_slots.size());
    for (const auto& [key, shown] : state.chunk_slots) {
      vexmora_render::TerrainChunk chunk;
      chunk.coords = {key.x, key.y, key.z};
      chunk.mesh = shown.slot;
      if (auto at = state.appear_times.find(key); at != state.appear_times.end()) chunk.appeared = at->second;
      body.chunks.push_back(chunk);
      // The chunk stays listed even when its colour base cannot be looked up.
      if (!raster || shown.slot >= raster->meshes.size()) continue;
      // color_bases is indexed by slot number and grows on demand with zeros in the gaps: slot 5
      // on an empty list makes six entries.
      if (inputs.color_bases.size() <= shown.slot) inputs.color_bases.resize(shown.slot + 1, 0);
      inputs.color_bases[shown.slot] = raster->meshes[shown.slot].color_base;
    }
    inputs.bodies.push_back(std::move(body));
  }
}

}  // namespace vexmora_editor::terrain
