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
//
// Then the constructs game makers' Luau leans on (`table.insert`, `//`,
// `t[#t + 1] = v`, iteration, interpolation, hash fills, `..` with
// `string.format`), each on its own, and the test suite of the jecs ECS
// library, layer against real Luau only. jecs is not part of the repository:
// point VEXMORA_JECS at a checkout of Ukendio/jecs; its library, test kit,
// entity visualiser and tests are bundled into one chunk here, each module a
// function its `require` calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

#include "vx_bench/ratios.hpp"
#include "vx_luau/budget.hpp"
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


// One turn of the text work a game's code does in a frame, the same in
// both string programs below (`i`, `words`, `parts` and `n` are theirs).
const std::string kStringTurn = R"lua(
  local w = words[i % 5 + 1]
  local name = string.format("%s_%04d", w, i % 1000)
  local line = `{name} hp={i % 97} at {i * 0.5}`
  local a, b = string.find(line, "hp=", 1, true)
  local hp = tonumber(string.match(line, "hp=(%d+)"))
  local fixed = string.gsub(line, "%s+", "_")
  local up = string.upper(name)
  local c = string.byte(up, 1) + string.byte(up, -1)
  local s = string.char(65 + i % 26, 97 + i % 26) .. string.rep("-", i % 8)
  parts[#parts + 1] = fixed .. s .. tostring(hp) .. up:lower()
  n += #line + (a or 0) + (b or 0) + c + #s
)lua";

// What a game's text code does in a frame: formatting, interpolation,
// patterns, case, bytes, `rep`, `..` and `table.concat`.
const std::string kStringProgram = R"lua(
local n = 0
local parts = {}
local words = {"alpha", "beta", "gamma", "delta", "epsilon"}
for i = 1, 60000 do)lua" + kStringTurn + R"lua(  if #parts == 100 then
    n += #table.concat(parts, ",")
    table.clear(parts)
  end
end
return n
)lua";

// The same text work with a larger live heap: the last 2,000 pages of
// joined lines (about 10 MB of long strings) stay alive and are read
// back, so the collector walks many dead short strings among them.
const std::string kStringProgramLongStringsKept = R"lua(
local n = 0
local parts = {}
local words = {"alpha", "beta", "gamma", "delta", "epsilon"}
local pages = {}
for i = 1, 200000 do)lua" + kStringTurn + R"lua(  if #parts == 100 then
    local page = table.concat(parts, ",")
    n += #page
    pages[(i // 100) % 2000 + 1] = page
    table.clear(parts)
  end
  if i % 50 == 0 then
    local page = pages[(i * 7) % 2000 + 1]
    if page then
      for word in string.gmatch(string.sub(page, 1, 600), "[%a_]+") do n += 1 end
      n += #string.rep(w .. " ", 40)
    end
  end
end
return n
)lua";

// Luau constructs timed alone (Luau syntax: real Luau and the layer only).
struct Construct {
  const char* name;
  const char* script;
};
const Construct kConstructs[] = {
    {"table.insert(t, v)", R"(
local n = 0
for r = 1, 40 do
  local t = {}
  for i = 1, 50000 do table.insert(t, i) end
  n += #t
end
return n
)"},
    {"i // 3", R"(
local s = 0
for i = 1, 3000000 do s += i // 3 end
return s
)"},
    {"t[#t + 1] = v", R"(
local n = 0
for r = 1, 40 do
  local t = {}
  for i = 1, 50000 do t[#t + 1] = i end
  n += #t
end
return n
)"},
    {"ipairs", R"(
local t = {}
for i = 1, 1000 do t[i] = i end
local s = 0
for r = 1, 2000 do
  for i, v in ipairs(t) do s += v end
end
return s
)"},
    {"pairs", R"(
local t = {}
for i = 1, 1000 do t[i] = i end
local s = 0
for r = 1, 2000 do
  for k, v in pairs(t) do s += v end
end
return s
)"},
    {"for k, v in t", R"(
local t = {}
for i = 1, 1000 do t[i] = i end
local h = {}
for i = 1, 200 do h["k" .. i] = i end
local s = 0
for r = 1, 2000 do
  for k, v in t do s += v end
  if r % 5 == 0 then for k, v in h do s += v end end
end
return s
)"},
    {"string interpolation", R"(
local n = 0
for i = 1, 300000 do
  local s = `item {i} at {i * 0.5}`
  n += #s
end
return n
)"},
    {"hash-table fill", R"(
local n = 0
for r = 1, 20 do
  local m = {}
  for i = 1, 20000 do m["k" .. i] = i end
  m = {}
  for i = 1, 20000 do m[i * 7919] = i end
  n += 1
end
return n
)"},
    {".. with string.format", R"(
local n = 0
for i = 1, 200000 do
  local s = "a" .. i .. string.format("%d:%s", i, "x") .. "b"
  n += #s
end
return n
)"},
    {"table.concat, 5 strings", R"(
local t = {"alpha", "beta", "gamma", "delta", "eps"}
local n = 0
for i = 1, 400000 do n += #table.concat(t, ",") end
return n
)"},
    {"table.concat, 5 values with a half", R"(
local t = {"a", 1, "b", 2.5, "c"}
local n = 0
for i = 1, 400000 do n += #table.concat(t, ",") end
return n
)"},
    {"table.concat, 5 values with a tenth", R"(
local t = {"a", 1, "b", 0.1, "c"}
local n = 0
for i = 1, 400000 do n += #table.concat(t, ",") end
return n
)"},
    {"table.concat, 50,000 strings", R"(
local parts = {}
for i = 1, 50000 do parts[#parts + 1] = "item" .. i .. ";" end
local n = 0
for r = 1, 60 do n += #table.concat(parts, ",") end
return n
)"},
    {"table.concat, 50,000 numbers", R"(
local nums = {}
for i = 1, 50000 do nums[i] = i * 0.5 end
local n = 0
for r = 1, 20 do n += #table.concat(nums, " ") end
return n
)"},
    {"string program", kStringProgram.c_str()},
    {"string program, long strings kept", kStringProgramLongStringsKept.c_str()},
};
constexpr int kConstructCount = static_cast<int>(sizeof(kConstructs) / sizeof(kConstructs[0]));

// The jecs checkout named by VEXMORA_JECS, or empty.
const std::string& jecs_folder() {
  static const std::string path = [] {
    const char* p = std::getenv("VEXMORA_JECS");
    return p && *p ? std::string(p) : std::string();
  }();
  return path;
}

bool read_text(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A module's text as a function body: `export type` is top-level only, so it
// becomes `type`; `require("x")` calls the bundle's own loader.
std::string as_bundled(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1024);
  std::size_t i = 0;
  bool line_start = true;
  while (i < text.size()) {
    if (line_start && text.compare(i, 12, "export type ") == 0) i += 7;
    if (text.compare(i, 9, "require(\"") == 0 && (i == 0 || !is_name_char(text[i - 1]))) {
      out += "__bundle_require(\"";
      i += 9;
      line_start = false;
      continue;
    }
    line_start = text[i] == '\n';
    out += text[i++];
  }
  return out;
}

// jecs's library, test kit, entity visualiser and test suite as one chunk
// returning the suite's result (0 when every case passed); empty when the
// folder lacks one of them.
const std::string& jecs_bundle() {
  static const std::string text = []() -> std::string {
    if (jecs_folder().empty()) return {};
    const std::pair<const char*, const char*> modules[] = {{"@jecs", "src/jecs.luau"},
                                                           {"@modules/testkit", "modules/testkit.luau"},
                                                           {"@modules/entity_visualiser", "modules/entity_visualiser.luau"}};
    std::string out =
        "local __bundle_loaders, __bundle_loaded = {}, {}\n"
        "local function __bundle_require(name)\n"
        "  local m = __bundle_loaded[name]\n"
        "  if m == nil then m = __bundle_loaders[name](); __bundle_loaded[name] = m end\n"
        "  return m\n"
        "end\n";
    std::string text;
    for (const auto& [name, file] : modules) {
      if (!read_text(jecs_folder() + "/" + file, text)) return {};
      out += std::string("__bundle_loaders[\"") + name + "\"] = function(...)\n" + as_bundled(text) + "\nend\n";
    }
    if (!read_text(jecs_folder() + "/test/tests.luau", text)) return {};
    return out + as_bundled(text) + "\n";
  }();
  return text;
}

// Standard output goes to /dev/null while it lives: the suite prints a line
// per case, as it does for real Luau, whose output is discarded too.
struct QuietStdout {
  int saved = -1;
  QuietStdout() {
    std::fflush(stdout);
    std::cout.flush();
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    if (saved >= 0) {
      dup2(saved, 1);
      close(saved);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
};

// The layer's run of a chunk as the game hosts it, and what it returned
// (NaN when it failed or returned no number).
double run_layer_result(const std::string& script, double& result) {
  QuietStdout quiet;
  lua_State* L = vx_luau::open_state();
  vx_luau::seal_shared_tables(L);
  result = std::nan("");
  double t0 = cpu_seconds();
  if (auto st = vx_luau::load(L, script, "bench"); !st) {
    std::fprintf(stderr, "layer: %s\n", st.error().message.c_str());
  } else {
    vx_luau::new_environment(L);
    vx_luau::set_environment(L, -2);
    if (auto rc = vx_luau::pcall(L, 0, 1); !rc)
      std::fprintf(stderr, "layer: %s\n", rc.error().message.c_str());
    else if (lua_type(L, -1) == LUA_TNUMBER)
      result = lua_tonumber(L, -1);
  }
  double s = cpu_seconds() - t0;
  vx_luau::close_state(L);
  return s;
}

// Arg: a construct of kConstructs, or kConstructCount for jecs's suite.
// Each iteration runs the layer and real Luau back to back.
void BM_LayerVersusLuau(benchmark::State& state) {
  const bool jecs = state.range(0) == kConstructCount;
  const std::string script = jecs ? jecs_bundle() : std::string(kConstructs[state.range(0)].script);
  if (script.empty() || real_luau().empty()) {
    state.SkipWithError(script.empty() ? "no jecs checkout (VEXMORA_JECS)" : "no real Luau (VEXMORA_LUAU)");
    return;
  }
  RealLuau real(script);
  double layer = 0, luau = 0, result = 0;
  bool passed = true;
  // Both sides run once untimed, so neither is timed cold (the layer's
  // first state pays for page faults and the library's first use, real
  // Luau's first run for the binary's pages), and the order alternates, so
  // neither always runs right after the other.
  run_layer_result(script, result);
  if (real.ok && run_real_luau(real.called) < 0) real.ok = false;
  bool layer_first = true;
  for (auto _ : state) {
    const auto run_layer_side = [&] {
      layer += run_layer_result(script, result);
      if (jecs && result != 0) passed = false;
    };
    if (layer_first) run_layer_side();
    if (real.ok) {
      const double s = run_real_luau(real.called);
      if (s < 0) real.ok = false;
      luau += s - real.startup;
    }
    if (!layer_first) run_layer_side();
    layer_first = !layer_first;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["layer_ms"] = layer / n * 1e3;
  state.counters["passed"] = passed ? 1 : 0;
  if (real.ok && luau > 0) {
    state.counters["luau_ms"] = luau / n * 1e3;
    state.counters["ratio_luau"] = layer / luau;
  }
}
// jecs's suite runs about 0.2 s a side and its layer time varies by up to a
// tenth from run to run (where the compiler's traces start and what it
// leaves to the interpreter), so it is given more runs than the constructs.
BENCHMARK(BM_LayerVersusLuau)->DenseRange(0, kConstructCount - 1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LayerVersusLuau)->Arg(kConstructCount)->Unit(benchmark::kMillisecond)->MinTime(4);

// A loop around a short call of the host's (a millisecond of work on a
// script's string, which never asks the budget itself, as a game's own
// table functions may not), under a budget: how long after its deadline the
// loop stops, against one call's length. The compiled loop checks the stop
// on every turn, so it stops within about a call and the watchdog's few
// milliseconds, not after a count of calls.
int host_work(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  unsigned sum = 0;
  for (int pass = 0; pass < 8; ++pass)
    for (std::size_t i = 0; i < n; ++i) sum = sum * 31u + static_cast<unsigned char>(s[i]);
  lua_pushnumber(L, sum);
  return 1;
}

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr const char* kShortCallLoop = R"(
local s = string.rep("x", 131072)
local n = 0
while true do n = n + work(s) end
)";

void BM_ShortCallLoopStopsAtDeadline(benchmark::State& state) {
  double late = 0, call = 0;
  for (auto _ : state) {
    lua_State* L = vx_luau::open_state();
    lua_register(L, "work", host_work);
    vx_luau::seal_shared_tables(L);
    // One call's length, alone.
    lua_getglobal(L, "work");
    lua_pushlstring(L, std::string(131072, 'x').data(), 131072);
    const double c0 = wall_seconds();
    lua_call(L, 1, 0);
    call += wall_seconds() - c0;
    auto budget = std::make_shared<vx_luau::ScriptBudget>();
    budget->budget_secs = 0;
    budget->budget_nanos = 300000000;  // 300 ms
    vx_luau::set_interrupt(L, budget);
    if (auto st = vx_luau::load(L, kShortCallLoop, "short-calls"); !st) {
      state.SkipWithError(st.error().message.c_str());
      vx_luau::close_state(L);
      return;
    }
    vx_luau::new_environment(L);
    vx_luau::set_environment(L, -2);
    const vx_luau::Deadline saved = vx_luau::arm_deadline(*budget);
    const double deadline = wall_seconds() + 0.3;
    (void)vx_luau::pcall(L, 0, 0);
    late += wall_seconds() - deadline;
    vx_luau::restore_deadline(*budget, saved);
    vx_luau::close_state(L);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["late_ms"] = late / n * 1e3;
  state.counters["call_ms"] = call / n * 1e3;
}
BENCHMARK(BM_ShortCallLoopStopsAtDeadline)->Unit(benchmark::kMillisecond)->Iterations(5);

// Collector pauses: a loop that allocates 20,000 small tables with a string
// each per turn and keeps the last 8 turns' tables, as a game's frame might.
// Each turn is timed by a monotonic wall clock on both sides (real Luau's
// `os.clock` is one; the layer is handed one as `wallclock`), so the longest
// turn holds the longest single step of the collector's work.
constexpr const char* kAllocatingLoop = R"(
local kept = {}
local times = {}
for turn = 1, 470 do
  local t0 = wallclock()
  local list = table.create(20000)
  for i = 1, 20000 do
    list[i] = {id = i, name = "n" .. (turn * 20000 + i)}
  end
  kept[turn % 8 + 1] = list
  times[turn] = wallclock() - t0
end
table.sort(times)
local n = #times
local median, p99, longest = times[n // 2 + 1] * 1000, times[math.ceil(n * 0.99)] * 1000, times[n] * 1000
)";

struct TurnTimes {
  double median = -1, p99 = -1, longest = -1;
};

int l_wallclock(lua_State* L) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  lua_pushnumber(L, static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
  return 1;
}

TurnTimes layer_turn_times() {
  TurnTimes out;
  lua_State* L = vx_luau::open_state();
  vx_luau::seal_shared_tables(L);
  const std::string script = std::string(kAllocatingLoop) + "return median, p99, longest\n";
  if (auto st = vx_luau::load(L, script, "pauses"); !st) {
    std::fprintf(stderr, "layer: %s\n", st.error().message.c_str());
  } else {
    vx_luau::new_environment(L);
    lua_pushcfunction(L, l_wallclock);
    lua_setfield(L, -2, "wallclock");
    vx_luau::set_environment(L, -2);
    if (auto rc = vx_luau::pcall(L, 0, 3); !rc) {
      std::fprintf(stderr, "layer: %s\n", rc.error().message.c_str());
    } else {
      out = {lua_tonumber(L, -3), lua_tonumber(L, -2), lua_tonumber(L, -1)};
    }
  }
  vx_luau::close_state(L);
  return out;
}

// Real Luau's run of the loop as a file of its own (it prints its figures);
// all negative when it did not run clean.
TurnTimes luau_turn_times(const std::string& file) {
  TurnTimes out;
  const std::string& luau = real_luau();
  int fds[2];
  if (pipe(fds) != 0) return out;
  std::vector<char*> argv{const_cast<char*>(luau.c_str()), const_cast<char*>("-O2"),
                          const_cast<char*>(file.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, luau.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (spawned != 0) return out;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  TurnTimes read{};
  if (std::sscanf(text.c_str(), "%lf %lf %lf", &read.median, &read.p99, &read.longest) == 3) out = read;
  return out;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration runs the loop once on each side, the order alternating.
// The counters are the medians over the runs of each run's median, 99th
// percentile and longest turn, and the longest turn of all runs.
void BM_CollectorPauses(benchmark::State& state) {
  if (real_luau().empty()) {
    state.SkipWithError("no real Luau (VEXMORA_LUAU)");
    return;
  }
  char path[] = "/tmp/vx_luau_pauses_XXXXXX.luau";
  const int fd = mkstemps(path, 5);
  if (fd < 0) {
    state.SkipWithError("no temporary file for real Luau's script");
    return;
  }
  close(fd);
  {
    std::ofstream out(path);
    out << "local wallclock = os.clock\n" << kAllocatingLoop << "print(median, p99, longest)\n";
  }
  std::vector<double> layer[3], luau[3];
  double layer_max = 0, luau_max = 0;
  bool ok = true, layer_first = true;
  for (auto _ : state) {
    const auto run_layer_side = [&] {
      const TurnTimes t = layer_turn_times();
      layer[0].push_back(t.median);
      layer[1].push_back(t.p99);
      layer[2].push_back(t.longest);
      layer_max = std::max(layer_max, t.longest);
      if (t.longest < 0) ok = false;
    };
    if (layer_first) run_layer_side();
    const TurnTimes t = luau_turn_times(path);
    luau[0].push_back(t.median);
    luau[1].push_back(t.p99);
    luau[2].push_back(t.longest);
    luau_max = std::max(luau_max, t.longest);
    if (t.longest < 0) ok = false;
    if (!layer_first) run_layer_side();
    layer_first = !layer_first;
  }
  std::remove(path);
  if (!ok) {
    state.SkipWithError("a side did not run the allocating loop clean");
    return;
  }
  const char* names[3] = {"median", "p99", "longest"};
  for (int k = 0; k < 3; ++k) {
    state.counters[std::string("layer_") + names[k] + "_ms"] = median_of(layer[k]);
    state.counters[std::string("luau_") + names[k] + "_ms"] = median_of(luau[k]);
  }
  state.counters["layer_worst_ms"] = layer_max;
  state.counters["luau_worst_ms"] = luau_max;
  state.counters["ratio_luau"] = median_of(layer[2]) / median_of(luau[2]);
}
BENCHMARK(BM_CollectorPauses)->Iterations(4)->Unit(benchmark::kMillisecond);

void print_collector_pauses(const vx_bench::RatioReporter& r) {
  const std::string name = "BM_CollectorPauses";
  const double ratio = r.counter(name, "ratio_luau");
  if (ratio <= 0) return;
  std::printf("collector pauses, turn median / p99 / longest ms: layer %.1f / %.1f / %.1f, Luau -O2 %.1f / %.1f / %.1f\n",
              r.counter(name, "layer_median_ms"), r.counter(name, "layer_p99_ms"), r.counter(name, "layer_longest_ms"),
              r.counter(name, "luau_median_ms"), r.counter(name, "luau_p99_ms"), r.counter(name, "luau_longest_ms"));
  std::printf("collector pauses, layer / Luau -O2 interpreter (longest turn): %.2f (at most 1.2)\n", ratio);
}

void print_runtime_ratios(const vx_bench::RatioReporter& r) {
  if (const double late = r.counter("BM_ShortCallLoopStopsAtDeadline", "late_ms"); late > 0)
    std::printf("loop around a short host call: stopped %.1f ms after its deadline (one call %.2f ms)\n", late,
                r.counter("BM_ShortCallLoopStopsAtDeadline", "call_ms"));
  bool any_luau = false, any_plain = false;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "BM_LayerVersusPlainInterpreter/" + std::to_string(k);
    const double plain = r.counter(name, "ratio");
    if (plain > 0) std::printf("layer / LuaJIT interpreter (%s): %.2f (at most 1.1)\n", kSectionNames[k], plain);
    any_plain = any_plain || plain > 0;
    const double luau = r.counter(name, "ratio_luau");
    if (luau > 0) {
      std::printf("layer / Luau -O2 interpreter (%s): %.2f (at most 1.0)\n", kSectionNames[k], luau);
      any_luau = true;
    }
  }
  if (real_luau().empty())
    std::printf("real Luau: not compared (VEXMORA_LUAU does not name a luau binary; build luau-lang/luau with -O2 "
                "and set VEXMORA_LUAU to its luau command)\n");
  else if (any_plain && !any_luau)
    std::printf("real Luau: not compared (%s did not run the scripts)\n", real_luau().c_str());
  if (real_luau().empty()) return;
  for (int k = 0; k <= kConstructCount; ++k) {
    const std::string name = "BM_LayerVersusLuau/" + std::to_string(k);
    const double luau = r.counter(name, "ratio_luau");
    if (k < kConstructCount) {
      if (luau > 0) std::printf("layer / Luau -O2 interpreter (%s): %.2f (at most 1.0)\n", kConstructs[k].name, luau);
    } else if (jecs_folder().empty()) {
      std::printf("jecs suite: not run (VEXMORA_JECS does not name a checkout of Ukendio/jecs; fetch it and set "
                  "VEXMORA_JECS to its folder)\n");
    } else if (jecs_bundle().empty()) {
      std::printf("jecs suite: not run (%s lacks src/jecs.luau, modules/testkit.luau, "
                  "modules/entity_visualiser.luau or test/tests.luau)\n", jecs_folder().c_str());
    } else if (r.counter(name, "passed") != 1) {
      std::printf("jecs suite: the layer did not pass every case\n");
    } else if (luau > 0) {
      std::printf("layer / Luau -O2 interpreter (jecs suite): %.2f (at most 1.0)\n", luau);
    }
  }
  print_collector_pauses(r);
}

// --write-scripts DIR: every row's script as a file of its own (the jecs
// suite's too when VEXMORA_JECS names it), for counting each row's
// instructions through the harness under callgrind, where the load of a
// shared machine does not reach (scripts/luau-bench-count).
int write_scripts(const std::string& dir) {
  const auto file_name = [](std::string name) {
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  };
  std::vector<std::pair<std::string, std::string>> rows;
  for (int k = 0; k < 5; ++k) rows.emplace_back("section " + std::string(kSectionNames[k]), kSections[k]);
  rows.emplace_back("section whole", whole_script());
  for (const Construct& c : kConstructs) rows.emplace_back(std::string("construct ") + c.name, c.script);
  if (!jecs_bundle().empty()) rows.emplace_back("jecs suite", jecs_bundle());
  int k = 0;
  for (const auto& [name, script] : rows) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d_", k++);
    const std::string path = dir + "/" + prefix + file_name(name) + ".luau";
    std::ofstream out(path, std::ios::binary);
    out << script;
    if (!out) {
      std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
      return 1;
    }
    std::printf("%s\t%s\n", path.c_str(), name.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-scripts") == 0) return write_scripts(argv[2]);
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = print_runtime_ratios});
}
