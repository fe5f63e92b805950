#include "vexmora_script/pause_api.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/api.hpp"

namespace vexmora_script {

std::uint32_t add_physics_steps(std::uint32_t pending, std::uint32_t n) {
  const std::uint32_t add = std::min<std::uint32_t>(n, kMaxStepsPerCall);
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - pending;
  return add > room ? std::numeric_limits<std::uint32_t>::max() : pending + add;
}

namespace pause_api_detail {

struct PauseCells {
  Shared<std::optional<bool>> request;
  Shared<bool> paused;
  Shared<std::uint32_t> steps;
};

int physics_pause_fn(lua_State* L) {
  *runtime::record_of<PauseCells>(L).request->borrow_mut() = lua_toboolean(L, 1) != 0;
  return 0;
}

// The one reader of a host flag the closure holds.
int flag_reader_fn(lua_State* L) {
  lua_pushboolean(L, *runtime::record_of<Shared<bool>>(L)->borrow() ? 1 : 0);
  return 1;
}

// The count as the binding converts an unsigned 32-bit number: the fraction
// cut, refused at or below -1, at or past 2^32 and for anything not a number.
std::uint32_t step_count_arg(lua_State* L) {
  const int type = lua_type(L, 1);
  if (type == LUA_TNONE || type == LUA_TNIL) return 1;
  if (type != LUA_TNUMBER)
    luaL_error(L, "error converting Lua %s to an unsigned 32-bit integer", lua_typename(L, type));
  const double v = lua_tonumber(L, 1);
  if (!(v > -1.0 && v < 4294967296.0))
    luaL_error(L, "error converting Lua number %s to an unsigned 32-bit integer", lua_tostring(L, 1));
  return v <= 0.0 ? 0u : static_cast<std::uint32_t>(v);
}

int physics_step_fn(lua_State* L) {
  const std::uint32_t n = step_count_arg(L);
  auto steps = runtime::record_of<PauseCells>(L).steps->borrow_mut();
  *steps = add_physics_steps(*steps, n);
  return 0;
}

}  // namespace pause_api_detail

void install_physics_table(ScriptHost& host, const InstallOptions& options) {
  namespace d = pause_api_detail;
  online::StagedTable table("physics");
  const d::PauseCells cells{host.pause_request, host.paused_view, host.step_request};
  auto function = [&](const char* field, auto record, lua_CFunction fn) {
    return table.with_table({{std::string("physics.") + field, "function"}}, [record, field, fn](lua_State* L) {
      runtime::push_script_function(L, record, fn);
      lua_setfield(L, -2, field);
    });
  };
  // The play loop relies on every one of these: a failure is a broken
  // invariant, not a missing feature.
  run_fatal_step(host, options, table.make(), "physics table");
  run_fatal_step(host, options, function("pause", cells, d::physics_pause_fn), "physics.pause");
  run_fatal_step(host, options, function("isPaused", host.paused_view, d::flag_reader_fn), "physics.isPaused");
  run_fatal_step(host, options, function("step", cells, d::physics_step_fn), "physics.step");
  run_fatal_step(host, options, table.publish(), "physics global");
  table.release(host.state());
}

}  // namespace vexmora_script
