// The same numeric, table-heavy and string-building script on plain LuaJIT
// (interpreter, JIT off) and through the Luau layer; reports the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

#include "vx_luau/state.hpp"

namespace {

// CPU time of this thread: the machine may be shared, wall time is noisy.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Valid as Lua 5.1 and as Luau, so both sides run the same text.
constexpr const char* kScript = R"(
local function numeric(n)
  local s = 0
  for i = 1, n do
    local x = i * 0.5
    s = s + math.floor(x * x) % 7 + math.sqrt(i)
  end
  return s
end
local function tables(n)
  local t = {}
  for i = 1, n do t[#t + 1] = {x = i, y = i * 2} end
  local sum = 0
  for i, v in ipairs(t) do sum = sum + v.x + v.y end
  for k, v in pairs(t) do sum = sum + k end
  local m = {}
  for i = 1, n do m["k" .. (i % 1000)] = i end
  return sum
end
local function strings(n)
  local parts = {}
  for i = 1, n do parts[#parts + 1] = "item" .. i .. ";" end
  local s = table.concat(parts)
  local count = 0
  for w in string.gmatch(s, "item(%d+);") do count = count + 1 end
  return #s + count
end
return numeric(300000) + tables(100000) + strings(50000)
)";

double run_plain() {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  double t0 = cpu_seconds();
  if (luaL_loadbuffer(L, kScript, std::strlen(kScript), "=bench") || lua_pcall(L, 0, 1, 0))
    std::fprintf(stderr, "plain: %s\n", lua_tostring(L, -1));
  double s = cpu_seconds() - t0;
  lua_close(L);
  return s;
}

double run_layer() {
  lua_State* L = vx_luau::open_state();
  double t0 = cpu_seconds();
  if (auto st = vx_luau::load(L, kScript, "bench"); !st) std::fprintf(stderr, "layer: %s\n", st.error().message.c_str());
  else if (auto rc = vx_luau::pcall(L, 0, 1); !rc) std::fprintf(stderr, "layer: %s\n", rc.error().message.c_str());
  double s = cpu_seconds() - t0;
  vx_luau::close_state(L);
  return s;
}

void BM_LayerVersusPlainInterpreter(benchmark::State& state) {
  double plain = 0, layer = 0;
  for (auto _ : state) {
    plain += run_plain();
    layer += run_layer();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["layer_ms"] = layer / n * 1e3;
  state.counters["ratio"] = layer / plain;
}
BENCHMARK(BM_LayerVersusPlainInterpreter)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
