#pragma once
// The node snapshot: the script side's read model of the World. Scripts never
// read the World while they run; every node handle, lookup by name, tag or
// script, and component read answers from these tables, keyed by entity
// index. The host keeps them in step between script entries from the
// World's change journal, rebuilding the whole snapshot only when the
// journal cannot say what changed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/math.hpp>
#include <vexmora_core/transform.hpp>

#include "vexmora_script/components.hpp"

namespace vexmora_script {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;

struct TilemapGrid {
  float tile = 1.0f;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> data;
  std::string tileset;
  bool operator==(const TilemapGrid&) const = default;
};

/// A sprite as scripts see it; one a script makes starts at these values.
struct SpriteMirror {
  vexmora_core::math::Vec2 pivot{0.5f, 0.5f};
  float ppu = 32.0f;
  float size = 1.0f;
  std::uint32_t cell = 0;
  bool flip_x = false;
  bool flip_y = false;
  bool operator==(const SpriteMirror&) const = default;
};

struct SortingMirror {
  std::string layer;
  std::int32_t order = 0;
  std::string mode;  // "y" or "order"
  bool operator==(const SortingMirror&) const = default;
};

/// One material slot of an imported model: the part's object name (unique
/// within the model), its material name and whether it arrived textured.
struct ModelSlot {
  std::string object;
  std::string material;
  bool textured = false;
  bool operator==(const ModelSlot&) const = default;
};

template <class V>
using ByNode = std::unordered_map<std::uint32_t, V>;
using NodeSet = std::unordered_set<std::uint32_t>;

struct NodeSnapshot {
  // ---- structure ----
  /// Node entity indices in registration order; the Transform column's dense
  /// order after a full rebuild or an index rebuild.
  std::vector<std::uint32_t> nodes;
  ByNode<Entity> node_entities;
  ByNode<Transform> node_transforms;
  ByNode<std::string> names;
  std::unordered_map<std::string, std::uint32_t> name_index;  // first registered wins
  ByNode<std::vector<std::string>> tags;
  std::unordered_map<std::string, std::vector<std::uint32_t>> tag_index;
  ByNode<std::uint32_t> parents;
  ByNode<std::vector<std::uint32_t>> children;
  ByNode<std::vector<std::string>> scripts;  // kinds in attach order
  std::unordered_map<std::string, std::vector<std::uint32_t>> script_index;
  /// Nodes whose transform the host changed and the World has yet to get.
  NodeSet dirty_transforms;

  // ---- component mirror ----
  ByNode<std::string> meshes;
  /// Survives full rebuilds for nodes that are still tilemaps.
  ByNode<TilemapGrid> tilemap_grids;
  NodeSet sprite_batches;
  ByNode<SpriteMirror> sprites;
  ByNode<SortingMirror> sortings;
  ByNode<std::uint8_t> visibility;
  ByNode<std::uint8_t> cast_shadows;
  NodeSet disabled;
  NodeSet persistent;
  ByNode<std::string> layers;
  ByNode<std::uint32_t> repeat_indices;
  /// A UI element's text (also when empty), its style (when not empty) and
  /// its image's texture (when not empty).
  ByNode<std::string> ui_texts;
  ByNode<std::string> ui_styles;
  ByNode<std::string> ui_images;
  /// What component handles read, per node: numbers (flags as 1 or 0),
  /// whole colours, texts and the shader inputs of its materials. A node
  /// without any has no entry.
  ByNode<ComponentFields<double>> component_numbers;
  ByNode<ComponentFields<ComponentColour>> component_colors;
  ByNode<ComponentFields<std::string>> component_texts;
  ByNode<std::unordered_map<std::string, ShaderInputs>> material_shader_inputs;
  /// Each model's material slots by model reference, as the model tables
  /// last installed them; kept through rebuilds.
  std::unordered_map<std::string, std::vector<ModelSlot>> model_slots;

  // ---- maintenance ----
  std::uint64_t structure_counter = 0;
  std::uint32_t refreshed = 0;  // nodes (re)built since the caller last took it
  std::uint64_t rebuild_generation = 0;
  vexmora_core::ecs::JournalReader journal;
  /// The World (id and change count) the transforms and node table were last
  /// brought in step with; while it is unchanged a sync has nothing to copy.
  std::uint64_t synced_world_id = 0;
  std::uint64_t synced_world_changes = 0;
};

/// Registers one node with every table and index entry; `tilemaps` collects
/// tilemap nodes during a full rebuild.
void add_snapshot_node(NodeSnapshot& snap, const World& world, std::uint32_t index, std::uint32_t generation,
                       const Transform& transform, NodeSet* tilemaps = nullptr);

/// Fills (overwrites) the node's component mirror.
void build_node_snapshot(NodeSnapshot& snap, const World& world, std::uint32_t index, std::uint32_t generation,
                         NodeSet* tilemaps = nullptr);

/// Removes the node's component mirror, except its tilemap grid.
void clear_node_fields(NodeSnapshot& snap, std::uint32_t index);

/// Empties everything except the tilemap grids and the counters, registers
/// every entity of the Transform column in dense order, and drops the grids
/// of entities that are no longer tilemap nodes.
void rebuild_node_snapshot(NodeSnapshot& snap, const World& world);

/// "'{name}' (node {index})", or "node {index}" when no name is known.
std::string node_label(const NodeSnapshot& snap, const World& world, std::uint32_t index);

/// Applies one journal batch: removes, adds and re-reads the nodes it names.
/// Returns the cause for a full rebuild when the batch holds a change it does
/// not patch (the snapshot may then be partly updated).
std::optional<std::string> sync_node_structure(NodeSnapshot& snap, const World& world,
                                               std::span<const vexmora_core::ecs::JournalEntry> entries);

/// Copies the snapshot transform of every marked node the snapshot still
/// holds into the World (the set is left as it is).
void flush_transform_writes(const NodeSnapshot& snap, World& world);

}  // namespace vexmora_script
