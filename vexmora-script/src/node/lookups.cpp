// The lookup globals: nodes by name and tag, scripts by kind, the reference
// markers and the global `moveTowards`; and the list tables every lookup of
// several nodes answers with. Lookups read the snapshot only, and release
// it before they make handles.
#include "node/lookups.hpp"

#include <algorithm>
#include <cmath>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"

namespace vexmora_script::node {

// Answers scene-wide lookups by collecting plain node ids from the shared snapshot's indexes and
// turning them into Lua tables once the borrow has ended. The find functions are closures over a
// LookupRecord of host cells; install_lookup_globals pushes their further upvalues, which they
// read by fixed index, so the pushes and the indexes must change together. Metatables come from
// the registry at each call, and a handle made without one stays a plain table. The script lookups
// share match_script_kind, which works on bare names and touches no Lua state.
LookupCells LookupCells::of(const ScriptHost& host) {
  LookupCells c;
  c.snapshot = host.snapshot;
  c.warned_once = host.warned_once;
  c.console = host.console;
  c.environments = host.environments;
  c.failed_kinds = host.failed_kinds;
  c.kind_messages = host.kind_messages;
  c.ui_rects = host.ui_rects;
  return c;
}

// Level 1 is the code that called the running C function, so the message starts with the script's
// own position. The text is pushed by length, which keeps any zero byte a node name may hold.
// lua_error does not return, so the builtin after it tells the compiler that there is no way out
// below.
void raise_lookup_error(lua_State* L, const std::string& text) {
  luaL_where(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

// An empty number_text means that the argument was a string, since a converted number has at least
// one character. For 5 the view refers to number_text, whose "5" is moved out instead of copied a
// second time.
std::string lookup_text_arg(lua_State* L, int arg, const char* function) {
  std::string number_text;
  const std::string_view text = lookup_text_view(L, arg, function, number_text);
  return number_text.empty() ? std::string(text) : std::move(number_text);
}

std::string_view lookup_text_view(lua_State* L, int arg, const char* function, std::string& number_text) {
  const int type = lua_type(L, arg);
  std::size_t n = 0;
  if (type == LUA_TSTRING) {
    const char* s = lua_tolstring(L, arg, &n);  // a string converts to nothing: read in place
    return {s, n};
  }
  if (type != LUA_TNUMBER) argument_error(L, arg, function, "string");
  lua_pushvalue(L, arg);  // converts a copy, never the argument itself
  const char* s = lua_tolstring(L, -1, &n);
  number_text.assign(s, n);
  lua_pop(L, 1);
  return number_text;
}

namespace {

// Pushes a node handle with the metatable at `mt` (none when that is not a
// table). Runs inside a script call or a protected call: a failure to
// allocate raises there.
void push_bare_node_handle(lua_State* L, std::uint32_t id, int mt) {
  lua_createtable(L, 0, 1);
  lua_pushnumber(L, static_cast<lua_Number>(id));
  lua_setfield(L, -2, "__id");
  if (lua_istable(L, mt)) {
    lua_pushvalue(L, mt);
    lua_setmetatable(L, -2);
  }
}

// Runs under the lua_pcall of list_table, with the address of the caller's span as light userdata
// at 1. The metatable sits at 2 and the list at 3, so one registry read serves all the handles.
// Ids 7 and 9 give list[1].__id = 7 and list[2].__id = 9.
int list_table_thunk(lua_State* L) {
  auto* ids = static_cast<const std::span<const std::uint32_t>*>(lua_touserdata(L, 1));
  lua_getfield(L, LUA_REGISTRYINDEX, kNodeMetatable);
  const int mt = lua_gettop(L);
  lua_createtable(L, static_cast<int>(ids->size()), 0);
  for (std::size_t i = 0; i < ids->size(); ++i) {
    push_bare_node_handle(L, (*ids)[i], mt);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  lua_getfield(L, LUA_REGISTRYINDEX, kListMetatable);
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
  return 1;
}

}  // namespace

// Creating tables can raise when memory runs out, so it happens inside lua_pcall, which turns the
// raise into a Status for the caller. The span is passed by address and has to live until
// lua_pcall returns, which a parameter of this function does. An empty span gives an empty list,
// not nil.
vexmora_core::Status list_table(lua_State* L, std::span<const std::uint32_t> ids) {
  lua_checkstack(L, 4);
  lua_pushcfunction(L, list_table_thunk);
  lua_pushlightuserdata(L, &ids);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    const char* s = lua_tostring(L, -1);
    // lua_tostring gives null for an error value that is neither text nor a number. The message is
    // copied before the pop, since Lua may collect the string once it is off the stack.
    std::string msg = s ? s : "not enough memory";
    lua_pop(L, 1);
    return vexmora_core::fail(std::move(msg));
  }
  return {};
}

// Lua calls __index for keys the table lacks, so an element that is present does not pass through
// here. On a list of 3, reading [0] raises and reports 3 held, while [4], [1.5] and a text key
// give nil, so a loop that stops at the first nil ends normally.
int list_index(lua_State* L) {
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const double d = lua_tonumber(L, 2);
    if (d == std::trunc(d)) {
      // Converting a double outside the int32 range is undefined, so the value is clamped first:
      // -1e20 is reported as -2147483648. NaN does not get this far, because it is unequal to its
      // own truncation.
      const double clamped = std::clamp(d, -2147483648.0, 2147483647.0);
      const auto i = static_cast<std::int32_t>(clamped);
      if (i <= 0) {
        const int held = lua_istable(L, 1) ? lua_objlen(L, 1) : 0;
        raise_lookup_error(L, "this list is 1-based, so [" + std::to_string(i) +
                                  "] is never one of its elements \xE2\x80\x94 the first is [1] and the last is "
                                  "[#list]. It holds " +
                                  std::to_string(held) + ".");
      }
    }
  }
  lua_pushnil(L);
  return 1;
}

// Round 0 tests the node itself and each further round goes one parent up. The limit of 64 rounds
// also ends the walk if the parent links form a loop. The early return for an empty set spares the
// walk when nothing is switched off.
bool node_is_disabled(const NodeSnapshot& snap, std::uint32_t id) {
  if (snap.disabled.empty()) return false;
  std::uint32_t current = id;
  for (int k = 0; k < 64; ++k) {
    if (snap.disabled.contains(current)) return true;
    auto parent = snap.parents.find(current);
    if (parent == snap.parents.end()) return false;
    current = parent->second;
  }
  return false;
}

// The test takes ancestors into account, so a node whose own switch is on still counts as disabled
// below a switched-off parent. FindScope::enabled is handled by the default branch.
bool passes_scope(const NodeSnapshot& snap, std::uint32_t id, FindScope scope) {
  switch (scope) {
    case FindScope::all: return true;
    case FindScope::disabled: return node_is_disabled(snap, id);
    default: return !node_is_disabled(snap, id);
  }
}

namespace {

struct LookupRecord {
  LookupCells cells;
};

FindScope lookup_scope_arg(lua_State* L, int index) {
  // Most calls pass no options: answer those without the parser.
  if (lua_gettop(L) < index || lua_isnil(L, index)) return FindScope::enabled;
  auto scope = parse_find_options(L, index);
  if (!scope) raise_lookup_error(L, scope.error().message);
  return *scope;
}

// A node with no entry in the names map matches no name, not even the empty one.
bool lookup_name_is(const NodeSnapshot& snap, std::uint32_t id, std::string_view name) {
  auto it = snap.names.find(id);
  return it != snap.names.end() && it->second == name;
}

// The upvalues of `find` past its record: the key strings its handles use,
// held so a call pushes them instead of interning them again.
constexpr int kFindIdKey = 2;        // "__id"
constexpr int kFindMetatableKey = 3;  // kNodeMetatable

// Pushes a node handle, or nil, with the metatable the registry holds now
// (none when that is not a table), as `push_bare_node_handle` does.
void push_node_or_nil(lua_State* L, const std::optional<std::uint32_t>& id) {
  if (!id) {
    lua_pushnil(L);
    return;
  }
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, lua_upvalueindex(kFindIdKey));
  lua_pushnumber(L, static_cast<lua_Number>(*id));
  lua_rawset(L, -3);  // a fresh table has no metatable to consult
  lua_pushvalue(L, lua_upvalueindex(kFindMetatableKey));
  lua_gettable(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

void push_list_or_raise(lua_State* L, std::span<const std::uint32_t> ids) {
  if (auto st = list_table(L, ids); !st) raise_lookup_error(L, st.error().message);
}

// The insert reports whether the key is new, so a repeated key stays silent. The mutable borrow is
// a temporary of the condition and ends before the message is pushed. find uses the bare name as
// its key and the script lookups put the call in front of theirs, so find("Bat") and
// findScript("Bat") can each warn.
void lookup_warn_once(const LookupCells& cells, std::string key, std::string text) {
  if (cells.warned_once->borrow_mut()->insert(std::move(key)).second) push_host_message(*cells.console, 1, std::move(text));
}

int lookup_find(lua_State* L) {
  auto& rec = runtime::record_of<LookupRecord>(L);
  std::string number_text;
  std::string_view name;
  // The usual string name read here in place; numbers and errors take the helper.
  if (std::size_t n = 0; lua_type(L, 1) == LUA_TSTRING)
    name = {lua_tolstring(L, 1, &n), n};
  else
    name = lookup_text_view(L, 1, "find", number_text);
  const FindScope scope = lookup_scope_arg(L, 2);
  std::optional<std::uint32_t> found;
  bool switched_off = false;
  {
    auto snap = rec.cells.snapshot->borrow();
    // One hash probe for the usual case; a walk only when the first holder
    // of the name is not one this scope considers, or nobody holds it.
    if (auto it = snap->name_index.find(std::string(name));
        it != snap->name_index.end() && passes_scope(*snap, it->second, scope)) {
      found = it->second;
    } else {
      for (std::uint32_t id : snap->nodes)
        if (lookup_name_is(*snap, id, name) && passes_scope(*snap, id, scope)) {
          found = id;
          break;
        }
      // Runs after the first walk found nothing, so a node met here under that name must have
      // failed the scope test. That tells a name nobody holds, which gives a silent nil, from one
      // that is switched off and deserves the warning.
      if (!found && scope == FindScope::enabled)
        for (std::uint32_t id : snap->nodes)
          if (lookup_name_is(*snap, id, name)) {
            switched_off = true;
            break;
          }
    }
  }
  if (switched_off) {
    const std::string q = "\"" + std::string(name) + "\"";
    lookup_warn_once(rec.cells, std::string(name),
                     "find(" + q + ") found nothing \xE2\x80\x94 a node called " + q +
                         " IS in this scene, but it is switched OFF, and find skips switched-off nodes now. Turn it "
                         "on in the Hierarchy, or ask for it with find(" +
                         q + ", { scope = \"all\" }).");
  }
  push_node_or_nil(L, found);
  return 1;
}

int lookup_find_all(lua_State* L) {
  auto& rec = runtime::record_of<LookupRecord>(L);
  std::string number_text;
  const std::string_view name = lookup_text_view(L, 1, "findAll", number_text);
  const FindScope scope = lookup_scope_arg(L, 2);
  std::vector<std::uint32_t> ids;
  {
    auto snap = rec.cells.snapshot->borrow();
    // The walk goes through the nodes because name_index gives a single id for a name, while this
    // call wants each holder, in node order.
    for (std::uint32_t id : snap->nodes)
      if (lookup_name_is(*snap, id, name) && passes_scope(*snap, id, scope)) ids.push_back(id);
  }
  push_list_or_raise(L, ids);
  return 1;
}

int lookup_find_tagged(lua_State* L) {
  auto& rec = runtime::record_of<LookupRecord>(L);
  std::string number_text;
  const std::string_view tag = lookup_text_view(L, 1, "findTagged", number_text);
  const FindScope scope = lookup_scope_arg(L, 2);
  std::vector<std::uint32_t> ids;
  {
    auto snap = rec.cells.snapshot->borrow();
    // The snapshot's index alone is asked: a tag still waiting in the tag writes, where addTag
    // puts it, is not looked up here. An unknown tag gives an empty list without a warning.
    if (auto it = snap->tag_index.find(std::string(tag)); it != snap->tag_index.end()) {
      ids.reserve(it->second.size());
      for (std::uint32_t id : it->second)
        if (passes_scope(*snap, id, scope)) ids.push_back(id);
    }
  }
  push_list_or_raise(L, ids);
  return 1;
}

// findScript (one handle) and findScripts (a list), told apart by upvalue 2.
int lookup_find_scripts(lua_State* L) {
  auto& rec = runtime::record_of<LookupRecord>(L);
  const bool many = lua_toboolean(L, lua_upvalueindex(2)) != 0;
  const char* call = many ? "findScripts" : "findScript";
  const std::string name = lookup_text_arg(L, 1, call);
  const FindScope scope = lookup_scope_arg(L, 2);
  ScriptKindMatch match;
  std::vector<std::uint32_t> ids;
  std::vector<std::string> all_kinds;
  {
    auto snap = rec.cells.snapshot->borrow();
    // These are views of the index's own keys and are good only during the borrow. What is needed
    // later is copied inside the block: the ids, the strings in the match and, for the message,
    // all_kinds.
    std::vector<std::string_view> kinds;
    kinds.reserve(snap->script_index.size());
    for (const auto& [kind, nodes] : snap->script_index) kinds.push_back(kind);
    match = match_script_kind(kinds, name);
    if (match.kind == ScriptKindMatch::Kind::unique) {
      // match.unique was copied from a key of this index under the same borrow, so at() finds it.
      // findScript stops at the first node that passes the scope.
      for (std::uint32_t id : snap->script_index.at(match.unique))
        if (passes_scope(*snap, id, scope)) {
          ids.push_back(id);
          if (!many) break;
        }
    } else if (match.kind == ScriptKindMatch::Kind::not_found) {
      all_kinds.assign(kinds.begin(), kinds.end());
    }
  }
  if (match.kind == ScriptKindMatch::Kind::ambiguous)
    raise_lookup_error(L, script_name_ambiguity_error(call, name, match.candidates));
  if (match.kind == ScriptKindMatch::Kind::not_found)
    lookup_warn_once(rec.cells, std::string(call) + ":" + name, script_lookup_message(call, name, std::move(all_kinds)));
  if (!many) {
    if (ids.empty()) {
      lua_pushnil(L);
    } else if (auto st = make_script_handle(L, ids.front(), match.unique); !st) {
      raise_lookup_error(L, st.error().message);
    }
    return 1;
  }
  lua_createtable(L, static_cast<int>(ids.size()), 0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto st = make_script_handle(L, ids[i], match.unique); !st) raise_lookup_error(L, st.error().message);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  lua_getfield(L, LUA_REGISTRYINDEX, kListMetatable);
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
  return 1;
}

int lookup_noderef(lua_State* L) {
  lua_pushliteral(L, "__vexmora_noderef");
  return 1;
}

// scriptref and componentref: the prefix in upvalue 1 followed by the text.
int lookup_marker(lua_State* L) {
  // These closures carry no record, so their upvalues start at 1, not 2. scriptref("door") gives
  // "__vexmora_scriptref:door"; upvalue 2 is the name that an argument error reports.
  const std::string text = lookup_text_arg(L, 1, lua_tostring(L, lua_upvalueindex(2)));
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  return 1;
}

// Forwards to the node method of the same name, read from the registry at each call. Numeric text
// is accepted as the step, and "2" is passed on as the number 2. Before lua_call the stack holds
// function, node, target and step; LUA_MULTRET with the final lua_gettop hands back the method's
// results as they are.
int lookup_move_towards(lua_State* L) {
  if (!lua_istable(L, 1)) argument_error(L, 1, "moveTowards", "table");
  if (!lua_isnumber(L, 3)) argument_error(L, 3, "moveTowards", "number");
  const double max_delta = lua_tonumber(L, 3);
  lua_settop(L, 2);
  lua_pushnumber(L, max_delta);
  lua_getfield(L, LUA_REGISTRYINDEX, kNodeMethods);
  if (lua_istable(L, -1))
    lua_getfield(L, -1, "moveTowards");
  else
    lua_pushnil(L);
  if (!lua_isfunction(L, -1))
    raise_lookup_error(L, "error converting Lua " + std::string(lua_typename(L, lua_type(L, -1))) + " to Function");
  lua_remove(L, -2);
  lua_insert(L, 1);
  lua_call(L, 3, LUA_MULTRET);
  return lua_gettop(L);
}

}  // namespace

void install_lookup_globals(lua_State* L, const LookupCells& cells) {
  // The record becomes upvalue 1, so these two values land at 2 and 3, where kFindIdKey and
  // kFindMetatableKey expect them. Swapping the pushes without the constants would store the id
  // under the wrong field.
  lua_pushliteral(L, "__id");
  lua_pushstring(L, kNodeMetatable);
  runtime::push_script_function(L, LookupRecord{cells}, lookup_find, 2);
  lua_setglobal(L, "find");
  lua_pushnumber(L, 4294967295.0);
  lua_setglobal(L, "EMPTY_TILE");
  lua_pushcfunction(L, lookup_noderef);
  lua_setglobal(L, "noderef");
  lua_pushliteral(L, "__vexmora_scriptref:");
  lua_pushliteral(L, "scriptref");
  lua_pushcclosure(L, lookup_marker, 2);
  lua_setglobal(L, "scriptref");
  lua_pushliteral(L, "__vexmora_compref:");
  lua_pushliteral(L, "componentref");
  lua_pushcclosure(L, lookup_marker, 2);
  lua_setglobal(L, "componentref");
  lua_pushcfunction(L, lookup_move_towards);
  lua_setglobal(L, "moveTowards");
  runtime::push_script_function(L, LookupRecord{cells}, lookup_find_all);
  lua_setglobal(L, "findAll");
  lua_pushboolean(L, 0);
  runtime::push_script_function(L, LookupRecord{cells}, lookup_find_scripts, 1);
  // Two globals share one closure: the first lua_setglobal pops the copy and the second pops the
  // original.
  lua_pushvalue(L, -1);
  lua_setglobal(L, "findScript");
  lua_setglobal(L, "findScriptInScene");
  lua_pushboolean(L, 1);
  runtime::push_script_function(L, LookupRecord{cells}, lookup_find_scripts, 1);
  lua_setglobal(L, "findScripts");
  runtime::push_script_function(L, LookupRecord{cells}, lookup_find_tagged);
  lua_setglobal(L, "findTagged");
}

}  // namespace vexmora_script::node

namespace vexmora_script {

// An exact path wins at once, even after shorter matches were collected: with enemies/Bat and Bat,
// the name Bat means the second. Otherwise the part after the last slash is compared, so Bat finds
// a lone enemies/Bat, while enemies/Bat and cave/Bat together are ambiguous. The duplicate test
// keeps a kind listed twice from counting as two candidates.
ScriptKindMatch match_script_kind(std::span<const std::string_view> kinds, std::string_view name) {
  ScriptKindMatch out;
  for (std::string_view kind : kinds) {
    if (kind == name) {
      out.kind = ScriptKindMatch::Kind::unique;
      out.unique = std::string(kind);
      out.candidates.clear();
      return out;
    }
    const std::size_t slash = kind.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? kind : kind.substr(slash + 1);
    if (last == name && std::find(out.candidates.begin(), out.candidates.end(), kind) == out.candidates.end())
      out.candidates.emplace_back(kind);
  }
  if (out.candidates.size() == 1) {
    out.kind = ScriptKindMatch::Kind::unique;
    out.unique = std::move(out.candidates.front());
    out.candidates.clear();
  } else if (out.candidates.size() > 1) {
    out.kind = ScriptKindMatch::Kind::ambiguous;
  }
  return out;
}

std::string script_name_ambiguity_error(std::string_view function, std::string_view name,
                                        std::span<const std::string> candidates) {
  std::string joined;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i) joined += " or ";
    joined += candidates[i];
  }
  return std::string(function) + ": \"" + std::string(name) + "\" could mean " + joined +
         " \xE2\x80\x94 say which one, since a script's name is its path under scripts/ without the .lua.";
}

std::string script_lookup_message(std::string_view call, std::string_view name, std::vector<std::string> kinds) {
  std::string out = std::string(call) + "(\"" + std::string(name) + "\") found nothing \xE2\x80\x94";
  if (kinds.empty()) return out + " no node in this scene has a script attached at all.";
  // Sorting comes before the views are taken, because moving the strings afterwards would leave
  // the views on the wrong text. It also makes the listing independent of the index's order.
  std::sort(kinds.begin(), kinds.end());
  std::vector<std::string_view> views(kinds.begin(), kinds.end());
  const std::string hint = suggest_option_name(name, views);
  if (hint.starts_with(" (did you mean")) return out + hint.substr(1);
  out += " no node in this scene carries a script by that name. This scene runs: ";
  // At most 12 names are written out: 15 kinds give 12 names followed by (+3 more).
  const std::size_t shown = std::min<std::size_t>(kinds.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += kinds[i];
  }
  if (kinds.size() > 12) out += ", \xE2\x80\xA6 (+" + std::to_string(kinds.size() - 12) + " more)";
  return out + ".";
}

}  // namespace vexmora_script
