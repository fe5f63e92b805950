/*
 * Carries out the scripts' queued assembly requests against one physics world, in the order they
 * were made. Merges and splits change the simulation first and the node tree only after it agrees,
 * so a refusal leaves existing nodes where they were. Requests name nodes by slot index, so the
 * steps that need a node look up the live one first. A split's callback is either dispatched or
 * released on each path out.
 */
#include "play/play_assembly.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "play/play_physics.hpp"
#include "play/space.hpp"
#include "play/spawn.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/spawn_api.hpp"

namespace vexmora_editor::play {
namespace {

namespace m = vexmora_core::matter;
namespace phys = vexmora_physics;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_script::AssemblyRequest;
using Kind = vexmora_script::AssemblyRequest::Kind;

// A live node (alive, with `Matter`) that carries a rigid body.
std::optional<Entity> live_body_node(const World& world, std::uint32_t index) {
  // The index comes from a request and may lie past the end. The entity is built with the slot's
  // current generation, so the result is whatever node lives there now.
  const auto gens = world.generations();
  if (index >= gens.size()) return std::nullopt;
  const Entity e{index, gens[index]};
  if (!world.is_alive(e) || !world.get<m::Matter>(index) || !world.get<m::RigidBody>(index)) return std::nullopt;
  return e;
}

// The pointer leads into the simulation's own list, so it must not be kept across a call that adds
// or removes assemblies.
phys::Assembly* assembly_of(phys::PhysicsWorld& sim, std::uint32_t root) {
  for (const phys::AssemblyLink& link : sim.assembly_links)
    if (link.root.index == root && link.assembly < sim.assemblies.size()) return &sim.assemblies[link.assembly];
  return nullptr;
}

// Anchoring also stops the assembly, so it doesn't resume its old motion when the anchor is
// lifted. Lifting it changes only the flag.
void set_anchored(phys::Assembly& a, bool on) {
  a.anchored = on;
  if (on) {
    a.velocity = Vec3(0.0f);
    a.angular_velocity = Vec3(0.0f);
  }
}

void rebuild(ScriptWorld& w, phys::PhysicsWorld& sim, std::uint32_t root) {
  const phys::Assembly* before = assembly_of(sim, root);
  // Copied out before the removal below, after which `before` may no longer be read.
  const bool anchored = before && before->anchored;
  phys::remove_assembly(sim, root);
  World& world = w.entities;
  const auto node = live_body_node(world, root);
  // If the root has lost its body or nothing can be built, the old assembly stays removed.
  if (!node || !phys::build_assembly(sim, *node, world)) return;
  if (anchored)
    if (phys::Assembly* a = assembly_of(sim, root)) set_anchored(*a, true);
}

void merge(app::Editor& e, ScriptWorld& w, phys::PhysicsWorld& sim, std::uint32_t root, std::uint32_t other_index) {
  World& world = w.entities;
  const auto node = live_body_node(world, root);
  const auto other = live_body_node(world, other_index);
  if (!node || !other) return;
  // The children are listed first because reparenting changes the very column this loop walks.
  std::vector<Entity> children;
  if (const auto* parents = world.column<m::Parent>()) {
    for (const auto& entry : parents->dense())
      if (entry.value.entity == *other) children.push_back(entry.entity);
  }
  if (!phys::merge_assemblies(sim, root, other_index)) return;
  // The children move to the surviving root, keeping their place in the world, before their old
  // parent is destroyed.
  for (const Entity child : children) reparent_keeping_world(world, child, *node);
  // The mark is stored by index, so a later node in the same slot would otherwise inherit it.
  w.keep_live.erase(other_index);
  destroy_node(e, w, std::span(&other_index, 1));
}

// The root a split moves its parts under: the prefab's first root when it is
// an assembly root, else a fresh stage node.
Entity split_root(app::Editor& e, ScriptWorld& w, const Entity node, const std::optional<std::string>& prefab) {
  World& world = w.entities;
  if (prefab) {
    const auto path = find_prefab(e.project.dir, *prefab);
    if (!path) {
      // A missing prefab is reported but doesn't stop the split: control falls through to the
      // plain stage node below.
      app::console_log(e.app.console, app::Level::Error,
                       "assembly.split: no such prefab \"" + *prefab + "\" (looked in prefabs/)");
    } else if (auto nodes = load_prefab_nodes(e, *path); nodes && !nodes->empty()) {
      const std::vector<Entity> spawned = spawn_node_docs(world, w.map_meshes, w.map_dirty, *nodes);
      std::optional<Entity> first_root;
      // Spawned entities and documents match by position, so the first document without a parent
      // tells which entity is the root.
      for (std::size_t i = 0; i < std::min(spawned.size(), nodes->size()) && !first_root; ++i)
        if (!(*nodes)[i].parent) first_root = spawned[i];
      if (first_root) {
        const m::RigidBody* rb = world.get<m::RigidBody>(first_root->index);
        if (rb && rb->assembly) return *first_root;
        app::console_log(e.app.console, app::Level::Error,
                         "assembly.split: prefab \"" + *prefab +
                             "\" isn't an assembly root (its RigidBody needs the assembly flag)");
        // The prefab was already spawned when its root proved unfit, so that root is destroyed
        // before the fallback is made.
        const std::uint32_t index = first_root->index;
        destroy_node(e, w, std::span(&index, 1));
      }
    }
  }
  const Entity root = world.spawn();
  world.insert(root, Transform::identity());
  // A node called `Lander` gives `Lander (stage)`; one without a name gives `Vessel (stage)`.
  const m::Name* name = world.get<m::Name>(node.index);
  world.insert(root, m::Name{(name ? name->value : std::string("Vessel")) + " (stage)"});
  world.insert(root, m::Matter{m::Matter::Empty{}});
  // The new root takes over the split node's body settings, the assembly flag among them.
  if (const m::RigidBody* rb = world.get<m::RigidBody>(node.index)) world.insert(root, *rb);
  return root;
}

void split(app::Editor& e, ScriptWorld& w, phys::PhysicsWorld& sim, AssemblyRequest& r) {
  World& world = w.entities;
  const auto node = live_body_node(world, r.root);
  if (!node) {
    vexmora_script::release_callback(w.script, r.callback);
    return;
  }
  // The physics split needs the new root as an argument, so it exists before the outcome is known
  // and is destroyed again on refusal.
  const Entity root = split_root(e, w, *node, r.prefab);
  if (!phys::split_assembly(sim, r.root, r.parts, root, world)) {
    const std::uint32_t index = root.index;
    destroy_node(e, w, std::span(&index, 1));
    vexmora_script::release_callback(w.script, r.callback);
    return;
  }
  // Both halves of a split stay out of the orbital clock's parking, which
  // only the game's world has.
  if (w.is_game()) space_state(e).split_parts.insert({r.root, root.index});
  // Parts that have died or lost their body since the request are passed over.
  for (const std::uint32_t part : r.parts)
    if (const auto p = live_body_node(world, part)) reparent_keeping_world(world, *p, root);
  if (r.callback) {
    // Bodies are synced before the callback runs, so that the script is called with the split
    // already carried over to them.
    sync_assembly_bodies(w);
    const int callback = *std::exchange(r.callback, std::nullopt);
    vexmora_script::dispatch_split_callback(w.script, world, callback, root.index);
  }
}

}  // namespace

std::unordered_set<std::uint32_t>& assembly_keep_live(app::Editor& editor) {
  return physics_views(editor).keep_live;
}

void apply_assembly_commands(app::Editor& e) {
  ScriptWorld game = game_script_world(e);
  apply_assembly_commands(e, game);
}

void apply_assembly_commands(app::Editor& e, ScriptWorld& w) {
  // The queue is emptied before the loop, so requests made by a split's callback wait for the next
  // call.
  std::vector<AssemblyRequest> requests = std::exchange(*w.script.assembly_requests->borrow_mut(), {});
  for (AssemblyRequest& r : requests) {
    // Handled ahead of the physics lookup: the mark lives outside the simulation and can be set
    // while none exists.
    if (r.kind == Kind::keep_live) {
      if (r.on)
        w.keep_live.insert(r.root);
      else
        w.keep_live.erase(r.root);
      continue;
    }
    // A split may replace the world's lists; look the world up each time.
    phys::PhysicsWorld* sim = w.physics();
    // Without a simulation the request is dropped, and the callback it may hold is released with
    // it.
    if (!sim) {
      vexmora_script::release_callback(w.script, r.callback);
      continue;
    }
    switch (r.kind) {
      case Kind::push:
      case Kind::push_at:
        // Pushes are only queued here for the simulation to take up, with the flag telling whether
        // the point counts; an impulse acts at once.
        sim->queued_forces.push_back({r.kind == Kind::push_at, r.point, r.root, Vec3(r.force), Vec3(r.torque)});
        break;
      case Kind::impulse_at:
        phys::apply_assembly_impulse(*sim, r.root, Vec3(r.force), r.point);
        break;
      case Kind::rebuild:
        rebuild(w, *sim, r.root);
        break;
      case Kind::anchor:
        if (phys::Assembly* a = assembly_of(*sim, r.root)) set_anchored(*a, r.on);
        break;
      case Kind::sync_colliders:
        phys::refresh_assembly_parts(*sim, r.root, w.entities);
        break;
      case Kind::teleport:
        phys::place_assembly_origin(*sim, r.root, r.point);
        break;
      case Kind::merge:
        merge(e, w, *sim, r.root, r.other);
        break;
      case Kind::split:
        split(e, w, *sim, r);
        break;
      // Already dealt with above the switch; the case is listed so that the switch names this kind
      // too.
      case Kind::keep_live:
        break;
    }
  }
}

}  // namespace vexmora_editor::play
