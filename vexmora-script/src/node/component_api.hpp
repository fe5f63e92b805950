#pragma once
// Component and material handles: `node:getcomponent`, `node:material`,
// `node:materials`, the component metatable and the four material-handle
// functions that queue shader requests.
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script::node {

/// The host cells component handles read and write.
struct ComponentCells {
  Shared<NodeSnapshot> snapshot;
  Shared<std::map<ComponentTextKey, double>> numbers;
  Shared<std::map<ComponentTextKey, ComponentColour>> colours;
  Shared<std::map<ComponentTextKey, std::string>> texts;
  Shared<std::vector<ShaderParamRequest>> shader_params;
  Shared<std::vector<ShaderTextureRequest>> shader_textures;
  Shared<std::unordered_set<std::string>> getcomponent_warned;
  Shared<ConsoleQueue> console;
  /// Read by `node:material()`: a queued `setMaterial` counts as a Material.
  Shared<std::vector<NodeCommand>> node_commands;

  static ComponentCells of(const ScriptHost& host);
};

/// Sets `component`, `getcomponent` and `getComponent` (one function), then
/// `material` and `materials` into the table at `methods`.
void set_component_methods(lua_State* L, int methods, const ComponentCells& cells);
void set_material_methods(lua_State* L, int methods, const ComponentCells& cells);

/// The step that registers `vexmora_component_mt` with its `__index` and
/// `__newindex`.
InstallStep component_metatable_step(const ScriptHost& host);

}  // namespace vexmora_script::node
