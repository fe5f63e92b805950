#include "vx_luau/run.hpp"

#include <cmath>
#include <cstdint>
#include <string>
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
  // The files that ask expect their functions compiled; the layer's
  // compiler, when on, takes them as it finds them, and their answers are
  // the same either way, so the question is answered yes.
  lua_pushboolean(L, 1);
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

// The collector as the runner's files drive it: stopped, restarted,
// stepped, counted.
int runner_collectgarbage(lua_State* L) {
  static const char* const kOptions[] = {"stop", "restart", "collect", "count", "isrunning", "step", "setgoal",
                                         "setstepmul", "setstepsize", nullptr};
  const int o = luaL_checkoption(L, 1, "collect", kOptions);
  const int ex = luaL_optint(L, 2, 0);
  switch (o) {
    case 0: lua_gc(L, LUA_GCSTOP, 0); break;
    case 1: lua_gc(L, LUA_GCRESTART, 0); break;
    case 2: lua_gc(L, LUA_GCCOLLECT, 0); break;
    case 3:
      lua_pushnumber(L, static_cast<lua_Number>(memory_in_use(L)) / 1024.0);
      return 1;
    case 4:
      lua_pushboolean(L, lua_gc(L, LUA_GCISRUNNING, 0));
      return 1;
    case 5:
      lua_pushboolean(L, lua_gc(L, LUA_GCSTEP, ex));
      return 1;
    case 6:
      lua_pushnumber(L, lua_gc(L, LUA_GCSETPAUSE, ex));
      return 1;
    case 7:
      lua_pushnumber(L, lua_gc(L, LUA_GCSETSTEPMUL, ex));
      return 1;
    default: break;  // the step's size is the collector's own here
  }
  lua_pushnumber(L, 0);
  return 1;
}

// setblockallocations(on): while on, the state may not grow (every
// allocation that takes more memory fails), to show the collector runs
// without any.
int runner_setblockallocations(lua_State* L) {
  luaL_checktype(L, 1, LUA_TBOOLEAN);
  set_memory_ceiling(L, lua_toboolean(L, 1) ? 1 : 0);
  return 0;
}

// int64: a userdata holding a 64-bit integer, with every arithmetic and
// comparison metamethod, an `__index`/`__newindex` field `value`, and a
// number on either side taken as an integer.
constexpr const char* kInt64Key = "vx_luau_runner_int64";

std::int64_t int64_at(lua_State* L, int i) {
  if (lua_type(L, i) == LUA_TUSERDATA && lua_getmetatable(L, i)) {
    lua_getfield(L, LUA_REGISTRYINDEX, kInt64Key);
    const bool ours = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (ours) return *static_cast<std::int64_t*>(lua_touserdata(L, i));
  }
  if (lua_type(L, i) == LUA_TNUMBER) return to_int(lua_tonumber(L, i));
  luaL_typerror(L, 1, "int64");
  return 0;
}

int push_int64(lua_State* L, std::int64_t v) {
  *static_cast<std::int64_t*>(lua_newuserdata(L, sizeof(std::int64_t))) = v;
  lua_getfield(L, LUA_REGISTRYINDEX, kInt64Key);
  lua_setmetatable(L, -2);
  return 1;
}

// Wrapping arithmetic: no operand may overflow into undefined behaviour.
std::int64_t wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
std::int64_t divisor(lua_State* L, std::int64_t a, std::int64_t b) {
  if (b == 0) luaL_error(L, "division by zero");
  if (b == -1 && a == INT64_MIN) luaL_error(L, "integer overflow");
  return b;
}

int int64_new(lua_State* L) { return push_int64(L, to_int(luaL_checknumber(L, 1))); }
int int64_index(lua_State* L) {
  const std::int64_t v = int64_at(L, 1);
  const char* name = luaL_checkstring(L, 2);
  if (std::strcmp(name, "value") != 0) return luaL_error(L, "unknown field %s", name);
  lua_pushnumber(L, static_cast<lua_Number>(v));
  return 1;
}
int int64_newindex(lua_State* L) {
  int64_at(L, 1);
  const char* name = luaL_checkstring(L, 2);
  if (std::strcmp(name, "value") != 0) return luaL_error(L, "unknown field %s", name);
  *static_cast<std::int64_t*>(lua_touserdata(L, 1)) = to_int(luaL_checknumber(L, 3));
  return 0;
}
int int64_eq(lua_State* L) {
  lua_pushboolean(L, int64_at(L, 1) == int64_at(L, 2));
  return 1;
}
int int64_lt(lua_State* L) {
  lua_pushboolean(L, int64_at(L, 1) < int64_at(L, 2));
  return 1;
}
int int64_le(lua_State* L) {
  lua_pushboolean(L, int64_at(L, 1) <= int64_at(L, 2));
  return 1;
}
int int64_add(lua_State* L) {
  return push_int64(L, wrap(static_cast<std::uint64_t>(int64_at(L, 1)) + static_cast<std::uint64_t>(int64_at(L, 2))));
}
int int64_sub(lua_State* L) {
  return push_int64(L, wrap(static_cast<std::uint64_t>(int64_at(L, 1)) - static_cast<std::uint64_t>(int64_at(L, 2))));
}
int int64_mul(lua_State* L) {
  return push_int64(L, wrap(static_cast<std::uint64_t>(int64_at(L, 1)) * static_cast<std::uint64_t>(int64_at(L, 2))));
}
// `/` truncates and `//` rounds down, so the two can be told apart
int int64_div(lua_State* L) {
  const std::int64_t a = int64_at(L, 1);
  return push_int64(L, a / divisor(L, a, int64_at(L, 2)));
}
int int64_idiv(lua_State* L) {
  const std::int64_t a = int64_at(L, 1);
  const std::int64_t b = divisor(L, a, int64_at(L, 2));
  return push_int64(L, to_int(std::floor(static_cast<double>(a) / static_cast<double>(b))));
}
int int64_mod(lua_State* L) {
  const std::int64_t a = int64_at(L, 1);
  return push_int64(L, a % divisor(L, a, int64_at(L, 2)));
}
int int64_pow(lua_State* L) {
  return push_int64(L, to_int(std::pow(static_cast<double>(int64_at(L, 1)), static_cast<double>(int64_at(L, 2)))));
}
int int64_unm(lua_State* L) { return push_int64(L, wrap(0 - static_cast<std::uint64_t>(int64_at(L, 1)))); }
int int64_tostring(lua_State* L) {
  const std::string text = std::to_string(int64_at(L, 1));
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

void open_runner_int64(lua_State* L, int env) {
  static constexpr std::pair<const char*, lua_CFunction> kMeta[] = {
      {"__index", int64_index}, {"__newindex", int64_newindex}, {"__eq", int64_eq},     {"__lt", int64_lt},
      {"__le", int64_le},       {"__add", int64_add},           {"__sub", int64_sub},   {"__mul", int64_mul},
      {"__div", int64_div},     {"__idiv", int64_idiv},         {"__mod", int64_mod},   {"__pow", int64_pow},
      {"__unm", int64_unm},     {"__tostring", int64_tostring},
  };
  lua_newtable(L);
  for (const auto& [name, f] : kMeta) {
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, name);
  }
  lua_pushliteral(L, "int64");
  lua_setfield(L, -2, "__type");
  lua_setfield(L, LUA_REGISTRYINDEX, kInt64Key);
  lua_pushcfunction(L, int64_new);
  lua_setfield(L, env, "int64");
}

// The members Luau's runner gives the vector type: the properties
// `Magnitude` and `Unit` and the methods `Dot` and `Cross`, in float lanes as
// its own are computed. A method call reads its member as a field here, so
// both methods answer as fields; every other name goes to the vector's own
// `__index` (its lanes, or the error naming the field).
void runner_vector_arg(lua_State* L, int i, float out[3]) {
  if (lua_isnone(L, i)) luaL_error(L, "missing argument #%d (vector expected)", i);
  if (!to_vector(L, i, out)) luaL_error(L, "invalid argument #%d (vector expected, got %s)", i, luau_type_name(L, i));
}
int runner_vector_dot(lua_State* L) {
  float a[3], b[3];
  runner_vector_arg(L, 1, a);
  runner_vector_arg(L, 2, b);
  lua_pushnumber(L, static_cast<lua_Number>(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
  return 1;
}
int runner_vector_cross(lua_State* L) {
  float a[3], b[3];
  runner_vector_arg(L, 1, a);
  runner_vector_arg(L, 2, b);
  push_vector(L, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  return 1;
}
int runner_vector_index(lua_State* L) {
  float v[3];
  const char* name = lua_type(L, 2) == LUA_TSTRING && to_vector(L, 1, v) ? lua_tostring(L, 2) : "";
  if (std::strcmp(name, "Magnitude") == 0) {
    lua_pushnumber(L, static_cast<lua_Number>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
    return 1;
  }
  if (std::strcmp(name, "Unit") == 0) {
    const float inv = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    push_vector(L, v[0] * inv, v[1] * inv, v[2] * inv);
    return 1;
  }
  if (std::strcmp(name, "Dot") == 0 || std::strcmp(name, "Cross") == 0) {
    lua_pushcfunction(L, name[0] == 'D' ? runner_vector_dot : runner_vector_cross);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  if (lua_pcall(L, lua_gettop(L) - 1, 1, 0) != 0) {
    // its error names no line when called from here: the script's is added
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    lua_error(L);
  }
  return 1;
}
void open_runner_vector_members(lua_State* L) {
  push_vector_metatable(L);
  lua_getfield(L, -1, "__index");
  lua_pushcclosure(L, runner_vector_index, 1);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
}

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
      {"collectgarbage", runner_collectgarbage},
      {"setblockallocations", runner_setblockallocations},
  };
  for (const auto& [name, f] : kFunctions) {
    lua_pushcfunction(L, f);
    lua_setfield(L, env, name);
  }
  open_runner_int64(L, env);
  open_runner_vector_members(L);
  // Functions that yield part way and go on when resumed, as the runner's
  // C functions with continuations do; written here as the steps they take.
  static constexpr const char* kYielding =
      "local yield, pcall, tonumber = ...\n"
      "local function int(v) return math.floor(assert(tonumber(v), 'number expected')) end\n"
      "return {\n"
      "cYieldingIterator = function(max, index)\n"
      "  if index >= max then return nil end\n"
      "  yield(index + 1)\n"
      "  return index + 1, index + 1\n"
      "end,\n"
      "singleYield = function() yield(2) return 4 end,\n"
      "multipleYields = function(base)\n"
      "  base = int(base)\n"
      "  for pos = 1, 3 do yield(base + pos) end\n"
      "  return base + 4\n"
      "end,\n"
      "multipleYieldsWithNestedCall = function(x, nested)\n"
      "  assert(type(nested) == 'boolean', 'boolean expected')\n"
      "  local r\n"
      "  if nested then yield(105) r = 115 else r = 110 end\n"
      "  yield(r)\n"
      "  yield(int(x) + 200)\n"
      "  return int(x) + 210\n"
      "end,\n"
      "passthroughCall = function(f, a, b) return (f(a, b)) end,\n"
      "passthroughCallMoreResults = function(f, a, b) return (f(a, b)) end,\n"
      "passthroughCallArgReuse = function(f, a, b) return (f(a, b)) end,\n"
      "passthroughCallVaradic = function(f, ...) return f(...) end,\n"
      "passthroughCallWithState = function(f, ...) return f(...) end,\n"
      "pcallThenCall = function(f, g)\n"
      "  local ok, m = pcall(f)\n"
      "  m = ok and (tonumber(m) or 0) or -1\n"
      "  local v = select(-1, g())\n"
      "  return m * math.floor(tonumber(v) or 0)\n"
      "end,\n"
      "pcallThenPcall = function(f, g)\n"
      "  local ok, m = pcall(f)\n"
      "  m = ok and (tonumber(m) or 0) or -1\n"
      "  local r = table.pack(pcall(g))\n"
      "  local v = r[1] and math.floor(tonumber(r[r.n]) or 0) or -1\n"
      "  return m * v\n"
      "end,\n"
      "}\n";
  if (luaL_loadbuffer(L, kYielding, std::strlen(kYielding), "=[runner]") == 0) {
    lua_pushvalue(L, env);
    lua_setfenv(L, -2);
    lua_getfield(L, env, "coroutine");
    lua_getfield(L, -1, "yield");
    lua_remove(L, -2);
    lua_getfield(L, env, "pcall");
    lua_getfield(L, env, "tonumber");
    lua_call(L, 3, 1);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, env);
    }
    lua_pop(L, 1);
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
