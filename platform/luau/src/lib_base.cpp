// The base library as Luau scripts see it: printing with Luau's number text,
// `type`/`typeof`, Luau-only `loadstring`, frozen-table aware raw access, and
// none of LuaJIT's file or bytecode loading.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "runtime.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/translate.hpp"

namespace vx_luau {

namespace {

int l_tostring(lua_State* L) {
  // Numbers and strings first: the common calls, and neither has a
  // `__tostring` a script can set.
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER: {
      char b[40];
      int n = write_number(b, lua_tonumber(L, 1));
      lua_pushlstring(L, b, static_cast<size_t>(n));
      return 1;
    }
    case LUA_TSTRING:
      lua_settop(L, 1);
      return 1;
    default:
      break;
  }
  luaL_checkany(L, 1);
  push_display_string(L, 1);
  return 1;
}

int l_print(lua_State* L) {
  int n = lua_gettop(L);
  std::string line;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) line += '\t';
    push_display_string(L, i);
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    line.append(s, len);
    lua_pop(L, 1);
  }
  StateCtx* c = ctx_of(L);
  if (c->print) {
    c->print(line);
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

int l_type(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, luau_type_name(L, 1));
  return 1;
}

bool is_proxy_metatable(lua_State* L, int index);

// A text read as a number the way Luau reads it: the C library's strtod
// (a text ends at its first zero byte; an exponent too large is infinity),
// a whole hexadecimal number after "0x", then nothing but white space.
bool luau_text_number(const char* s, double* out) {
  char* end = nullptr;
  *out = std::strtod(s, &end);
  if (end == s) return false;
  if (*end == 'x' || *end == 'X') *out = static_cast<double>(std::strtoul(s, &end, 16));
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

// error as the virtual machine has it, a number given a position written
// the Luau way.
int l_error(lua_State* L) {
  const double given = luaL_optnumber(L, 2, 1);
  const int level = given > -2147483649.0 && given < 2147483648.0 ? static_cast<int>(given) : INT_MIN;
  lua_settop(L, 1);
  if (lua_isstring(L, 1) && level > 0) {
    luaL_where(L, level);
    if (lua_type(L, 1) == LUA_TNUMBER) {
      push_display_string(L, 1);
    } else {
      lua_pushvalue(L, 1);
    }
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int l_tonumber(lua_State* L) {
  const double given = luaL_optnumber(L, 2, 10);
  const long long base = given > -2147483649.0 && given < 2147483648.0 ? static_cast<long long>(given) : INT_MIN;
  if (base == 10) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
      lua_pushvalue(L, 1);
      return 1;
    }
    double n = 0;
    if (lua_type(L, 1) == LUA_TSTRING && luau_text_number(lua_tostring(L, 1), &n)) {
      lua_pushnumber(L, n);
      return 1;
    }
    luaL_checkany(L, 1);
  } else {
    const char* s = luaL_checkstring(L, 1);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    char* end = nullptr;
    const unsigned long long n = std::strtoull(s, &end, static_cast<int>(base));
    if (end != s) {
      while (std::isspace(static_cast<unsigned char>(*end))) ++end;
      if (*end == '\0') {
        lua_pushnumber(L, static_cast<double>(n));
        return 1;
      }
    }
  }
  lua_pushnil(L);
  return 1;
}

int l_typeof(lua_State* L) {
  luaL_checkany(L, 1);
  // a proxy's `__type` is the script's own word: Luau believes only the host's
  if (lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1)) {
    const bool proxy = is_proxy_metatable(L, -1);
    lua_pop(L, 1);
    if (!proxy && luaL_getmetafield(L, 1, "__type")) {
      if (lua_type(L, -1) == LUA_TSTRING) return 1;
      lua_pop(L, 1);
    }
  }
  lua_pushstring(L, luau_type_name(L, 1));
  return 1;
}

// setfenv as the virtual machine has it, but the environments it gives and
// takes away no longer serve cached library reads (see forget_imports).
int l_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  forget_imports(L, 2);
  if (!lua_isfunction(L, 1)) {
    int level = luaL_checkint(L, 1);
    if (level == 0) {
      lua_pushthread(L);
      lua_pushvalue(L, 2);
      lua_setfenv(L, -2);
      return 0;
    }
    lua_Debug ar;
    if (level < 0 || !lua_getstack(L, level, &ar)) luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    lua_replace(L, 1);
  }
  if (lua_iscfunction(L, 1)) luaL_error(L, "'setfenv' cannot change environment of given object");
  lua_getfenv(L, 1);
  // Once the state is sealed, a function that runs in the shared globals is
  // the host's or a library's, shared by every script: refused as the
  // library's C functions are. A script's functions run in its own
  // environment.
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsViewKey);
  const bool shared = !lua_isnil(L, -1) && lua_rawequal(L, -2, -3);
  lua_pop(L, 2);
  if (shared) luaL_error(L, "'setfenv' cannot change environment of given object");
  forget_imports(L, -1);
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  lua_setfenv(L, 1);
  lua_settop(L, 1);
  return 1;
}

// loadstring(source [, chunkname]) compiles Luau text; bytecode is refused.
int l_loadstring(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  std::string chunk;
  if (lua_isnoneornil(L, 2)) {
    // Luau shows source chunks as [string "..."]: the first line, cut (and
    // marked "...") so the whole name stays within 255 characters. Only
    // what is shown is looked at: a loop around the call of a long text
    // costs what the chunk's load costs.
    constexpr size_t kShownSource = 256 - sizeof("[string \"...\"]");
    size_t len = 0;
    while (len < kShownSource && s[len] != '\0' && s[len] != '\n' && s[len] != '\r') ++len;
    std::string first(s, len);
    if (s[len] != '\0') first += "...";
    chunk = "=[string \"" + first + "\"]";
  } else {
    chunk = luaL_checkstring(L, 2);
  }
  if (n > 0 && s[0] == '\x1b') {
    lua_pushnil(L);
    lua_pushliteral(L, "loadstring: bytecode is not accepted");
    return 2;
  }
  auto st = load_chunk(L, std::string_view(s, n), chunk, false);
  if (!st) {
    lua_pushnil(L);
    lua_pushlstring(L, st.error().message.data(), st.error().message.size());
    return 2;
  }
  // Chunks loaded by a script share its thread's globals, as in Luau. A
  // thread still on the shared globals (a call the host did not make through
  // its own pcall) gives the caller's globals instead, so a script's chunks
  // never write to what every script shares.
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  bool shared = lua_rawequal(L, -1, LUA_GLOBALSINDEX);
  lua_pop(L, 1);
  lua_Debug ar;
  if (!shared) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfenv(L, -2);
  } else if (lua_getstack(L, 1, &ar)) {
    lua_getinfo(L, "f", &ar);
    lua_getfenv(L, -1);
    lua_setfenv(L, -3);
    lua_pop(L, 1);
  }
  // the new chunk may assign its caller's library names
  lua_getfenv(L, -1);
  forget_imports(L, -1);
  lua_pop(L, 1);
  return 1;
}

int l_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  refuse_class_value(L, 1);
  lua_settop(L, 2);
  if (push_frozen_contents(L, 1)) lua_replace(L, 1);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// The iterators of a frozen table hold its contents as an upvalue: what
// pairs and ipairs return is the frozen table itself, never the contents.
int frozen_next(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_replace(L, 1);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

int l_pairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  refuse_class_value(L, 1);
  if (push_frozen_contents(L, 1)) {
    lua_pushcclosure(L, frozen_next, 1);
  } else {
    lua_getfield(L, LUA_REGISTRYINDEX, kNextKey);
  }
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

int ipairs_step(lua_State* L) {
  lua_Number i = luaL_checknumber(L, 2) + 1;
  lua_pushnumber(L, i);
  lua_rawgeti(L, lua_upvalueindex(1), static_cast<int>(i));
  return lua_isnil(L, -1) ? 1 : 2;
}

int l_ipairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  if (push_frozen_contents(L, 1)) {
    lua_pushcclosure(L, ipairs_step, 1);
    lua_pushvalue(L, 1);
    lua_pushnumber(L, 0);
    return 3;
  }
  lua_pushvalue(L, lua_upvalueindex(1));  // the VM's own step
  lua_pushvalue(L, 1);
  lua_pushnumber(L, 0);
  return 3;
}

// ---- newproxy ----
//
// A finaliser would run script code inside the collector, where no budget
// check reaches it (a `__gc` that loops forever hangs the state, and
// close_state with it). Luau runs no `__gc` of a script, so the metatable of
// a proxy keeps a `__gc` it is given aside, where the collector never looks:
// the script reads back what it wrote, and nothing is ever called.

// Each proxy's metatable has a guard of its own as its metatable, which
// holds the `__gc` aside: the proxy, its metatable and a `__gc` that refers
// to the proxy are one cycle the collector frees together (a registry table
// keyed weakly by the metatable would hold such a `__gc`, and through it the
// proxy, for the state's life). The guards share the registry's model as
// their own metatable, which marks them.
constexpr const char* kProxyGuardKey = "vx_luau_proxy_guard";  // model of the guards, and their mark
constexpr const char* kProxyGcField = "gc";                     // a guard's field: the metatable's __gc

bool is_proxy_metatable(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE || !lua_getmetatable(L, index)) return false;
  if (!lua_getmetatable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  lua_getfield(L, LUA_REGISTRYINDEX, kProxyGuardKey);
  bool yes = lua_rawequal(L, -1, -2);
  lua_pop(L, 3);
  return yes;
}

bool is_gc_key(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return false;
  size_t n = 0;
  const char* k = lua_tolstring(L, index, &n);
  return n == 4 && std::memcmp(k, "__gc", 4) == 0;
}

// (mt, value): keeps the value as the metatable's __gc, aside.
void set_proxy_gc(lua_State* L, int mt, int value) {
  if (!lua_getmetatable(L, mt)) return;
  lua_pushstring(L, kProxyGcField);
  lua_pushvalue(L, value);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void push_proxy_gc(lua_State* L, int mt) {
  if (!lua_getmetatable(L, mt)) {
    lua_pushnil(L);
    return;
  }
  lua_pushstring(L, kProxyGcField);
  lua_rawget(L, -2);
  lua_remove(L, -2);
}

// A method call of a proxy whose metatable has a `__namecall` and no
// `__index` calls the `__namecall` with the proxy and the arguments, as in
// Luau: the virtual machine reads `p:m(...)` as `p.m(p, ...)`, so such a
// metatable is given an `__index` answering every name with this caller of
// whatever `__namecall` it holds when called (upvalue: the metatable).
int proxy_namecall(lua_State* L) {
  lua_pushliteral(L, "__namecall");
  lua_rawget(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}
int proxy_namecall_index(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  return 1;
}

int proxy_mt_newindex(lua_State* L) {
  if (is_gc_key(L, 2)) {
    set_proxy_gc(L, 1, 3);
    return 0;
  }
  lua_settop(L, 3);
  const bool namecall = lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "__namecall") == 0;
  lua_rawset(L, 1);
  if (namecall) {
    lua_pushliteral(L, "__index");
    lua_rawget(L, 1);
    const bool has_index = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!has_index) {
      lua_pushliteral(L, "__index");
      lua_pushvalue(L, 1);
      lua_pushcclosure(L, proxy_namecall, 1);
      lua_pushcclosure(L, proxy_namecall_index, 1);
      lua_rawset(L, 1);
    }
  }
  return 0;
}

int proxy_mt_index(lua_State* L) {
  if (is_gc_key(L, 2)) {
    push_proxy_gc(L, 1);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

int l_newproxy(lua_State* L) {
  int t = lua_type(L, 1);
  luaL_argcheck(L, t == LUA_TNONE || t == LUA_TNIL || t == LUA_TBOOLEAN, 1, "boolean expected");
  bool with_mt = lua_toboolean(L, 1);
  lua_newuserdata(L, 0);
  if (with_mt) {
    lua_newtable(L);
    lua_createtable(L, 0, 4);
    lua_getfield(L, LUA_REGISTRYINDEX, kProxyGuardKey);
    for (const char* k : {"__index", "__newindex", "__metatable"}) {
      lua_getfield(L, -1, k);
      lua_setfield(L, -3, k);
    }
    lua_setmetatable(L, -2);
    lua_setmetatable(L, -2);
    lua_setmetatable(L, -2);
  }
  return 1;
}

int l_rawget(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  refuse_class_value(L, 1);
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  if (push_frozen_contents(L, 1)) lua_replace(L, 1);
  if (is_gc_key(L, 2) && is_proxy_metatable(L, 1)) {
    push_proxy_gc(L, 1);
    return 1;
  }
  lua_rawget(L, 1);
  return 1;
}

int l_rawset(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  refuse_class_value(L, 1);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  if (is_frozen(L, 1)) readonly_error(L);
  if (is_nan_vector(L, 2)) {
    lua_pushliteral(L, "table index contains NaN");
    lua_error(L);
  }
  lua_settop(L, 3);
  if (is_gc_key(L, 2) && is_proxy_metatable(L, 1))
    set_proxy_gc(L, 1, 3);
  else
    lua_rawset(L, 1);
  return 1;
}

int l_rawlen(lua_State* L) {
  int t = lua_type(L, 1);
  luaL_argcheck(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string expected");
  luaL_argcheck(L, t != LUA_TTABLE || !class_kind(L, 1), 1, "table or string expected");
  if (t == LUA_TTABLE && push_frozen_contents(L, 1)) lua_replace(L, 1);
  lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)));
  return 1;
}

int l_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  int t = lua_type(L, 1);
  if (t == LUA_TTABLE && push_frozen_contents(L, 1)) lua_replace(L, 1);
  // The metatables nil, booleans, numbers and functions get for Luau's error
  // wording are not the script's to see.
  if ((t != LUA_TTABLE && t != LUA_TUSERDATA && t != LUA_TSTRING) || class_kind(L, 1) || !lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  std::int64_t whole = 0;
  if ((t == LUA_TTABLE && is_proxy_metatable(L, 1)) ||  // the layer's own guard
      (t == LUA_TUSERDATA && to_integer(L, 1, &whole))) {  // integers are a primitive type
    lua_pushnil(L);
    return 1;
  }
  luaL_getmetafield(L, 1, "__metatable");
  return 1;
}

int l_collectgarbage(lua_State* L) {
  const char* opt = luaL_optstring(L, 1, "collect");
  if (std::strcmp(opt, "count") == 0) {
    lua_pushnumber(L, static_cast<lua_Number>(memory_in_use(L)) / 1024.0);
    return 1;
  }
  if (std::strcmp(opt, "collect") == 0) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_pushnumber(L, 0);
    return 1;
  }
  return luaL_error(L, "collectgarbage must be called with 'count' or 'collect'");
}

int l_gcinfo(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(memory_in_use(L) / 1024));
  return 1;
}

// require(name): the host's resolver gives the module's source; the module
// runs once in an environment of its own and its single result is cached.
int l_require(lua_State* L) {
  size_t n = 0;
  const char* name = luaL_checklstring(L, 1, &n);
  lua_settop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, kModulesKey);  // 2
  lua_pushvalue(L, 1);
  lua_rawget(L, 2);
  if (lua_islightuserdata(L, -1)) return luaL_error(L, "loop or previous error loading module '%s'", name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  StateCtx* c = ctx_of(L);
  if (!c->require) return luaL_error(L, "require is not available in this state");
  bool ok = false;
  {
    auto found = c->require(std::string_view(name, n));
    if (!found) {
      lua_pushlstring(L, found.error().message.data(), found.error().message.size());
    } else if (auto st = load(L, found->source, found->chunkname); !st) {
      lua_pushlstring(L, st.error().message.data(), st.error().message.size());
    } else {
      ok = true;
    }
  }
  if (!ok) return lua_error(L);
  // mark as loading, so a cycle fails instead of recursing forever
  lua_pushvalue(L, 1);
  lua_pushlightuserdata(L, c);
  lua_rawset(L, 2);
  new_environment(L);
  set_environment(L, -2);
  int base = lua_gettop(L) - 1;
  ScriptCallGuard guard(L);
  lua_call(L, 0, LUA_MULTRET);
  if (lua_gettop(L) - base != 1) return luaL_error(L, "module must return a single value");
  lua_pushvalue(L, 1);
  lua_pushvalue(L, -2);
  lua_rawset(L, 2);
  return 1;
}

// coroutine.close: LuaJIT cannot free a suspended coroutine, so a closed one
// is remembered (weakly) and answers as dead from then on.
constexpr const char* kClosedKey = "vx_luau_closed_coroutines";
constexpr const char* kFailedKey = "vx_luau_failed_coroutines";

bool is_closed(lua_State* L, int index) {
  lua_getfield(L, LUA_REGISTRYINDEX, kClosedKey);
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  bool yes = !lua_isnil(L, -1);
  lua_pop(L, 2);
  return yes;
}

}  // namespace

// A coroutine dead by an error the virtual machine raised in its own code
// keeps the frame but not where it stood in it: the line is read back from
// the error's text when that names the frame's chunk and a line within it.
int failed_coroutine_line(lua_State* L, lua_State* co, const lua_Debug& ar) {
  if (!ar.short_src[0]) return -1;
  lua_getfield(L, LUA_REGISTRYINDEX, kFailedKey);
  lua_pushthread(co);
  lua_xmove(co, L, 1);
  lua_rawget(L, -2);
  int line = -1;
  if (lua_type(L, -1) == LUA_TSTRING) {
    const std::string_view text = lua_tostring(L, -1), src = ar.short_src;
    if (text.size() > src.size() + 1 && text.starts_with(src) && text[src.size()] == ':') {
      const int n = std::atoi(text.data() + src.size() + 1);
      if (n >= ar.linedefined && n <= ar.lastlinedefined) line = n;
    }
  }
  lua_pop(L, 2);
  return line;
}

namespace {

int co_status(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTHREAD);
  if (is_closed(L, 1)) {
    lua_pushliteral(L, "dead");
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  return 1;
}

int co_resume(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTHREAD);
  if (is_closed(L, 1)) {
    lua_pushboolean(L, 0);
    lua_pushliteral(L, "cannot resume dead coroutine");
    return 2;
  }
  // every coroutine runs on this one C stack: past its limit a resume fails
  // as a resume does, with false and the message
  if (script_calls(L) >= kMaxScriptCalls) {
    lua_pushboolean(L, 0);
    lua_pushliteral(L, "C stack overflow");
    return 2;
  }
  int n = lua_gettop(L);
  ScriptCallGuard guard(L);
  lua_pushvalue(L, 1);  // the coroutine, kept below the results
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_insert(L, 1);
  lua_call(L, n, LUA_MULTRET);
  if (!lua_toboolean(L, 2)) {  // remember the error for coroutine.close
    // The dead coroutine still holds the stack the error was raised on.
    lua_State* co = lua_tothread(L, 1);
    if (lua_gettop(L) >= 3 && co) {
      push_reworded_error(L, co, 0, 3);
      lua_replace(L, 3);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kFailedKey);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // The budget's error is not the resumer's to catch: it goes on to the
    // host, as it does through a protected call.
    if (budget_tripped(L) && lua_gettop(L) >= 3) {
      lua_settop(L, 3);
      return lua_error(L);
    }
  }
  lua_remove(L, 1);
  return lua_gettop(L);
}

// "chunk:LINE: " of the script function calling the running C function,
// past the layer's own helper chunks ("=[...]"); empty when a C function
// called it, as when the function is handed to pcall.
std::string caller_line(lua_State* L) {
  lua_Debug ar;
  for (int lv = 1; lua_getstack(L, lv, &ar); ++lv) {
    if (!lua_getinfo(L, "Sl", &ar) || !ar.what || std::strcmp(ar.what, "C") == 0) return {};
    if (ar.source && std::strncmp(ar.source, "=[", 2) == 0) continue;
    if (ar.currentline <= 0) return {};
    return display_chunk_name(ar.source ? ar.source : "?") + ":" + std::to_string(ar.currentline) + ": ";
  }
  return {};
}

// Whether the error at `index` is the resume refusing to start (a dead or
// running coroutine) rather than one its function raised.
bool refused_resume(lua_State* L, int index) {
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  const std::string_view text(s, n);
  return text == "cannot resume dead coroutine" || text == "cannot resume running coroutine" ||
         text == "cannot resume non-suspended coroutine";
}

// coroutine.wrap's function resumes on the same C stack: counted like resume.
// It resumes its coroutine (upvalue 1) with the virtual machine's resume
// (upvalue 2), so that an error is worded from the dead coroutine's stack,
// where the function that raised it still is, as coroutine.resume words it;
// the error then goes on as it is.
int co_wrapped_call(lua_State* L) {
  ScriptCallGuard guard(L);
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_insert(L, 1);
  lua_call(L, n + 1, LUA_MULTRET);
  if (!lua_toboolean(L, 1)) {
    lua_settop(L, 2);
    if (lua_State* co = lua_tothread(L, lua_upvalueindex(1))) {
      push_reworded_error(L, co, 0, 2);
      lua_replace(L, 2);
    }
    // The resume's own refusal (a dead or running coroutine) names no line:
    // it takes that of the script function that called the wrapped one.
    if (lua_type(L, 2) == LUA_TSTRING && !budget_tripped(L) && refused_resume(L, 2)) {
      const std::string where = caller_line(L);
      if (!where.empty()) {
        lua_pushlstring(L, where.data(), where.size());
        lua_insert(L, 2);
        lua_concat(L, 2);
      }
    }
    return lua_error(L);
  }
  lua_remove(L, 1);
  return lua_gettop(L);
}

// Upvalues: the virtual machine's coroutine.create and coroutine.resume.
int co_wrap(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, 1);
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushcclosure(L, co_wrapped_call, 2);
  return 1;
}

// getfenv as scripts see it: once the state is sealed, the shared globals
// table shows as its read-only view, so no script changes what the others
// see through it.
int l_getfenv(lua_State* L) {
  int n = lua_gettop(L);
  if (n == 0) {
    lua_pushnumber(L, 1);
    n = 1;
  }
  if (lua_type(L, 1) == LUA_TNUMBER) {
    // a level counts from the caller of getfenv, not from this wrapper
    lua_Number level = lua_tonumber(L, 1);
    if (level > 0) {
      lua_pushnumber(L, level + 1);
      lua_replace(L, 1);
    }
  }
  if (lua_iscfunction(L, 1)) {
    // the virtual machine answers the thread's globals for a library
    // function; its own are the shared globals
    lua_settop(L, 0);
    lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  } else {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, 1);
  }
  forget_imports(L, -1);
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsViewKey);
  if (!lua_isnil(L, -1) && lua_rawequal(L, -2, -3)) {
    lua_replace(L, -3);
    lua_pop(L, 1);
    return 1;
  }
  lua_pop(L, 2);
  return 1;
}

// Returns true, or false and the error a coroutine died with.
int co_close(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTHREAD);
  lua_settop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  const char* st = lua_tostring(L, -1);
  if (st && (std::strcmp(st, "running") == 0 || std::strcmp(st, "normal") == 0))
    return luaL_error(L, "cannot close %s coroutine", st);
  lua_getfield(L, LUA_REGISTRYINDEX, kClosedKey);
  lua_pushvalue(L, 1);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_getfield(L, LUA_REGISTRYINDEX, kFailedKey);
  lua_pushvalue(L, 1);
  lua_rawget(L, -2);
  if (!lua_isnil(L, -1)) {
    // the error is handed out once: a closed coroutine closes again with true
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    lua_rawset(L, -4);
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void set_require_resolver(lua_State* L, RequireResolver resolver) { ctx_of(L)->require = std::move(resolver); }

void open_coroutine_extras(lua_State* L) {
  set_new_weak_registry_table(L, kClosedKey, "k");
  set_new_weak_registry_table(L, kFailedKey, "k");
  lua_getglobal(L, "coroutine");
  int co = lua_gettop(L);
  lua_getfield(L, co, "status");  // the VM's own status, shared by the wrappers
  int status = lua_gettop(L);
  lua_pushvalue(L, status);
  lua_pushcclosure(L, co_status, 1);
  lua_setfield(L, co, "status");
  lua_pushvalue(L, status);
  lua_pushcclosure(L, co_close, 1);
  lua_setfield(L, co, "close");
  lua_getfield(L, co, "create");
  lua_getfield(L, co, "resume");
  lua_pushvalue(L, -2);
  lua_pushvalue(L, -2);
  lua_pushcclosure(L, co_wrap, 2);
  lua_setfield(L, co, "wrap");
  lua_pushcclosure(L, co_resume, 1);
  lua_setfield(L, co, "resume");
  lua_pop(L, 1);
  lua_settop(L, co - 1);
}

void open_base_extras(lua_State* L) {
  open_coroutine_extras(L);
  lua_pushcfunction(L, l_tonumber);
  lua_setglobal(L, "tonumber");
  lua_pushcfunction(L, l_error);
  lua_setglobal(L, "error");
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, proxy_mt_index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, proxy_mt_newindex);
  lua_setfield(L, -2, "__newindex");
  // The virtual machine's own `setmetatable` refuses to replace a metatable
  // that has a `__metatable` field.
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, "__metatable");
  lua_setfield(L, LUA_REGISTRYINDEX, kProxyGuardKey);
  // `setmetatable` stays the virtual machine's own, whose fast path costs
  // next to nothing; what it must refuse carries `__metatable` (proxies'
  // metatables, frozen tables), and the error wording tells frozen tables
  // apart.
  lua_getglobal(L, "setmetatable");
  lua_setfield(L, LUA_REGISTRYINDEX, kSetMetatableKey);
  lua_getglobal(L, "getfenv");
  lua_pushcclosure(L, l_getfenv, 1);
  lua_setglobal(L, "getfenv");
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kModulesKey);
  lua_pushcfunction(L, l_require);
  lua_setglobal(L, "require");
  static const luaL_Reg fns[] = {{"tostring", l_tostring},
                                 {"print", l_print},
                                 {"type", l_type},
                                 {"typeof", l_typeof},
                                 {"loadstring", l_loadstring},
                                 {"setfenv", l_setfenv},
                                 {"next", l_next},
                                 {"pairs", l_pairs},
                                 {"rawget", l_rawget},
                                 {"rawset", l_rawset},
                                 {"rawlen", l_rawlen},
                                 {"getmetatable", l_getmetatable},
                                 {"collectgarbage", l_collectgarbage},
                                 {"gcinfo", l_gcinfo},
                                 {"newproxy", l_newproxy},
                                 {nullptr, nullptr}};
  // The VM's own ipairs step, which the interpreter runs without leaving
  // its loop.
  lua_getglobal(L, "ipairs");
  lua_newtable(L);
  lua_call(L, 1, 1);
  lua_pushcclosure(L, l_ipairs, 1);
  lua_setglobal(L, "ipairs");
  for (const luaL_Reg* r = fns; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setglobal(L, r->name);
  }
  // LuaJIT's file and bytecode loaders have no place in a script state.
  for (const char* name : {"dofile", "loadfile", "load", "module"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, "unpack");
  lua_getglobal(L, "table");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "unpack");
  lua_pop(L, 2);
  lua_pushliteral(L, "Luau");
  lua_setglobal(L, "_VERSION");

  // os keeps only the clock and calendar functions.
  lua_getglobal(L, "os");
  for (const char* name : {"execute", "exit", "getenv", "remove", "rename", "tmpname", "setlocale"}) {
    lua_pushnil(L);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
  // string.dump would hand out bytecode.
  lua_getglobal(L, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
  // debug keeps traceback (info is added by the debug extras).
  lua_getglobal(L, "debug");
  lua_getfield(L, -1, "traceback");
  lua_newtable(L);
  lua_insert(L, -2);
  lua_setfield(L, -2, "traceback");
  lua_setglobal(L, "debug");
  lua_pop(L, 1);
}

}  // namespace vx_luau
