#pragma once
// What each scatter prop is made of: the meshes of the mesh file or of the
// prefab's Mesh nodes that a scatter source names, each placed inside the
// prop, and the radius around the prop's origin that holds them all.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexmora_core/math.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

struct ScatterPart {
  std::uint32_t kind = 0;
  std::uint32_t mesh_id = 0;
  /// Places the mesh inside the prop: x, y and z axes, then translation.
  std::array<vexmora_core::math::Vec4, 4> columns{};
  /// The model the mesh belongs to and its part there, so the prop draws
  /// with the surface the model has on a Mesh node.
  std::string model;
  std::uint32_t part = 0;
  bool operator==(const ScatterPart&) const = default;
};

struct ScatterPrototypes {
  /// Asset reference -> its parts; empty while pending or when it draws nothing.
  std::unordered_map<std::string, std::vector<ScatterPart>> parts;
  /// References met before the renderer existed.
  std::set<std::string> pending;
  /// Asset reference -> radius holding the prop; positive finite radii only.
  std::unordered_map<std::string, float> extents;
};

}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

/// The editor's prototype tables, made on first use.
world::ScatterPrototypes& scatter_prototypes(app::Editor& editor);

/// Resolves, once each, the asset references of the scripts' scatter
/// sources that the tables have not met yet. A reference that yields
/// nothing is warned about once, when the renderer is up
/// (`renderer_ready`), and stored empty.
void update_scatter_prototypes(app::Editor& editor, bool renderer_ready);
/// The same, asking the editor whether it draws.
void update_scatter_prototypes(app::Editor& editor);

}  // namespace vexmora_editor::play
