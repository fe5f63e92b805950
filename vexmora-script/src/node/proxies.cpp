// Script handles: `node:getscript` finds one script attached to a node, and
// the handle's metamethods read and write that script's own environment.
// A handle holds only the node id and the kind; every access finds the
// running instance again, so a handle outlives restarts of its script.
#include <algorithm>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "node/lookups.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"

namespace vexmora_script::node {

namespace {

// Carried by each of the functions pushed in this file, which get it back with
// record_of<ProxyRecord>. A function pushed with another record type could not use that call, so
// keep the two in step.
struct ProxyRecord {
  LookupCells cells;
};

// First members of the once-per-Play keys the handles keep.
constexpr const char* kGetscriptOnce = "\x01getscript";
// A hex escape takes in every hex digit that follows it, so the text after \x01 must not begin
// with 0-9 or a-f. Here `s` ends the escape.
constexpr const char* kHandleReadOnce = "\x01scriptread:";

// True only the first time a pair is seen: emplace reports whether it inserted, and a repeat
// inserts nothing. Asking already marks the pair, so call this only where the answer is used.
bool proxy_warn_once(const LookupCells& cells, std::string first, std::string second) {
  return cells.kind_messages->borrow_mut()->emplace(std::move(first), std::move(second)).second;
}

int proxy_getscript(lua_State* L) {
  auto& rec = runtime::record_of<ProxyRecord>(L);
  const std::string name = lookup_text_arg(L, 2, "getscript");
  const std::uint32_t id = handle_id(L, 1, "getscript");
  std::vector<std::string> attached;
  std::string label;
  {
    // The script list and the label are copied out in this block so that the borrow has ended
    // before the code below raises errors or creates handles. A node without a name is labelled by
    // its id, such as #7.
    auto snap = rec.cells.snapshot->borrow();
    if (auto it = snap->scripts.find(id); it != snap->scripts.end()) attached = it->second;
    auto named = snap->names.find(id);
    label = named != snap->names.end() ? named->second : "#" + std::to_string(id);
  }
  // These views point into `attached`, which must stay unchanged while the match is in use.
  const std::vector<std::string_view> kinds(attached.begin(), attached.end());
  ScriptKindMatch match = match_script_kind(kinds, name);
  if (match.kind == ScriptKindMatch::Kind::ambiguous)
    raise_lookup_error(L, script_name_ambiguity_error("node:getscript", name, match.candidates));
  if (match.kind == ScriptKindMatch::Kind::unique) {
    if (auto st = make_script_handle(L, id, match.unique); !st) raise_lookup_error(L, st.error().message);
    return 1;
  }
  // The key holds both the id and the requested name. Asking node 7 for `door` twice warns once,
  // under getscript:7:door, while asking it for `gate` warns again. The call returns nil each
  // time.
  if (proxy_warn_once(rec.cells, kGetscriptOnce, "getscript:" + std::to_string(id) + ":" + name)) {
    std::string text = label + ":getscript(\"" + name + "\") found nothing \xE2\x80\x94 ";
    if (attached.empty()) {
      text += "that node has no scripts attached at all. Attach one in the Inspector, or check this is the node you "
              "meant.";
    } else {
      text += "that node carries ";
      for (std::size_t i = 0; i < attached.size(); ++i) text += (i ? ", " : "") + attached[i];
      text += ". A script is named by its file without the .lua, and the folder in front of it is optional.";
    }
    push_host_message(*rec.cells.console, 1, std::move(text));
  }
  lua_pushnil(L);
  return 1;
}

// The handle's `__script`: a string, else the conversion error.
std::string proxy_kind_of(lua_State* L) {
  lua_pushliteral(L, "__script");
  // The read must be raw. On a handle whose `__script` is missing, an ordinary read would call
  // proxy_index, which calls this function again without end.
  lua_rawget(L, 1);
  if (lua_type(L, -1) != LUA_TSTRING)
    raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, lua_type(L, -1))) +
                              " to String (the script handle's __script)");
  std::size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  // The bytes are copied before the pop, because Lua guarantees the pointer only while the string
  // is on the stack.
  std::string kind(s, n);
  lua_pop(L, 1);
  return kind;
}

// The registry reference of the running instance's environment, if any.
std::optional<int> proxy_live_environment(const LookupCells& cells, std::uint32_t id, const std::string& kind) {
  // The reference is returned as a plain number and the borrow ends here, so no borrow is held
  // when the caller goes on to run script metamethods. The key needs the kind as well as the id,
  // since one node can carry several scripts.
  auto envs = cells.environments->borrow();
  if (auto it = envs->find(InstanceKey{id, kind}); it != envs->end()) return it->second;
  return std::nullopt;
}

int proxy_index(lua_State* L) {
  auto& rec = runtime::record_of<ProxyRecord>(L);
  // This check comes first because proxy_kind_of does a raw read on argument 1, which Lua allows
  // only on a table.
  if (!lua_istable(L, 1)) argument_error(L, 1, "__index", "table");
  const std::string key = lookup_text_arg(L, 2, "__index");
  const std::uint32_t id = handle_id(L, 1, "__index");
  const std::string kind = proxy_kind_of(L);
  const std::optional<int> env = proxy_live_environment(rec.cells, id, kind);
  // `valid`, `node` and `kind` are answered before the environment is looked at. They work without
  // a running instance, and they hide script variables of the same names.
  if (key == "valid") {
    lua_pushboolean(L, env.has_value());
    return 1;
  }
  if (key == "node") {
    if (auto st = make_node_handle(L, id); !st) raise_lookup_error(L, st.error().message);
    return 1;
  }
  if (key == "kind") {
    lua_pushlstring(L, kind.data(), kind.size());
    return 1;
  }
  if (env) {
    vx_luau::push_ref(L, *env);
    // The absolute index is kept because the pushes below move every negative one.
    const int e = lua_gettop(L);
    if (key == "name") {
      lua_pushliteral(L, "name");
      // A raw read keeps a shared global called `name` from being taken for the script's own. If
      // the script has not set one, the kind is given instead; a `name` of false is returned as it
      // is.
      lua_rawget(L, e);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, kind.data(), kind.size());
      }
      return 1;
    }
    lua_pushlstring(L, key.data(), key.size());
    lua_gettable(L, e);  // through the environment's fallback to the shared globals
    return 1;
  }
  if (key == "name") {
    lua_pushlstring(L, kind.data(), kind.size());
    return 1;
  }
  std::optional<std::string> warning;
  // The pair is the kind and the key without the node id, so two nodes whose scripts share a kind
  // share one warning. It is marked even if neither case below produces a text.
  if (proxy_warn_once(rec.cells, kHandleReadOnce + kind, key)) {
    if (rec.cells.failed_kinds->borrow()->contains(kind)) {
      warning = broken_script_read_error(kind, key);
    } else {
      bool attached = false;
      {
        auto snap = rec.cells.snapshot->borrow();
        if (auto it = snap->scripts.find(id); it != snap->scripts.end())
          attached = std::find(it->second.begin(), it->second.end(), kind) != it->second.end();
      }
      if (attached)
        warning = "reading `." + key + "` from the \"" + kind + "\" script on node #" + std::to_string(id) +
                  ": that script is attached but not running \xE2\x80\x94 its tickbox is off in the Inspector, or "
                  "the node itself is switched off \xE2\x80\x94 so it has no state to read and everything on this "
                  "handle is nil.";
    }
  }
  if (warning) push_host_message(*rec.cells.console, 1, std::move(*warning));
  lua_pushnil(L);
  return 1;
}

int proxy_newindex(lua_State* L) {
  auto& rec = runtime::record_of<ProxyRecord>(L);
  if (!lua_istable(L, 1)) argument_error(L, 1, "__newindex", "table");
  const std::string key = lookup_text_arg(L, 2, "__newindex");
  const std::uint32_t id = handle_id(L, 1, "__newindex");
  const std::string kind = proxy_kind_of(L);
  const std::optional<int> env = proxy_live_environment(rec.cells, id, kind);
  if (!env) return 0;  // nothing runs to receive it
  // Fixes the stack at handle, key and value, so that the environment lands at 4, the key at 5 and
  // the value's copy at 6. Index -3 is then the environment.
  lua_settop(L, 3);
  vx_luau::push_ref(L, *env);
  lua_pushlstring(L, key.data(), key.size());
  lua_pushvalue(L, 3);
  lua_settable(L, -3);
  return 0;
}

}  // namespace

void set_script_methods(lua_State* L, int methods, const LookupCells& cells) {
  // A relative index would point elsewhere once the function is pushed, so it is made absolute.
  // With 5 values on the stack, -1 becomes 5. Pseudo-indices, at or below LUA_REGISTRYINDEX, do
  // not move and are left alone.
  if (methods < 0 && methods > LUA_REGISTRYINDEX) methods = lua_gettop(L) + methods + 1;
  runtime::push_script_function(L, ProxyRecord{cells}, proxy_getscript);
  // One function serves all three names. Each setfield pops one value, so two copies are made and
  // the last call uses up the original, leaving the stack as it was.
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "script");
  lua_pushvalue(L, -1);
  lua_setfield(L, methods, "getscript");
  lua_setfield(L, methods, "getScript");
}

void install_script_metatable(lua_State* L, const LookupCells& cells) {
  lua_createtable(L, 0, 2);
  runtime::push_script_function(L, ProxyRecord{cells}, proxy_index);
  lua_setfield(L, -2, "__index");
  runtime::push_script_function(L, ProxyRecord{cells}, proxy_newindex);
  lua_setfield(L, -2, "__newindex");
  lua_setfield(L, LUA_REGISTRYINDEX, kScriptMetatable);
}

}  // namespace vexmora_script::node
