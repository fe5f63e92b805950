// The same numeric, table-heavy, string-building and object script on plain
// LuaJIT (interpreter, JIT off) and through the Luau layer, section by section
// and whole; each iteration runs both sides back to back and reports the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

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

// Valid as Lua 5.1 and as Luau, so both sides run the same text. Each section
// is measured on its own as well as in the whole script.
constexpr const char* kNumeric = R"(
local function numeric(n)
  local s = 0
  for i = 1, n do
    local x = i * 0.5
    s = s + math.floor(x * x) % 7 + math.sqrt(i)
  end
  return s
end
return numeric(300000)
)";

constexpr const char* kTables = R"(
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
return tables(100000)
)";

constexpr const char* kStrings = R"(
local function strings(n)
  local parts = {}
  for i = 1, n do parts[#parts + 1] = "item" .. i .. ";" end
  local s = table.concat(parts)
  local count = 0
  for w in string.gmatch(s, "item(%d+);") do count = count + 1 end
  return #s + count
end
return strings(50000)
)";

// Numbers to text and protected calls: the paths the number formatting and
// the error rewording sit on.
constexpr const char* kTextAndCalls = R"(
local function text(n)
  local len = 0
  for i = 1, n do
    len = len + #tostring(i * 0.25) + #(i / 3 .. "") + #tostring(i * 1e17)
  end
  local ok = 0
  local function f(x) return x + 1 end
  for i = 1, n do
    if pcall(f, i) then ok = ok + 1 end
    if not pcall(error, "e") then ok = ok + 1 end
  end
  return len + ok
end
return text(50000)
)";

// Objects the way scripts make them: a class table, `setmetatable` per
// object and method calls through `__index`.
constexpr const char* kObjects = R"(
local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) return Point.new(self.x + o.x, self.y + o.y) end
function Point:len2() return self.x * self.x + self.y * self.y end
local function objects(n)
  local acc = Point.new(0, 0)
  local s = 0
  for i = 1, n do
    local p = Point.new(i, -i)
    acc = acc:add(p)
    s = s + p:len2() % 7
  end
  return s + acc.x
end
return objects(200000)
)";

const char* const kSections[] = {kNumeric, kTables, kStrings, kTextAndCalls, kObjects};

// The whole script: every section in one chunk, each in its own function.
const std::string& whole_script() {
  static const std::string text = [] {
    std::string out = "local r = 0\n";
    for (const char* section : kSections) out += std::string("r = r + (function()\n") + section + "end)()\n";
    return out + "return r\n";
  }();
  return text;
}

double run_plain(const char* script) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  double t0 = cpu_seconds();
  if (luaL_loadbuffer(L, script, std::strlen(script), "=bench") || lua_pcall(L, 0, 1, 0))
    std::fprintf(stderr, "plain: %s\n", lua_tostring(L, -1));
  double s = cpu_seconds() - t0;
  lua_close(L);
  return s;
}

double run_layer(const char* script) {
  lua_State* L = vx_luau::open_state();
  double t0 = cpu_seconds();
  if (auto st = vx_luau::load(L, script, "bench"); !st) std::fprintf(stderr, "layer: %s\n", st.error().message.c_str());
  else if (auto rc = vx_luau::pcall(L, 0, 1); !rc) std::fprintf(stderr, "layer: %s\n", rc.error().message.c_str());
  double s = cpu_seconds() - t0;
  vx_luau::close_state(L);
  return s;
}

// Arg: the section (0 numeric, 1 tables, 2 strings, 3 text and calls,
// 4 objects, 5 the whole script).
void BM_LayerVersusPlainInterpreter(benchmark::State& state) {
  const char* script = state.range(0) < 5 ? kSections[state.range(0)] : whole_script().c_str();
  double plain = 0, layer = 0;
  for (auto _ : state) {
    plain += run_plain(script);
    layer += run_layer(script);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["layer_ms"] = layer / n * 1e3;
  state.counters["ratio"] = layer / plain;
}
BENCHMARK(BM_LayerVersusPlainInterpreter)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
