#include "vx_luau/run.hpp"

#include <memory>

#include "vx_luau/budget.hpp"
#include "vx_luau/state.hpp"

extern "C" {
#include <lua.h>
}

namespace vx_luau {

namespace {

// A fresh state whose `print` lines go into `out`.
lua_State* open_printing_state(RunOutput& out) {
  lua_State* L = open_state();
  seal_shared_tables(L);
  set_print_handler(L, [&out](std::string_view line) {
    out.printed.append(line);
    out.printed += '\n';
  });
  return L;
}

}  // namespace

RunOutput run_chunk(std::string_view source, std::string_view chunkname, std::optional<RunBudget> limits) {
  RunOutput out;
  lua_State* L = open_printing_state(out);
  std::shared_ptr<ScriptBudget> budget;
  if (limits) {
    budget = std::make_shared<ScriptBudget>();
    budget->budget_secs = limits->milliseconds / 1000;
    budget->budget_nanos = static_cast<std::uint32_t>(limits->milliseconds % 1000 * 1000000);
    budget->memory_cap = limits->megabytes * 1024 * 1024;
    set_interrupt(L, budget);
  }
  if (auto st = load(L, source, chunkname); !st) {
    out.error = st.error().message;
  } else {
    new_environment(L);
    set_environment(L, -2);
    Deadline saved;
    if (budget) saved = arm_deadline(*budget);
    if (auto rc = pcall(L, 0, 0); !rc) out.error = rc.error().message;
    if (budget) restore_deadline(*budget, saved);
  }
  close_state(L);
  return out;
}

RunOutput run_as_luau_runner(std::string_view source, std::string_view chunkname) {
  RunOutput out;
  lua_State* L = open_printing_state(out);
  // the chunk's own coroutine, as Luau's runner starts every file in one
  static constexpr const char* kStart =
      "local f = ...\n"
      "local ok, e = coroutine.resume(coroutine.create(f))\n"
      "if not ok then error(e, 0) end\n";
  if (auto st = load(L, source, chunkname); !st) {
    out.error = st.error().message;
  } else if (auto start = load(L, kStart, "=[runner]"); !start) {
    out.error = start.error().message;
  } else {
    new_environment(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_G");  // the file's globals, which it may write, as the runner's _G
    // The runner's questions about native code: the compiler, when on,
    // takes the files' functions as it finds them, so they are answered yes.
    for (const char* name : {"is_native", "is_native_if_supported"}) {
      lua_pushcfunction(L, [](lua_State* S) {
        lua_pushboolean(S, 1);
        return 1;
      });
      lua_setfield(L, -2, name);
    }
    lua_pushvalue(L, -1);
    set_environment(L, -4);
    set_environment(L, -2);
    lua_insert(L, -2);
    if (auto rc = pcall(L, 1, 0); !rc) out.error = rc.error().message;
  }
  close_state(L);
  return out;
}

}  // namespace vx_luau
