/*
 * Gives the script host a fresh list of the resident terrains. Each entry holds the position and a
 * view function that looks the field up by key when called. Position, rotation and scale are fixed
 * at publishing, so a node moved later shows its new place only after the next publish.
 */
#include "terrain/terrain_queries.hpp"

#include <cmath>
#include <vector>

#include "app/editor.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_script/terrain_queue.hpp"

namespace vexmora_editor::terrain {

namespace {

vexmora_core::math::Quat unit_rotation_or_identity(vexmora_core::math::Quat q) {
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(length > 0.0f) || !std::isfinite(length)) return vexmora_core::math::Quat{};
  return vexmora_core::math::Quat(q.w / length, q.x / length, q.y / length, q.z / length);
}

}  // namespace

void publish_terrain_volumes(app::Editor& e) {
  const vexmora_core::ecs::World& w = e.world.entities;
  std::vector<vexmora_script::TerrainVolumeRef> volumes;
  volumes.reserve(e.terrain.resident_terrains.size());
  ResidentTerrains* residents = &e.terrain.resident_terrains;
  for (const auto& [key, resident] : e.terrain.resident_terrains) {
    const vexmora_core::ecs::Transform t = vexmora_core::ecs::world_transform(w, Entity::from_bits(key).index);
    const vexmora_core::math::Quat rotation = unit_rotation_or_identity(t.rotation);
    // Written so that NaN, like zero and negative scales, falls to the small positive floor.
    const float scale = t.scale.x >= 0.000001f ? t.scale.x : 0.000001f;
    vexmora_script::TerrainVolumeRef ref;
    ref.position = t.position;
    // Captures a raw pointer to the resident table, so that table must outlive the list published
    // here.
    ref.view = [residents, key, rotation, scale]() -> std::optional<vexmora_script::TerrainVolumeView> {
      const auto it = residents->find(key);
      if (it == residents->end()) return std::nullopt;
      return vexmora_script::TerrainVolumeView{&it->second.field, rotation, scale};
    };
    volumes.push_back(std::move(ref));
  }
  e.script.terrain->borrow_mut()->volumes = std::move(volumes);
}

}  // namespace vexmora_editor::terrain
