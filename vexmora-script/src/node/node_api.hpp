#pragma once
// Node handles: what reading and assigning a property of a node handle does,
// the tag methods, and the installation steps of the node metatable and the
// node method table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script::node {

/// The host cells the node metamethods and methods read and write. Holding
/// them keeps them alive for as long as the state holds the functions.
struct NodeCells {
  Shared<NodeSnapshot> snapshot;
  Shared<std::unordered_map<std::uint32_t, BodyState>> body_table;
  Shared<std::unordered_map<std::uint32_t, vexmora_core::math::Vec3>> velocity_writes;
  Shared<std::unordered_map<std::uint32_t, float>> height_writes;
  Shared<std::unordered_map<std::uint32_t, vexmora_core::math::DVec3>> teleports;
  Shared<std::unordered_map<std::uint32_t, bool>> sleep_writes;
  Shared<ByNode<bool>> visible_writes, cast_shadow_writes, enabled_writes, persistent_writes;
  Shared<ByNode<std::string>> model_writes, material_writes, layer_writes, ui_text_writes, ui_style_writes;
  Shared<ByNode<std::vector<std::string>>> tag_writes;
  Shared<std::map<ComponentTextKey, std::string>> text_property_writes;
  Shared<std::vector<std::string>> project_layers;
  Shared<std::optional<std::uint32_t>> ui_focus;
  Shared<std::unordered_set<std::string>> warned_once;
  Shared<ConsoleQueue> console;

  static NodeCells of(const ScriptHost& host);
};

/// Registry key of the node method table.
inline constexpr const char* kNodeMethods = "vexmora_node_methods";

/// The node id of the handle at `arg`: a table (else the argument error of
/// `function`) whose raw `__id` reads as an unsigned 32-bit integer (else the
/// conversion error). Raises; never returns without an id.
std::uint32_t handle_id(lua_State* L, int arg, std::string_view function);

/// What reading `key` of the node table at `t` (node `id`) answers: pushes
/// exactly one value, or raises.
void node_get_property(lua_State* L, NodeCells& cells, int t, std::uint32_t id, std::string_view key);

/// Assigns the value at `v` to `key` of the node table at `t` (node `id`).
/// Raises the refusals; pushes nothing.
void node_set_property(lua_State* L, NodeCells& cells, int t, std::uint32_t id, std::string_view key, int v);

/// The steps that register the node metatable (`__index`, `__newindex`, then
/// the table under `kNodeMetatable`) and, after the handle metatables still
/// to come, the node method table under `kNodeMethods`.
std::vector<InstallStep> node_reference_steps(const ScriptHost& host);

/// Pushes the node method table under construction's entries of the tags:
/// `hasTag`, `addTag`, `removeTag`, set into the table at `methods`.
void set_tag_methods(lua_State* L, int methods, const NodeCells& cells);

/// A node's tag list as the tag methods see it: its entry in `tag_writes`,
/// else its snapshot tags, else none.
std::vector<std::string> current_tags(const NodeCells& cells, std::uint32_t id);

}  // namespace vexmora_script::node
