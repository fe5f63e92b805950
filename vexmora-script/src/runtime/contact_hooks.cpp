// The collision and trigger hooks: every script of a node that defines the
// hook hears of a contact with another node, under one deadline, each with
// its own error line.
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "runtime/script_targets.hpp"

namespace vexmora_script {

namespace {

// Builds the `Hit` table from the six numbers behind the light userdata;
// run protected, so a refused allocation is an error, not a jump.
int hit_thunk(lua_State* L) {
  const auto* v = static_cast<const double*>(lua_touserdata(L, 1));
  static constexpr const char* kFields[6] = {"x", "y", "z", "nx", "ny", "nz"};
  lua_createtable(L, 0, 6);
  for (int i = 0; i < 6; ++i) {
    lua_pushnumber(L, v[i]);
    lua_setfield(L, -2, kFields[i]);
  }
  return 1;
}

}  // namespace

const char* contact_hook_name(std::uint8_t kind, std::uint8_t phase) {
  static constexpr const char* kNames[2][3] = {
      {"onCollisionEnter", "onCollisionStay", "onCollisionExit"},
      {"onTriggerEnter", "onTriggerStay", "onTriggerExit"},
  };
  if (kind > 1 || phase > 2) return nullptr;
  return kNames[kind][phase];
}

void dispatch_contact_hooks(ScriptHost& host, World& world, std::uint32_t node, std::string_view hook,
                            std::uint32_t other, const vexmora_core::math::DVec3& point,
                            const vexmora_core::math::Vec3& normal) {
  lua_State* L = host.state();
  BudgetEntry deadline(*host.budget);
  // The targets are collected first; no host table is held while a script
  // runs, so hooks may use any of them.
  const std::vector<detail::ScriptTarget> targets = detail::script_targets(host, node);
  const std::string name(hook);
  bool called = false;
  for (const detail::ScriptTarget& target : targets) {
    const std::string& kind = target.kind;
    const int env = target.env;
    // An overrun earlier in this dispatch stops the kind's later instances
    // too, and uses up the time of the scripts after it.
    if (is_stopped_kind(host, kind)) continue;
    if (deadline_passed(*host.budget)) break;
    const int top = lua_gettop(L);
    if (!detail::push_own_function(L, env, name)) continue;
    // A contact wakes the script that hears it; one that does not define the
    // hook sleeps on.
    wake_sleeping_script(host.sleep_table->borrow_mut()->sleeping, node, kind);
    if (!make_node_handle(L, node) || !make_node_handle(L, other)) {
      lua_settop(L, top);
      continue;
    }
    double fields[6] = {point.x, point.y, point.z, normal.x, normal.y, normal.z};
    lua_pushcfunction(L, hit_thunk);
    lua_pushlightuserdata(L, fields);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      lua_settop(L, top);
      continue;
    }
    *host.current_script->borrow_mut() = CurrentScript{node, kind};
    auto st = vx_luau::pcall(L, 3, 0);
    host.current_script->borrow_mut()->kind.reset();
    lua_settop(L, top);
    called = true;
    if (!st) report_hook_error(host, kind, kind + ": " + name + ": ", st.error().message);
  }
  if (called) flush_transform_writes(*host.snapshot->borrow(), world);
}

}  // namespace vexmora_script
