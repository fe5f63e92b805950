// Stopping a runaway script must never harm the process: the stop of loops
// around short host and library calls, with the compiler on, many times over
// on several states at once while another thread keeps a core busy. The stop
// lands wherever the watchdog finds the deadline passed: mostly inside a
// call, sometimes just as the compiler starts a trace after one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "support/host.hpp"
#include "vx_luau/budget.hpp"
#include "vx_luau/state.hpp"

namespace {

using vx_luau_test::install_budget;
using vx_luau_test::pcall_budgeted;

// A few microseconds of a host's work that never asks the budget itself.
int short_work(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = sum * 31u + static_cast<unsigned char>(s[i]);
  lua_pushnumber(L, sum);
  return 1;
}

// The same work, except that the call numbered `upto` (the script's second
// argument) returns only once the watchdog has asked for the stop: the stop
// then reaches the script as that call returns, on a turn of the script's
// choosing, whatever the machine's load.
int work_until_stopped(lua_State* L) {
  const lua_Number upto = luaL_checknumber(L, 2);
  const lua_Number turn = luaL_checknumber(L, 3);
  if (turn >= upto)
    while (!vx_luau::stop_requested(L)) std::this_thread::yield();
  return short_work(L);
}

struct Loop {
  const char* name;
  const char* src;
};

// Each loop runs until its budget stops it; `turn` is the stopping turn for
// `work_until_stopped`.
const Loop kLoops[] = {
    {"host call", "local s, upto = string.rep('x', 256), ...\nwhile true do local n = work(s) end"},
    {"host call asked at a turn",
     "local s, upto = string.rep('x', 256), ...\nlocal turn = 0\n"
     "while true do turn += 1 local n = wait(s, upto, turn) end"},
    {"two host calls asked at a turn",
     "local s, upto = string.rep('x', 256), ...\nlocal turn = 0\n"
     "while true do turn += 1 local n = wait(s, upto, turn) local m = work(s) end"},
    {"library calls",
     "local s = string.rep('vexmora!', 64)\nwhile true do local e = buffer.fromstring(s) local t = s:split('!') end"},
    {"caught and looped again",
     "local s, upto = string.rep('x', 256), ...\nlocal turn = 0\n"
     "while true do turn += 1 pcall(wait, s, upto, turn) end"},
};

// Runs every loop `rounds` times on one state of its own, each under a budget
// of a few milliseconds and with the stopping turn moving through the range
// where the compiler takes the loop up; counts the stops that said the
// budget's text.
int stop_many_times(int rounds, int seed) {
  lua_State* L = vx_luau::open_state();
  lua_register(L, "work", short_work);
  lua_register(L, "wait", work_until_stopped);
  vx_luau::seal_shared_tables(L);
  auto budget = install_budget(L, 2000000u);
  int stopped = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const Loop& loop : kLoops) {
      if (!vx_luau::load(L, loop.src, "loop")) continue;
      lua_pushinteger(L, 60 + (round * 7 + seed) % 240);
      auto st = pcall_budgeted(L, *budget, 1, 0);
      if (!st && st.error().message.find("ran for more than 2 ms") != std::string::npos) ++stopped;
    }
  }
  // The state runs normally once its budget holds again.
  EXPECT_TRUE(vx_luau::load(L, "local n = 0 for i = 1, 100000 do n += i end", "after"));
  EXPECT_TRUE(pcall_budgeted(L, *budget, 0, 0));
  vx_luau::close_state(L);
  return stopped;
}

TEST(LuauBudgetStop, LoopsAroundShortCallsAreStoppedManyTimesOnSeveralStatesBesideABusyLoop) {
  constexpr int kStates = 3;
  constexpr int kRounds = 40;
  std::atomic<bool> done{false};
  std::thread busy([&done] {
    unsigned x = 1;
    while (!done.load(std::memory_order_relaxed)) x = x * 1664525u + 1013904223u;
    EXPECT_NE(x, 0u);
  });
  std::vector<int> stopped(kStates, 0);
  std::vector<std::thread> runners;
  for (int k = 0; k < kStates; ++k) runners.emplace_back([&stopped, k] { stopped[k] = stop_many_times(kRounds, k * 13); });
  for (std::thread& t : runners) t.join();
  done = true;
  busy.join();
  for (int k = 0; k < kStates; ++k) EXPECT_EQ(stopped[k], kRounds * static_cast<int>(std::size(kLoops))) << k;
}

}  // namespace
