#pragma once
// The game world's part of the record: the entity store, the physics world
// of Play, and the settings the map-solid mesh builder is given.
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "world/physics_world.hpp"
#include "world/scatter_cells.hpp"

namespace vexmora_editor::world {

/// The map geometry tables (map_edit.hpp), kept behind a pointer so that
/// this widely included header stays free of the map records.
struct MapTables;
struct MapTablesDeleter {
  void operator()(MapTables* tables) const;
};

/// The scene's paint (paint_mesh.hpp), behind a pointer for the same reason.
struct PaintTables;
struct PaintTablesDeleter {
  void operator()(PaintTables* tables) const;
};

/// The prefab files read so far with their node lists (play/spawn.hpp),
/// behind a pointer so that this header stays free of the node records.
struct PrefabCache;
struct PrefabCacheDeleter {
  void operator()(PrefabCache* cache) const;
};

/// The orbital clock of Play (play/space.hpp), behind a pointer likewise.
struct SpaceState;
struct SpaceStateDeleter {
  void operator()(SpaceState* state) const;
};

/// The scatter props' parts and extents (play/scatter_protos.hpp), likewise.
struct ScatterPrototypes;
struct ScatterPrototypesDeleter {
  void operator()(ScatterPrototypes* tables) const;
};

/// The additive layers' saved environment (play/layers.hpp), likewise.
struct LayerState;
struct LayerStateDeleter {
  void operator()(LayerState* state) const;
};

/// The tile maps' meshes (tilemap_meshes.hpp), likewise.
struct TilemapMeshes;
struct TilemapMeshesDeleter {
  void operator()(TilemapMeshes* meshes) const;
};

/// Four counts and two sizes handed to the map-solid mesh builder; start-up
/// sets them and nothing changes them afterwards.
struct MapMeshSettings {
  std::uint32_t counts[4] = {16, 8, 8, 8};
  float sizes[2] = {0.6f, 0.75f};
};

struct WorldState {
  vexmora_core::ecs::World entities;
  /// Built when Play starts; absent while Play has never run.
  std::unique_ptr<PhysicsWorld> physics;
  /// Where each static collider's node stood when its colliders were made.
  ColliderPlacements collider_placements;
  /// The models found too large to collide, by path and by the turn and
  /// scale of the nodes that tried: the verdict takes a model's every
  /// triangle, and each further node of the same model, turn and scale is
  /// told at once. Each keeps the model it was made for,
  /// so a model read again is tried again.
  std::map<std::string, std::weak_ptr<const void>> too_large_to_collide;
  /// The models named too large to collide since the physics world was
  /// last built: each build names them again, once.
  std::set<std::string> too_large_told;
  /// Made on first use by `play::physics_views`.
  std::unique_ptr<PhysicsViews, PhysicsViewsDeleter> physics_views;
  MapMeshSettings map_mesh_settings;
  /// Made on first use by `map_tables`.
  std::unique_ptr<MapTables, MapTablesDeleter> maps;
  /// Made on first use by `paint_tables`.
  std::unique_ptr<PaintTables, PaintTablesDeleter> paint;
  /// Made on first use by `play::prefab_cache`; kept for the whole run.
  std::unique_ptr<PrefabCache, PrefabCacheDeleter> prefabs;
  /// Made on first use by `play::space_state`.
  std::unique_ptr<SpaceState, SpaceStateDeleter> space;
  /// Made on first use by `play::scatter_prototypes`.
  std::unique_ptr<ScatterPrototypes, ScatterPrototypesDeleter> scatter_prototypes;
  /// The scripts' scatter sources as this frame places and draws them.
  std::vector<ScatterLayerView> scatter_layers;
  /// The props of each placed cell of each source.
  ScatterCellCache scatter_cell_cache;
  /// The resident terrains (entity bits) the cached props were seated on.
  std::vector<std::uint64_t> scatter_seat_terrains;
  /// Sources already warned about a `parent` missing from the scene.
  std::unordered_set<std::uint32_t> scatter_parent_warned;
  /// Made on first use by `play::layer_state`.
  std::unique_ptr<LayerState, LayerStateDeleter> layers;
  /// Made on first use by `tilemap_meshes`.
  std::unique_ptr<TilemapMeshes, TilemapMeshesDeleter> tilemap_meshes;
};

}  // namespace vexmora_editor::world
