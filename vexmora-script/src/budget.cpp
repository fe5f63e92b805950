/*
 * Runs Lua code inside a budget entry and recognises budget errors by how their message begins. A
 * source chunk is loaded first, then called like any function.
 */
#include "vexmora_script/budget.hpp"

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "vexmora_script/host.hpp"

namespace vexmora_script {

bool is_time_budget_error(std::string_view message) { return message.starts_with("ran for more than"); }
bool is_memory_budget_error(std::string_view message) { return message.starts_with("not enough memory"); }

vexmora_core::Status call_script(ScriptHost& host, int nargs, int nresults) {
  vexmora_core::Status st;
  {
    BudgetEntry entry(*host.budget);
    st = vx_luau::pcall(host.state(), nargs, nresults);
  }
  // The budget entry has closed by now; the full collection reclaims what the failed call left
  // unreachable.
  if (!st && is_memory_budget_error(st.error().message)) lua_gc(host.state(), LUA_GCCOLLECT, 0);
  return st;
}

vexmora_core::Status run_chunk(ScriptHost& host, std::string_view source, std::string_view chunkname) {
  if (auto st = vx_luau::load(host.state(), source, chunkname); !st) return st;
  return call_script(host, 0, 0);
}

}  // namespace vexmora_script
