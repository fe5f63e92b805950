/*
 * Decides which celestial terrains have their full field in memory and which are drawn as
 * impostors, and installs the planet fields scripts ask for. A streaming step moves a terrain from
 * discovered to pending to resident as anchors approach, and back to pending when they leave.
 * Loads run on workers whose receivers sit in terrain_load_jobs and are polled in a later step,
 * except that a near body with a field file is loaded on the spot. TerrainState's pending,
 * resident and refused sets carry the outcome between steps, and changes to the resident set
 * request a terrain refresh and, in Play, a physics rebuild.
 */
#include "terrain/streaming.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "app/worker.hpp"
#include "play/play_physics.hpp"
#include "terrain/terrain_load.hpp"
#include "terrain/terrain_meshes.hpp"
#include "terrain/terrain_save.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_field/terrain.hpp"
#include "vexmora_script/terrain_queue.hpp"

namespace vexmora_editor::terrain {

namespace fs = std::filesystem;
namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;

namespace {

constexpr std::string_view kDeltaMark = "\xCE\x94 ";
constexpr std::string_view kEmDash = " \xE2\x80\x94 ";
// Impostor colour for a body whose field file has no readable sidecar colour, or whose genspec
// does not parse.
constexpr std::array<float, 3> kUnreadColour{0.62f, 0.62f, 0.68f};

// Near below 5 R, approaching below 80 R, kept resident within 110 R.
constexpr double kNearRadii = 5.0;
constexpr double kApproachRadii = 80.0;
// The gap above the approach limit stops a body at the edge from loading and unloading in turn.
// With R = 1000 a load starts below 80000 and eviction from 110000, so at 95000 the body stays as
// it is.
constexpr double kEvictRadii = 110.0;

void log_line(app::Editor& e, app::Level level, std::string text) {
  app::console_log(e.app.console, level, std::move(text));
}

DVec3 world_position(const vexmora_core::ecs::World& w, std::uint32_t index) {
  return vexmora_core::ecs::world_transform(w, index).position;
}

// The comparison is strict, so a point exactly at the limit is not closer, and an empty anchor
// list gives false.
bool any_closer(const std::vector<DVec3>& anchors, const DVec3& at, double limit) {
  for (const DVec3& a : anchors)
    if (glm::length(a - at) < limit) return true;
  return false;
}

// The floor of 1 keeps the streaming ranges usable for tiny or zero radii: a radius of 0.2 still
// has a near range of 5.
double body_radius(const m::CelestialBody& body) { return std::max(body.body_radius, 1.0); }

// These positions stand for the players: whatever entity has a RigidBody draws terrain in.
std::vector<DVec3> rigid_body_positions(const vexmora_core::ecs::World& w) {
  std::vector<DVec3> out;
  if (const auto* column = w.column<m::RigidBody>())
    for (const auto& entry : column->dense()) out.push_back(world_position(w, entry.entity.index));
  return out;
}

// The Terrain nodes of the world in column order, with their ids.
std::vector<std::pair<Entity, std::uint32_t>> terrain_nodes(const vexmora_core::ecs::World& w) {
  std::vector<std::pair<Entity, std::uint32_t>> out;
  if (const auto* column = w.column<m::Matter>())
    for (const auto& entry : column->dense())
      if (const auto* terrain = entry.value.template as<m::Matter::Terrain>()) out.emplace_back(entry.entity, terrain->id);
  return out;
}

std::optional<std::uint32_t> terrain_id_of(const vexmora_core::ecs::World& w, std::uint32_t index) {
  if (const auto* matter = w.get<m::Matter>(index))
    if (const auto* terrain = matter->as<m::Matter::Terrain>()) return terrain->id;
  return std::nullopt;
}

// Gives nothing while scripts have set no save directory. Scene "orbit" with id 7 maps to
// orbit.7.cfield in that directory.
std::optional<fs::path> save_slot_file(const app::Editor& e, std::uint32_t id) {
  const auto& dir = e.script.terrain->borrow()->save_dir;
  if (!dir) return std::nullopt;
  return *dir / (e.project.scene_name + "." + std::to_string(id) + ".cfield");
}

// The genspec hash a sidecar carries: its fourth token as an unsigned
// decimal (an optional '+', digits only, no overflow).
std::optional<std::uint64_t> meta_genspec_hash(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t at = 0;
  std::string_view token;
  // After the loop token holds the fourth word: "a b c 42 x" leaves 42, while a text with three
  // words returns nothing.
  for (int i = 0; i < 4; ++i) {
    while (at < text.size() && space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !space(text[at])) ++at;
    if (start == at) return std::nullopt;
    token = text.substr(start, at - start);
  }
  // std::from_chars does not accept a leading plus, so one is removed here. A second plus, or a
  // plus alone, fails the digit check below.
  if (token.front() == '+') token.remove_prefix(1);
  if (token.empty() || !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  // A value beyond 64 bits, such as 18446744073709551616, sets ec and is treated as no hash rather
  // than being cut short.
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// Asked of the door beneath the root that holds the path, never of its name.
bool file_exists(const fs::path& path) {
  return vexmora_core::door::kind_of(path) != vexmora_core::door::Kind::Missing;
}

std::string no_source_text(std::uint32_t id) {
  return std::string(kDeltaMark) + "terrain id " + std::to_string(id) + ": no field file and no genspec" +
         std::string(kEmDash) + "impostor only";
}

bool is_loading(const TerrainState& t, Entity entity) {
  return std::any_of(t.terrain_load_jobs.begin(), t.terrain_load_jobs.end(),
                     [&](const TerrainLoadJob& job) { return job.entity == entity; });
}

bool is_genspec(const TerrainLoadSource& s) { return std::holds_alternative<TerrainLoadSource::Genspec>(s.value); }

// What became of one load that has ended. No terrain with refused set means the share could not
// hold it; no terrain without refused means the load failed.
struct LoadOutcome {
  std::optional<ResidentTerrain> terrain;
  bool refused = false;
  Entity entity;
  std::string name;
  double seconds = 0.0;
};

// Polls every job once; finished and failed ones leave the list in order.
std::vector<LoadOutcome> poll_load_jobs(TerrainState& t) {
  std::vector<LoadOutcome> outcomes;
  // Compacts the list in place while polling. With jobs A, B, C and B done, C moves to position 1,
  // keep ends at 2 and the tail is erased, so the running jobs keep their order.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < t.terrain_load_jobs.size(); ++i) {
    TerrainLoadJob& job = t.terrain_load_jobs[i];
    std::optional<TerrainLoadResult> message;
    // Empty means the worker is still busy. A disconnect without a message also ends the job, and
    // its outcome then reads as a failure because neither field gets set.
    const app::RecvStatus status = job.receiver.try_recv(message);
    if (status == app::RecvStatus::Empty) {
      // The index test avoids moving a job onto itself.
      if (keep != i) t.terrain_load_jobs[keep] = std::move(job);
      ++keep;
      continue;
    }
    LoadOutcome outcome{std::nullopt, false, job.entity, job.name,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count()};
    if (message) {
      outcome.terrain = std::move(message->terrain);
      outcome.refused = message->refused;
    }
    outcomes.push_back(std::move(outcome));
  }
  t.terrain_load_jobs.erase(t.terrain_load_jobs.begin() + static_cast<std::ptrdiff_t>(keep), t.terrain_load_jobs.end());
  return outcomes;
}

std::string one_decimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// Turns the record into an impostor: chunk meshes are cleared, the colour is stored and the far
// flag set.
void make_far(app::Editor& e, TerrainMeshState& state, const std::array<float, 3>& colour) {
  // A record that still holds slots from an earlier life frees them first.
  if (!state.chunk_slots.empty() && e.window.gpu && e.window.raster) {
    RasterChunkSlots slots(*e.window.raster, *e.window.gpu);
    clear_chunk_meshes(slots, state);
  }
  state.impostor_color = colour;
  state.far = true;
}

// Eviction of one resident body: false when it stays resident.
bool evict_terrain(app::Editor& e, Entity entity, std::uint32_t id, const m::CelestialBody& body) {
  TerrainState& t = e.terrain;
  const std::uint64_t bits = entity.to_bits();
  // A body that still holds chunk slots or awaits remesh results is left alone. The eviction list
  // is rebuilt in each streaming step, so it is tried again once the record has emptied.
  if (auto record = t.terrain_meshes.find(bits); record != t.terrain_meshes.end())
    if (!record->second.chunk_slots.empty() || !record->second.in_flight.empty()) return false;
  // A checkpoint running on this entity is finished while its field is still resident, and its
  // queued ones are dropped. The resident entry is looked up after that.
  if (t.terrain_checkpoint && t.terrain_checkpoint->entity == entity) finish_terrain_checkpoint(e);
  std::erase_if(t.checkpoint_queue, [&](const CheckpointEntry& c) { return c.entity == entity; });
  auto resident = t.resident_terrains.find(bits);
  if (resident == t.resident_terrains.end()) return false;
  // The colour has to be settled before the field goes: the one already shown is reused, otherwise
  // it is sampled from the field.
  std::array<float, 3> colour{};
  if (auto record = t.terrain_meshes.find(bits); record != t.terrain_meshes.end() && record->second.impostor_color)
    colour = *record->second.impostor_color;
  else
    colour = sample_impostor_color(resident->second.field, static_cast<float>(body.body_radius));
  const bool playing = e.frame.playing;
  if (t.edited_terrains.contains(bits)) {
    // The save slot comes first. The project's own file is a target outside Play alone, so edits
    // made during Play are not written into the project here.
    std::optional<fs::path> target = save_slot_file(e, id);
    if (!target && !playing) target = terrain_field_path(e, id);
    if (target) {
      const TerrainSaveResult saved = app::write_terrain_save(*target, resident->second.field.snapshot());
      // On a failed write the terrain stays resident and keeps its edited mark, so the edits
      // survive in memory and a later step can try the save again.
      if (!std::holds_alternative<TerrainSaveResult::Written>(saved.value)) {
        log_line(e, app::Level::Warning,
                 "terrain id " + std::to_string(id) + ": eviction save FAILED" + std::string(kEmDash) +
                     "keeping it resident");
        return false;
      }
      t.edited_terrains.erase(bits);
    }
  }
  // The sidecar is refreshed outside Play alone. Its colour serves the next discovery, and its
  // genspec hash is what terrain_load_sources compares before it accepts the project file.
  if (!playing) {
    const auto* gen = e.world.entities.get<m::TerrainGen>(entity.index);
    write_terrain_meta(e, id, colour, gen ? std::optional<std::uint64_t>(genspec_hash(gen->value)) : std::nullopt);
  }
  t.resident_terrains.erase(resident);
  t.streamed_terrains.erase(bits);
  // Back on the pending list the body is drawn as an impostor and can be loaded again when an
  // anchor returns.
  register_pending_terrain(e, entity, id, colour);
  t.terrain_refresh = true;
  e.render.field_volumes_dirty = true;
  if (playing) play::rebuild_physics_keep_state(e);
  return true;
}

// A terrain whose load the terrains' share could not hold stays an impostor
// until the next scene load, said once.
void refuse_streamed_terrain(app::Editor& e, Entity entity) {
  TerrainState& t = e.terrain;
  t.pending_terrains.erase(entity.to_bits());
  // The set insertion doubles as the once-only test: a second refusal finds the entity present and
  // returns without logging. The same mark keeps discovery and terrain_load_start away from it.
  if (!t.refused_terrains.insert(entity.to_bits()).second) return;
  const auto id = terrain_id_of(e.world.entities, entity.index);
  log_line(e, app::Level::Warning, terrain_refusal(e, entity, id.value_or(0)));
}

app::TerrainLoadRequest load_request(app::Editor& e, std::vector<TerrainLoadSource> sources) {
  return {std::move(sources), e.project.budget.share(vexmora_core::BudgetShare::Terrains)};
}

// Releases the hold once nothing near a player is missing.
void release_hold(app::Editor& e) {
  // Asked afresh in each step of the hold, since a player may have moved near another body.
  // Pending ones have their load requested again because an earlier request may have met the limit
  // of running loads.
  const std::vector<StreamingCandidate> missing = space_bodies_closure(e);
  for (const StreamingCandidate& c : missing)
    if (c.pending) terrain_load_start(e, c.entity, c.id);
  if (!missing.empty()) return;
  // Reached when the closure is empty; the pause and the frozen step are lifted together, and
  // scripts see the physics pause flag again.
  e.terrain.world_streaming_hold = false;
  e.frame.paused = false;
  e.frame.step_frozen = false;
  *e.script.paused_view->borrow_mut() = e.frame.physics_paused;
  e.frame.screen_notice = frame::ScreenNotice{"\xE2\x96\xB6  World ready", 2.0f};
  log_line(e, app::Level::Info, "\xE2\x96\xB6 world streamed in" + std::string(kEmDash) + "play resumed");
}

}  // namespace

std::optional<DVec3> terrain_lod_anchor_pos(const app::Editor& e) {
  if (!e.frame.playing) return std::nullopt;
  const vexmora_script::LodAnchor anchor = e.script.terrain->borrow()->lod_anchor;
  switch (anchor.kind) {
    case vexmora_script::LodAnchor::Kind::Node: {
      const auto& w = e.world.entities;
      // A node that has lost its Transform, or been removed, gives no anchor, and
      // terrain_viewpoint falls back to the camera.
      if (!w.get<vexmora_core::ecs::Transform>(anchor.entity)) return std::nullopt;
      return world_position(w, anchor.entity);
    }
    case vexmora_script::LodAnchor::Kind::Point:
      return anchor.point;
    case vexmora_script::LodAnchor::Kind::None:
      break;
  }
  return std::nullopt;
}

DVec3 terrain_viewpoint(const app::Editor& e) {
  if (auto anchor = terrain_lod_anchor_pos(e)) return *anchor;
  if (auto camera = vexmora_core::ecs::active_camera(e.world.entities))
    return world_position(e.world.entities, camera->index);
  return e.window.free_camera.position;
}

// The order of the list matters to callers: files come before the genspec, so a genspec at the
// front means there is no usable file.
std::vector<TerrainLoadSource> terrain_load_sources(const app::Editor& e, std::uint32_t index, std::uint32_t id) {
  std::vector<TerrainLoadSource> out;
  if (auto slot = save_slot_file(e, id); slot && file_exists(*slot))
    out.push_back({TerrainLoadSource::ChunkFile{*slot}});
  const auto* gen = e.world.entities.get<m::TerrainGen>(index);
  const fs::path project_file = terrain_field_path(e, id);
  if (file_exists(project_file)) {
    bool usable = true;
    if (gen) {
      // A file generated from another genspec is not this body's any more.
      const auto text = vexmora_core::text::read_text_file(terrain_meta_path(e, id));
      // A missing sidecar or an unreadable fourth word gives no hash, which rules the file out for
      // a node with a genspec. Without a genspec the file is taken unchecked.
      const auto hash = text ? meta_genspec_hash(*text) : std::nullopt;
      usable = hash && *hash == genspec_hash(gen->value);
    }
    if (usable) out.push_back({TerrainLoadSource::ChunkFile{project_file}});
  }
  if (gen) out.push_back({TerrainLoadSource::Genspec{gen->value}});
  return out;
}

void terrain_load_start(app::Editor& e, Entity entity, std::uint32_t id) {
  TerrainState& t = e.terrain;
  // These returns change nothing, so a pending terrain turned away by the load limit stays pending
  // and is simply asked for again in a later step. There is no queue.
  if (is_loading(t, entity) || t.terrain_load_jobs.size() >= kMaxTerrainLoads ||
      t.refused_terrains.contains(entity.to_bits()))
    return;
  std::vector<TerrainLoadSource> sources = terrain_load_sources(e, entity.index, id);
  // A planet batch may be making this very field: no second generation.
  if (t.planet_batch || !t.planet_batch_ids.empty()) std::erase_if(sources, is_genspec);
  if (sources.empty()) {
    t.pending_terrains.erase(entity.to_bits());
    log_line(e, app::Level::Warning, no_source_text(id));
    return;
  }
  std::string name = terrain_display_name(e, entity, id, "terrain ");
  // Has to come before the worker starts, because the message reads the front of sources and the
  // spawn moves the list away.
  log_line(e, app::Level::Info,
           std::string(kDeltaMark) + "streaming " + name +
               (is_genspec(sources.front()) ? " in (generating from its genspec)\xE2\x80\xA6"
                                            : " in (field file)\xE2\x80\xA6"));
  // The worker weighs what it will make against the terrains' share before
  // it makes it; what it sends already holds its part.
  auto [sender, receiver] = app::make_channel<TerrainLoadResult>();
  app::spawn_worker(app::kTerrainLoadThread, load_request(e, std::move(sources)), std::move(sender),
                    app::terrain_load_worker);
  // The job owns the receiving end, and its entity is how is_loading and the direct load find it.
  t.terrain_load_jobs.push_back(TerrainLoadJob{std::move(receiver), std::move(name), std::chrono::steady_clock::now(), entity});
}

// Creates the mesh record if the terrain has none, so an impostor can be drawn before a field has
// been loaded.
void register_pending_terrain(app::Editor& e, Entity entity, std::uint32_t id, const std::array<float, 3>& colour) {
  make_far(e, e.terrain.terrain_meshes[entity.to_bits()], colour);
  e.terrain.pending_terrains[entity.to_bits()] = PendingTerrain{id, colour};
}

bool adopt_streamed_terrain(app::Editor& e, Entity entity, ResidentTerrain terrain) {
  TerrainState& t = e.terrain;
  // A streamed terrain comes weighed against the terrains' share by its
  // load; one that is not yet is weighed here, and dropped past the share.
  if (!terrain.held.budget()) {
    std::optional<vexmora_core::BudgetHold> held = hold_terrain(e, entity, terrain.field, terrain.volume.cell_count());
    if (!held) {
      // Clearing an older mark makes the insertion in refuse_streamed_terrain count as new, so
      // this refusal is logged even if the terrain had been refused before.
      t.refused_terrains.erase(entity.to_bits());
      refuse_streamed_terrain(e, entity);
      return false;
    }
    terrain.held = std::move(*held);
  }
  t.pending_terrains.erase(entity.to_bits());
  t.resident_terrains.insert_or_assign(entity.to_bits(), std::move(terrain));
  t.terrain_refresh = true;
  e.render.field_volumes_dirty = true;
  // Outside Play there is no collision to rebuild, and the terrain is not recorded as streamed.
  if (!e.frame.playing) return true;
  t.streamed_terrains.insert(entity.to_bits());
  play::rebuild_physics_keep_state(e);
  log_line(e, app::Level::Info,
           std::string(kDeltaMark) + "terrain streamed in" + std::string(kEmDash) + "collision live");
  return true;
}

// The result includes bodies that are missing but not pending, for which the callers start no load
// yet still count them as missing. Distance is measured from the body's centre: a radius of 100
// makes it near within 500.
std::vector<StreamingCandidate> space_bodies_closure(const app::Editor& e) {
  std::vector<StreamingCandidate> out;
  const auto& w = e.world.entities;
  const std::vector<DVec3> bodies = rigid_body_positions(w);
  if (bodies.empty()) return out;
  for (const auto& [entity, id] : terrain_nodes(w)) {
    if (e.terrain.resident_terrains.contains(entity.to_bits())) continue;
    const auto* body = w.get<m::CelestialBody>(entity.index);
    if (!body || !any_closer(bodies, world_position(w, entity.index), kNearRadii * body_radius(*body))) continue;
    out.push_back({entity, id, e.terrain.pending_terrains.contains(entity.to_bits())});
  }
  return out;
}

void hold_play_for_streaming(app::Editor& e) {
  const std::vector<StreamingCandidate> missing = space_bodies_closure(e);
  for (const StreamingCandidate& c : missing)
    if (c.pending) terrain_load_start(e, c.entity, c.id);
  // With nothing missing, Play starts without a hold. Otherwise release_hold, called from the
  // streaming step, ends the pause and starts the loads that did not fit the limit here.
  if (missing.empty()) return;
  e.terrain.world_streaming_hold = true;
  e.frame.paused = true;
  e.frame.screen_notice = frame::ScreenNotice{"\xE2\x8F\xB3  Streaming world in\xE2\x80\xA6", 60.0f};
  log_line(e, app::Level::Info,
           "\xE2\x8F\xB3 play held" + std::string(kEmDash) +
               "streaming the terrain under the player (starts automatically)");
}

void poll_world_streaming(app::Editor& e, const DVec3& viewpoint) {
  TerrainState& t = e.terrain;
  const auto& w = e.world.entities;
  const bool playing = e.frame.playing;

  // 1. Anchors: the players while playing, else the viewpoint.
  std::vector<DVec3> anchors;
  if (playing) {
    anchors = rigid_body_positions(w);
    // Play without a rigid body has nothing to stream around, so the step ends before warm names
    // are taken or loads polled.
    if (anchors.empty()) return;
  } else {
    anchors.push_back(viewpoint);
  }

  // 2. The bodies scripts keep warm this frame.
  std::set<std::uint64_t> warm;
  {
    // Taken and emptied, so a script has to name a body again for each step it wants it kept warm.
    // Nodes that share a name all become warm.
    std::vector<std::string> names = std::move(e.script.terrain->borrow_mut()->warm);
    e.script.terrain->borrow_mut()->warm.clear();
    if (!names.empty())
      if (const auto* column = w.column<m::Name>())
        for (const auto& entry : column->dense())
          if (std::find(names.begin(), names.end(), entry.value.value) != names.end())
            warm.insert(entry.entity.to_bits());
  }

  // 3. Discovery of celestial terrains neither resident nor pending.
  const auto nodes = terrain_nodes(w);
  // Ids in a running planet batch are passed over, since the batch will install their field
  // itself.
  for (const auto& [entity, id] : nodes) {
    const std::uint64_t bits = entity.to_bits();
    if (!w.get<m::CelestialBody>(entity.index) || t.resident_terrains.contains(bits) ||
        t.pending_terrains.contains(bits) || t.planet_batch_ids.contains(id) || t.refused_terrains.contains(bits))
      continue;
    const bool chunk_file = file_exists(terrain_field_path(e, id));
    std::optional<std::array<float, 3>> colour;
    // The sidecar colour is preferred and needs a field file beside it; next comes the genspec's
    // surface colour, then the fallback for a file alone. A body with neither file nor genspec
    // gets no colour and is not registered.
    if (chunk_file) colour = read_terrain_meta(e, id);
    if (!colour) {
      if (const auto* gen = w.get<m::TerrainGen>(entity.index)) {
        auto fill = vexmora_field::PlanetFill::deserialize(gen->value);
        colour = fill ? fill->surface_a.color : kUnreadColour;
      } else if (chunk_file) {
        colour = kUnreadColour;
      }
    }
    if (!colour) continue;
    // Keeps new ids above those found in the scene: id 7 raises the next one to at least 8. The
    // largest id is left out because adding one would wrap to 0.
    if (id != UINT32_MAX) t.next_terrain_id = std::max(t.next_terrain_id, id + 1);
    register_pending_terrain(e, entity, id, *colour);
  }

  // 4. Finished loads.
  std::vector<LoadOutcome> outcomes = poll_load_jobs(t);
  for (LoadOutcome& o : outcomes) {
    if (o.refused) refuse_streamed_terrain(e, o.entity);
    if (!o.terrain) continue;
    // The entity may have died, or have become resident by way of a planet batch, while the worker
    // ran; the loaded field is then dropped.
    if (w.is_alive(o.entity) && !t.resident_terrains.contains(o.entity.to_bits())) {
      if (!adopt_streamed_terrain(e, o.entity, std::move(*o.terrain))) continue;
      log_line(e, app::Level::Info,
               std::string(kDeltaMark) + o.name + " terrain ready (" + one_decimal(o.seconds) + "s)");
    }
  }
  // Moving a terrain out of its optional leaves the optional engaged, so adopted terrains are
  // still skipped here and just the failures remain.
  for (const LoadOutcome& o : outcomes) {
    if (o.terrain || o.refused) continue;
    t.pending_terrains.erase(o.entity.to_bits());
    log_line(e, app::Level::Error,
             std::string(kDeltaMark) + o.name +
                 " terrain FAILED to stream (bad genspec, unreadable field, or the generation crashed)" +
                 std::string(kEmDash) + "the body stays an impostor");
  }

  // 5. Which pending bodies are near or approaching.
  std::vector<std::pair<Entity, std::uint32_t>> near, approaching;
  // The bodies are gathered first and handled afterwards, because loading and refusing erase
  // entries from the map being walked here.
  for (const auto& [bits, pending] : t.pending_terrains) {
    const Entity entity = Entity::from_bits(bits);
    const auto* body = w.get<m::CelestialBody>(entity.index);
    if (!body) continue;
    TerrainMeshState& state = t.terrain_meshes[bits];
    if (!state.far) make_far(e, state, pending.colour);
    const DVec3 at = world_position(w, entity.index);
    const double r = body_radius(*body);
    // During a hold near bodies fall through to the approaching list, as 5 R lies within 80 R.
    // They then load on workers, and the frame goes on drawing while Play waits.
    if (!t.world_streaming_hold && any_closer(anchors, at, kNearRadii * r))
      near.emplace_back(entity, pending.id);
    else if (warm.contains(bits) || any_closer(anchors, at, kApproachRadii * r))
      approaching.emplace_back(entity, pending.id);
  }

  // 6. Near bodies with a chunk file come in at once; the rest load on workers.
  for (const auto& [entity, id] : near) {
    std::vector<TerrainLoadSource> sources = terrain_load_sources(e, entity.index, id);
    if (sources.empty()) {
      log_line(e, app::Level::Warning, no_source_text(id));
      t.pending_terrains.erase(entity.to_bits());
      continue;
    }
    // No file is usable, and generating a field is left to a worker instead of being done within
    // this frame.
    if (is_genspec(sources.front())) {
      terrain_load_start(e, entity, id);
      continue;
    }
    // The direct load below blocks the frame, so it tries the files alone. If none can be read,
    // terrain_load_start builds the list again with the genspec as the last resort.
    std::erase_if(sources, is_genspec);
    TerrainLoadResult loaded = app::run_terrain_load_job(load_request(e, std::move(sources)));
    if (loaded.refused) {
      refuse_streamed_terrain(e, entity);
      continue;
    }
    if (!loaded.terrain) {
      terrain_load_start(e, entity, id);
      continue;
    }
    // A worker may already be loading this body from when it was approaching; dropping its job
    // keeps that result from being adopted later.
    std::erase_if(t.terrain_load_jobs, [&](const TerrainLoadJob& job) { return job.entity == entity; });
    adopt_streamed_terrain(e, entity, std::move(*loaded.terrain));
  }

  // 7. Approaching bodies start loading.
  for (const auto& [entity, id] : approaching) terrain_load_start(e, entity, id);

  // 8. Bodies no anchor is near go back to impostors, saving their edits.
  std::vector<std::pair<Entity, std::uint32_t>> evict;
  // Gathered first because evict_terrain erases from resident_terrains. Warm bodies and terrains
  // without a CelestialBody are not candidates, whatever their distance.
  for (const auto& [bits, resident] : t.resident_terrains) {
    const Entity entity = Entity::from_bits(bits);
    const auto* body = w.get<m::CelestialBody>(entity.index);
    const auto id = terrain_id_of(w, entity.index);
    if (warm.contains(bits) || !body || !id) continue;
    if (any_closer(anchors, world_position(w, entity.index), kEvictRadii * body_radius(*body))) continue;
    evict.emplace_back(entity, *id);
  }
  for (const auto& [entity, id] : evict)
    (void)evict_terrain(e, entity, id, *w.get<m::CelestialBody>(entity.index));

  // 9. The hold ends once the ground under every player is in.
  if (t.world_streaming_hold && playing) release_hold(e);
}

bool terrain_work_in_progress(const TerrainState& t) {
  return t.planet_batch.has_value() || !t.planet_batch_ids.empty() || !t.terrain_load_jobs.empty();
}

void take_planet_requests(app::Editor& e) {
  // The requests are taken even when a batch is running, so those refused below are gone and the
  // script has to ask again.
  std::vector<vexmora_script::PlanetGenRequest> requests = std::move(e.script.terrain->borrow_mut()->planet_requests);
  e.script.terrain->borrow_mut()->planet_requests.clear();
  if (requests.empty()) return;
  TerrainState& t = e.terrain;
  if (t.planet_batch) {
    log_line(e, app::Level::Warning,
             "terrain.generatePlanet: a generation batch is already running" + std::string(kEmDash) +
                 "request dropped");
    return;
  }
  log_line(e, app::Level::Info,
           std::string(kDeltaMark) + "generating " + std::to_string(requests.size()) +
               " terrain field(s) in the background\xE2\x80\xA6");
  std::vector<app::PlanetRequest> jobs;
  for (auto& r : requests) {
    // While an id is listed here, discovery skips its terrain, and a non-empty list keeps
    // terrain_load_start from generating from a genspec.
    t.planet_batch_ids.insert(r.id);
    jobs.push_back({r.id, std::move(r.fill)});
  }
  auto [sender, receiver] = app::make_channel<PlanetResult>();
  t.planet_batch.emplace(std::move(receiver));
  app::spawn_worker(app::kPlanetGenThread, std::move(jobs), std::move(sender), app::planet_gen_worker);
}

void take_planet_results(app::Editor& e) {
  TerrainState& t = e.terrain;
  if (!t.planet_batch) return;
  std::optional<PlanetResult> message;
  app::RecvStatus status;
  // Drains what has arrived. The loop leaves status at Empty while the worker still has fields to
  // make, or at Disconnected once it has closed its end.
  while ((status = t.planet_batch->try_recv(message)) == app::RecvStatus::Message) {
    PlanetResult r = std::move(*message);
    message.reset();
    t.planet_batch_ids.erase(r.id);
    // A field that could not be generated leaves the terrain's current one in place; the remaining
    // results are still handled.
    if (!r.field) {
      log_line(e, app::Level::Warning,
               "terrain.generatePlanet: terrain id " + std::to_string(r.id) + " could not be generated (" +
                   r.field.error().message + ")" + std::string(kEmDash) + "it keeps its field");
      continue;
    }
    bool installed = false;
    // Several nodes can carry the same id, so the search goes on after a match and builds a
    // resident terrain for each.
    for (const auto& [entity, id] : terrain_nodes(e.world.entities)) {
      if (id != r.id) continue;
      t.pending_terrains.erase(entity.to_bits());
      // The field it replaces gives its part of the share back first.
      t.resident_terrains.erase(entity.to_bits());
      std::optional<ResidentTerrain> resident = build_held_terrain(e, entity, *r.field);
      if (!resident) {
        log_line(e, app::Level::Warning, terrain_refusal(e, entity, id));
        continue;
      }
      t.resident_terrains.insert_or_assign(entity.to_bits(), std::move(*resident));
      installed = true;
    }
    if (!installed) continue;
    t.terrain_refresh = true;
    e.render.field_volumes_dirty = true;
    play::rebuild_physics_keep_state(e);
  }
  // The worker is finished and its messages have been read. Clearing the ids also releases those
  // that got no result, so their terrains can be streamed again.
  if (status == app::RecvStatus::Disconnected) {
    t.planet_batch.reset();
    t.planet_batch_ids.clear();
  }
}

}  // namespace vexmora_editor::terrain
