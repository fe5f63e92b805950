/*
 * Moves water state both ways between the entity world and the script host. Outward, the volume
 * nodes become world-space records that replace the host's list as a whole, so volumes gone from
 * the scene drop out of it. Inward, the freeze requests are drained and written into the nodes'
 * volumes, with at most one physics rebuild per call.
 */
#include "play/play_water.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "play/play_physics.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::play {
namespace {
namespace m = vexmora_core::matter;
namespace ecs = vexmora_core::ecs;
}  // namespace

std::vector<vexmora_script::WaterVolumeRecord> script_water_volumes(const ecs::World& w) {
  std::vector<vexmora_script::WaterVolumeRecord> out;
  for (const WaterVolumeNode& node : water_volume_nodes(w)) {
    const m::Matter::WaterVolume* v = node.volume;
    const ecs::Transform& t = node.transform;
    const vexmora_core::math::DVec3 s(t.scale);
    vexmora_script::WaterVolumeRecord r;
    const auto q = glm::normalize(vexmora_core::math::DQuat(t.rotation));
    r.rotation[0] = q.x;
    r.rotation[1] = q.y;
    r.rotation[2] = q.z;
    r.rotation[3] = q.w;
    r.centre = t.position;
    r.spherical = !v->pool;
    // A flattened node keeps a sliver of water, as its buoyancy does: a
    // zero scale would leave a volume nothing is ever inside.
    const double least = static_cast<double>(1e-4f);
    // The absolute value keeps a mirrored node's extents positive: scale (-2, 0, 1) with half
    // extents (3, 1, 4) gives (6, 0.0001, 4).
    r.half_extents =
        glm::max(glm::abs(s * vexmora_core::math::DVec3(v->half_extents)), vexmora_core::math::DVec3(least));
    r.radius = static_cast<double>(v->radius) * std::max({s.x, s.y, s.z, least});
    r.entity = node.entity;
    r.density = v->density;
    r.frozen = v->frozen;
    out.push_back(r);
  }
  return out;
}

void publish_water_volumes(app::Editor& e) {
  *e.script.water_volumes->borrow_mut() = script_water_volumes(e.world.entities);
}

void apply_water_freezes(app::Editor& e) {
  const std::vector<vexmora_script::WaterFreezeRequest> requests =
      std::exchange(*e.script.water_freezes->borrow_mut(), {});
  ecs::World& w = e.world.entities;
  bool changed = false;
  for (const vexmora_script::WaterFreezeRequest& r : requests) {
    // A request names only an entity index, so the slot's current generation is looked up to ask
    // whether it is alive; the bounds test must come before that lookup.
    const auto gens = w.generations();
    if (r.entity >= gens.size() || !w.is_alive(ecs::Entity{r.entity, gens[r.entity]})) continue;
    m::Matter* matter = w.get_mut<m::Matter>(r.entity);
    if (!matter) continue;
    auto* water = matter->as<m::Matter::WaterVolume>();
    if (!water) {
      app::console_log(e.app.console, app::Level::Warning, "water.setFrozen: that node is not a Water Volume");
      continue;
    }
    // A script may ask for the same state every frame; only a real change may cost a rebuild.
    if (water->frozen != r.frozen) {
      water->frozen = r.frozen;
      changed = true;
    }
  }
  if (changed) rebuild_physics_keep_state(e);
}

}  // namespace vexmora_editor::play
