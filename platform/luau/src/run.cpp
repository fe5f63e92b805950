#include "vx_luau/run.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "runtime.hpp"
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

// coroutine.running as the runner's files see it: the thread the runner
// starts them in stands for the main thread, which has no coroutine object
// (nil), though the file may yield from it.
int runner_running(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_call(L, 0, LUA_MULTRET);
  if (lua_gettop(L) >= 1 && lua_tothread(L, 1) == lua_tothread(L, lua_upvalueindex(2))) {
    lua_settop(L, 0);
    lua_pushnil(L);
    return 1;
  }
  return lua_gettop(L);
}

// The runner's own functions some files call.
int runner_is_native(lua_State* L) {
  lua_pushboolean(L, 0);  // nothing here is compiled ahead as Luau's native code is
  return 1;
}
int runner_is_native_if_supported(lua_State* L) {
  lua_pushboolean(L, 1);  // Luau's answer where it has no native code generation
  return 1;
}
// A light userdata from a number (its pointer value) or from a collected
// value's address.
int runner_makelud(lua_State* L) {
  if (lua_type(L, 1) == LUA_TNUMBER) {
    const auto v = static_cast<std::uint32_t>(to_int(lua_tonumber(L, 1)));
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<std::uintptr_t>(v)));
  } else {
    lua_pushlightuserdata(L, const_cast<void*>(lua_topointer(L, 1)));
  }
  return 1;
}
int runner_cxxthrow(lua_State* L) { return luaL_error(L, "oops"); }

// Sets the environment at `env` up as Luau's conformance runner sets the
// globals of the file it runs, `thread` being the thread it runs in.
void runner_globals(lua_State* L, int env, int thread) {
  const int top = lua_gettop(L);
  if (env < 0) env += top + 1;
  if (thread < 0) thread += top + 1;
  lua_pushvalue(L, env);
  lua_setfield(L, env, "_G");  // the file's globals, which it may write, as the runner's _G
  lua_newtable(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  lua_getfield(L, -1, "coroutine");
  lua_remove(L, -2);
  if (push_frozen_contents(L, -1)) lua_remove(L, -2);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -5);
  }
  lua_getfield(L, -1, "running");
  lua_pushvalue(L, thread);
  lua_pushcclosure(L, runner_running, 2);
  lua_setfield(L, -3, "running");
  lua_pop(L, 1);
  lua_setfield(L, env, "coroutine");
  static constexpr std::pair<const char*, lua_CFunction> kFunctions[] = {
      {"is_native", runner_is_native},
      {"is_native_if_supported", runner_is_native_if_supported},
      {"makelud", runner_makelud},
      {"cxxthrow", runner_cxxthrow},
  };
  for (const auto& [name, f] : kFunctions) {
    lua_pushcfunction(L, f);
    lua_setfield(L, env, name);
  }
  // an iterator that yields before each step, whose step then answers the
  // position after the one it was given
  static constexpr const char* kYieldingIterator =
      "local yield = ...\n"
      "return function(max, index)\n"
      "  if index >= max then return nil end\n"
      "  yield(index + 1)\n"
      "  return index + 1, index + 1\n"
      "end\n";
  if (luaL_loadbuffer(L, kYieldingIterator, std::strlen(kYieldingIterator), "=[runner]") == 0) {
    lua_getfield(L, env, "coroutine");
    lua_getfield(L, -1, "yield");
    lua_remove(L, -2);
    lua_call(L, 1, 1);
    lua_setfield(L, env, "cYieldingIterator");
  } else {
    lua_pop(L, 1);
  }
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
  // A file that yields at its top level is resumed again, as the runner
  // resumes a file its own step stopped; it ends by returning "OK".
  static constexpr const char* kStart =
      "local co = ...\n"
      "local ok, e = coroutine.resume(co)\n"
      "while ok and coroutine.status(co) == 'suspended' do ok, e = coroutine.resume(co) end\n"
      "if not ok then error(e, 0) end\n"
      "if e ~= 'OK' then error('the file returned ' .. tostring(e) .. ', not OK', 0) end\n";
  if (auto st = load(L, source, chunkname); !st) {
    out.error = st.error().message;
  } else if (auto start = load(L, kStart, "=[runner]"); !start) {
    out.error = start.error().message;
  } else {
    // stack: file, start
    new_environment(L);
    lua_State* co = lua_newthread(L);
    // stack: file, start, env, thread
    runner_globals(L, -2, -1);
    lua_pushvalue(L, -2);
    lua_xmove(L, co, 1);
    lua_replace(co, LUA_GLOBALSINDEX);  // the thread's own globals: getfenv(0)
    lua_pushvalue(L, -2);
    set_environment(L, -5);
    lua_pushvalue(L, -2);
    set_environment(L, -4);
    lua_pushvalue(L, -4);
    lua_xmove(L, co, 1);
    lua_replace(L, -2);  // file, start, thread
    lua_remove(L, -3);
    if (auto rc = pcall(L, 1, 0); !rc) out.error = rc.error().message;
  }
  close_state(L);
  return out;
}

}  // namespace vx_luau
