#pragma once
// The node construction methods and the sprite handles: shared between the
// file that installs the methods and the sprite file.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script::node {

/// Registry key of the sprite handle metatable.
inline constexpr const char* kSpriteMetatable = "vexmora_sprite_mt";

/// The host cells the construction methods read and write.
struct ConstructionCells {
  Shared<NodeSnapshot> snapshot;
  Shared<std::vector<NodeCommand>> commands;
  Shared<ByNode<std::vector<SpriteInstance>>> draw_lists;
  Shared<TileSets> tile_sets;
  Shared<ScriptHost::NodeCommandTally> tally;

  static ConstructionCells of(const ScriptHost& host);
};

/// Appends one command for the node (the queue held only for the append).
/// The queue is the host's copy of what the scripts asked for this frame:
/// a command that would take it and the scripts past their memory cap is
/// refused instead, at the script's line.
void queue_node_command(lua_State* L, const ConstructionCells& cells, std::uint32_t node, NodeCommandKind kind);

/// Raises the option checker's refusal of the table at `table`, if any.
void check_construction_keys(lua_State* L, int table, std::string_view call, std::span<const std::string_view> names);

/// The number at `index` as the binding converts it (a number or a numeric
/// string), else its conversion error naming `what`. Raises.
double construction_number(lua_State* L, int index, std::string_view what);

/// `setTint` alone, which comes before the material methods.
void set_tint_method(lua_State* L, int methods, const ConstructionCells& cells);
/// The construction methods from `setCelestial` to `setPrimitive`, in the
/// method table's order, into the table at `methods`.
void set_construction_methods(lua_State* L, int methods, const ConstructionCells& cells);

/// `setSprite`, `sprite`, `sprites` and `setSpriteBatch`, each pushed alone.
void push_set_sprite(lua_State* L, const ConstructionCells& cells);
void push_sprite_getter(lua_State* L, const ConstructionCells& cells);
void push_sprite_batch_getter(lua_State* L, const ConstructionCells& cells);
void push_set_sprite_batch(lua_State* L, const ConstructionCells& cells);

/// `setTilemap` and `tilemap`, each pushed alone.
void push_set_tilemap(lua_State* L, const ConstructionCells& cells);
void push_tilemap_getter(lua_State* L, const ConstructionCells& cells);

/// The names of the functions a tilemap handle holds, in the order they are set.
std::vector<std::string> tilemap_function_names();

/// The step that registers `vexmora_sprite_mt` with `__index` and `__newindex`.
InstallStep sprite_metatable_step(const ScriptHost& host);

/// "perspective" or "orthographic" for a projection word (trimmed, any
/// case), else the refusal under `call`.
vexmora_core::Result<bool> parse_projection_option(std::string_view call, std::string_view word);

}  // namespace vexmora_script::node
