// Reads arbitrary bytes as a scene and, when they read, builds its nodes into
// a physics world and runs 60 ticks as the tick runner does: sync from the
// nodes, the step, the events, the impacts, buoyancy, a few queries and the
// interpolated write-back. Nothing may crash or hang.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vexmora_core/text.hpp"
#include "vexmora_physics/queries.hpp"
#include "vexmora_physics/sim.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexmora_physics;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vexmora_core::text::is_utf8(text)) return 0;
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) return 0;
  vexmora_scene::World store;
  vexmora_scene::instantiate_scene(*scene, store);
  std::vector<GravitySource> gravity{GravitySource::uniform(Vec3(0.0f, -9.81f, 0.0f))};
  PhysicsWorld w = build_physics_world(store, {}, std::move(gravity), DVec3(0.0),
                                       vexmora_core::layers::default_layer_table());
  WaterVolume pool;
  pool.kind = 1;
  pool.extents = Vec3(5.0f, 1.0f, 5.0f);
  pool.density = 1000.0f;
  w.water_volumes.push_back(pool);
  for (int tick = 1; tick <= 60; ++tick) {
    sync_bodies_from_ecs(w, store);
    (void)collider_snapshot(w, store);
    (void)assembly_states(w);
    if (!w.assembly_links.empty()) {
      const std::uint32_t root = w.assembly_links.front().root.index;
      w.queued_forces.push_back(QueuedForce{true, DVec3(0.0, 1.0, 0.0), root, Vec3(1.0f, 0.0f, 0.0f), Vec3(0.0f)});
      if (tick == 30) apply_assembly_impulse(w, root, Vec3(0.0f, 1.0f, 0.0f), DVec3(0.0));
    }
    physics_world_step(w, 1.0f / 60.0f, DVec3(0.0, 0.0, tick * 100.0));
    (void)assembly_impacts(w);
    (void)buoyancy_list(w);
    w.contact_events.clear();
    const auto proxies = collider_snapshot(w, store);
    (void)raycast_colliders(w.statics, Vec3(0.0f, 10.0f, 0.0f), Vec3(0.1f, -1.0f, 0.0f), 50.0f, ~0u);
    const auto plain = raymarch_bodies(proxies, Vec3(0.0f, 10.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f), 50.0f, {}, ~0u);
    const auto indexed =
        raymarch_bodies(index_proxies(proxies), Vec3(0.0f, 10.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f), 50.0f, {}, ~0u);
    // The index only narrows what is measured: the answer is the list's.
    if (plain.has_value() != indexed.has_value() || (plain && (plain->owner != indexed->owner ||
                                                               !(plain->distance == indexed->distance))))
      std::abort();
    (void)spherecast_world(w.statics, proxies, Vec3(0.0f, 10.0f, 0.0f), Vec3(0.0f, -1.0f, 0.0f), 0.5f, 50.0f, {},
                           ~0u, true);
    (void)overlap_colliders(w.statics, Vec3(0.0f), 2.0f, ~0u);
    write_interpolated_poses(w, store, 0.5f);
  }
  if (w.assembly_links.size() >= 2)
    (void)merge_assemblies(w, w.assembly_links[0].root.index, w.assembly_links[1].root.index);
  if (!w.assembly_links.empty()) remove_assembly(w, w.assembly_links.back().root.index);
  return 0;
}
