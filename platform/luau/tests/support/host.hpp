#pragma once
// What a host does around a script state, shared by the tests and the fuzz
// targets: catching its prints and running it under a budget.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vx_luau/budget.hpp"
#include "vx_luau/state.hpp"

namespace vx_luau_test {

/// Appends every `print` line of the state to `printed`, each ending in "\n".
inline void capture_prints(lua_State* L, std::string& printed) {
  vx_luau::set_print_handler(L, [&printed](std::string_view s) { printed += std::string(s) + "\n"; });
}

/// Installs a fresh budget of `nanos` nanoseconds and `memory_cap` bytes on
/// the state (whole seconds and the rest, as the budget keeps them).
inline std::shared_ptr<vx_luau::ScriptBudget> install_budget(lua_State* L, std::uint64_t nanos,
                                                             std::size_t memory_cap = vx_luau::ScriptBudget{}.memory_cap) {
  auto budget = std::make_shared<vx_luau::ScriptBudget>();
  budget->budget_secs = nanos / 1000000000u;
  budget->budget_nanos = static_cast<std::uint32_t>(nanos % 1000000000u);
  budget->memory_cap = memory_cap;
  vx_luau::set_interrupt(L, budget);
  return budget;
}

/// Calls the function on the stack as the host does: with the budget's
/// deadline armed, and restored after.
inline vexmora_core::Status pcall_budgeted(lua_State* L, vx_luau::ScriptBudget& budget, int nargs, int nresults) {
  auto saved = vx_luau::arm_deadline(budget);
  auto st = vx_luau::pcall(L, nargs, nresults);
  vx_luau::restore_deadline(budget, saved);
  return st;
}

}  // namespace vx_luau_test
