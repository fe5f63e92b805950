/*
 * Brings another scene's nodes into the running world under a tag, and later removes whatever
 * carries that tag. Loading makes its refusals first (file, parse, node room, body room) and
 * changes the world only after them: environment, nodes, map geometry, physics, sound, effects,
 * and last the scripts' loaded hook. Unloading clears scripts, sounds and per-entity caches while
 * the nodes still exist, then despawns them. Both directions share the layer state, which
 * remembers what the present environment holder replaced.
 */
#include "play/layers.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "anim/runtime.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "play/play_audio.hpp"
#include "play/play_physics.hpp"
#include "play/scene_switch.hpp"
#include "play/spawn.hpp"
#include "project/asset_refs.hpp"
#include "project/models.hpp"
#include "project/open_project.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/lighting_settings.hpp"
#include "vexmora_scene/map_table.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_script/decal_api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/scene_api.hpp"
#include "vexmora_script/spawn_api.hpp"
#include "vfx/vfx.hpp"
#include "world/map_edit.hpp"
#include "world/paint_mesh.hpp"

namespace vexmora_editor::world {
// The delete sits where `LayerState` is a complete type, so code that merely holds the pointer can
// do with a forward declaration.
void LayerStateDeleter::operator()(LayerState* state) const { delete state; }
}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

namespace {

namespace fs = std::filesystem;
namespace m = vexmora_core::matter;
namespace phys = vexmora_physics;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;

std::string layer_call(std::string_view reference) {
  return "scene.load(\"" + std::string(reference) + "\", {additive = true}): ";
}

// Nodes that are already disabled don't count: giving the environment back would otherwise switch
// on a sky that was off before the layer came.
bool is_environment_node(const World& w, const m::Matter& matter, std::uint32_t index) {
  return (matter.as<m::Matter::Skybox>() || matter.as<m::Matter::PostProcess>()) && !w.get<m::Disabled>(index);
}

// Writes one light value to every `Light` in the world. The holders are gathered first so that
// nothing is written while the column is being walked.
void write_layer_lighting(World& w, const m::Light& light) {
  std::vector<Entity> holders;
  if (const auto* lights = w.column<m::Light>())
    for (const auto& entry : lights->dense()) holders.push_back(entry.entity);
  for (const Entity h : holders)
    if (auto* l = w.get_mut<m::Light>(h.index)) *l = light;
}

// A second layer inherits what the first one saved, not the first one's look. With scene light A,
// layer one's B and layer two's C, the record still says A but now names layer two: unloading one
// changes no lighting, unloading two writes A back.
void take_environment(app::Editor& e, std::string_view reference, const vexmora_scene::LightDoc& doc) {
  World& w = e.world.entities;
  auto& saved = layer_state(e).environment;
  std::vector<Entity> disabled;
  std::optional<m::Light> give_back;
  if (saved) {
    disabled = std::move(saved->disabled);
    give_back = saved->lighting;
  } else {
    // The caller runs this before it spawns the layer, so the layer's own sky and post-processing
    // can't end up in this list.
    if (const auto* col = w.column<m::Matter>())
      for (const auto& entry : col->dense())
        if (is_environment_node(w, entry.value, entry.entity.index)) disabled.push_back(entry.entity);
    for (const Entity d : disabled) w.insert(d, m::Disabled{});
    if (const auto* lights = w.column<m::Light>(); lights && !lights->dense().empty())
      give_back = lights->dense().front().value;
  }
  const m::Light layer_light = vexmora_scene::light_from_doc(doc);
  write_layer_lighting(w, layer_light);
  // In a world without a `Light` there is no earlier value to keep, so the layer's own light fills
  // the field.
  saved = world::LayerEnvironment{std::string(reference), std::move(disabled), give_back.value_or(layer_light)};
}

// Only the layer named in the record can give the environment back; for other references this does
// nothing.
void give_back_environment(app::Editor& e, std::string_view reference) {
  auto& saved = layer_state(e).environment;
  if (!saved || saved->reference != reference) return;
  world::LayerEnvironment env = std::move(*saved);
  saved.reset();
  World& w = e.world.entities;
  // The nodes may have been destroyed or enabled again since the layer came, so each is checked by
  // generation and for the component before its removal.
  for (const Entity d : env.disabled)
    if (w.is_alive(d) && w.get<m::Disabled>(d.index)) w.remove<m::Disabled>(d.index, d.generation);
  write_layer_lighting(w, env.lighting);
}

// The scene file was named by joining a relative reference onto the folder:
// whether it lies there is a matter of the names, never of where links lead.
bool layer_file_inside(const fs::path& file, const fs::path& folder) {
  // An empty folder counts as containing nothing, which sends the sidecar lookup to the project
  // folder.
  return !folder.empty() && vexmora_core::path::path_within_root(folder, file);
}

// One above the highest id found on map nodes or in the table, since either may hold ids the other
// lacks. Nodes with 2 and 5 and a last table key of 7 give 8; with neither present the first id is
// 0.
std::uint32_t next_layer_map_id(const World& w, const vexmora_scene::MapTable& store) {
  std::optional<std::uint32_t> top;
  if (const auto* col = w.column<m::Matter>())
    for (const auto& entry : col->dense())
      if (const auto* map = entry.value.as<m::Matter::MapMesh>()) top = std::max(top.value_or(0), map->id);
  if (!store.empty()) top = std::max(top.value_or(0), store.rbegin()->first);
  return top ? *top + 1 : 0;
}

// A layer's map geometry comes from its own sidecar, each node given an id
// of its own so that two layers (or two nodes) never share one.
void adopt_layer_maps(app::Editor& e, std::string_view reference, const fs::path& scene_file,
                      const std::vector<Entity>& spawned) {
  World& w = e.world.entities;
  const auto is_map = [&](Entity x) {
    const auto* matter = w.get<m::Matter>(x.index);
    return matter && matter->as<m::Matter::MapMesh>();
  };
  // A layer without map nodes stops here and costs no disk read.
  if (std::none_of(spawned.begin(), spawned.end(), is_map)) return;
  const fs::path user = project::user_path_root(e.project.dir, e.app.data_dir);
  const fs::path base = layer_file_inside(scene_file, user) ? user : e.project.dir;
  // The sidecar is found by the scene's file name alone: `cave.ron` reads `maps/cave.map.ron`
  // below the chosen base.
  const fs::path sidecar = base / "maps" / (scene_file.stem().string() + ".map.ron");
  auto text = vexmora_core::text::read_text_file(sidecar);
  if (!text) return;
  auto table = vexmora_scene::read_map_table(*text);
  if (!table) {
    app::console_log(e.app.console, app::Level::Error,
                     "\u25A6 layer " + std::string(reference) + ": map sidecar " + sidecar.string() +
                         " failed to parse: " + table.error().message);
    return;
  }
  world::MapTables& maps = world::map_tables(e);
  std::vector<std::uint32_t> added;
  for (const Entity x : spawned) {
    if (!is_map(x)) continue;
    // The id from the scene file is the key into the layer's own table, so it must be read before
    // the node's matter is overwritten.
    const std::uint32_t old_id = w.get<m::Matter>(x.index)->as<m::Matter::MapMesh>()->id;
    const auto found = table->find(old_id);
    if (found == table->end()) continue;
    // Asked anew for every node, because the entry just stored raises the maximum. With a top id
    // of 4, two map nodes become 5 and 6, even if both named the same geometry in the sidecar.
    const std::uint32_t id = next_layer_map_id(w, maps.map_meshes);
    maps.map_meshes[id] = found->second;
    maps.map_dirty.insert(id);
    *w.get_mut<m::Matter>(x.index) = m::Matter{m::Matter::MapMesh{id}};
    added.push_back(id);
  }
  // Appended rather than assigned: the same reference can be loaded twice, and its unload drops
  // the whole group.
  auto& group = maps.map_layers[std::string(reference)];
  group.insert(group.end(), added.begin(), added.end());
}

bool layer_has_gravity_volume(const World& w, const std::vector<Entity>& nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [&](Entity x) {
    const auto* matter = w.get<m::Matter>(x.index);
    return matter && matter->as<m::Matter::GravityVolume>();
  });
}

}  // namespace

world::LayerState& layer_state(app::Editor& e) {
  if (!e.world.layers) e.world.layers.reset(new world::LayerState());
  return *e.world.layers;
}

// An unresolved file, a parse error or a lack of room returns before the environment, the nodes or
// the physics are touched.
std::vector<Entity> load_scene_layer(app::Editor& e, std::string_view reference, bool environment,
                                     const std::optional<vexmora_core::math::DVec3>& offset) {
  const auto path = resolve_scene_file(e, reference);
  if (!path) {
    app::console_log(e.app.console, app::Level::Error, layer_call(reference) + missing_scene_message(reference));
    return {};
  }
  std::vector<vx_ron::UnknownKey> unknown;
  auto doc = vexmora_scene::parse_scene(*path, &unknown);
  if (!doc) {
    app::console_log(e.app.console, app::Level::Error, layer_call(reference) + scene_doc_error(doc.error()));
    return {};
  }
  app::warn_unknown_keys(e.app.console, project::project_file_name(*path, e.project.dir), std::move(unknown));
  World& w = e.world.entities;
  // Room is checked for the whole scene at once, so a layer is refused entire instead of stopping
  // halfway.
  if (!world_has_room_for(w, doc->nodes.size())) {
    app::console_log(e.app.console, app::Level::Error,
                     layer_call(reference) + world_room_refusal(doc->nodes.size()) + " \u2014 it is not loaded");
    return {};
  }
  if (const phys::PhysicsWorld* sim = e.world.physics ? e.world.physics->simulation() : nullptr) {
    if (const std::size_t bodies = bodies_in(doc->nodes); !bodies_have_room(sim->bodies.size(), bodies)) {
      app::console_log(e.app.console, app::Level::Error,
                       layer_call(reference) + body_room_refusal(bodies) + " \u2014 it is not loaded");
      return {};
    }
  }
  if (environment) take_environment(e, reference, doc->lighting);
  std::vector<Entity> spawned = vexmora_scene::spawn_tagged_scene(doc->nodes, w, reference);
  if (spawned.empty()) {
    e.app.console.write(vexmora_scene::additive_load_report(reference, 0));
    return {};
  }
  // Only nodes without a parent move; children follow through theirs, and shifting them too would
  // apply the offset twice.
  if (offset)
    for (const Entity x : spawned)
      if (!w.get<m::Parent>(x.index))
        if (auto* t = w.get_mut<Transform>(x.index)) t->position += *offset;
  adopt_layer_maps(e, reference, *path, spawned);
  project::preload_scene_models(e);
  if (phys::PhysicsWorld* sim = e.world.physics ? e.world.physics->simulation() : nullptr) {
    // All bodies go in before the first assembly is built, so building never meets a node of this
    // layer whose body is still to come.
    for (const Entity x : spawned) phys::add_body(*sim, x, w);
    for (const Entity x : spawned) phys::build_assembly(*sim, x, w);
    // A gravity volume calls for rebuilding the whole simulation; otherwise loading the new nodes'
    // static colliders is enough.
    if (layer_has_gravity_volume(w, spawned))
      rebuild_physics_keep_state(e);
    else
      load_static_colliders(e, spawned);
  }
  // Only the layer's own sounds start: the running scene's keep playing and
  // the mixer keeps what scripts made of it.
  start_added_audio(e, spawned);
  vfx::sync_vfx_nodes(e.vfx, w);
  e.app.console.write(vexmora_scene::additive_load_report(reference, spawned.size()));
  vexmora_script::dispatch_scene_loaded(e.script, w, reference, true);
  return spawned;
}

void unload_scene_layer(app::Editor& e, std::string_view reference) {
  World& w = e.world.entities;
  std::vector<Entity> tagged;
  if (const auto* col = w.column<m::SceneTag>())
    for (const auto& entry : col->dense())
      if (entry.value.value == reference) tagged.push_back(entry.entity);
  if (tagged.empty()) {
    e.app.console.write(vexmora_scene::unload_report(reference, 0));
    return;
  }
  // Decided now because the matter it looks at is gone after the despawn. When true, the
  // one-by-one physics removal is skipped in favour of the rebuild below.
  const bool rebuild = layer_has_gravity_volume(w, tagged);
  if (phys::PhysicsWorld* sim = e.world.physics ? e.world.physics->simulation() : nullptr; sim && !rebuild)
    for (const Entity x : tagged) {
      phys::remove_assembly(*sim, x.index);
      phys::remove_body(*sim, x.index);
    }
  std::vector<std::uint32_t> ids;
  for (const Entity x : tagged) ids.push_back(x.index);
  vexmora_script::destroy_node_scripts(e.script, w, ids);
  // What the layer's scripts started goes with them: their timers (which
  // would call into scripts that are gone), their sounds (which nothing
  // could stop any more) and the marks laid on the layer's nodes (which
  // would hang in the air).
  vexmora_script::drop_node_timers(e.script, ids);
  vexmora_script::drop_node_decals(e.script, ids);
  stop_nodes_audio(e, tagged);
  {
    // The pose cache is keyed by slot index alone, so an entry left behind would be found by the
    // next node to reuse the slot. The block ends the borrow before the despawn.
    auto poses = e.script.pose_cache->borrow_mut();
    for (const Entity x : tagged) {
      e.vfx.node_effects.erase(std::pair{x.index, x.generation});
      e.anim.runtime.instances.erase(x);
      e.anim.runtime.skin_palettes.erase(x);
      e.anim.runtime.flags.erase(x);
      poses->entries.erase(x.index);
    }
  }
  const std::size_t removed = vexmora_scene::despawn_tagged_scene(w, reference);
  give_back_environment(e, reference);
  // The layer's map geometry leaves the renderer with it, slots and all.
  world::drop_map_layer(e, reference);
  // The rebuild waits for the despawn so that it no longer finds the layer's nodes.
  if (rebuild) rebuild_physics_keep_state(e);
  world::paint_tables(e).paint_mesh_cache.clear();
  e.app.console.write(vexmora_scene::unload_report(reference, removed));
}

}  // namespace vexmora_editor::play
