// News from outside the scripts that reaches the functions they name: a
// clip event calls the function of that name in the animated node's own
// scripts, a data message the handler its channel names in every script's
// `onData` table. One deadline per dispatch; a failing function gives one
// Console line and the others still run.
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "runtime/script_targets.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/repl_value.hpp"

namespace vexmora_script {

void dispatch_anim_events(ScriptHost& host, World& world, std::uint32_t node, std::string_view function) {
  lua_State* L = host.state();
  BudgetEntry deadline(*host.budget);
  bool called = false;
  for (const detail::ScriptTarget& target : detail::script_targets(host, node)) {
    const int top = lua_gettop(L);
    if (!detail::push_own_function(L, target.env, function)) continue;
    if (!make_node_handle(L, node)) {
      lua_settop(L, top);
      continue;
    }
    auto st = vx_luau::pcall(L, 1, 0);
    lua_settop(L, top);
    called = true;
    if (!st)
      console_push(host, target.kind,
                   target.kind + ": anim event " + std::string(function) + ": " + st.error().message);
  }
  if (called) flush_transform_writes(*host.snapshot->borrow(), world);
}

namespace {

// Calls every script's own `table[name](value, sender)`, `push_value`
// pushing the value afresh for each script (false: skip that script).
template <class PushValue>
void dispatch_with_sender(ScriptHost& host, World& world, std::string_view table, std::string_view name,
                          std::uint64_t sender, PushValue&& push_value) {
  lua_State* L = host.state();
  BudgetEntry deadline(*host.budget);
  bool called = false;
  for (const detail::ScriptTarget& target : detail::script_targets(host, std::nullopt)) {
    const int top = lua_gettop(L);
    if (!detail::push_own_function(L, target.env, name, table)) continue;
    if (!lua_checkstack(L, 2) || !push_value(L)) {
      lua_settop(L, top);
      continue;
    }
    if (sender <= 2147483647u)
      lua_pushinteger(L, static_cast<lua_Integer>(sender));
    else
      lua_pushnumber(L, static_cast<lua_Number>(sender));
    *host.current_script->borrow_mut() = CurrentScript{target.node, target.kind};
    auto st = vx_luau::pcall(L, 2, 0);
    host.current_script->borrow_mut()->kind.reset();
    lua_settop(L, top);
    called = true;
    if (!st)
      console_push(host, target.kind,
                   target.kind + ": " + std::string(table) + "." + std::string(name) + ": " + st.error().message);
  }
  if (called) flush_transform_writes(*host.snapshot->borrow(), world);
}

}  // namespace

void dispatch_data(ScriptHost& host, World& world, std::string_view channel, std::string_view payload,
                   std::uint64_t sender) {
  dispatch_with_sender(host, world, "onData", channel, sender, [payload](lua_State* L) {
    lua_pushlstring(L, payload.data(), payload.size());
    return true;
  });
}

void dispatch_rpcs(ScriptHost& host, World& world, std::string_view name, const vexmora_core::save::SaveValue& args,
                   std::uint64_t sender) {
  // Each script gets its own copy of table arguments.
  dispatch_with_sender(host, world, "onRpc", name, sender,
                       [&args](lua_State* L) { return repl_value_to_lua(L, args).has_value(); });
}

}  // namespace vexmora_script
