/*
 * Carries out what scripts ask of a world's nodes: creating, spawning from prefabs, destroying and
 * folding away. Requests are taken from the host's queues in bounded passes. A spawn goes from a
 * name to a file, to node documents held in the PrefabCache, to entities, and at last to physics
 * bodies and colliders. The functions work on a ScriptWorld, so the same code serves the game and
 * a side simulation; is_game() decides whether sessions and drawing are involved. A callback id in
 * a request has to be either dispatched or released.
 */
#include "play/spawn.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "net/status.hpp"
#include "play/play_physics.hpp"
#include "project/models.hpp"
#include "project/open_project.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/matter_doc.hpp"
#include "vexmora_scene/nodes_text.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/spawn_api.hpp"
#include "world/map_edit.hpp"

namespace vexmora_editor::world {
// Defined where PrefabCache is complete, so that its owner needs only a forward declaration.
void PrefabCacheDeleter::operator()(PrefabCache* cache) const { delete cache; }
}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

namespace {

namespace fs = std::filesystem;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;

constexpr std::string_view kPrefabSuffix = ".prefab.ron";

// Turns a bare index from a script into an entity with the slot's current generation. Gives
// nothing for an index out of range, a dead slot or an entity without Matter. An index kept past
// its node's end may lead to the slot's new occupant.
std::optional<Entity> live_node(const World& world, std::uint32_t index) {
  const auto gens = world.generations();
  if (index >= gens.size()) return std::nullopt;
  const Entity e{index, gens[index]};
  if (!world.is_alive(e) || !world.get<m::Matter>(index)) return std::nullopt;
  return e;
}

// Moves a navigation mesh or link whose id is 0 or already used by another
// node of its kind past the largest id of that kind.
template <class Kind>
void give_unique_nav_id(World& world, Entity e) {
  const m::Matter* own = world.get<m::Matter>(e.index);
  const Kind* mine = own ? own->as<Kind>() : nullptr;
  if (!mine) return;
  // With ids 3 and 7 present, a new 3 becomes 8, a new 5 stays 5 and a new 0 becomes 8. If it is
  // the only one of its kind, 0 becomes 1.
  const std::uint32_t id = mine->id;
  std::uint32_t largest = 0;
  bool taken = false, any = false;
  if (const auto* column = world.column<m::Matter>()) {
    for (const auto& entry : column->dense()) {
      if (entry.entity == e) continue;
      const Kind* other = entry.value.as<Kind>();
      if (!other) continue;
      any = true;
      largest = std::max(largest, other->id);
      if (other->id == id) taken = true;
    }
  }
  if (id != 0 && !taken) return;
  m::Matter* writable = world.get_mut<m::Matter>(e.index);
  if (Kind* k = writable ? writable->as<Kind>() : nullptr) k->id = any ? largest + 1 : 1;
}

// Collects each asset path once, so a prefab that uses a mesh many times asks for it once.
void load_spawned_models(app::Editor& editor, std::span<const vexmora_scene::NodeDoc> nodes) {
  std::vector<std::string> paths;
  for (const auto& node : nodes) {
    if (const auto* mesh = node.matter->as<vexmora_scene::matter_doc::Mesh>()) {
      if (std::find(paths.begin(), paths.end(), mesh->asset_path) == paths.end())
        paths.push_back(mesh->asset_path);
    }
  }
  for (const std::string& path : paths) {
    if (editor.frame.playing)
      project::spawn_model_import(editor, path);
    else
      (void)project::load_model(editor, path);
  }
}

void carry_out_create(ScriptWorld& target, vexmora_script::CreateNodeRequest& request) {
  World& world = target.entities;
  const Entity e = world.spawn();
  world.insert(e, Transform::identity());
  world.insert(e, m::Name{request.name});
  world.insert(e, m::Matter{m::Matter::Empty{}});
  // A parent that is gone by now is ignored and the node stays at the top level. Under a live
  // parent the identity transform puts it at the parent's origin.
  if (request.parent) {
    if (auto parent = live_node(world, *request.parent)) world.insert(e, m::Parent{*parent});
  }
  if (request.callback) {
    // Taken out of the request before the call, so the id is no longer in the request while the
    // script runs.
    const int callback = *std::exchange(request.callback, std::nullopt);
    vexmora_script::dispatch_spawn_callbacks(target.script, world, callback, e.index, std::span(&e, 1));
  }
}

bool prefab_event(std::string_view name) { return name.ends_with(kPrefabSuffix) || name == "prefabs"; }

// find_prefab, answered from the names found before while the watch on the
// two folders a plain name can lead to reports no change; `unchanged` then
// says the file and its time are as they were when it was last found. The
// watch is set again after every change (before anything is looked up), so
// a folder made since is watched too. Where the system refuses the watch,
// every spawn looks on the disk, and the watch is not asked for again until
// the project changes.
std::optional<fs::path> find_spawned_prefab(world::PrefabCache& cache, const fs::path& project,
                                            const std::string& name, bool& unchanged) {
  unchanged = false;
  if (cache.watched_project != project || (cache.watch.active() && cache.watch.changed(prefab_event))) {
    cache.found.clear();
    const fs::path folders[] = {project / "prefabs", project};
    (void)cache.watch.watch(folders);
    cache.watched_project = project;
  }
  // Names are kept as the script wrote them, so "bat" and "bat.prefab.ron" are two entries for one
  // file.
  if (const auto it = cache.found.find(name); it != cache.found.end()) {
    unchanged = true;
    return it->second;
  }
  auto path = find_prefab(project, name);
  // Only files directly in the two watched folders are remembered. A prefab found as "enemies/bat"
  // lies deeper, where a change might go unnoticed, so it is looked up each time. Names not found
  // are not remembered either.
  if (path && cache.watch.active() &&
      (path->parent_path() == project / "prefabs" || path->parent_path() == project))
    cache.found.emplace(name, *path);
  return path;
}

// Checks everything that can refuse the spawn before making the first node, so a prefab is spawned
// whole or not at all. Each early return releases the callback.
void carry_out_spawn(app::Editor& editor, ScriptWorld& target, vexmora_script::SpawnRequest& request) {
  world::PrefabCache& cache = prefab_cache(editor);
  bool unchanged = false;
  const auto path = find_spawned_prefab(cache, editor.project.dir, request.prefab, unchanged);
  if (!path) {
    app::console_log(editor.app.console, app::Level::Error,
                     "spawn(\"" + request.prefab + "\"): no such prefab (looked in prefabs/)");
    vexmora_script::release_callback(target.script, request.callback);
    return;
  }
  std::string error;
  std::optional<std::vector<vexmora_scene::NodeDoc>> nodes;
  // When nothing has changed, the cached nodes are used without even asking for the file's time.
  // They are copied, as the placing below alters them.
  if (const auto it = cache.entries.find(*path); unchanged && it != cache.entries.end()) nodes = it->second.nodes;
  if (!nodes) {
    std::vector<vx_ron::UnknownKey> unknown;
    nodes = load_prefab_nodes(cache, *path, &error, &unknown);
    if (nodes) app::warn_unknown_keys(editor.app.console, project::project_file_name(*path, editor.project.dir),
                                      std::move(unknown));
  }
  if (!nodes) {
    // Every spawn of it answers as for a missing prefab, naming the file as
    // the project knows it; repeats fold in the Console.
    const std::string full = path->string();
    // Swaps the absolute path at the front of the message for the one relative to the project and
    // keeps the rest of the text.
    if (error.starts_with(full))
      error = path->lexically_relative(editor.project.dir).generic_string() + error.substr(full.size());
    app::console_log(editor.app.console, app::Level::Error,
                     "spawn(\"" + request.prefab + "\"): the prefab does not read — " + error);
  }
  if (!nodes || nodes->empty()) {
    vexmora_script::release_callback(target.script, request.callback);
    return;
  }
  if (!world_has_room_for(editor.world.entities, nodes->size())) {
    app::console_log(editor.app.console, app::Level::Error,
                     "spawn(\"" + request.prefab + "\"): " + world_room_refusal(nodes->size()) +
                         " \u2014 it is not spawned");
    vexmora_script::release_callback(editor.script, request.callback);
    return;
  }
  if (const vexmora_physics::PhysicsWorld* sim = target.physics()) {
    // Counts the bodies the prefab would add to those already simulated, so that it is not left
    // with only some of them.
    if (const std::size_t bodies = bodies_in(*nodes); !bodies_have_room(sim->bodies.size(), bodies)) {
      app::console_log(editor.app.console, app::Level::Error,
                       "spawn(\"" + request.prefab + "\"): " + body_room_refusal(bodies) + " \u2014 it is not spawned");
      vexmora_script::release_callback(editor.script, request.callback);
      return;
    }
  }
  // Changes this spawn's own copy; the cached nodes keep their authored places for the next spawn.
  if (request.position) place_prefab_roots(*nodes, *request.position);
  const std::vector<Entity> spawned = spawn_node_docs(target.entities, target.map_meshes, target.map_dirty, *nodes);
  // Models are imported for drawing, and only the game's world is drawn.
  if (target.is_game()) load_spawned_models(editor, *nodes);

  World& world = target.entities;
  // Entities and node documents share an index, which the loops below rely on to tell roots from
  // children.
  const std::size_t count = std::min(spawned.size(), nodes->size());
  if (request.parent) {
    if (auto parent = live_node(world, *request.parent)) {
      // Only the prefab's roots are attached; inner nodes keep the parents they have. World places
      // are kept, so the requested position still holds under the new parent.
      for (std::size_t i = 0; i < count; ++i)
        if (!(*nodes)[i].parent) reparent_keeping_world(world, spawned[i], *parent);
    }
  }
  std::optional<Entity> first_root;
  for (std::size_t i = 0; i < count && !first_root; ++i)
    if (!(*nodes)[i].parent) first_root = spawned[i];
  // The script is told before any body exists, so the physics below is built from the nodes as the
  // callback leaves them. It receives the first root as the node and the whole list of spawned
  // entities.
  if (request.callback && first_root) {
    const int callback = *std::exchange(request.callback, std::nullopt);
    vexmora_script::dispatch_spawn_callbacks(target.script, world, callback, first_root->index, spawned);
  } else {
    vexmora_script::release_callback(target.script, request.callback);
  }
  if (vexmora_physics::PhysicsWorld* sim = target.physics()) {
    // Two loops, so that every body of the prefab has been offered to the simulation before the
    // first assembly is built.
    for (const Entity e : spawned) (void)vexmora_physics::add_body(*sim, e, world);
    for (const Entity e : spawned) (void)vexmora_physics::build_assembly(*sim, e, world);
  }
  load_static_colliders(editor, target, spawned);
}

}  // namespace

// Made on first use, so an editor that spawns nothing holds no cache.
world::PrefabCache& prefab_cache(app::Editor& editor) {
  if (!editor.world.prefabs) editor.world.prefabs.reset(new world::PrefabCache);
  return *editor.world.prefabs;
}

// Accepts names with or without the suffix and with either kind of slash. "bat" is tried as
// prefabs/bat.prefab.ron and then as bat.prefab.ron in the project folder, and the first that is a
// file wins.
std::optional<fs::path> find_prefab(const fs::path& project, std::string_view name) {
  std::string text(vexmora_core::text::trim_white_space(name));
  if (text.empty()) return std::nullopt;
  std::replace(text.begin(), text.end(), '\\', '/');
  // Nothing that could climb out of the project, name a root or a drive, or
  // be cut short by the system at a NUL byte.
  if (text.find("..") != std::string::npos || text.front() == '/' || text.find(':') != std::string::npos ||
      text.find('\0') != std::string::npos)
    return std::nullopt;
  if (!text.ends_with(kPrefabSuffix)) text += kPrefabSuffix;
  for (const fs::path& base : {project / "prefabs", project}) {
    const fs::path candidate = base / fs::path(text);
    // Asked of the door beneath the project, not of the name.
    if (vexmora_core::door::kind_of(candidate) == vexmora_core::door::Kind::File) return candidate;
  }
  return std::nullopt;
}

std::optional<std::vector<vexmora_scene::NodeDoc>> load_prefab_nodes(world::PrefabCache& cache,
                                                                     const fs::path& path, std::string* error,
                                                                     std::vector<vx_ron::UnknownKey>* unknown) {
  // The stamp is taken before the read. If the file is written in between, the entry carries the
  // older stamp and the next load reads the file again.
  const auto modified = vexmora_core::door::file_stamp(path);
  if (auto it = cache.entries.find(path); it != cache.entries.end() && it->second.modified == modified)
    return it->second.nodes;
  ++cache.reads;
  // Unknown keys are reported only by a real read, so a hit in the cache does not repeat the
  // warnings. A failed read is not stored, and the next call tries the file again.
  auto read = vexmora_scene::read_nodes_text(path, unknown);
  if (!read) {
    if (error) *error = std::move(read.error());
    return std::nullopt;
  }
  // Stores a copy first and then moves the original out to the caller, who may change it freely.
  cache.entries[path] = world::PrefabCache::Entry{modified, *read};
  return std::move(*read);
}

std::optional<std::vector<vexmora_scene::NodeDoc>> load_prefab_nodes(app::Editor& editor,
                                                                     const fs::path& path) {
  std::string error;
  std::vector<vx_ron::UnknownKey> unknown;
  auto nodes = load_prefab_nodes(prefab_cache(editor), path, &error, &unknown);
  if (!nodes) app::console_log(editor.app.console, app::Level::Error, std::move(error));
  if (nodes) app::warn_unknown_keys(editor.app.console, project::project_file_name(path, editor.project.dir),
                                    std::move(unknown));
  return nodes;
}

// Works in two passes because a node may name a parent that comes later in the list: first every
// entity is made, then the parents are linked by index. The result has one entity per document, in
// the same order.
std::vector<Entity> spawn_node_docs(World& world, vexmora_scene::MapTable& map_meshes,
                                    std::set<std::uint32_t>& map_dirty,
                                    std::span<const vexmora_scene::NodeDoc> nodes) {
  std::vector<Entity> entities;
  entities.reserve(nodes.size());
  for (const auto& node : nodes) {
    const Entity e = vexmora_scene::insert_node_components(node, world, vexmora_scene::NodeOrigin::Spawn);
    // Each spawned map mesh gets its own copy of the geometry under a fresh id, so two spawns of
    // one prefab do not share a mesh. The id is marked dirty because the mesh is new.
    if (const auto* map = node.matter->as<vexmora_scene::matter_doc::MapMesh>(); map && map->geo) {
      const std::uint32_t id = vexmora_core::ecs::next_map_id(world, map_meshes);
      map_meshes[id] = *map->geo;
      map_dirty.insert(id);
      world.insert(e, m::Matter{m::Matter::MapMesh{id}});
    }
    // Done while the nodes are being made, so each one is checked against those just spawned as
    // well as against the rest of the world.
    give_unique_nav_id<m::Matter::NavMesh>(world, e);
    give_unique_nav_id<m::Matter::NavLink>(world, e);
    entities.push_back(e);
  }
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const auto& p = nodes[j].parent;
    // A parent index outside the list, or a node that names itself, is ignored and no Parent is
    // set.
    if (!p || *p >= nodes.size() || *p == j) continue;
    const Entity parent = entities[static_cast<std::size_t>(*p)];
    world.insert(entities[j], m::Parent{parent});
    if (const auto& att = nodes[j].attachment) {
      Transform offset = vexmora_scene::to_transform(att->offset);
      world.insert(entities[j], m::BoneAttach{offset, parent, att->bone});
    }
  }
  return entities;
}

std::vector<Entity> spawn_node_docs(app::Editor& editor, std::span<const vexmora_scene::NodeDoc> nodes) {
  world::MapTables& maps = world::map_tables(editor);
  return spawn_node_docs(editor.world.entities, maps.map_meshes, maps.map_dirty, nodes);
}

void place_prefab_roots(std::span<vexmora_scene::NodeDoc> nodes, const vexmora_core::math::DVec3& position) {
  // Only the first root lands on the position; the others keep their distance from it. With roots
  // at x = 2 and x = 5 and a position of 10, the shift is 8 and they end at 10 and 13. Children
  // are placed relative to their parents and follow by themselves.
  vexmora_core::math::DVec3 reference{0.0};
  for (const auto& node : nodes) {
    if (node.parent) continue;
    const auto& t = node.transform.translation;
    reference = {t[0], t[1], t[2]};
    break;
  }
  const auto shift = position - reference;
  for (auto& node : nodes) {
    if (node.parent) continue;
    auto& t = node.transform.translation;
    t[0] += shift.x;
    t[1] += shift.y;
    t[2] += shift.z;
  }
}

void reparent_keeping_world(World& world, Entity child, Entity parent) {
  // Both world transforms are read before the child is changed. For an unrotated parent at x = 10
  // with scale 2 and a child at world x = 14 with scale 1, the local values become x = 2 and scale
  // 0.5.
  const Transform p = vexmora_core::ecs::world_transform(world, parent.index);
  const Transform w = vexmora_core::ecs::world_transform(world, child.index);
  // Keeps the divisions below finite when a parent is scaled to zero.
  auto floor = [](float s) { return std::max(s, 1e-9f); };
  Transform local;
  local.rotation =
      glm::normalize(vexmora_core::ecs::quat_mul(vexmora_core::ecs::quat_conj(p.rotation), w.rotation));
  const auto rel = vexmora_core::ecs::rotate_conj(p.rotation, w.position - p.position);
  local.position = {rel.x / static_cast<double>(floor(p.scale.x)),
                    rel.y / static_cast<double>(floor(p.scale.y)),
                    rel.z / static_cast<double>(floor(p.scale.z))};
  local.scale = {w.scale.x / floor(p.scale.x), w.scale.y / floor(p.scale.y), w.scale.z / floor(p.scale.z)};
  world.insert(child, local);
  world.insert(child, m::Parent{parent});
}

void spawn_for_script(app::Editor& editor, std::vector<vexmora_script::SpawnRequest> spawns,
                      std::vector<vexmora_script::CreateNodeRequest> creates) {
  ScriptWorld game = game_script_world(editor);
  spawn_for_script(editor, game, std::move(spawns), std::move(creates));
}

void spawn_for_script(app::Editor& editor, ScriptWorld& target, std::vector<vexmora_script::SpawnRequest> spawns,
                      std::vector<vexmora_script::CreateNodeRequest> creates) {
  // Creations are carried out before spawns, whatever order the scripts queued them in, as the two
  // come in separate lists.
  for (auto& request : creates) carry_out_create(target, request);
  for (auto& request : spawns) carry_out_spawn(editor, target, request);
}

int run_spawn_passes(app::Editor& editor, ScriptWorld& target) {
  // The bound is tested before the lists are taken, so what the last pass's
  // callbacks queue stays for the next time.
  int passes = 0;
  while (passes < kSpawnPassesPerFrame) {
    std::vector<vexmora_script::SpawnRequest> spawns;
    std::vector<vexmora_script::CreateNodeRequest> creates;
    // Swapping empties the queues and ends the borrow with the statement, so callbacks run during
    // the pass can queue new requests for the next one.
    spawns.swap(*target.script.spawn_requests->borrow_mut());
    creates.swap(*target.script.create_requests->borrow_mut());
    if (spawns.empty() && creates.empty()) break;
    // Counts only passes that had something to do; empty queues end the loop and give 0 if there
    // was nothing at all.
    ++passes;
    spawn_for_script(editor, target, std::move(spawns), std::move(creates));
  }
  return passes;
}

namespace {

using ChildMap = std::unordered_map<std::uint64_t, std::vector<Entity>>;

// Keyed by the parent's full bits, generation included, so a child of a dead parent is not
// credited to the entity that now has its slot.
ChildMap child_map(const World& world) {
  ChildMap children;
  if (const auto* parents = world.column<m::Parent>())
    for (const auto& entry : parents->dense()) children[entry.value.entity.to_bits()].push_back(entry.entity);
  return children;
}

// The node first, then its children, then its grandchildren, level by level.
std::vector<Entity> subtree_of(const ChildMap& children, Entity root) {
  std::vector<Entity> subtree;
  std::deque<Entity> queue{root};
  // Guards against parents that form a loop, which would otherwise keep the queue from ever
  // running empty.
  std::unordered_set<std::uint64_t> seen{root.to_bits()};
  while (!queue.empty()) {
    const Entity e = queue.front();
    queue.pop_front();
    subtree.push_back(e);
    if (auto it = children.find(e.to_bits()); it != children.end())
      for (const Entity c : it->second)
        if (seen.insert(c.to_bits()).second) queue.push_back(c);
  }
  return subtree;
}

// Takes one entity out of `target`'s world with its body and assembly. A
// replicated one of the game's world goes through the hosted session, which
// tells every peer, so the node goes everywhere.
void remove_entity(app::Editor& editor, ScriptWorld& target, Entity e) {
  World& world = target.entities;
  // Null for a side world or without a hosted session, in which case the entity is simply
  // despawned.
  if (vexmora_net::NetSession* hosted =
          target.is_game() && editor.net.server_session ? &*editor.net.server_session : nullptr;
      hosted && hosted->entity_net_ids.contains(e)) {
    hosted->despawn_replicated(world, e);
    // The derived slot sets are rebuilt only if the entity really held a player slot.
    if (std::erase_if(editor.net.owned_slots, [&](const auto& slot) { return slot.first == e; }) > 0)
      net::rebuild_slot_sets(editor);
  } else {
    world.despawn(e);
  }
  if (vexmora_physics::PhysicsWorld* sim = target.physics()) {
    vexmora_physics::remove_body(*sim, e.index);
    vexmora_physics::remove_assembly(*sim, e.index);
  }
}

}  // namespace

void despawn_subtree(app::Editor& editor, ScriptWorld& target, Entity root) {
  // The whole list is drawn up before anything is removed, since removal takes away the links it
  // is read from.
  const std::vector<Entity> subtree = subtree_of(child_map(target.entities), root);
  // The scripts of what goes are counted as having said goodbye, so the
  // scripts' pass retires them without running their `onDestroy`: the node
  // was folded into another, not destroyed.
  std::unordered_set<std::uint32_t> going;
  for (const Entity e : subtree) going.insert(e.index);
  // The first part of an instance's key is the node's index.
  for (const auto& [key, instance] : target.script.instances)
    if (going.contains(key.first)) target.script.destroy_ran.insert(key);
  // A replicated node still goes on every peer too: a peer left holding the
  // merged root would show it where it was for the rest of the game.
  for (const Entity e : subtree) remove_entity(editor, target, e);
}

void destroy_node(app::Editor& editor, std::span<const std::uint32_t> indices) {
  ScriptWorld game = game_script_world(editor);
  destroy_node(editor, game, indices);
}

void destroy_node(app::Editor& editor, ScriptWorld& target, std::span<const std::uint32_t> indices) {
  World& world = target.entities;
  // Only the game's world is shared with other machines.
  const bool shared = target.is_game();
  // Built once for all the indices, as going through the parents for each of them would cost far
  // more.
  const ChildMap children = child_map(world);
  std::vector<std::uint32_t> destroyed;
  for (const std::uint32_t index : indices) {
    // Checked for each index in turn, because an earlier one may have taken this node with it: for
    // a parent followed by its child, the child is already gone and is passed over.
    const auto root = live_node(world, index);
    if (!root) continue;
    // A joined client cannot take away what the server replicates: it would
    // come back with the server's next update, or leave a hole in the game.
    if (shared && !editor.net.server_session && editor.net.client_session &&
        editor.net.client_session->entity_net_ids.contains(*root)) {
      app::console_log(editor.app.console, app::Level::Warning,
                       "destroy: that node is server-authoritative \u2014 only the server can destroy it");
      continue;
    }
    const std::vector<Entity> subtree = subtree_of(children, *root);
    std::vector<std::uint32_t> ids;
    ids.reserve(subtree.size());
    for (const Entity e : subtree) ids.push_back(e.index);
    // Comes before the removal, while the nodes of the subtree are still in the world for their
    // scripts.
    vexmora_script::destroy_node_scripts(target.script, world, ids);
    for (const Entity e : subtree) {
      destroyed.push_back(e.index);
      remove_entity(editor, target, e);
    }
  }
  // Called once at the end with the nodes of every subtree that was removed; refused nodes are not
  // among them.
  vexmora_script::forget_destroyed_nodes(target.script, destroyed);
}

// Goes through the pointer to the editor's own unique_ptr on every call, so callers should not
// keep the result across a change of physics. It is null while the game has no physics world.
vexmora_physics::PhysicsWorld* ScriptWorld::physics() const {
  if (game_physics) return *game_physics ? (*game_physics)->simulation() : nullptr;
  return side_physics;
}

// Binds references into the editor, so the result must not outlive it. The non-null game_physics
// marks it as the game's world even when no simulation exists.
ScriptWorld game_script_world(app::Editor& editor) {
  world::MapTables& maps = world::map_tables(editor);
  return ScriptWorld{editor.world.entities, editor.script,         maps.map_meshes, maps.map_dirty,
                     physics_views(editor).keep_live, &editor.world.physics, nullptr};
}

// The null game pointer makes is_game() false, which keeps sessions and model loading out of it.
// All that is passed in must outlive the result.
ScriptWorld side_script_world(World& entities, vexmora_script::ScriptHost& script,
                              vexmora_physics::PhysicsWorld& physics, vexmora_scene::MapTable& map_meshes,
                              std::set<std::uint32_t>& map_dirty, std::unordered_set<std::uint32_t>& keep_live) {
  return ScriptWorld{entities, script, map_meshes, map_dirty, keep_live, nullptr, &physics};
}

}  // namespace vexmora_editor::play
