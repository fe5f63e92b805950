// What the scripts of one state share stays as the host made it: every table
// a script can reach from a shared one is frozen, and a shared metatable is
// handed out only as its read-only view.
//
// Frozen tables keep their "__" keys as raw fields (so that they still work
// as metatables), and a raw field takes any assignment: a metatable can
// therefore not be frozen in place. It is never handed out instead: its
// `__metatable` is its view, which `getmetatable` answers and which makes the
// virtual machine's `setmetatable` refuse every value that carries it. What
// the view reads through to (an `__index` method table) is frozen in turn; a
// metatable that is its own `__index` (`Class.__index = Class`) serves its
// methods from a frozen copy, so that the metatable itself stays out of
// reach. Nothing here runs per call: handles keep the metatables they had.
#include <vector>

#include "runtime.hpp"
#include "vx_luau/values.hpp"

namespace vx_luau {

namespace {

int absolute(lua_State* L, int i) { return (i < 0 && i > LUA_REGISTRYINDEX) ? lua_gettop(L) + i + 1 : i; }

// True the first time `index` is met in the walk (`seen` is a table).
bool first_visit(lua_State* L, int seen, int index) {
  lua_pushvalue(L, index);
  lua_rawget(L, seen);
  const bool met = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (met) return false;
  lua_pushvalue(L, index);
  lua_pushboolean(L, 1);
  lua_rawset(L, seen);
  return true;
}

struct Walk {
  lua_State* L;
  int seen;       // tables walked
  int seen_meta;  // metatables protected: a table may serve as both
  int globals;    // the shared globals: the host keeps writing them

  // Pushes the tables and userdata the table at `t` holds as keys or values
  // into the list table at `list`.
  void collect(int t, int list) {
    int n = static_cast<int>(lua_objlen(L, list));
    lua_pushnil(L);
    while (lua_next(L, t)) {
      for (int at : {-2, -1}) {
        const int type = lua_type(L, at);
        if (type == LUA_TTABLE || type == LUA_TUSERDATA) {
          lua_pushvalue(L, at);
          lua_rawseti(L, list, ++n);
        }
      }
      lua_pop(L, 1);
    }
  }

  void value(int index) {
    index = absolute(L, index);
    if (lua_type(L, index) == LUA_TTABLE) {
      table(index);
    } else if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
      metatable(lua_gettop(L));
      lua_pop(L, 1);
    }
  }

  void table(int t) {
    lua_checkstack(L, 8);
    if (!first_visit(L, seen, t)) return;
    const bool is_globals = lua_rawequal(L, t, globals);
    int contents = t;
    if (push_frozen_contents(L, t)) {
      contents = lua_gettop(L);
      if (!first_visit(L, seen, contents)) {
        lua_pop(L, 1);
        return;
      }
    }
    lua_newtable(L);
    const int list = lua_gettop(L);
    collect(contents, list);
    if (lua_getmetatable(L, contents)) {
      metatable(lua_gettop(L));
      lua_pop(L, 1);
    }
    if (!is_globals && contents == t && !is_frozen(L, t)) set_readonly(L, t, true);
    for (int i = 1, n = static_cast<int>(lua_objlen(L, list)); i <= n; ++i) {
      lua_rawgeti(L, list, i);
      value(-1);
      lua_pop(L, 1);
    }
    lua_settop(L, list - 1 - (contents != t ? 1 : 0));
  }

  void metatable(int m) {
    m = absolute(L, m);
    lua_checkstack(L, 10);
    if (!first_visit(L, seen_meta, m)) return;
    const int base = lua_gettop(L);
    // A frozen table serving as a metatable keeps its metamethods as raw
    // keys of its own; everything else of it is read from its contents.
    int src = m;
    if (push_frozen_contents(L, m)) src = lua_gettop(L);
    lua_pushliteral(L, "__metatable");
    lua_rawget(L, m);
    const bool open = lua_isnil(L, -1);
    bool own_view = false;
    if (!open && push_frozen_contents(L, -1)) {
      own_view = lua_rawequal(L, -1, m);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // A metatable that answers something else (a name, false) is out of
    // every script's reach, and so is what it holds.
    if (!open && !own_view) {
      lua_settop(L, base);
      return;
    }
    // Its own `__index`: the methods move to a frozen copy.
    std::vector<const char*> self_keys;
    lua_pushnil(L);
    while (lua_next(L, src)) {
      if (lua_rawequal(L, -1, m) && lua_type(L, -2) == LUA_TSTRING) self_keys.push_back(lua_tostring(L, -2));
      lua_pop(L, 1);
    }
    if (!self_keys.empty()) {
      lua_newtable(L);
      const int copy = lua_gettop(L);
      lua_pushnil(L);
      while (lua_next(L, src)) {
        std::size_t n = 0;
        const char* k = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &n) : nullptr;
        if (k && n > 2 && k[0] == '_' && k[1] == '_') {
          lua_pop(L, 1);
          continue;
        }
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, copy);
      }
      // the key strings stay alive: they are keys of `src`
      for (const char* k : self_keys) {
        for (int t : {m, src}) {
          lua_pushstring(L, k);
          lua_pushvalue(L, copy);
          lua_rawset(L, t);
        }
      }
      lua_pop(L, 1);
    }
    lua_newtable(L);
    const int list = lua_gettop(L);
    collect(src, list);
    for (int i = 1, n = static_cast<int>(lua_objlen(L, list)); i <= n; ++i) {
      lua_rawgeti(L, list, i);
      if (!lua_rawequal(L, -1, m)) value(-1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (open) {
      push_readonly_view(L, m);
      const int view = lua_gettop(L);
      // its view is never walked: it only reads `m`
      lua_pushvalue(L, view);
      lua_pushboolean(L, 1);
      lua_rawset(L, seen);
      for (int t : {m, src}) {
        lua_pushliteral(L, "__metatable");
        lua_pushvalue(L, view);
        lua_rawset(L, t);
      }
    }
    lua_settop(L, base);
  }
};

// Runs `fn(walk)` with a fresh walk over the state's shared globals.
template <class Fn>
void with_walk(lua_State* L, Fn fn) {
  lua_checkstack(L, 12);
  lua_newtable(L);
  const int seen = lua_gettop(L);
  lua_newtable(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  const int globals = lua_gettop(L);
  Walk walk{L, seen, seen + 1, globals};
  fn(walk);
  lua_settop(L, seen - 1);
}

}  // namespace

void push_readable(lua_State* L, int index) {
  if (!push_frozen_contents(L, index)) lua_pushvalue(L, index);
}

void freeze_reachable(lua_State* L, int index) {
  index = absolute(L, index);
  with_walk(L, [index](Walk& w) { w.value(index); });
}

void protect_metatable(lua_State* L, int index) {
  index = absolute(L, index);
  if (lua_type(L, index) != LUA_TTABLE) return;
  with_walk(L, [index](Walk& w) { w.metatable(index); });
}

}  // namespace vx_luau
