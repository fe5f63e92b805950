// Reads arbitrary bytes as a scene and, when they read, builds its nodes into
// a physics world, then exercises the grid, sleeping, capsule heights and
// removals. Nothing may crash or hang, and the per-body lists stay aligned.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vexmora_core/text.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"

namespace {

// Aborting is what makes the fuzzer record the input as a failure. Unlike assert, this check also
// stays in builds that define NDEBUG.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "world fuzz: %s\n", what);
    std::abort();
  }
}

// Body i owns contact cache i, and there is one link per body. Adding or removing a body has to
// update all three lists, including the body index inside the links; an index left over from
// before a removal fails the last check.
void check_aligned(const vexmora_physics::PhysicsWorld& w) {
  require(w.links.size() == w.bodies.size(), "links and bodies differ in length");
  require(w.contact_caches.size() == w.bodies.size(), "contact caches and bodies differ in length");
  for (const auto& l : w.links) require(l.body < w.bodies.size(), "a link names no body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexmora_physics;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Input that is not UTF-8 or not a scene is passed over, since only the physics world is under
  // test here.
  if (!vexmora_core::text::is_utf8(text)) return 0;
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) return 0;
  vexmora_scene::World store;
  vexmora_scene::instantiate_scene(*scene, store);
  std::vector<GravitySource> gravity{GravitySource::uniform(Vec3(0.0f, -9.8f, 0.0f)),
                                     GravitySource::celestial(Vec3(0.0f), 100.0f, 0.0f, 5.0f)};
  PhysicsWorld w = build_physics_world(store, {}, std::move(gravity), DVec3(0.5, -0.5, 1e6),
                                       vexmora_core::layers::default_layer_table());
  check_aligned(w);
  rebuild_static_grid(w);
  for (std::size_t i = 0; i < w.bodies.size(); ++i) {
    (void)gravity_at(w, w.bodies[i].position);
    // Each body is put to sleep before its contacts are replayed, so the replay also runs on
    // sleeping bodies, including those with nothing cached.
    set_body_asleep(w, i, true);
    replay_cached_contacts(w, i);
  }
  update_sleeping_bodies(w);
  // Walks a copy of the links, so the loop stays valid whatever the call does to w.links.
  for (const auto& l : std::vector<BodyLink>(w.links)) set_capsule_height(w, l.entity.index, 0.3f);
  for (std::size_t i = 0; i < w.assemblies.size(); ++i)
    for (std::size_t p = 0; p < w.assemblies[i].parts.size(); ++p) (void)part_world_points(w.assemblies[i], p);
  // Taking the first body out is the hard case for the indices, as later entries may have to move.
  // With a single body it leaves the lists empty.
  if (!w.links.empty()) remove_body(w, w.links.front().entity.index);
  check_aligned(w);
  const auto bodies = store.column<RigidBody>();
  // The entity may still be in the world, because only the first linked one was removed. The lists
  // must stay aligned in that case too.
  if (bodies && !bodies->dense().empty()) (void)add_body(w, bodies->dense().back().entity, store);
  check_aligned(w);
  // The second pass runs the grid and sleeping code on the changed lists, where a stale index
  // would show.
  rebuild_static_grid(w);
  update_sleeping_bodies(w);
  return 0;
}
