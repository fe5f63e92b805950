/*
 * Names the types of Lua stack values and reads checked arguments for host functions.
 * remember_type_function stores the state's `type` function in the registry, and type_word later
 * calls it to tell a buffer from other userdata. argument_error builds its message from type_word,
 * and u32_arg raises through it. The helpers leave the stack height as they found it when they
 * return normally.
 */
#include "vexmora_script/args.hpp"

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vx_luau/values.hpp>

namespace vexmora_script {

namespace {

// Registry slot (keyed by this address) of the state's own `type` function,
// which knows buffers.
const char kTypeFunctionKey = 0;

}  // namespace

// Stores whatever the global `type` holds at this moment, so a later change to that global does
// not alter what type_word reports.
void remember_type_function(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kTypeFunctionKey));
  lua_getglobal(L, "type");
  lua_rawset(L, LUA_REGISTRYINDEX);
}

std::string_view type_word(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return "boolean";
    case LUA_TLIGHTUSERDATA: return "lightuserdata";
    case LUA_TNUMBER: {
      // Only a whole number a script integer holds (signed 32 bits) is an
      // integer; 2^31 and beyond are numbers.
      double d = lua_tonumber(L, index);
      return d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 ? "integer" : "number";
    }
    case LUA_TSTRING: return "string";
    case LUA_TTABLE: return "table";
    case LUA_TFUNCTION: return "function";
    case LUA_TTHREAD: return "thread";
    case LUA_TUSERDATA: {
      if (vx_luau::is_vector(L, index)) return "vector";
      std::string_view word = "userdata";
      // The pushes below would shift a relative index, so it is made absolute first: with five
      // values on the stack, -2 becomes 4. Pseudo-indices stay as they are.
      if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
      lua_pushlightuserdata(L, const_cast<char*>(&kTypeFunctionKey));
      lua_rawget(L, LUA_REGISTRYINDEX);
      if (lua_type(L, -1) == LUA_TFUNCTION) {
        lua_pushvalue(L, index);
        if (lua_pcall(L, 1, 1, 0) == 0) {
          const char* s = lua_tostring(L, -1);
          if (s && std::strcmp(s, "buffer") == 0) word = "buffer";
        }
      }
      // One pop fits every path: the top holds the call's result, its error message, or the value
      // that was not a function.
      lua_pop(L, 1);
      return word;
    }
    default: return "other";
  }
}

std::string_view value_type_name(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNUMBER ? std::string_view("number") : type_word(L, index);
}

// Raises a Lua error and never returns, so callers need no return after it.
void argument_error(lua_State* L, int arg, std::string_view function, std::string_view expected) {
  std::string_view got = type_word(L, arg);
  lua_pushfstring(L, "invalid argument #%d to '%s' (%s expected, got %s)", arg, std::string(function).c_str(),
                  std::string(expected).c_str(), std::string(got).c_str());
  lua_error(L);
  __builtin_unreachable();
}

std::uint32_t u32_arg(lua_State* L, int arg, std::string_view function) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, function, "integer");
  const double v = lua_tonumber(L, arg);
  // Written as a negation so that NaN, which fails every comparison, is refused too. The range
  // must hold before the cast, since converting an out-of-range double is undefined.
  if (!(v >= 0.0 && v <= 4294967295.0 && std::trunc(v) == v))
    argument_error(L, arg, function, "unsigned 32-bit integer");
  return static_cast<std::uint32_t>(v);
}

// Reads the array slot first, then the named field, and gives 1.0 when both are nil. A numeric
// string such as "0.5" counts as a number.
float color_channel(lua_State* L, int table, int index, const char* name) {
  if (table < 0 && table > LUA_REGISTRYINDEX) table = lua_gettop(L) + table + 1;
  lua_rawgeti(L, table, index);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_getfield(L, table, name);
  }
  float value = 1.0f;
  const int type = lua_type(L, -1);
  if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, -1))) {
    value = static_cast<float>(lua_tonumber(L, -1));
  } else if (type != LUA_TNIL) {
    lua_pushfstring(L, "error converting Lua %s to a number (colour channel %s)", lua_typename(L, type), name);
    lua_error(L);
  }
  lua_pop(L, 1);
  return value;
}

}  // namespace vexmora_script
