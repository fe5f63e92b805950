// What the scripts of one state share stays as the host made it: every table
// a script can reach from a shared one is frozen, and a shared metatable is
// handed out only as its read-only view.
//
// Frozen tables keep their "__" keys as raw fields (so that they still work
// as metatables), and a raw field takes any assignment: a metatable can
// therefore not be frozen in place. It is never handed out instead: its
// `__metatable` is the read-only view of a frozen copy of it, which
// `getmetatable` answers and which makes the virtual machine's
// `setmetatable` refuse every value that carries it. The tables the copy
// holds (an `__index` method table) are frozen copies in turn, with the same
// functions; one that is its own `__index` (`Class.__index = Class`) shows
// its methods as a frozen copy. The metatables and their method tables stay
// as they were, so handles reach their methods as fast as before.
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
  // into the list table at `list`; counts its number keys into `array` and
  // its other keys into `hash` when given.
  void collect(int t, int list, int* array = nullptr, int* hash = nullptr) {
    int n = static_cast<int>(lua_objlen(L, list));
    lua_pushnil(L);
    while (lua_next(L, t)) {
      if (array) ++(lua_type(L, -2) == LUA_TNUMBER ? *array : *hash);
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
    int array = 0, hash = 0;
    collect(contents, list, &array, &hash);
    if (lua_getmetatable(L, contents)) {
      metatable(lua_gettop(L));
      lua_pop(L, 1);
    }
    if (!is_globals && contents == t && !is_frozen(L, t)) freeze_counted(L, t, array, hash);
    for (int i = 1, n = static_cast<int>(lua_objlen(L, list)); i <= n; ++i) {
      lua_rawgeti(L, list, i);
      value(-1);
      lua_pop(L, 1);
    }
    lua_settop(L, list - 1 - (contents != t ? 1 : 0));
  }

  // Pushes a frozen copy of the table at `t` (its contents when frozen)
  // for what a view shows, with the keys `skip` leaves out; the copy has
  // the table's metatable, so that a missing key reads as it did.
  void push_shown_copy(int t, bool skip_metamethods) {
    int src = t;
    if (push_frozen_contents(L, t)) src = lua_gettop(L);
    lua_newtable(L);
    const int copy = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, src)) {
      std::size_t n = 0;
      const char* k = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &n) : nullptr;
      if (skip_metamethods && k && n > 2 && k[0] == '_' && k[1] == '_') {
        lua_pop(L, 1);
        continue;
      }
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, copy);
    }
    if (lua_getmetatable(L, src)) lua_setmetatable(L, copy);
    if (src != t) lua_remove(L, src);
  }

  void metatable(int m) {
    m = absolute(L, m);
    lua_checkstack(L, 12);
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
    if (own_view) {
      // It shows itself: what it holds is frozen where it is.
      lua_newtable(L);
      const int list = lua_gettop(L);
      collect(src, list);
      for (int i = 1, n = static_cast<int>(lua_objlen(L, list)); i <= n; ++i) {
        lua_rawgeti(L, list, i);
        if (!lua_rawequal(L, -1, m)) value(-1);
        lua_pop(L, 1);
      }
      lua_settop(L, base);
      return;
    }
    // The metatable stays as the host made it, and so do the method tables
    // it holds, which handles reach as fast as before: scripts are shown a
    // frozen copy of it whose tables are frozen copies too (a method table
    // has the same functions), its own `__index` a copy of its methods.
    lua_newtable(L);
    const int shown = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, src)) {
      lua_pushvalue(L, -2);
      if (lua_rawequal(L, -2, m)) {
        push_shown_copy(m, true);
      } else if (lua_istable(L, -2) && !is_frozen(L, -2)) {
        push_shown_copy(lua_gettop(L) - 1, false);
      } else {
        lua_pushvalue(L, -2);
      }
      lua_rawset(L, shown);
      lua_pop(L, 1);
    }
    lua_newtable(L);
    const int list = lua_gettop(L);
    collect(shown, list);
    for (int i = 1, n = static_cast<int>(lua_objlen(L, list)); i <= n; ++i) {
      lua_rawgeti(L, list, i);
      value(-1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    push_readonly_view(L, shown);
    const int view = lua_gettop(L);
    // the view is never walked: it only reads what is frozen already
    lua_pushvalue(L, view);
    lua_pushboolean(L, 1);
    lua_rawset(L, seen);
    for (int t : {shown, m, src}) {
      lua_pushliteral(L, "__metatable");
      lua_pushvalue(L, view);
      lua_rawset(L, t);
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
