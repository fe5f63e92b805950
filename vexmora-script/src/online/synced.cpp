/*
 * Copies the registered synced tables of script instances into lists of names and values, writes
 * such lists back into the tables, and calls the `net.on` handlers of network events. Collecting
 * and applying meet in SyncedScriptState, whose node and kind together find the table in the
 * host's registry. Event and desync dispatch share one handler loop and differ only in the
 * arguments they push. Each of these paths puts the Lua stack back to the height it found. A
 * warning about a value that cannot be replicated is remembered in the host, so repeated
 * collections stay quiet until the network state is reset.
 */
#include "vexmora_script/synced.hpp"

#include <algorithm>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vexmora_net/wire.hpp>
#include <vx_luau/state.hpp>

#include "vexmora_script/budget.hpp"
#include "vexmora_script/repl_value.hpp"

namespace vexmora_script {

namespace {

// A synced key as peers see it: a string as its text, anything else in its
// display form, so the number key 1 arrives as "1", a key scripts can read.
std::string synced_wire_key(lua_State* L, int index) {
  std::string key;
  // The type is tested first because lua_tolstring turns a number into a string in place, and
  // changing a key that way would upset the lua_next walk in collect_synced.
  if (lua_type(L, index) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    key.assign(s, n);
  } else if (lua_type(L, index) == LUA_TNUMBER) {
    key = vx_luau::format_number(lua_tonumber(L, index));
  } else if (lua_type(L, index) == LUA_TBOOLEAN) {
    key = lua_toboolean(L, index) ? "true" : "false";
  } else {
    key = lua_typename(L, lua_type(L, index));
  }
  if (!vexmora_core::text::is_utf8(key)) key = vexmora_core::text::utf8_lossy(key);
  return key;
}

}  // namespace

// Walks each registered table with lua_next and keeps the values that both convert and pass the
// replication check. One bad value costs only its own entry, and a table left with no values
// yields no state at all.
std::vector<SyncedScriptState> collect_synced(ScriptHost& host) {
  lua_State* L = host.state();
  std::vector<SyncedScriptState> out;
  const int top = lua_gettop(L);
  auto registry = host.synced_values->borrow();
  for (const auto& [key, ref] : *registry) {
    vx_luau::push_ref(L, ref);
    if (!lua_istable(L, -1)) {
      lua_settop(L, top);
      continue;
    }
    const int table = lua_gettop(L);
    SyncedScriptState state{key.second, key.first, {}};
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
      const int value = lua_gettop(L);
      std::string name = synced_wire_key(L, value - 1);
      auto converted = lua_to_repl_value(L, value, 0, kReplValueLimit);
      std::optional<std::string> reason;
      if (!converted) {
        reason = converted.error().message;
      } else if (auto e = vexmora_net::replicated_value_error(vexmora_net::classify_net_value(*converted))) {
        reason = e->text();
      }
      // Drops the value but leaves the key on top, where the next lua_next expects it.
      lua_settop(L, value - 1);
      if (!reason) {
        state.values.emplace_back(std::move(name), std::move(*converted));
        continue;
      }
      // The emplace succeeds only the first time for this kind, node and name, so a value that
      // stays bad is reported once and not at each collection.
      if (host.synced_warned.emplace(key.second, key.first, name).second)
        push_host_message(*host.console, 1, key.second + ": synced." + name + ": " + *reason + " \u2014 not replicated");
    }
    lua_settop(L, top);
    if (state.values.empty()) continue;
    // lua_next promises no order, so sorting by name keeps the list from depending on the table's
    // internal layout.
    std::sort(state.values.begin(), state.values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out.push_back(std::move(state));
  }
  return out;
}

// Merges the state into the live table: names it lacks keep their present value, and an instance
// with no registered table is ignored.
void apply_synced_values(ScriptHost& host, const SyncedScriptState& state) {
  lua_State* L = host.state();
  std::optional<int> ref;
  {
    auto registry = host.synced_values->borrow();
    if (auto it = registry->find(InstanceKey{state.node, state.kind}); it != registry->end()) ref = it->second;
  }
  if (!ref) return;
  const int top = lua_gettop(L);
  vx_luau::push_ref(L, *ref);
  if (!lua_istable(L, -1)) {
    lua_settop(L, top);
    return;
  }
  const int table = lua_gettop(L);
  for (const auto& [name, value] : state.values) {
    // A value that cannot be made in Lua is skipped and the rest still apply.
    if (!repl_value_to_lua(L, value)) continue;
    lua_pushlstring(L, name.data(), name.size());
    // lua_rawset wants the key below the value, so the name just pushed is moved under it. The raw
    // write also runs no `__newindex` metamethod.
    lua_insert(L, -2);
    lua_rawset(L, table);
  }
  lua_settop(L, top);
}

namespace {
// Calls every `net.on` handler of `event` with what `push_args` pushes (it
// answers how many values); each call starts from the same stack.
template <class PushArgs>
void run_net_handlers(ScriptHost& host, World& world, std::string_view event, PushArgs push_args) {
  lua_State* L = host.state();
  // The handlers are copied out so that the borrow has ended before any script runs; a handler
  // registered during this event is not in the copy and misses it.
  std::vector<NetHandler> matching;
  {
    auto handlers = host.net_handlers->borrow();
    for (const auto& h : *handlers)
      if (h.event == event) matching.push_back(h);
  }
  if (matching.empty()) return;
  BudgetEntry entry(*host.budget);
  check_scene_resync(host, world);
  bool ran = false;
  for (const auto& h : matching) {
    const int top = lua_gettop(L);
    // Asked again before each call, so a kind that an earlier handler's run caused to stop is
    // skipped here.
    if (is_stopped_kind(host, h.kind)) continue;
    vx_luau::push_ref(L, h.handler);
    if (lua_isnil(L, -1)) {
      lua_settop(L, top);
      continue;
    }
    ran = true;
    const int args = push_args(L);
    {
      // Names the running script for the length of the call. The borrow closes before pcall, so
      // code called from the handler can borrow it again.
      auto cur = host.current_script->borrow_mut();
      cur->entity = h.entity;
      cur->kind = h.kind;
    }
    auto st = vx_luau::pcall(L, args, 0);
    host.current_script->borrow_mut()->kind.reset();
    lua_settop(L, top);
    if (!st)
      report_hook_error(host, h.kind, h.kind + ": net.on(\"" + std::string(event) + "\"): ", st.error().message);
  }
  // The columns are synced once after the last handler, and not at all if each one was skipped.
  if (ran) sync_script_columns(host, world);
}
}  // namespace

void dispatch_net_events(ScriptHost& host, World& world, std::string_view event, bool with_peer, std::uint64_t peer,
                         const std::optional<std::string>& payload) {
  // Handlers receive the peer, the peer and payload, the payload alone, or nothing, depending on
  // `with_peer` and whether a payload exists.
  run_net_handlers(host, world, event, [&](lua_State* L) {
    if (with_peer) {
      // A peer that left comes with why, when the session knows it.
      lua_pushnumber(L, static_cast<double>(peer));
      if (!payload) return 1;
      lua_pushlstring(L, payload->data(), payload->size());
      return 2;
    }
    if (payload) {
      lua_pushlstring(L, payload->data(), payload->size());
      return 1;
    }
    return 0;
  });
}

void dispatch_desync(ScriptHost& host, World& world, std::uint64_t tick, const std::optional<std::string>& node) {
  lua_State* L = host.state();
  const int base = lua_gettop(L);
  // One info table, handed to every handler alike.
  lua_createtable(L, 0, 2);
  lua_pushnumber(L, static_cast<double>(tick));
  lua_setfield(L, -2, "tick");
  if (node) {
    lua_pushlstring(L, node->data(), node->size());
    lua_setfield(L, -2, "node");
  }
  // An absolute index stays right while handlers and arguments are pushed above the table; a
  // negative one would shift. As the table is shared, a field changed by one handler is seen by
  // the next.
  const int info = lua_gettop(L);
  run_net_handlers(host, world, "desync", [info](lua_State* state) {
    lua_pushvalue(state, info);
    return 1;
  });
  lua_settop(L, base);
}

void set_lag_comp_context(ScriptHost& host, std::optional<LagCompContext> context) {
  *host.lag_comp->borrow_mut() = std::move(context);
}

void reset_script_net_state(ScriptHost& host) {
  host.net_commands->borrow_mut()->clear();
  *host.net_status->borrow_mut() = NetStatus{};
  *host.lag_comp->borrow_mut() = std::nullopt;
  // Forgetting the warned names lets the same problem be reported again after the reset.
  host.synced_warned.clear();
  host.warned_params.clear();
  host.warned_exports.clear();
}

}  // namespace vexmora_script
