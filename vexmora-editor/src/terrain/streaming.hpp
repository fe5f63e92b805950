#pragma once
// World streaming: celestial terrains near the players (or the viewpoint)
// load from their chunk files or generate from their genspec on
// `terrain-load` workers, far ones go back to impostors after saving their
// edits, and Play can be held until the ground under the players is in.
// Also the planet batches scripts ask for with `terrain.generatePlanet`.
#include <cstdint>
#include <optional>
#include <vector>

#include "terrain/terrain_state.hpp"
#include "vexmora_core/math.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::terrain {

/// Loads in flight at most.
inline constexpr std::size_t kMaxTerrainLoads = 2;

/// The scripts' anchor while playing: a live node's world position or a
/// fixed point; none otherwise.
std::optional<vexmora_core::math::DVec3> terrain_lod_anchor_pos(const app::Editor& editor);
/// What streaming and remeshing follow: the scripts' anchor, else the
/// active camera, else the free camera.
vexmora_core::math::DVec3 terrain_viewpoint(const app::Editor& editor);

/// Where a streamed terrain's field can come from, in order: the save slot's
/// chunk file, the project's chunk file (for a node with a genspec only when
/// its sidecar carries the genspec's hash), the genspec.
std::vector<TerrainLoadSource> terrain_load_sources(const app::Editor& editor, std::uint32_t index, std::uint32_t id);
/// Starts a `terrain-load` worker for the terrain, unless it already loads
/// or two loads run; a terrain with no source leaves the pending list.
void terrain_load_start(app::Editor& editor, Entity entity, std::uint32_t id);
/// Makes the loaded terrain resident (with collision while playing); false,
/// the terrain dropped and refused once, when the terrains' share cannot hold it.
bool adopt_streamed_terrain(app::Editor& editor, Entity entity, ResidentTerrain terrain);
/// Registers a celestial terrain as pending: drawn as an impostor of the
/// colour until streaming loads it.
void register_pending_terrain(app::Editor& editor, Entity entity, std::uint32_t id, const std::array<float, 3>& colour);

/// A celestial terrain that is not resident with a rigid body closer than
/// 5 max(R, 1), and whether it is pending (so that a load can start).
struct StreamingCandidate {
  Entity entity;
  std::uint32_t id = 0;
  bool pending = false;
};
std::vector<StreamingCandidate> space_bodies_closure(const app::Editor& editor);

/// One streaming step with the frame's viewpoint.
void poll_world_streaming(app::Editor& editor, const vexmora_core::math::DVec3& viewpoint);

/// At Play start: starts the loads of the ground under the players and holds
/// Play while any is missing.
void hold_play_for_streaming(app::Editor& editor);

/// The frame's planet step: starts a batch from the scripts' requests (or
/// refuses them while one runs), then installs every field that is ready.
void take_planet_requests(app::Editor& editor);
void take_planet_results(app::Editor& editor);

/// A planet batch or a streaming load is in flight.
bool terrain_work_in_progress(const TerrainState& terrain);

}  // namespace vexmora_editor::terrain
