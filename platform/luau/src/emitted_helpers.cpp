// The helpers that emitted chunks call: joins, lengths, division, iteration,
// interpolation, list constructors, protected calls through pcall's local,
// equality, imports read afresh and the table of them handed to each chunk.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <vexmora_core/panic.hpp>
#include <vexmora_core/text.hpp>

#include "helpers.hpp"
#include "runtime.hpp"
#include "vx_luau/budget.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/translate.hpp"
#include "vx_luau/values.hpp"

extern "C" {
#include <luajit.h>
}

namespace vx_luau {

namespace {

bool is_plain_text(lua_State* L, int i) {
  int t = lua_type(L, i);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

void add_text(luaL_Buffer* b, lua_State* L, int i) {
  if (lua_type(L, i) == LUA_TNUMBER) {
    char buf[40];
    int n = write_number(buf, lua_tonumber(L, i));
    luaL_addlstring(b, buf, static_cast<size_t>(n));
  } else {
    size_t n = 0;
    const char* s = lua_tolstring(L, i, &n);
    luaL_addlstring(b, s, n);
  }
}

// Joins arguments 1 .. n when all are strings and numbers and the result is
// short (most joins): put together on the C stack in one pass and pushed
// once. False, with nothing pushed, otherwise.
bool push_short_join(lua_State* L, int n) {
  char small[256];
  size_t len = 0;
  for (int i = 1; i <= n; ++i) {
    int t = lua_type(L, i);
    if (t == LUA_TSTRING) {
      size_t k = 0;
      const char* str = lua_tolstring(L, i, &k);
      if (k > sizeof small - len) return false;
      std::memcpy(small + len, str, k);
      len += k;
    } else if (t == LUA_TNUMBER && len + 40 <= sizeof small) {
      len += static_cast<size_t>(write_number(small + len, lua_tonumber(L, i)));
    } else {
      return false;
    }
  }
  lua_pushlstring(L, small, len);
  return true;
}

// a .. b .. c ...: strings and numbers join as Luau prints them; anything
// else goes through `__concat`, right to left as the operator associates.
int l_cat(lua_State* L) {
  int n = lua_gettop(L);
  if (push_short_join(L, n)) return 1;
  bool simple = true;
  for (int i = 1; i <= n; ++i)
    if (!is_plain_text(L, i)) {
      simple = false;
      break;
    }
  if (simple) {
    bool strings = true;
    for (int i = 1; i <= n && strings; ++i) strings = lua_type(L, i) == LUA_TSTRING;
    if (strings) {
      lua_concat(L, n);
      return 1;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) add_text(&b, L, i);
    luaL_pushresult(&b);
    return 1;
  }
  lua_pushvalue(L, n);  // accumulator on top
  for (int i = n - 1; i >= 1; --i) {
    int acc = lua_gettop(L);
    if (is_plain_text(L, i) && is_plain_text(L, acc)) {
      luaL_Buffer b;
      luaL_buffinit(L, &b);
      add_text(&b, L, i);
      add_text(&b, L, acc);
      luaL_pushresult(&b);
      lua_replace(L, acc);
      continue;
    }
    if (!luaL_getmetafield(L, i, "__concat") && !luaL_getmetafield(L, acc, "__concat")) {
      const char* a = luau_type_name(L, i);
      const char* c = luau_type_name(L, acc);
      luaL_error(L, "attempt to concatenate %s with %s", a, c);
    }
    ScriptCallGuard guard(L);
    lua_pushvalue(L, i);
    lua_pushvalue(L, acc);
    lua_call(L, 2, 1);
    lua_replace(L, acc);
  }
  return 1;
}

// A userdata key of a script's store: a vector holding NaN is refused.
int l_checked_key(lua_State* L) {
  if (is_nan_vector(L, 1)) luaL_error(L, "table index contains NaN");
  lua_settop(L, 1);
  return 1;
}

// `x ^ k` (k is 2, 0.5 or 3) of a base read once: a number is squared,
// rooted or cubed, a numeric string raised with pow, as the machine's
// arithmetic converts it, a table's or userdata's `__pow` called, anything
// else is Luau's error at the script's line (the helper itself with the
// compiler off, else a tail call from the compiled helper).
// A result handed back as the virtual machine computes it: lua_pushnumber
// writes every NaN as the machine's own negative one, while the machine's
// arithmetic hands on a NaN operand as it is (the first, of two), so a NaN
// made of an operand is that operand's value.
void push_exact(lua_State* L, double v, int operands) {
  if (std::isnan(v))
    for (int i = 1; i <= operands; ++i)
      if (std::isnan(lua_tonumber(L, i))) {
        lua_pushvalue(L, i);
        return;
      }
  lua_pushnumber(L, v);
}

int l_pow(lua_State* L) {
  if (lua_type(L, 1) == LUA_TNUMBER) {
    const double x = lua_tonumber(L, 1), k = lua_tonumber(L, 2);
    push_exact(L, k == 2 ? x * x : k == 3 ? x * x * x : std::sqrt(x), 1);
    return 1;
  }
  if (lua_type(L, 1) == LUA_TSTRING && lua_isnumber(L, 1)) {
    lua_pushnumber(L, std::pow(lua_tonumber(L, 1), lua_tonumber(L, 2)));
    return 1;
  }
  // (nil, booleans and the rest carry the metatable that raises Luau's
  // error; raised from here instead, it keeps the script's line)
  const int t = lua_type(L, 1);
  if ((t != LUA_TTABLE && t != LUA_TUSERDATA) || !luaL_getmetafield(L, 1, "__pow"))
    return luaL_error(L, "attempt to perform arithmetic (pow) on %s and %s", luau_type_name(L, 1),
                      luau_type_name(L, 2));
  ScriptCallGuard guard(L);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

int l_len(lua_State* L) {
  int t = lua_type(L, 1);
  if (t == LUA_TSTRING) {
    lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)));
    return 1;
  }
  if (t == LUA_TTABLE || t == LUA_TUSERDATA) {
    if (luaL_getmetafield(L, 1, "__len")) {
      ScriptCallGuard guard(L);
      lua_pushvalue(L, 1);
      lua_call(L, 1, 1);
      if (lua_type(L, -1) != LUA_TNUMBER) return luaL_error(L, "'__len' must return a number");
      return 1;
    }
    if (t == LUA_TTABLE) {
      lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)));
      return 1;
    }
  }
  luaL_checkany(L, 1);
  return luaL_error(L, "attempt to get length of a %s value", luau_type_name(L, 1));
}

int l_idiv(lua_State* L) {
  if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER) {
    push_exact(L, std::floor(lua_tonumber(L, 1) / lua_tonumber(L, 2)), 2);
    return 1;
  }
  lua_settop(L, 2);
  if (luaL_getmetafield(L, 1, "__idiv") || luaL_getmetafield(L, 2, "__idiv")) {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
  }
  if (lua_isnumber(L, 1) && lua_isnumber(L, 2)) {
    lua_pushnumber(L, std::floor(lua_tonumber(L, 1) / lua_tonumber(L, 2)));
    return 1;
  }
  const char* a = luau_type_name(L, 1);
  const char* b = luau_type_name(L, 2);
  if (std::strcmp(a, b) == 0) return luaL_error(L, "attempt to perform arithmetic (idiv) on %s", a);
  return luaL_error(L, "attempt to perform arithmetic (idiv) on %s and %s", a, b);
}

// for ... in x: functions iterate as in Lua; tables and userdata with
// `__iter` use it; other tables iterate with `next`.
int l_iter(lua_State* L) {
  int n = lua_gettop(L);
  int t = lua_type(L, 1);
  if (t == LUA_TFUNCTION) return n;
  if (t == LUA_TTABLE) {
    // a table without a metatable (neither `__iter` nor frozen) walks with next
    if (!lua_getmetatable(L, 1)) {
      lua_pushvalue(L, lua_upvalueindex(1));
      lua_pushvalue(L, 1);
      lua_pushnil(L);
      return 3;
    }
    lua_pop(L, 1);
  }
  if (t == LUA_TTABLE || t == LUA_TUSERDATA) {
    if (luaL_getmetafield(L, 1, "__iter")) {
      ScriptCallGuard guard(L);
      lua_pushvalue(L, 1);
      lua_call(L, 1, 3);
      return 3;
    }
    if (luaL_getmetafield(L, 1, "__call")) {
      lua_pop(L, 1);
      return n;
    }
    if (t == LUA_TTABLE) {
      lua_pushvalue(L, lua_upvalueindex(1));
      if (!push_frozen_contents(L, 1)) lua_pushvalue(L, 1);
      lua_pushnil(L);
      return 3;
    }
  }
  if (n == 0) lua_pushnil(L);
  return luaL_error(L, "attempt to iterate over a %s value", luau_type_name(L, 1));
}

int l_interp(lua_State* L) {
  int n = lua_gettop(L);
  if (push_short_join(L, n)) return 1;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    if (i % 2 == 1 || lua_type(L, i) == LUA_TSTRING) {
      size_t len = 0;
      const char* s = lua_tolstring(L, i, &len);
      luaL_addlstring(&b, s, len);
    } else {
      push_display_string(L, i);
      luaL_addvalue(&b);
    }
  }
  luaL_pushresult(&b);
  return 1;
}

// Where Luau's `#` finds the border of a list of `n` values (the stack's
// `first` onward) held in an array part of exactly that size.
int list_border(lua_State* L, int first, int n) {
  if (n == 0 || !lua_isnil(L, first + n - 1)) return n;
  int base = 0, rest = n;
  while (int half = rest >> 1) {
    if (!lua_isnil(L, first + base + half)) base += half;
    rest -= half;
  }
  return base + (lua_isnil(L, first + base) ? 0 : 1);
}

// Stores the list values first..first+n-1 at 1..n: those up to Luau's border
// in the array part, the rest in the hash part, so that the virtual
// machine's `#` finds that border.
void store_list(lua_State* L, int table, int first, int n) {
  for (int i = 0; i < n; ++i) {
    if (lua_isnil(L, first + i)) continue;
    lua_pushvalue(L, first + i);
    lua_rawseti(L, table, i + 1);
  }
}

// {a, b, ...}: the array part holds the values up to the border Luau finds
// ({1, 2, nil, 4} is 4 long, {nil, 'a', nil} 2), the rest lie beyond it.
// Called with itself first, `__vx_arr(__vx_arr, shape, ...)` builds a
// constructor with keys: `shape` has a letter per item ('k' a key and its
// value, 'l' a list value) and the values after those items end the list.
int l_arr(lua_State* L) {
  int top = lua_gettop(L);
  if (top >= 2 && lua_tocfunction(L, 1) == l_arr && lua_type(L, 2) == LUA_TSTRING) {
    size_t len = 0;
    const char* shape = lua_tolstring(L, 2, &len);
    int keys = 0, values = 0;
    for (size_t i = 0; i < len; ++i) (shape[i] == 'k' ? keys : values)++;
    int listed = values + (top - 2 - 2 * keys - values);
    // the list's values, in order, above the arguments
    lua_checkstack(L, listed + 4);
    int first = top + 1, at = 3;
    for (size_t i = 0; i < len; ++i) {
      if (shape[i] == 'k') {
        at += 2;
      } else {
        lua_pushvalue(L, at++);
      }
    }
    for (; at <= top; ++at) lua_pushvalue(L, at);
    int border = list_border(L, first, listed);
    lua_createtable(L, border, keys + listed - border);
    int table = lua_gettop(L);
    // keys and list values in the order written: a later key wins
    at = 3;
    int index = 0;
    for (size_t i = 0; i < len; ++i) {
      if (shape[i] == 'k') {
        if (lua_isnil(L, at) || (lua_type(L, at) == LUA_TNUMBER && lua_tonumber(L, at) != lua_tonumber(L, at))) {
          const char* what = lua_isnil(L, at) ? "table index is nil" : "table index is NaN";
          if (auto site = call_site(L)) lua_pushfstring(L, "%s:%d: %s", site->chunk.c_str(), site->line, what);
          else lua_pushstring(L, what);
          return lua_error(L);
        }
        lua_pushvalue(L, at);
        lua_pushvalue(L, at + 1);
        lua_rawset(L, table);
        at += 2;
      } else {
        ++index;
        if (!lua_isnil(L, at)) {
          lua_pushvalue(L, at);
          lua_rawseti(L, table, index);
        }
        ++at;
      }
    }
    for (; at <= top; ++at) {
      ++index;
      if (!lua_isnil(L, at)) {
        lua_pushvalue(L, at);
        lua_rawseti(L, table, index);
      }
    }
    return 1;
  }
  int border = list_border(L, 1, top);
  lua_createtable(L, border, top - border);
  store_list(L, top + 1, 1, top);
  return 1;
}

// pcall(...) and pcall(f()) through pcall's own local: the virtual machine's
// xpcall takes the handler second, so the values are handed to this, which
// calls the first with the rest. A C function, so an error's level 2 finds
// no script line, as under Luau's pcall.
// Called with itself first, before the protected call starts, it hands back
// the values after it, and without any raises pcall's own "missing argument
// #1" at the script's line.
int l_spread_call(lua_State* L) {
  if (lua_tocfunction(L, 1) == l_spread_call) {
    if (lua_gettop(L) == 1) {
      luaL_where(L, 1);
      lua_pushliteral(L, "missing argument #1");
      lua_concat(L, 2);
      return lua_error(L);
    }
    return lua_gettop(L) - 1;
  }
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// `a == b` once the virtual machine found a and b equal: a table or userdata
// compared with itself still asks its `__eq`, as Luau does, where the virtual
// machine answers true without asking.
// A returned call of a global is a tail call, whose caller's frame (and
// line) is gone by the time the virtual machine finds nothing to call: the
// emitted call asks this first when the global holds nil or false, from the
// caller's own frame.
int l_not_callable(lua_State* L) {
  lua_settop(L, 1);
  return luaL_error(L, "attempt to call a %s value", luau_type_name(L, 1));
}

int l_eq(lua_State* L) {
  int t = lua_type(L, 1);
  if ((t == LUA_TTABLE || t == LUA_TUSERDATA) && lua_rawequal(L, 1, 2) && luaL_getmetafield(L, 1, "__eq")) {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 1);
    lua_call(L, 2, 1);
    lua_pushboolean(L, lua_toboolean(L, -1));
    return 1;
  }
  lua_pushboolean(L, 1);
  return 1;
}

constexpr const char* kLenHelper =
    "local type, len = ...\n"
    "return function(x) if type(x) == 'string' then return #x end return len(x) end\n";

// The key of `t[k] = v` (and of a constructor's `[k] = v`) where the key may
// be a vector: a vector holding NaN is no key, as a NaN number is none, but
// the virtual machine keys userdata by their object. A key that is no
// userdata passes (in compiled code the type check folds away), a userdata
// after one read of the set of such vectors, with no call; one of them goes
// to `l_checked_key`, a tail call, so its error names the script's line.
constexpr const char* kKeyHelper =
    "local type, nan_keys, checked = ...\n"
    "return function(k) if type(k) == 'userdata' and nan_keys[k] then return checked(k) end return k end\n";

// `a .. b`, `a .. b .. c` and `a .. b .. c .. d` of strings alone are the
// virtual machine's own `..`, which compiled code keeps inside its trace (a
// call of a C function ends it); everything else goes to `l_cat`, a tail
// call, so its errors name the script's line.
constexpr const char* kCatHelper =
    "local cat, type, select = ...\n"
    "return function(...)\n"
    "  local fallback = cat\n"
    "  local n = select('#', ...)\n"
    "  local a, b, c, d = ...\n"
    "  if type(a) == 'string' and type(b) == 'string' then\n"
    "    if n == 2 then return a .. b end\n"
    "    if type(c) == 'string' then\n"
    "      if n == 3 then return a .. b .. c end\n"
    "      if n == 4 and type(d) == 'string' then return a .. b .. c .. d end\n"
    "    end\n"
    "  end\n"
    "  return fallback(...)\n"
    "end\n";

// With the compiler on, one chunk (each costs its compilation at a
// process's first state) of two helpers, a tail call to their C function
// for anything but numbers, so its errors name the script's line (with it
// off, the C functions themselves):
// - `a // b` of operands the emitted code does not test itself: two numbers
//   are divided and floored in the virtual machine, which keeps a NaN's
//   sign (a number handed back through the C API loses it);
// - `x ^ 2`, `x ^ 0.5` and `x ^ 3` of a base that is not a local, read
//   once: a number is squared, rooted or cubed in the virtual machine.
// Both stay inside a compiled trace.
constexpr const char* kArithHelpers =
    "local type, floor, sqrt, idiv, pow = ...\n"
    "return function(a, b)\n"
    "  local fallback = idiv\n"
    "  if type(a) == 'number' and type(b) == 'number' then return floor(a / b) end\n"
    "  return fallback(a, b)\n"
    "end, function(x, k)\n"
    "  local fallback = pow\n"
    "  if type(x) == 'number' then\n"
    "    if k == 2 then return x * x end\n"
    "    if k == 3 then return x * x * x end\n"
    "    return sqrt(x)\n"
    "  end\n"
    "  return fallback(x, k)\n"
    "end\n";

// A call of a library function held in a local of its own ("floor(x)" for
// "math.floor(x)") once the environment may have changed under the chunk:
// each call reads the name afresh from the calling function's environment,
// as the script's own text would, and calls what it finds in its place (a
// tail call, so the function's errors still name the script's line).
// pcall's local takes the message handler after the function, which a
// pcall read afresh is not given.
constexpr const char* kImportCallMaker =
    "local look, root, field, protected = ...\n"
    "if protected then return function(f, h, ...) return look(root, field)(f, ...) end end\n"
    "return function(...) return look(root, field)(...) end\n";

// look(root, field): the value the calling script function reads as
// `root.field` (or `root`), with the virtual machine's own errors where that
// read or the call would fail.
int l_import_look(lua_State* L) {
  const char* root = luaL_checkstring(L, 1);
  const bool field = !lua_isnil(L, 2);
  lua_Debug ar;
  if (lua_getstack(L, 2, &ar) && lua_getinfo(L, "f", &ar)) {
    lua_getfenv(L, -1);
    lua_remove(L, -2);
  } else {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
  }
  const auto indexable = [](lua_State* S, int i) {
    if (lua_istable(S, i)) return true;
    if (!luaL_getmetafield(S, i, "__index")) return false;
    lua_pop(S, 1);
    return true;
  };
  if (!indexable(L, -1)) lua_pushnil(L);
  else lua_getfield(L, -1, root);
  if (field) {
    if (!indexable(L, -1))
      return luaL_error(L, "attempt to index global '%s' (a %s value)", root, luaL_typename(L, -1));
    lua_getfield(L, -1, lua_tostring(L, 2));
  }
  if (!lua_isfunction(L, -1)) {
    if (!luaL_getmetafield(L, -1, "__call"))
      return luaL_error(L, "attempt to call %s '%s' (a %s value)", field ? "field" : "global",
                        field ? lua_tostring(L, 2) : root, luaL_typename(L, -1));
    lua_pop(L, 1);
  }
  return 1;
}

// "math.floor" as its root and field; "tostring" as its root and no field.
std::pair<std::string_view, std::optional<std::string_view>> split_chain(std::string_view chain) {
  const std::size_t dot = chain.find('.');
  if (dot == std::string_view::npos) return {chain, std::nullopt};
  return {chain.substr(0, dot), chain.substr(dot + 1)};
}

// Pushes the call that reads `chain` ("math.floor" or "tostring") afresh.
void push_import_call(lua_State* L, std::string_view chain) {
  lua_getfield(L, LUA_REGISTRYINDEX, kImportCallKey);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    if (luaL_loadbuffer(L, kImportCallMaker, std::strlen(kImportCallMaker), "=[imports]") != 0)
      lua_error(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kImportCallKey);
  }
  lua_pushcfunction(L, l_import_look);
  const auto [root, field] = split_chain(chain);
  lua_pushlstring(L, root.data(), root.size());
  if (!field) lua_pushnil(L);
  else lua_pushlstring(L, field->data(), field->size());
  lua_pushboolean(L, chain == "pcall");
  lua_call(L, 4, 1);
}

// The chain of `chains` ("math.floor tostring") whose call local is named
// `name` (its last part).
std::string_view chain_named(std::string_view chains, std::string_view name) {
  for (std::size_t at = 0; at < chains.size();) {
    std::size_t end = chains.find(' ', at);
    if (end == std::string_view::npos) end = chains.size();
    std::string_view chain = chains.substr(at, end - at);
    const auto [root, field] = split_chain(chain);
    if (field.value_or(root) == name) return chain;
    at = end + 1;
  }
  return {};
}

bool is_call_local(const char* name) { return name && std::strncmp(name, "__vx_", 5) != 0; }

// Sets the call locals of the assigning function at `fn` (named in
// `chains`) to the calls that read afresh, and its checked imports to nil.
void redirect_import_locals(lua_State* L, int fn, std::string_view chains) {
  for (int i = 1;; ++i) {
    const char* name = lua_getupvalue(L, fn, i);
    if (!name) break;
    lua_pop(L, 1);
    if (is_call_local(name)) push_import_call(L, chain_named(chains, name));
    else lua_pushnil(L);
    lua_setupvalue(L, fn, i);
  }
}

// resolve_call_locals(fn, chains): each call local of the assigning function
// set to what its chain reads in the function's environment; false when one
// of them is no function.
int l_resolve_call_locals(lua_State* L) {
  std::string_view chains = lua_tostring(L, 2);
  lua_getfenv(L, 1);
  const int env = lua_gettop(L);
  bool all = true;
  for (int i = 1;; ++i) {
    const char* name = lua_getupvalue(L, 1, i);
    if (!name) break;
    lua_pop(L, 1);
    if (!is_call_local(name)) continue;
    std::string_view chain = chain_named(chains, name);
    const auto [root, field] = split_chain(chain);
    lua_pushlstring(L, root.data(), root.size());
    lua_gettable(L, env);
    if (field) {
      if (!lua_istable(L, -1)) {
        all = false;
        break;
      }
      lua_pushlstring(L, field->data(), field->size());
      lua_gettable(L, -2);
      lua_remove(L, -2);
    }
    if (!lua_isfunction(L, -1)) {
      all = false;
      break;
    }
    if (chain == "pcall") {
      // the library's own pcall is called through its parts
      lua_getfield(L, LUA_REGISTRYINDEX, kPcallKey);
      const bool own = lua_rawequal(L, -1, -2);
      lua_pop(L, 2);
      if (!own) {
        all = false;
        break;
      }
      lua_getfield(L, LUA_REGISTRYINDEX, kVmXpcallKey);
    }
    lua_setupvalue(L, 1, i);
  }
  lua_pushboolean(L, all);
  return 1;
}

// __vx_imp(resolve) and __vx_imp(assign, chains): the script function's
// imports, read once as it starts. `resolve` returns them in order, into a
// cache table this returns; `assign` sets the script function's checked
// import locals, its upvalues, and this sets its call locals (named in
// `chains`). Nothing is cached (every use reads its name afresh) when the
// environment has been reached by getfenv & co, when a read fails, or at
// the nesting limit. The table or the assigning function is kept per
// environment so that such a reach later empties it.
int l_imp(lua_State* L) {
  const bool locals = lua_type(L, 2) == LUA_TSTRING;
  lua_settop(L, 2);
  if (!locals) {
    lua_pop(L, 1);
    lua_newtable(L);  // 2: the cache, or the call locals' chains
  }
  const auto uncached = [&] {
    if (locals) redirect_import_locals(L, 1, lua_tostring(L, 2));
    lua_settop(L, 2);
    if (locals) lua_pushnil(L);
    return 1;
  };
  lua_getfenv(L, 1);  // 3: the environment
  if (!lua_istable(L, 3) || script_calls(L) >= kMaxScriptCalls) return uncached();
  push_weak_registry_table(L, kUnsafeEnvsKey);
  lua_pushvalue(L, 3);
  lua_rawget(L, -2);
  bool unsafe = lua_toboolean(L, -1);
  lua_settop(L, 3);
  if (unsafe) return uncached();
  {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) return uncached();
    if (locals) {
      lua_settop(L, 3);
      lua_pushcfunction(L, l_resolve_call_locals);
      lua_pushvalue(L, 1);
      lua_pushvalue(L, 2);
      if (lua_pcall(L, 2, 1, 0) != 0 || !lua_toboolean(L, -1)) return uncached();
    }
  }
  int n = lua_gettop(L) - 3;
  if (!locals)
    for (int i = n; i >= 1; --i) lua_rawseti(L, 2, i);  // nils leave holes
  lua_settop(L, 3);
  // environment -> weak set of its caches and assigning functions (each
  // with its call locals' chains)
  push_weak_registry_table(L, kImportCachesKey);
  lua_pushvalue(L, 3);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    push_new_weak_table(L, "k");
    lua_pushvalue(L, 3);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_pushvalue(L, locals ? 1 : 2);
  if (locals) lua_pushvalue(L, 2);
  else lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_settop(L, 2);
  if (locals) lua_pushnil(L);
  return 1;
}

}  // namespace

void push_new_weak_table(lua_State* L, const char* mode) {
  lua_newtable(L);
  lua_newtable(L);
  lua_pushstring(L, mode);
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
}

void push_weak_registry_table(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  push_new_weak_table(L, "k");
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

void set_new_weak_registry_table(lua_State* L, const char* key, const char* mode) {
  push_new_weak_table(L, mode);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}


void forget_imports(lua_State* L, int index) {
  if (!lua_istable(L, index)) return;
  index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
  push_weak_registry_table(L, kUnsafeEnvsKey);
  lua_pushvalue(L, index);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, kImportCachesKey);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  if (lua_istable(L, -1)) {
    // every cache of the environment emptied: its uses read afresh
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      lua_pop(L, 1);
      if (lua_isfunction(L, -1)) {
        // the import locals, the assigning function's upvalues
        lua_pushvalue(L, -1);
        lua_rawget(L, -3);
        std::string chains = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        redirect_import_locals(L, lua_gettop(L), chains);
        continue;
      }
      for (int i = static_cast<int>(lua_objlen(L, -1)); i >= 1; --i) {
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
      }
      // a cache with holes may hold fields past its border
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, -4);
      }
    }
  }
  lua_pop(L, 2);
}

void helper::push_all(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kCatKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kLenKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kIdivKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kNextKey);
  lua_pushcclosure(L, l_iter, 1);
  lua_pushcfunction(L, l_interp);
  lua_pushcfunction(L, l_arr);
  lua_getfield(L, LUA_REGISTRYINDEX, kRetKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kGetMetatableKey);
  lua_pushcfunction(L, l_eq);
  lua_pushcfunction(L, l_imp);
  lua_getfield(L, LUA_REGISTRYINDEX, kFinishKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kHandlerKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kFloorKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kTypeKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kInsertKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kNextKey);
  lua_pushinteger(L, helper::kPollEvery);
  lua_pushcfunction(L, l_budget_poll);
  lua_getfield(L, LUA_REGISTRYINDEX, kStopFlagKey);
  lua_pushcfunction(L, l_spread_call);
  lua_getfield(L, LUA_REGISTRYINDEX, kSqrtKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kIntegerLiteralKey);
  lua_pushcfunction(L, l_not_callable);
  push_class_declarer(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kKeyKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kNanVectorsKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kPowKey);
}

void helper::register_length_and_join(lua_State* L, bool compiler) {
  // `#` of anything but a local: a string's length without crossing into C,
  // everything else through `l_len` (a tail call, so its errors still name
  // the script's line). The virtual machine's own `type` is kept here.
  if (load_compiled_text(L, kLenHelper, "=[length]") != 0)
    vexmora_core::panic("the script VM could not start");
  lua_getglobal(L, "type");
  lua_pushcfunction(L, l_len);
  lua_call(L, 2, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kLenKey);
  lua_pushcfunction(L, l_cat);
  if (compiler) {
    lua_getglobal(L, "type");
    lua_getglobal(L, "select");
    push_compiled_shortcut(L, kCatHelper, "=[concatenation]", 3);
  }
  lua_setfield(L, LUA_REGISTRYINDEX, kCatKey);
  // the vectors holding NaN (push_vector adds them), which no table takes as a key
  set_new_weak_registry_table(L, kNanVectorsKey, "k");
  if (load_compiled_text(L, kKeyHelper, "=[key]") != 0) vexmora_core::panic("the script VM could not start");
  lua_getglobal(L, "type");
  lua_getfield(L, LUA_REGISTRYINDEX, kNanVectorsKey);
  lua_pushcfunction(L, l_checked_key);
  lua_call(L, 3, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kKeyKey);
  lua_pushcfunction(L, l_idiv);
  lua_pushcfunction(L, l_pow);
  if (compiler) {
    // stack: l_idiv, l_pow
    if (load_compiled_text(L, kArithHelpers, "=[arithmetic]") != 0) vexmora_core::panic("the script VM could not start");
    lua_insert(L, -3);
    lua_getfield(L, LUA_REGISTRYINDEX, kTypeKey);
    lua_getfield(L, LUA_REGISTRYINDEX, kFloorKey);
    lua_getfield(L, LUA_REGISTRYINDEX, kSqrtKey);
    lua_insert(L, -5);
    lua_insert(L, -5);
    lua_insert(L, -5);
    lua_call(L, 5, 2);
  }
  lua_setfield(L, LUA_REGISTRYINDEX, kPowKey);
  lua_setfield(L, LUA_REGISTRYINDEX, kIdivKey);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  push_new_weak_table(L, "k");
  lua_setfield(L, LUA_REGISTRYINDEX, kFrozenKey);
}

bool helper::flag_checks() { return compiler_wanted(); }

}  // namespace vx_luau
