// The harness runs a script file as the frame would and echoes the drained
// console to standard error.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace {

struct Outcome {
  int exit_code = -1;
  std::string err;
};

// `env` is put before the command ("NAME=value ").
Outcome run_harness(const std::filesystem::path& file, const std::string& flags = "", const std::string& env = "") {
  std::string cmd = env + std::string(VEXMORA_SCRIPT_HARNESS) + flags + " '" + file.string() + "' 2>&1 >/dev/null";
  Outcome o;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) o.err.append(buf.data(), n);
  int status = pclose(p);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

Outcome run_source(const std::string& name, const std::string& source, const std::string& flags = "",
                   const std::string& env = "") {
  auto dir = std::filesystem::temp_directory_path() / ("vexmora_script_harness_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / name;
  std::ofstream(file, std::ios::binary) << source;
  auto o = run_harness(file, flags, env);
  std::filesystem::remove_all(dir);
  return o;
}

// Estimated from 64 MiB touched page by page.
double seconds_to_touch_half_a_gigabyte() {
  constexpr std::size_t kBytes = 64u << 20;
  auto start = std::chrono::steady_clock::now();
  std::vector<char> block(kBytes);
  for (std::size_t i = 0; i < kBytes; i += 4096) block[i] = 1;
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return secs * 8;
}

}  // namespace

TEST(ScriptHarness, PrintsAndErrors) {
  auto o = run_source("show.lua", "print({1, 2, 3}, 2^40, 0/0)\nlocal t = {} t[1] = t print(t)\nprint({{{{{}}}}})");
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.err, "[lua] {1, 2, 3}\t1099511627776\tNaN\n[lua] {<cycle>}\n[lua] {{{{{\u2026}}}}}\n");

  o = run_source("bits.lua", "print(bit.tohex(255, -4), bit.bnot(0), bit.lshift(1, 31))");
  EXPECT_EQ(o.err, "[lua] 00FF\t-1\t-2147483648\n");

  o = run_source("bad.lua", "log('before')\nlog(true)\nlog('after')");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "[lua] before\n[lua] bad: bad:2: invalid argument #1 to 'log' (string expected, got boolean)\n");
}

TEST(ScriptHarness, TwelveHundredPrintsKeepAThousand) {
  auto o = run_source("spam.lua", "for i = 1, 1200 do print(i) end");
  EXPECT_EQ(o.exit_code, 0);
  std::string want;
  for (int i = 1; i <= 1000; ++i) want += "[lua] " + std::to_string(i) + "\n";
  want +=
      "[lua] \u2026and 200 more line(s) this frame. The Console keeps 1000 a frame from scripts; a print inside a "
      "loop is nearly always the cause\n";
  EXPECT_EQ(o.err, want);
}

TEST(ScriptHarness, AnEndlessLoopIsStoppedAfterTwoSeconds) {
  auto start = std::chrono::steady_clock::now();
  auto o = run_harness(std::filesystem::path(VEXMORA_TEST_DATA_DIR) / "loop.lua");
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err,
            "[lua] loop: loop:1: ran for more than 2 s without returning \u2014 a loop without an exit? The script is "
            "stopped until it is edited.\n");
  EXPECT_GE(secs, 2.0);
  EXPECT_LT(secs, 30.0);
}

TEST(ScriptHarness, ATableGrownPastTheCapIsStopped) {
  // The script must pass 512 MiB well inside its 2 s; where fresh memory is
  // slow to touch (the sanitizer's allocator, some virtual machines) the time
  // limit comes first. The memory path is covered with a smaller cap in
  // host_test either way.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under AddressSanitizer";
#endif
  if (seconds_to_touch_half_a_gigabyte() > 1.0) GTEST_SKIP() << "fresh memory is too slow on this machine";
  auto o = run_harness(std::filesystem::path(VEXMORA_TEST_DATA_DIR) / "grow.lua");
  EXPECT_EQ(o.exit_code, 1);
  // Like the time budget's, the error names the line where the script was
  // stopped: the growing line, or the busy loop after it.
  const std::string text =
      ": not enough memory \u2014 the scripts hold more than 512 MB between them. Something is kept forever: a table "
      "that only grows, a string built every frame and never let go.\n";
  EXPECT_TRUE(o.err == "[lua] grow: grow:6" + text || o.err == "[lua] grow: grow:7" + text) << o.err;
}

std::string run_project(const std::string& name, int frames) {
  const std::filesystem::path dir = std::string(VEXMORA_TEST_DATA_DIR) + "/" + name;
  std::string cmd = std::string(VEXMORA_SCRIPT_HARNESS) + " --project '" + dir.string() + "' --frames " +
                    std::to_string(frames) + " 2>&1 >/dev/null";
  std::string err;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) err.append(buf.data(), n);
  if (pclose(p) != 0) err += "(exit code)";
  return err;
}

TEST(ScriptHarness, ProjectFramesOfLoading) {
  const std::filesystem::path dir = std::string(VEXMORA_TEST_DATA_DIR) + "/project";
  std::string err = run_project("project", 3);
  const std::string ghost = "[lua] ghost: script not found (" + (dir / "scripts" / "ghost.lua").string() + ")\n";
  EXPECT_EQ(err, "[lua] enemy.lua did not load: enemy:2: Expected identifier when parsing expression, got '='\n" +
                     ghost + "[lua] hi\n[lua] hi\n" + ghost + ghost);
}

TEST(ScriptHarness, ProjectFramesOfHooks) {
  const std::string broken =
      "[lua] x before=0\n[lua] broken: broken:5: attempt to index nil with 'hp'\n  `enemy.stats` is nil, and "
      "`.hp` was read from it.\n      local hp = enemy.stats.hp\n[lua] next runs\n";
  EXPECT_EQ(run_project("hooks", 3), "[lua] start x=1 speed=3\n" + broken + broken + "[lua] update 3 x=10\n" + broken);
}

// An engine function that refuses its arguments, or fails inside, reads as a
// plain Lua error of the same file does: the script's line of the call, the
// function by the name the script called it by, then the line's text.
TEST(ScriptHarness, EngineFunctionErrorsNameTheFunctionAndTheLine) {
  std::string err = run_project("engine_errors", 1);
  for (const char* want : {
           // the plain error every other line is read against
           "[lua] plain: plain:3: attempt to index nil with 'y'\n  `t` is nil, and `.y` was read from it.\n"
           "      local x = t.y\n",
           "[lua] hud: hud:6: invalid argument #1 to 'perf.gpuMs' (string expected, got nil)\n"
           "      local ms = perf.gpuMs()\n",
           "[lua] lines: lines:3: missing argument #6 to 'draw.line' (number expected)\n"
           "      draw.line(1, 2, 3, 4, 5)\n",
           "[lua] view: view:2: invalid argument #1 to 'camera.worldToScreen' (number expected, got string)\n"
           "      local x, y = camera.worldToScreen(\"x\")\n",
           "[lua] menu: menu:2: ui.make: no UI property called `kind` (did you mean minH, minW, tint, min?)\n"
           "      ui.make(node, {\"col\", kind = \"big\",\n",
           // a method of the node handle
           "[lua] tagged: tagged:2: invalid argument #2 to 'node:hasTag' (string expected, got nil)\n"
           "      local tagged = node:hasTag(nil)\n",
           // inside a function `table.map` calls back
           "[lua] mapped: mapped:4: invalid argument #1 to 'perf.gpuMs' (string expected, got table)\n"
           "      local ms = perf.gpuMs({})\n",
           // an engine function written in Lua
           "[lua] wrapped: wrapped:3: invalid argument #2 to 'map' (function expected, got integer)\n"
           "      local doubled = table.map({1}, 5)\n",
           // inside a coroutine that coroutine.wrap runs
           "[lua] wrapview: wrapview:4: invalid argument #1 to 'camera.worldToScreen' (number expected, got string)\n"
           "      local x, y = camera.worldToScreen(\"x\")\n",
           "[lua] wraplines: wraplines:3: missing argument #6 to 'draw.line' (number expected)\n"
           "      draw.line(1, 2, 3, 4, 5)\n",
           // caught by the script's pcall or xpcall and raised again
           "[lua] caught: caught:4: missing argument #6 to 'draw.line' (number expected)\n"
           "      draw.line(1, 2, 3, 4, 5)\n",
           "[lua] handled: handled:4: invalid argument #2 to 'node:hasTag' (string expected, got nil)\n"
           "      local tagged = node:hasTag(nil)\n",
           // inside a metamethod, and a comparator table.sort calls back
           "[lua] indexed: indexed:3: invalid argument #1 to 'camera.worldToScreen' (number expected, got string)\n"
           "      local x = camera.worldToScreen(key)\n",
           "[lua] sorted: sorted:4: missing argument #3 to 'draw.line' (number expected)\n"
           "      draw.line(a, b)\n",
           // an error value whose __tostring fails keeps the line it was raised on
           "[lua] shown: shown:4: the error's text could not be made: its __tostring failed with shown:2: no text "
           "for it\n      error(bad)\n",
       }) {
    EXPECT_NE(err.find(want), std::string::npos) << want << "\nin:\n" << err;
  }
  EXPECT_EQ(err.find(":0:"), std::string::npos) << err;
}

// The engine names every global function it finds, the script's pcall and
// xpcall among them: those stay the library's, so an argument error raised
// below them (in a coroutine a wrapped function runs, or by the function
// they call) names the function that raised it, with the compiler on and off.
TEST(ScriptHarness, ArgumentErrorsUnderPcallAndCoroutineWrapNameTheCalledFunction) {
  const std::string source =
      "print(pcall(coroutine.wrap(function()\n  camera.worldToScreen('x')\nend)))\n"
      "print(xpcall(coroutine.wrap(function()\n  draw.line(1, 2, 3, 4, 5)\nend), function(e) return e end))\n"
      "print(pcall(setfenv, table.insert, {}))\n"
      "print(pcall(coroutine.wrap(function() local s = string.rep({}) end)))\n"
      "print(xpcall(coroutine.wrap(string.rep), function(e) return e end, {}))\n"
      "print(pcall(string.rep, {}))\n"
      "print(pcall(camera.worldToScreen, 'x'))\n";
  for (const char* jit : {"1", "0"}) {
    auto o = run_source("wrapped.lua", source, "", std::string("VEXMORA_LUAU_JIT=") + jit + " ");
    EXPECT_EQ(o.exit_code, 0) << jit;
    // Called by pcall itself, no script line called them: Luau gives such
    // an error none.
    EXPECT_EQ(o.err,
              "[lua] false\twrapped:2: invalid argument #1 to 'camera.worldToScreen' (number expected, got string)\n"
              "[lua] false\twrapped:5: missing argument #6 to 'draw.line' (number expected)\n"
              "[lua] false\t'setfenv' cannot change environment of given object\n"
              "[lua] false\twrapped:8: invalid argument #1 to 'rep' (string expected, got table)\n"
              "[lua] false\tinvalid argument #1 to 'rep' (string expected, got table)\n"
              "[lua] false\tinvalid argument #1 to 'rep' (string expected, got table)\n"
              "[lua] false\tinvalid argument #1 to 'camera.worldToScreen' (number expected, got string)\n")
        << "VEXMORA_LUAU_JIT=" << jit;
  }
}

TEST(ScriptHarness, TheVec3ModeIsRecordedBeforeTheScriptRuns) {
  const std::string source =
      "print(vec3(3, 4, 0):length(), typeof(vec3()))\nprint(vec3(0.1, 0, 0))\nprint(vec3(3, 4, 0):normalized())\n"
      "print(pcall(function() local v = vec3() v.y = 3 end))\nprint(pcall(function() local d = vec3():dot(5) return d end))\n";
  auto o = run_source("fast.lua", source, " --vec3 fast");
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.err,
            "[lua] 5\tvector\n[lua] vec3(0.10000000149011612, 0, 0)\n"
            "[lua] vec3(0.6000000238418579, 0.800000011920929, 0)\n"
            "[lua] false\tfast:4: this project's vec3 is `fast`, and a fast vector cannot be changed in place. "
            "Write `v = v:withY(n)` instead of `v.y = n` \u2014 it answers a new vector and leaves the old one alone. "
            "(Project Settings -> Scripting picks the vec3; `exact` still allows the assignment.)\n"
            "[lua] false\tfast:5: dot takes a vector\n");

  o = run_source("exact.lua",
                 "print(vec3(3, 4, 0):normalized(), typeof(vec3()))\nprint(vec3(1, 2, 3):lerp(vec3(5, 6, 7), 0.1))\n"
                 "print(-vec3(0, 0, 0))\nlocal a = vec3(1, 2, 3) local b = a b.x = 9 print(a)\n",
                 " --vec3 exact");
  EXPECT_EQ(o.err,
            "[lua] vec3(0.6000000000000001, 0.8, 0)\tExactVec3\n"
            "[lua] vec3(1.4, 2.4000000000000004, 3.4000000000000004)\n[lua] vec3(-0, -0, -0)\n"
            "[lua] vec3(9, 2, 3)\n");

  const std::string ship = "local a = vec3(200000, 0, 0)\nlocal b = vec3(200000, 0, 0)\n";
  EXPECT_EQ(run_source("ship.lua", ship, " --vec3 fast").err,
            "[lua] ship.lua built a vec3 at 200000 units from the origin, and this project's script_vec3 is `fast` "
            "\u2014 32-bit components, which past 131072 cannot resolve a centimetre. Expect positions to jitter and "
            "small movements to be swallowed. Either keep play inside that radius (a floating origin), or set "
            "script_vec3 to `exact` in Project Settings. Said once per script.\n");
  EXPECT_EQ(run_source("ship.lua", "local a = vec3(131072, 0, 0)", " --vec3 fast").err, "");
  EXPECT_EQ(run_source("ship.lua", ship, " --vec3 exact").err, "");
}
