#pragma once
// Map geometry of the current scene: the table of map meshes by id, loaded
// from the scene's map sidecar, given to map-mesh nodes that have none as a
// default box, and uploaded into the renderer's dynamic mesh slots whenever
// an id is marked dirty. Each uploaded id is entered in the model table
// under "@map/<id>" for the scene render.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_map/triangulate.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_scene/map_table.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

/// One renderer slot of a map mesh: the dynamic slot and the part's material slot.
struct MapSlot {
  std::uint32_t slot = 0;
  std::uint16_t material_slot = 0;
  bool operator==(const MapSlot&) const = default;
};

struct MapTables {
  /// The geometry of the current scene and its layers.
  vexmora_scene::MapTable map_meshes;
  /// Ids whose renderer mesh must be rebuilt.
  std::set<std::uint32_t> map_dirty;
  /// Ids rebuilt since map painting last took the set.
  std::set<std::uint32_t> map_rebuilt;
  /// The renderer slots of each id's mesh, one per part in part order.
  std::map<std::uint32_t, std::vector<MapSlot>> map_slots;
  /// The ids each named map layer added.
  std::map<std::string, std::vector<std::uint32_t>> map_layers;
  /// Reading or parsing the current scene's sidecar failed: no default boxes
  /// and no saving of map geometry until the next load.
  bool map_sidecar_broken = false;
};

/// The editor's map tables, made empty on first use.
MapTables& map_tables(app::Editor& editor);

/// "@map/" followed by the id in decimal.
std::string map_mesh_name(std::uint32_t id);

/// maps/<scene name>.map.ron below the scene's side-file folder.
std::filesystem::path map_sidecar_path(const app::Editor& editor);

/// One 32-byte vertex per part vertex (position, normal, uv) and the part's
/// indices; no colours.
vexmora_render::MeshData dynamic_mesh_from_map_part(const vexmora_map::MapMeshPart& part);

/// The diagonal of the box around the mesh's finite vertices, at least 0.1;
/// 1.0 when it has none.
float map_bounding_size(const vexmora_scene::MapMesh& mesh);

/// Replaces the map geometry with the current scene's sidecar; every id read
/// is left dirty. A missing sidecar is silent; one that cannot be read or
/// parsed is reported on the console and marks the tables broken.
void load_map_assets(app::Editor& editor);

/// The per-frame pass: gives every map-mesh node geometry of its own id and
/// uploads the dirty ids once the renderer is up.
void rebuild_map_meshes(app::Editor& editor);

/// Removes the geometry and renderer slots of a named layer's ids; an
/// unknown name changes nothing.
void drop_map_layer(app::Editor& editor, std::string_view name);

}  // namespace vexmora_editor::world
