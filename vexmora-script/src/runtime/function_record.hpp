#pragma once
// A script function is a C closure whose first upvalue is the record of the
// cells it holds: a full userdata that owns the record and drops it when the
// state collects the function.
#include <new>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace vexmora_script::runtime {

template <class Rec>
int drop_record(lua_State* L) {
  static_cast<Rec*>(lua_touserdata(L, 1))->~Rec();
  return 0;
}

/// Pushes a userdata owning `record`.
template <class Rec>
void push_record(lua_State* L, Rec record) {
  static const char key = 0;  // one metatable per record type and state
  void* mem = lua_newuserdata(L, sizeof(Rec));
  new (mem) Rec(std::move(record));
  lua_pushlightuserdata(L, const_cast<char*>(&key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, &drop_record<Rec>);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_setmetatable(L, -2);
}

/// Pushes a script function: `shim` with the record as upvalue 1 and the
/// `extra` values on top of the stack (popped) as upvalues 2 and on.
template <class Rec>
void push_script_function(lua_State* L, Rec record, lua_CFunction shim, int extra = 0) {
  push_record(L, std::move(record));
  if (extra > 0) lua_insert(L, -(extra + 1));
  lua_pushcclosure(L, shim, extra + 1);
}

/// The record of the running script function.
template <class Rec>
Rec& record_of(lua_State* L) {
  return *static_cast<Rec*>(lua_touserdata(L, lua_upvalueindex(1)));
}

}  // namespace vexmora_script::runtime
