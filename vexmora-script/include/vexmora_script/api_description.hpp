#pragma once
// The description of the script API that Lua language servers read
// (`vexmora.lua` in a project's `.vexmora/library`), written from the list of
// names this build installs and the description table kept beside it, so a
// project's copy always matches the engine that last opened it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora_script {

/// One line of the installer's list: a name in installation order, its kind
/// ("function", "table", "value", "metatable", "registry", "method",
/// "method alias of ...", "metamethod") and its area.
struct SurfaceEntry {
  std::string name, kind, area;
};

/// Every name a fresh host installs, in installation order.
std::span<const SurfaceEntry> api_surface();

/// What the description table says of one function or method.
struct FunctionDescription {
  std::string params;   // "a, b?, ..." (empty: none)
  std::string results;  // Lua type names, comma-separated (empty: none)
  std::string line;     // one line of text (empty: none)
};

/// The description of `name` ("draw.line", "node:lookAt"); all empty for a
/// name the table does not describe.
FunctionDescription describe_function(std::string_view name);

/// The methods of the handles whose methods the installer's list does not
/// hold ("vexmora_nav_agent_mt:moveTo", "TilemapHandle:set" ...): the agent
/// and obstacle handles, whose metatables are made on first use, and the
/// tilemap handle, a table that carries its functions itself.
std::vector<std::string> unlisted_handle_methods();

/// The text of `vexmora.lua`: LF line ends, starting "---@meta".
const std::string& api_description();

}  // namespace vexmora_script
