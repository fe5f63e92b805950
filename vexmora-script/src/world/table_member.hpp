#pragma once
// An installer step that adds one function to a global table made by an
// earlier step, failing with `missing` when that table is not there.
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"

namespace vexmora_script {

template <class Rec>
InstallStep table_member_step(std::string table, const char* field, Rec record, lua_CFunction fn,
                              std::string missing) {
  InstallStep step;
  step.names.push_back({table + "." + field, "function"});
  step.run = [table, field, record = std::move(record), fn, missing](lua_State* L) {
    lua_getglobal(L, table.c_str());
    if (!lua_istable(L, -1)) luaL_error(L, "%s", missing.c_str());
    runtime::push_script_function(L, record, fn);
    lua_setfield(L, -2, field);
    lua_pop(L, 1);
  };
  return step;
}

}  // namespace vexmora_script
