#pragma once
// What the lookups, the hierarchy and transform methods and the script
// handles share: the host cells they hold, the list tables they answer
// with, the switched-off test, script-kind matching and their messages.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/lookups.hpp"
#include "vexmora_script/options.hpp"

struct lua_State;

namespace vexmora_script::node {

/// The host cells the lookups and script handles hold.
struct LookupCells {
  Shared<NodeSnapshot> snapshot;
  Shared<std::unordered_set<std::string>> warned_once;
  Shared<ConsoleQueue> console;
  Shared<std::map<InstanceKey, int>> environments;
  Shared<std::set<std::string>> failed_kinds;
  /// Once-per-Play messages; the script handles keep their warn-once keys
  /// here under first members of their own.
  Shared<std::set<std::pair<std::string, std::string>>> kind_messages;
  Shared<ByNode<std::array<float, 4>>> ui_rects;

  static LookupCells of(const ScriptHost& host);
};

/// Registry key of the list tables' metatable.
inline constexpr const char* kListMetatable = "vexmora_list_mt";

/// Raises `text` as the calling script's error, at the script's position.
[[noreturn]] void raise_lookup_error(lua_State* L, const std::string& text);

/// The text of argument `arg` (a string, or a number as its decimal text);
/// the argument error of `function` for anything else.
std::string lookup_text_arg(lua_State* L, int arg, const char* function);

/// The same text without a copy when the argument is a string: a view of
/// the argument's own bytes, good while it stays on the stack. A number's
/// text is converted into `number_text` and the view is of that.
std::string_view lookup_text_view(lua_State* L, int arg, const char* function, std::string& number_text);

/// Pushes a list table of node handles for `ids`, in order, with the list
/// metatable when the registry has one. On failure nothing is pushed.
vexmora_core::Status list_table(lua_State* L, std::span<const std::uint32_t> ids);

/// The list metatable's `__index`: explains a reading at 0 or below.
int list_index(lua_State* L);

/// Whether the node or one of its first 63 ancestors is switched off.
bool node_is_disabled(const NodeSnapshot& snap, std::uint32_t id);
/// Whether the node is one a lookup of `scope` considers.
bool passes_scope(const NodeSnapshot& snap, std::uint32_t id, FindScope scope);

/// Sets the hierarchy methods (`children`, `child` and aliases, `getparent`
/// and alias, `uiRect`, `find`) and the transform methods into the table at
/// `methods`. (node_api.cpp)
void set_hierarchy_methods(lua_State* L, int methods, const LookupCells& cells);
void set_uirect_and_find(lua_State* L, int methods, const LookupCells& cells);
void set_transform_methods(lua_State* L, int methods, const LookupCells& cells);

/// Sets `script`, `getscript` and `getScript` (one function) into the table
/// at `methods`. (proxies.cpp)
void set_script_methods(lua_State* L, int methods, const LookupCells& cells);
/// Registers the script handle metatable. (proxies.cpp)
void install_script_metatable(lua_State* L, const LookupCells& cells);
/// Sets the lookup globals. (lookups.cpp)
void install_lookup_globals(lua_State* L, const LookupCells& cells);

}  // namespace vexmora_script::node
