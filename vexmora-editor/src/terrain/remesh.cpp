/*
 * Keeps chunk meshes in step with the resident terrain fields by trading jobs and results with a
 * worker thread over two channels. A pump call frees the slots of departed terrains, places
 * answered chunks, gathers new candidates and then sends them, so budget freed by results serves
 * the same call's jobs. The in_flight map of a mesh record joins the two halves: sending writes a
 * level and sequence there, and a result counts while both still match.
 */
#include "terrain/remesh.hpp"

#include <algorithm>
#include <set>

#include "app/editor.hpp"
#include "app/worker.hpp"

namespace vexmora_editor::terrain {

namespace {

// The worker gets the job receiver and the result sender; the state keeps the opposite ends. The
// outstanding count restarts at zero because the new channels hold no jobs.
void start_remesh_worker(TerrainState& t) {
  auto [jobs, job_rx] = app::make_channel<RemeshJob>();
  auto [result_tx, results] = app::make_channel<RemeshResult>();
  app::spawn_worker(app::kTerrainRemeshThread, std::move(job_rx), std::move(result_tx), app::terrain_remesh_worker);
  t.remesh_jobs.emplace(std::move(jobs));
  t.remesh_results.emplace(std::move(results));
  t.remesh_in_flight = 0;
}

// The kept set is built before dead entities leave pending_terrains, so a dead pending terrain
// loses its pending entry in this call and its mesh record and slots in the next.
void drop_gone_terrains(TerrainState& t, const vexmora_core::ecs::World& world, ChunkSlotTable& slots) {
  std::set<std::uint64_t> kept;
  for (const auto& [bits, resident] : t.resident_terrains) kept.insert(bits);
  for (const auto& [bits, pending] : t.pending_terrains) kept.insert(bits);
  for (auto it = t.terrain_meshes.begin(); it != t.terrain_meshes.end();) {
    if (kept.contains(it->first)) {
      ++it;
      continue;
    }
    // The record lists the slots it holds, so they have to be freed before it is erased.
    free_chunk_slots(slots, it->second);
    it = t.terrain_meshes.erase(it);
  }
  std::erase_if(t.remesh_lists, [&](const auto& entry) { return !kept.contains(entry.first); });
  std::erase_if(t.pending_terrains, [&](const auto& entry) { return !world.is_alive(Entity::from_bits(entry.first)); });
}

void take_remesh_results(TerrainState& t, ChunkSlotTable& slots, PlayClock clock) {
  if (!t.remesh_results) return;
  std::optional<RemeshResult> result;
  while (t.remesh_results->try_recv(result) == app::RecvStatus::Message) {
    RemeshResult r = std::move(*result);
    result.reset();
    // Counted down before the staleness checks, because a discarded result has used up its job
    // just as a placed one has.
    if (t.remesh_in_flight > 0) --t.remesh_in_flight;
    auto record = t.terrain_meshes.find(r.entity.to_bits());
    if (record == t.terrain_meshes.end()) continue;
    TerrainMeshState& state = record->second;
    auto awaited = state.in_flight.find(r.key);
    // Stale: the chunk was asked for again, meshed in place or cleared since.
    if (awaited == state.in_flight.end() || awaited->second != ChunkJob{r.lod, r.sequence}) continue;
    state.in_flight.erase(awaited);
    // A mesh without indices means the chunk has no surface at this level, so what was drawn for
    // it is removed.
    if (!r.mesh.indices.empty()) {
      state.empty_chunks.erase(r.key);
      place_chunk_mesh(slots, state, r.key, r.mesh, r.lod, clock);
    } else {
      drop_chunk_mesh(slots, state, r.key);
    }
  }
}

void send_remesh_jobs(TerrainState& t, std::vector<RemeshCandidate>& candidates) {
  if (!t.remesh_jobs) return;
  std::sort(candidates.begin(), candidates.end(),
            [](const RemeshCandidate& a, const RemeshCandidate& b) { return a.priority < b.priority; });
  for (const RemeshCandidate& c : candidates) {
    // Ascending order lets the loop stop here: what follows is not exempt either. Exempt chunks
    // can push the count past the budget, say from 16 to 19, and other jobs then wait until it is
    // back at 15.
    if (c.priority >= kExemptPriority && t.remesh_in_flight >= kRemeshBudget) break;
    const std::uint64_t bits = c.entity.to_bits();
    auto resident = t.resident_terrains.find(bits);
    auto record = t.terrain_meshes.find(bits);
    if (resident == t.resident_terrains.end() || record == t.terrain_meshes.end()) continue;
    // One counter serves all terrains, and overwriting the chunk's in_flight entry makes an
    // earlier unanswered request for it stale.
    const std::uint64_t sequence = ++t.remesh_sequence;
    record->second.in_flight[c.key] = ChunkJob{c.lod, sequence};
    // The sampling step doubles with the level: 1 at level 0, 8 at level 3.
    RemeshJob job{vexmora_field::share_chunk_neighbourhood(resident->second.field, c.key, 1 << c.lod), c.entity,
                  sequence, c.key, c.lod};
    if (t.remesh_jobs->send(std::move(job))) ++t.remesh_in_flight;
  }
}

}  // namespace

void terrain_remesh_pump(TerrainState& t, const vexmora_core::ecs::World& world, ChunkSlotTable* slots,
                         PlayClock clock, bool refresh, const vexmora_core::math::DVec3& anchor) {
  ++t.remesh_pump_calls;
  if (!t.remesh_jobs && !t.resident_terrains.empty()) start_remesh_worker(t);
  if (!slots) return;
  drop_gone_terrains(t, world, *slots);
  take_remesh_results(t, *slots, clock);
  std::vector<RemeshCandidate> candidates;
  const auto calls = static_cast<std::uint32_t>(t.remesh_pump_calls);
  for (const auto& [bits, resident] : t.resident_terrains) {
    const LodInputs in{Entity::from_bits(bits), &resident.field, anchor, refresh, calls, clock};
    select_chunk_lods(in, world, t, *slots, candidates);
  }
  send_remesh_jobs(t, candidates);
}

PlayClock terrain_play_clock(const app::Editor& e) {
  // The first frame of Play has no elapsed time yet: what it meshes shows at
  // once rather than fading in from nothing.
  const bool running = e.frame.playing && !e.frame.paused && e.frame.game_time > 0.0f;
  return PlayClock{running, e.frame.game_time};
}

void terrain_remesh_pump(app::Editor& e, bool refresh, const vexmora_core::math::DVec3& anchor) {
  auto& w = e.window;
  if (w.gpu && w.raster) {
    RasterChunkSlots slots(*w.raster, *w.gpu);
    terrain_remesh_pump(e.terrain, e.world.entities, &slots, terrain_play_clock(e), refresh, anchor);
    // A celestial terrain that crossed its detail distance asks for the next
    // frame's refresh: the atlas is packed again, as the far ones keep no
    // slot.
    if (e.terrain.terrain_refresh) e.render.field_volumes_dirty = true;
  } else {
    terrain_remesh_pump(e.terrain, e.world.entities, nullptr, terrain_play_clock(e), refresh, anchor);
  }
}

}  // namespace vexmora_editor::terrain
