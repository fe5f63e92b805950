#pragma once
// Building the entity world from a scene document.
//
// Every node becomes exactly one entity, in node order, with the components
// its document asks for; parent links and bone attachments are wired after
// all nodes exist, so a child may come before its parent. Links that cannot
// be resolved leave the node a root without complaint: check_scene_links
// (scene_links.hpp) is where they are reported. None of this fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/scene_links.hpp"  // SceneReport

namespace vexmora_scene {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;

/// Where a node comes from. A node spawned into a running game (a prefab)
/// takes none of the components that only a scene's own load sets up:
/// `CelestialBody`, `VertexPaint`, `TexturePaint`, `TerrainGen` and
/// `NavMeshExclude`.
enum class NodeOrigin : std::uint8_t { Scene, Spawn };

/// Spawns one entity for `node` and inserts its components (links are left
/// to spawn_scene_nodes). The document is only read.
Entity insert_node_components(const NodeDoc& node, World& world, NodeOrigin origin = NodeOrigin::Scene);

/// Spawns every node in order, then sets `Parent` and `BoneAttach` from the
/// resolved links. Returns the entities in node order. Adds no scene-wide
/// entity.
std::vector<Entity> spawn_scene_nodes(std::span<const NodeDoc> nodes, World& world);

/// A full scene load into `world` (normally a fresh one): the nodes, then
/// the entity "Lighting" with the scene's lighting in range, then "Skybox"
/// and "Post Processing" with default settings unless a node of the scene
/// is of that kind.
void instantiate_scene(const SceneDoc& scene, World& world);

/// Spawns a scene's nodes into a running world as an additive scene: each
/// spawned entity gets a `SceneTag` holding `name`. No lighting, sky or
/// post-processing entity is made. Returns the entities in node order.
std::vector<Entity> spawn_tagged_scene(std::span<const NodeDoc> nodes, World& world, std::string_view name);

/// Removes every entity tagged with exactly `name` and every entity with a
/// `Matter` component hanging below one of them (up to 64 parent links).
/// Returns how many entities were removed; 0 when nothing carries the name.
std::size_t despawn_tagged_scene(World& world, std::string_view name);

/// What the console says after `name` was loaded additively with `spawned`
/// entities: "⏵ scene + name (n nodes)", or a warning for a scene without
/// nodes.
SceneReport additive_load_report(std::string_view name, std::size_t spawned);

/// What the console says after unloading `name` removed `removed` entities:
/// "⏵ scene − name (n nodes)", or a warning when nothing carried the name.
SceneReport unload_report(std::string_view name, std::size_t removed);

}  // namespace vexmora_scene
