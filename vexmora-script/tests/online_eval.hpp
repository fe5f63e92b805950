#pragma once
// Evaluating a chunk on a host's state and reading what it returns, for the
// tests of the online tables (JSON, data, replicated values).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace online_eval {

struct Outcome {
  bool ok = false;
  std::string error;                               // when !ok
  std::vector<std::optional<std::string>> values;  // nil as none, booleans as words
};

/// Runs `code` (Lua 5.1 syntax) protected and collects its results.
inline Outcome eval(vexmora_script::ScriptHost& host, std::string_view code) {
  lua_State* L = host.state();
  int top = lua_gettop(L);
  Outcome o;
  if (luaL_loadbuffer(L, code.data(), code.size(), "=eval") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    o.error = s ? std::string(s, len) : "(not a string)";
    lua_settop(L, top);
    return o;
  }
  o.ok = true;
  for (int i = top + 1; i <= lua_gettop(L); ++i) {
    if (lua_isnil(L, i)) {
      o.values.emplace_back();
    } else if (lua_isboolean(L, i)) {
      o.values.emplace_back(lua_toboolean(L, i) ? "true" : "false");
    } else {
      lua_pushvalue(L, i);
      std::size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      o.values.emplace_back(s ? std::string(s, len) : std::string("(") + luaL_typename(L, i) + ")");
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  return o;
}

/// The first result as text, or "error: " and the error.
inline std::string first(vexmora_script::ScriptHost& host, std::string_view code) {
  Outcome o = eval(host, code);
  if (!o.ok) return "error: " + o.error;
  if (o.values.empty() || !o.values[0]) return "nil";
  return *o.values[0];
}

/// The error `code` raises, or "(no error)".
inline std::string error_of(vexmora_script::ScriptHost& host, std::string_view code) {
  Outcome o = eval(host, code);
  return o.ok ? "(no error)" : o.error;
}

}  // namespace online_eval
