/*
 * Keeps a cache of placed props in step with the viewpoint. Each update copies the scripts'
 * sources into the editor's layer views while the script state is borrowed, then works from those
 * copies alone. Streaming first evicts cells from the shared cache, then fills in missing ones,
 * seating their props through a callback that casts rays at the resident terrains. Cache entries
 * are keyed by source id and cell, so layers share one cache without mixing.
 */
#include "play/scatter_stream.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "terrain/streaming.hpp"
#include "terrain/terrain_edit.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/scatter_api.hpp"

namespace vexmora_editor::play {

namespace {

namespace sc = vexmora_core::scatter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

// A set holds the cells of one source only, so the source id is fixed at 0 to reuse the cache
// key's hash.
struct StreamCellHash {
  std::size_t operator()(const sc::ChunkKey& k) const noexcept {
    return world::ScatterCellKeyHash{}(world::ScatterCellKey{0, k});
  }
};
using StreamCellSet = std::unordered_set<sc::ChunkKey, StreamCellHash>;

// Reads the last level without searching, so levels must be ordered with the furthest last. A
// source without levels has range 0.
double stream_outer_range(const world::ScatterLayerView& v) {
  return v.levels.empty() ? 0.0 : static_cast<double>(v.levels.back().distance);
}

// The props of one cell, each moved to where `seat` rests it.
std::vector<world::ScatterProp> place_seated_cell(world::ScatterLayerView& v, sc::ChunkKey cell,
                                                  const ScatterSeat& seat) {
  // Props are placed whether removed or not, so that harvesting one and
  // putting it back never costs a placement: drawing leaves removed ones out.
  std::unordered_set<std::uint64_t> removed;
  // Swapping the set out and back spares a copy, and is why the view is taken by non-const
  // reference.
  removed.swap(v.layer.removed);
  std::vector<sc::ScatterInstance> props = sc::scatter_place(v.layer, cell);
  removed.swap(v.layer.removed);
  if (seat)
    for (sc::ScatterInstance& p : props) {
      // Instances are laid out in the source's frame, while the seat works in the world: position
      // and normal go out, and the resting point comes back.
      const DVec3 at = vexmora_core::ecs::transform_point_to_world(v.frame, p.position);
      const DVec3 up = vexmora_core::ecs::rotate(v.frame.rotation, DVec3(p.normal));
      if (const auto rest = seat(at, Vec3(up), v.layer.chunk))
        p.position = vexmora_core::ecs::transform_point_to_local(v.frame, *rest);
    }
  return {props.begin(), props.end()};
}

}  // namespace

std::size_t stream_scatter_cells(std::span<world::ScatterLayerView> layers, world::ScatterCellCache& cache,
                                 const DVec3& viewpoint, const ScatterSeat& seat, std::size_t budget) {
  // The anchor in each source's frame, and the cells each may keep.
  std::vector<DVec3> anchors;
  anchors.reserve(layers.size());
  std::unordered_map<std::uint32_t, StreamCellSet> keep;
  for (const world::ScatterLayerView& v : layers) {
    anchors.push_back(vexmora_core::ecs::transform_point_to_local(v.frame, viewpoint));
    StreamCellSet& cells = keep[v.id];
    // With nothing cached there is nothing to evict, so the region is not computed; the anchor
    // above is still needed by the filling pass.
    if (cache.empty()) continue;
    // The extra chunk stops cells at the edge from being dropped and placed again as the viewer
    // moves to and fro. With range 100 and chunk 16, cells are placed within 100 but kept to 116.
    for (const sc::ChunkKey& k :
         sc::scatter_fill_region(v.layer, anchors.back(), stream_outer_range(v) + v.layer.chunk))
      cells.insert(k);
  }
  for (auto it = cache.begin(); it != cache.end();) {
    const auto cells = keep.find(it->first.source);
    if (cells == keep.end() || !cells->second.contains(it->first.cell))
      it = cache.erase(it);
    else
      ++it;
  }

  // The budget is shared, and cached cells cost nothing: if the first layer lacks 50 cells of a
  // budget of 64, the later layers get 14.
  std::size_t placed = 0;
  for (std::size_t i = 0; i < layers.size() && placed < budget; ++i) {
    world::ScatterLayerView& v = layers[i];
    for (const sc::ChunkKey& k : sc::scatter_fill_region(v.layer, anchors[i], stream_outer_range(v))) {
      if (placed >= budget) break;
      const world::ScatterCellKey key{v.id, k};
      if (cache.contains(key)) continue;
      // A cell that yields no props is stored too, so it is not placed again on the next frame.
      cache.emplace(key, place_seated_cell(v, k, seat));
      ++placed;
    }
  }
  return placed;
}

std::optional<DVec3> seat_on_terrain(const app::Editor& e, const DVec3& position, const Vec3& normal,
                                     double chunk) {
  const DVec3 up(normal);
  // With chunk 16 the ray starts 32 above the prop and ends 32 below it, so ground on either side
  // is found.
  const DVec3 from = position + 2.0 * chunk * up;
  std::optional<DVec3> best;
  double best_distance = 0.0;
  for (const auto& [bits, resident] : e.terrain.resident_terrains) {
    const terrain::TerrainFrame f =
        terrain::terrain_frame(e.world.entities, vexmora_core::ecs::Entity::from_bits(bits));
    const Vec3 origin = f.to_field(from);
    const Vec3 down = f.inverse_rotation * Vec3(-up);
    // The ray runs in the field's own units, so its length is divided by the scale, and the hit is
    // multiplied by it on the way back.
    const auto hit = resident.field.raycast(origin, down, static_cast<float>(4.0 * chunk / f.scale));
    if (!hit) continue;
    const DVec3 world_hit =
        f.position + vexmora_core::ecs::rotate(vexmora_core::ecs::quat_conj(f.inverse_rotation),
                                               DVec3(*hit) * double(f.scale));
    // Measured in the world, since terrains may differ in scale, and from the raised start: of
    // hits at 10 and 30 the one at 10 wins, even if it lies above the prop.
    const double d = glm::length(world_hit - from);
    if (best && !(d < best_distance)) continue;
    best = world_hit;
    best_distance = d;
  }
  return best;
}

void update_scatter_placements(app::Editor& e) {
  namespace prof = vexmora_core::profile;
  const auto start = e.frame.clock->now();
  std::vector<world::ScatterLayerView>& layers = e.world.scatter_layers;
  {
    auto state = e.script.scatter->borrow_mut();
    // Built at most once per update, and only when some source names a parent.
    std::optional<std::unordered_map<std::string, vexmora_core::ecs::Entity>> names;
    for (vexmora_script::ScatterSource& s : state->sources) {
      if (!s.parent) continue;
      if (!names) names = vexmora_core::ecs::name_table(e.world.entities);
      const auto found = names->find(*s.parent);
      if (found == names->end()) {
        if (e.world.scatter_parent_warned.insert(s.id).second)
          app::console_log(e.app.console, app::Level::Warning,
                           "scatter: source " + std::to_string(s.id) + "'s parent `" + *s.parent +
                               "` is not in the scene \xE2\x80\x94 its props stay where they were laid out");
        continue;
      }
      const vexmora_core::ecs::Transform t =
          vexmora_core::ecs::world_transform(e.world.entities, found->second.index);
      // The parent's scale is not taken over. A source whose parent is not found skips this and
      // keeps the frame it had.
      s.frame.rotation = t.rotation;
      s.frame.position = t.position;
    }
    layers.resize(state->sources.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const vexmora_script::ScatterSource& s = state->sources[i];
      world::ScatterLayerView& v = layers[i];
      v.id = s.id;
      v.layer = s.layer;
      v.levels = s.levels;
      v.frame = s.frame;
      v.fade = s.fade;
      v.align = s.align;
    }
  }
  // With no layers but a filled cache the update goes on, so that streaming can evict what the
  // vanished sources left.
  if (layers.empty() && e.world.scatter_cell_cache.empty()) return;

  // Props rest on the terrains resident when they were placed: when that
  // set changes, every cell is placed and seated again.
  std::vector<std::uint64_t> terrains;
  terrains.reserve(e.terrain.resident_terrains.size());
  for (const auto& entry : e.terrain.resident_terrains) terrains.push_back(entry.first);
  if (terrains != e.world.scatter_seat_terrains) {
    // Refilling is spread over frames by the budget: 200 cells at 64 a frame take four.
    e.world.scatter_cell_cache.clear();
    e.world.scatter_seat_terrains = std::move(terrains);
  }
  ScatterSeat seat;
  // Without terrain the seat stays empty, and placing skips the conversions to the world and back.
  if (!e.world.scatter_seat_terrains.empty())
    seat = [&e](const DVec3& p, const Vec3& n, double chunk) { return seat_on_terrain(e, p, n, chunk); };
  stream_scatter_cells(layers, e.world.scatter_cell_cache, terrain::terrain_viewpoint(e), seat);
  e.frame.profiler.borrow_mut()->profile_add(prof::ProfileCategory::Scatter,
                                             prof::elapsed_ms_between(start, e.frame.clock->now()));
}

// The scripts' sources are not touched: any still declared are listed and placed again by the next
// update, so a scene switch clears them as well.
void clear_scatter_placements(app::Editor& e) {
  e.world.scatter_layers.clear();
  e.world.scatter_cell_cache.clear();
}

}  // namespace vexmora_editor::play
