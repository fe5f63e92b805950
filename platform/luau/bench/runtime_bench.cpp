// The same numeric, table-heavy, string-building and object script on plain
// LuaJIT (interpreter, JIT off), through the Luau layer and, when it is
// there, on a real Luau interpreter (the `luau` command, compiled -O2, run
// with -O2), section by section and whole; each iteration runs every side
// back to back. The ratios are printed after the run.
//
// Real Luau is not part of the build: point VEXMORA_LUAU at its `luau`
// binary. It runs as a child process; its share is the child's CPU time less
// that of the same driver script with the section left uncalled, so process
// start-up and the driver's own compile are not counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

#include "vx_bench/ratios.hpp"
#include "vx_luau/state.hpp"

extern char** environ;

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

// The layer as the game hosts a script: a sealed state (as Luau's own
// command line sandboxes its state) and the script in an environment of its
// own.
double run_layer(const char* script) {
  lua_State* L = vx_luau::open_state();
  vx_luau::seal_shared_tables(L);
  double t0 = cpu_seconds();
  if (auto st = vx_luau::load(L, script, "bench"); !st) {
    std::fprintf(stderr, "layer: %s\n", st.error().message.c_str());
  } else {
    vx_luau::new_environment(L);
    vx_luau::set_environment(L, -2);
    if (auto rc = vx_luau::pcall(L, 0, 1); !rc) std::fprintf(stderr, "layer: %s\n", rc.error().message.c_str());
  }
  double s = cpu_seconds() - t0;
  vx_luau::close_state(L);
  return s;
}

// The real Luau interpreter named by VEXMORA_LUAU, or empty.
const std::string& real_luau() {
  static const std::string path = [] {
    const char* p = std::getenv("VEXMORA_LUAU");
    return p && *p && access(p, X_OK) == 0 ? std::string(p) : std::string();
  }();
  return path;
}

// A driver file for real Luau: the script as a string, compiled and run
// through `loadstring` when `call` (the CLI's loadstring compiles with the
// command line's -O level), left alone when not.
std::string write_luau_driver(const std::string& script, bool call) {
  char path[] = "/tmp/vx_luau_bench_XXXXXX.luau";
  const int fd = mkstemps(path, 5);
  if (fd < 0) return {};
  close(fd);
  std::string level = "=";
  while (script.find("]" + level + "]") != std::string::npos) level += "=";
  std::ofstream out(path);
  out << "local src = [" << level << "[" << script << "]" << level << "]\n";
  out << (call ? "local f, e = loadstring(src)\nif not f then error(e) end\nf()\n" : "local f = #src\n");
  return path;
}

// CPU seconds (user and system) of one run of `luau -O2 driver`; negative
// when it did not run clean.
double run_real_luau(const std::string& driver) {
  const std::string& luau = real_luau();
  std::vector<char*> argv{const_cast<char*>(luau.c_str()), const_cast<char*>("-O2"),
                          const_cast<char*>(driver.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, luau.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The drivers of one script for real Luau, and the start-up each called run
// is charged with: the median CPU time of nine uncalled runs.
struct RealLuau {
  std::string called;
  std::string uncalled;
  double startup = 0;
  bool ok = false;

  explicit RealLuau(const std::string& script) {
    if (real_luau().empty()) return;
    called = write_luau_driver(script, true);
    uncalled = write_luau_driver(script, false);
    std::vector<double> base;
    for (int k = 0; k < 9; ++k) base.push_back(run_real_luau(uncalled));
    std::sort(base.begin(), base.end());
    startup = base[base.size() / 2];
    ok = !called.empty() && base.front() >= 0 && run_real_luau(called) >= 0;
  }
  ~RealLuau() {
    if (!called.empty()) std::remove(called.c_str());
    if (!uncalled.empty()) std::remove(uncalled.c_str());
  }
  RealLuau(const RealLuau&) = delete;
  RealLuau& operator=(const RealLuau&) = delete;
};

constexpr const char* kSectionNames[] = {"numeric", "tables", "strings", "text and calls", "objects", "whole"};

// Arg: the section (0 numeric, 1 tables, 2 strings, 3 text and calls,
// 4 objects, 5 the whole script).
void BM_LayerVersusPlainInterpreter(benchmark::State& state) {
  const char* script = state.range(0) < 5 ? kSections[state.range(0)] : whole_script().c_str();
  RealLuau real(script);
  double plain = 0, layer = 0, luau = 0;
  for (auto _ : state) {
    plain += run_plain(script);
    layer += run_layer(script);
    if (real.ok) {
      const double s = run_real_luau(real.called);
      if (s < 0) real.ok = false;
      luau += s - real.startup;
    }
  }
  double n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["layer_ms"] = layer / n * 1e3;
  state.counters["ratio"] = layer / plain;
  if (real.ok && luau > 0) {
    state.counters["luau_ms"] = luau / n * 1e3;
    state.counters["ratio_luau"] = layer / luau;
  }
}
BENCHMARK(BM_LayerVersusPlainInterpreter)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(2);

void print_runtime_ratios(const vx_bench::RatioReporter& r) {
  bool any_luau = false;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "BM_LayerVersusPlainInterpreter/" + std::to_string(k);
    const double plain = r.counter(name, "ratio");
    if (plain > 0) std::printf("layer / LuaJIT interpreter (%s): %.2f (at most 1.1)\n", kSectionNames[k], plain);
    const double luau = r.counter(name, "ratio_luau");
    if (luau > 0) {
      std::printf("layer / Luau -O2 interpreter (%s): %.2f (at most 1.0)\n", kSectionNames[k], luau);
      any_luau = true;
    }
  }
  if (real_luau().empty())
    std::printf("real Luau: not compared (VEXMORA_LUAU does not name a luau binary; build luau-lang/luau with -O2 "
                "and set VEXMORA_LUAU to its luau command)\n");
  else if (!any_luau)
    std::printf("real Luau: not compared (%s did not run the scripts)\n", real_luau().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = print_runtime_ratios});
}
