#pragma once
// The terrain's part of the application record: the terrains of the scene
// (loaded ones with their baked volumes, and celestial ones still waiting as
// impostors), what edits changed since the last save, the background
// checkpoint of edited fields into the save slot, and the terrain palette.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "vexmora_core/memory_budget.hpp"
#include "vexmora_core/channel.hpp"
#include "vexmora_core/component.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_field/chunks.hpp"
#include "vexmora_field/mesher.hpp"
#include "vexmora_field/volume.hpp"
#include "vexmora_script/game_files.hpp"

namespace vexmora_editor::terrain {

using Instant = std::chrono::steady_clock::time_point;
using vexmora_core::ecs::Entity;

/// A loaded terrain: the volume the renderer draws, baked from its field.
struct ResidentTerrain {
  vexmora_field::TerrainVolume volume;
  vexmora_field::Field field;
  /// Its part of the terrains' share, given back when it goes.
  vexmora_core::BudgetHold held{};
};

/// Terrain tables are keyed by the node's entity handle bits
/// (`Entity::to_bits`) and walked in that order.
using ResidentTerrains = std::map<std::uint64_t, ResidentTerrain>;

/// A celestial terrain registered but not loaded: drawn as a flat-coloured
/// impostor until streaming brings it in.
struct PendingTerrain {
  std::uint32_t id = 0;
  std::array<float, 3> colour{};
};

/// The terrain textures by palette slot.
struct TerrainPalette {
  static constexpr std::size_t kSlots = 32;
  std::array<std::string, kSlots> textures{};
  std::array<float, kSlots> scales = filled_scales();
  /// Bit i: slot i glows (slots 31 and later share bit 31).
  std::uint32_t glow_mask = 0;

  static constexpr std::array<float, kSlots> filled_scales() {
    std::array<float, kSlots> s{};
    for (float& v : s) v = 1.0f;
    return s;
  }
};

/// The edit count of a terrain and when it was last edited.
struct EditStamp {
  std::uint64_t count = 0;
  Instant at{};
};

/// What the `terrain-save` worker answers: the bytes written, or why not.
struct TerrainSaveResult {
  struct Written {
    std::uint64_t bytes = 0;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Written, Failed> value;
};

/// One background save of an edited field into the save slot: encoded a
/// few chunks per frame, then written by the `terrain-save` worker.
struct CheckpointJob {
  struct Encoding {
    vexmora_field::FieldWriter writer;
  };
  struct Writing {
    vexmora_core::channel::Receiver<TerrainSaveResult> receiver;
    /// The write as the game's files weighed it, settled when it is done.
    vexmora_script::GameWrite weighed;
  };
  std::string name;  ///< the node's display name
  std::filesystem::path path;
  std::variant<Encoding, Writing> stage;
  Entity entity;
  std::uint64_t edit_count = 0;  ///< the field's edit count when the job began
};

struct CheckpointEntry {
  Entity entity;
  Instant queued{};
};

/// The part of a terrain's volume that edits refreshed since the renderer
/// last took it: cells from `lo` to one before `hi` per axis.
struct VolumeRegion {
  Entity entity;
  std::array<std::uint32_t, 3> lo{};
  std::array<std::uint32_t, 3> hi{};
  bool geometry_changed = false;
};

// ---- chunk meshes ---------------------------------------------------------------

using vexmora_field::ChunkKey;

/// A chunk's mesh slot in the renderer and the level of detail it holds.
struct ChunkSlot {
  std::uint32_t slot = 0;
  std::uint8_t lod = 0;
  bool operator==(const ChunkSlot&) const = default;
};

/// The job a chunk waits for: its level and sequence number.
struct ChunkJob {
  std::uint8_t lod = 0;
  std::uint64_t sequence = 0;
  bool operator==(const ChunkJob&) const = default;
};

/// The chunk meshes of one terrain entity.
struct TerrainMeshState {
  /// The colour of the impostor drawn while `far`; survives every clearing.
  std::optional<std::array<float, 3>> impostor_color;
  /// Present exactly while the chunk has a mesh with triangles in its slot.
  std::map<ChunkKey, ChunkSlot> chunk_slots;
  /// Play-clock seconds when the chunk got its first mesh after having none.
  std::map<ChunkKey, float> appear_times;
  std::map<ChunkKey, ChunkJob> in_flight;
  /// Chunks whose last mesh had no triangles: not requested again until
  /// edited or rebuilt.
  std::set<ChunkKey> empty_chunks;
  /// A celestial terrain too far away to draw in chunks.
  bool far = false;
};

/// What the pump sends the `terrain-remesh` worker: the chunks around one
/// chunk, shared with the field as it was when the job was sent (an edit
/// made meanwhile copies the chunk it changes), meshed at the level's stride.
struct RemeshJob {
  vexmora_field::SharedChunkNeighbourhood neighbourhood;
  Entity entity;
  std::uint64_t sequence = 0;
  ChunkKey key;
  std::uint8_t lod = 0;
};

/// The worker's answer to one job.
struct RemeshResult {
  vexmora_field::ChunkMesh mesh;
  Entity entity;
  std::uint64_t sequence = 0;
  ChunkKey key;
  std::uint8_t lod = 0;
};

// ---- streaming ----------------------------------------------------------------

/// Where a streamed terrain's field can come from: a chunk file, or the
/// node's genspec text.
struct TerrainLoadSource {
  struct ChunkFile {
    std::filesystem::path path;
  };
  struct Genspec {
    std::string text;
  };
  std::variant<ChunkFile, Genspec> value;
};

/// What a `terrain-load` worker sends: the terrain it built, already holding
/// its part of the terrains' share, or none; `refused` when the share could
/// not hold what its source would make, which was then never made.
struct TerrainLoadResult {
  std::optional<ResidentTerrain> terrain;
  bool refused = false;
};

/// One `terrain-load` worker in flight.
struct TerrainLoadJob {
  vexmora_core::channel::Receiver<TerrainLoadResult> receiver;
  std::string name;  ///< the node's display name
  Instant started{};
  Entity entity;
};

/// One planet of a batch, as the `planet-gen` worker sends it: the field, or
/// why the generator refused the settings.
struct PlanetResult {
  std::uint32_t id = 0;
  vexmora_core::Result<vexmora_field::Field> field;
  std::uint64_t milliseconds = 0;
};

struct TerrainState {
  ResidentTerrains resident_terrains;
  std::map<std::uint64_t, PendingTerrain> pending_terrains;
  /// Terrains edited since they were last saved.
  std::set<std::uint64_t> edited_terrains;
  std::map<std::uint64_t, EditStamp> terrain_edit_stamps;
  std::optional<CheckpointJob> terrain_checkpoint;
  std::vector<CheckpointEntry> checkpoint_queue;
  TerrainPalette terrain_palette;
  bool terrain_palette_dirty = false;
  std::uint32_t next_terrain_id = 1;
  /// The voxel size of a terrain that starts flat.
  float terrain_voxel_size = 1.0f;
  /// Some terrain is resident: the renderer's terrain views need refreshing.
  bool terrain_refresh = false;
  /// Chunks waiting to be remeshed, per terrain.
  std::map<std::uint64_t, std::vector<vexmora_field::ChunkKey>> remesh_lists;
  std::uint64_t terrain_edit_count = 0;
  std::optional<VolumeRegion> pending_volume_region;
  /// The edit that missed the physics collider was reported (once per Play).
  bool terrain_collider_warned = false;

  // Chunk meshes and the remesh worker.
  std::map<std::uint64_t, TerrainMeshState> terrain_meshes;
  /// Present from the first start of the `terrain-remesh` worker on.
  std::optional<vexmora_core::channel::Sender<RemeshJob>> remesh_jobs;
  std::optional<vexmora_core::channel::Receiver<RemeshResult>> remesh_results;
  std::uint64_t remesh_in_flight = 0;
  std::uint64_t remesh_sequence = 0;
  std::uint64_t remesh_pump_calls = 0;

  // World streaming.
  std::vector<TerrainLoadJob> terrain_load_jobs;
  /// Made resident by streaming while playing.
  std::set<std::uint64_t> streamed_terrains;
  /// Terrains of this scene the terrains' share could not hold: said once,
  /// never loaded again until the next scene load.
  std::set<std::uint64_t> refused_terrains;
  /// Play is held until the ground under the players has streamed in.
  bool world_streaming_hold = false;

  // Planet batches.
  std::optional<vexmora_core::channel::Receiver<PlanetResult>> planet_batch;
  /// Terrain ids the running batch is producing.
  std::set<std::uint32_t> planet_batch_ids;
  /// A planet batch or a streaming load is in flight.
  bool terrain_busy = false;
};

}  // namespace vexmora_editor::terrain
