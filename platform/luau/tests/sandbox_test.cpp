// Hostile scripts: whatever a script does, it ends within its budget, fails
// with a catchable error instead of taking the process down, and cannot
// change what the state's other scripts see.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "support/host.hpp"
#include "support/run_table.hpp"
#include "vx_luau/run.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/values.hpp"

namespace {

// Compared for exact equality once the leading script name and line are cut off. It names 100 ms,
// so a case that expects it must keep the default `ms`; another budget would need another text.
const std::string kTimeText =
    "ran for more than 100 ms without returning \u2014 a loop without an exit? The script is stopped until it is "
    "edited.";
// The 32 MB named here is the figure expect_cases_end_as_given passes to each run, so the two have
// to change together.
const std::string kMemoryText =
    "not enough memory \u2014 the scripts hold more than 32 MB between them. Something is kept forever: a table that "
    "only grows, a string built every frame and never let go.";

// An aggregate, so a row may leave off `ms` and get the default. `printed` is the whole output,
// not a fragment: an empty string claims that the script printed nothing before it ended.
struct BudgetCase {
  const char* name;
  const char* source;
  const char* printed;
  // Points at one of the constants above rather than holding a copy, so a row writes `&kTimeText`;
  // what it points at must outlive the vector of cases.
  const std::string* error;  // nullptr: the script ends normally
  std::uint64_t ms = 100;    // more where the script must get somewhere on a loaded machine
};

// Runs each case under its budget and 32 MB, as `luau_harness --budget ms 32`
// runs it: it ends in time, prints what it should, and fails with its text
// (led by the script's line where it was stopped) or not at all.
void expect_cases_end_as_given(const std::vector<BudgetCase>& cases) {
  for (const auto& c : cases) {
    // The checks below are shared by all rows, so without the trace a failure would not tell which
    // script caused it.
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    vx_luau::RunOutput out = vx_luau::run_chunk(c.source, "hostile", vx_luau::RunBudget{c.ms, 32});
    // The ten seconds are slack for a slow machine: a 100 ms case fails only from 10.1 s on. The
    // check is reached only after run_chunk returns, so a script that is never stopped shows up as
    // a hanging test, not as a failure here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.ms) + std::chrono::seconds(10));
    // For a stopped script this also shows that the stop got past the script's own xpcall: had
    // xpcall returned, the surrounding print would have left output.
    EXPECT_EQ(out.printed, c.printed);
    if (c.error) {
      // The fallback turns a missing error into a readable failure instead of a read of an empty
      // optional.
      const std::string e = out.error.value_or("no error");
      EXPECT_TRUE(e.starts_with("hostile:")) << e;
      // Cuts at the first colon followed by a space. In "hostile:1: ran for" that is index 9, so
      // the text starts at 11; the colon after the name is followed by a digit and does not match.
      // If nothing matches, npos + 2 wraps round to 1, and the min keeps substr within even an
      // empty string.
      EXPECT_EQ(e.substr(std::min(e.size(), e.find(": ") + 2)), *c.error);
    } else {
      // The message after `<<` is evaluated only when the expectation fails, which is when the
      // optional holds a value, so the dereference is never reached on an empty one.
      EXPECT_FALSE(out.error.has_value()) << *out.error;
    }
  }
}

// Each runs under 100 ms and 32 MB, as `luau_harness --budget 100 32` runs it.
TEST(LuauSandbox, EveryEscapeEndsWithinTheBudget) {
  // The memory case gets 10000 ms so that memory runs out first: each string is about 100000
  // bytes, made distinct by `#t`, and some 330 of them fill 32 MB. The patterns have to try about
  // 300^5 / 120, or twenty billion, ways to split the text, all inside one library call. The
  // table.move row is the largest range that is still accepted: 2^31 - 2 elements placed from
  // index 2 end exactly at 2^31 - 1.
  const std::vector<BudgetCase> cases = {
      {"a finaliser that never returns",
       "local p = newproxy(true)\ngetmetatable(p).__gc = function() while true do end end\n"
       "p = nil\ncollectgarbage()\nprint('collected')\n",
       "collected\n", nullptr, 2000},
      {"a finaliser kept alive until the state closes",
       "keep = newproxy(true)\nlocal mt = getmetatable(keep)\n"
       "rawset(mt, '__gc', function() while true do end end)\n"
       "print(mt.__gc ~= nil, rawget(mt, '__gc') ~= nil, pcall(setmetatable, mt, nil))\n",
       "true\ttrue\tfalse\tcannot change a protected metatable\n", nullptr, 2000},
      {"a message handler after the time budget",
       "print(xpcall(function() while true do end end, function() while true do end end))\n", "", &kTimeText},
      {"a message handler after the memory budget",
       "local function grow() local t = {} while true do t[#t + 1] = string.rep('x', 100000) .. #t end end\n"
       "print(xpcall(grow, function() while true do end end))\n",
       "", &kMemoryText, 10000},
      {"a message handler that loops on an ordinary error",
       "print(xpcall(error, function() while true do end end))\nwhile true do end\n", "", &kTimeText},
      {"a backtracking pattern", "print(string.find(string.rep('a', 300), 'a*a*a*a*b'))\n", "", &kTimeText},
      {"a backtracking gsub", "print(string.gsub(string.rep('a', 300), 'a*a*a*a*b', ''))\n", "", &kTimeText},
      {"table.move over the whole array range, again and again",
       "while true do table.move({}, 1, 2^31 - 2, 2, {}) end\n", "", &kTimeText},
      {"table.insert at the front of a long list, again and again",
       "local t = table.create(500000, 1)\nwhile true do table.insert(t, 1, 0) end\n", "", &kTimeText},
  };
  expect_cases_end_as_given(cases);
}

// Hot loops and calls run as machine code, which the instruction hook never
// reaches: each form must still stop within the budget, however it loops.
TEST(LuauSandbox, CompiledLoopsAndCallsEndWithinTheBudget) {
  // No row can end by itself or by another error. The repeat loop's `n` stops growing at 2^53 and
  // never turns negative. `f(60)` is only 60 calls deep but makes about 2^60 of them, so no stack
  // limit cuts it short. The endless tail call must end by time, not by a stack overflow. In the
  // two rows with pcall inside an endless loop, the script catches errors and carries on, yet the
  // run as a whole must still fail with the time text.
  const std::vector<BudgetCase> cases = {
      {"an empty loop", "local function spin() while true do end end\nspin()\n", "", &kTimeText},
      {"a numeric loop without an end", "local s = 0\nfor i = 1, math.huge do s += i // 3 end\n", "", &kTimeText},
      {"a repeat loop", "local n = 0\nrepeat n += 1 until n < 0\n", "", &kTimeText},
      {"a loop over a list, again and again",
       "local t = table.create(100, 1)\nlocal s = 0\nwhile true do for _, v in ipairs(t) do s += v end end\n", "",
       &kTimeText},
      {"a loop in a coroutine",
       "local co = coroutine.wrap(function() local n = 0 while true do n += 1 end end)\nco()\n", "", &kTimeText},
      {"a loop in a metamethod",
       "local t = setmetatable({}, {__index = function(_, k) local n = 0 while true do n += 1 end end})\n"
       "print(t.x)\n",
       "", &kTimeText},
      {"a metamethod that asks itself again",
       "local t\nt = setmetatable({}, {__index = function(_, k) return t[k] end})\nwhile true do pcall(function() "
       "return t.x end) end\n",
       "", &kTimeText},
      {"a loop in a sort's comparator", "table.sort({3, 2, 1}, function(a, b) while true do end end)\n", "",
       &kTimeText},
      {"a loop in a gsub callback", "string.gsub('abc', '.', function(c) local n = 0 while true do n += 1 end end)\n",
       "", &kTimeText},
      {"a tail call that never ends", "local function f(n) return f(n + 1) end\nf(1)\n", "", &kTimeText},
      {"recursion that branches without end",
       "local function f(n) if n == 0 then return 0 end return f(n - 1) + f(n - 1) end\nf(60)\n", "", &kTimeText},
      {"a compiled loop that catches each stop",
       "local function spin() local n = 0 while true do n += 1 end end\n"
       "while true do pcall(spin) end\n",
       "", &kTimeText},
  };
  expect_cases_end_as_given(cases);
}

// A stop a script caught leaves every loop and function of its chunk still
// asking the budget: the next entry that overruns is stopped as well.
TEST(LuauSandbox, CompiledCodeIsStoppedAgainAtTheNextEntry) {
  lua_State* L = vx_luau::open_state();
  // This amount is the 100 ms that the error text checked below names.
  auto budget = vx_luau_test::install_budget(L, 100000000u);
  // `spin` and `chase` return at once for zero or less and run forever for 1, so the very same
  // functions serve both the harmless and the overrunning calls. `warm`, `loop` and `calls` are
  // globals because the host fetches them by name.
  ASSERT_TRUE(vx_luau::load(L,
                            "local function spin(n) while n > 0 do n += 1 end return n end\n"
                            "local function chase(n) if n <= 0 then return n end return chase(n + 1) end\n"
                            "function warm() local s = 0 for i = 1, 100000 do s += spin(-i) + chase(-i) end return s end\n"
                            "function loop() return pcall(spin, 1) end\n"
                            "function calls() return pcall(chase, 1) end\n",
                            "again"));
  // Runs the chunk body once, which only defines the functions; the overruns come later, through
  // pcall_budgeted.
  ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
  // From the second round on, `warm` and both overruns run in code that has already been stopped,
  // which a single round would show only in part.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // `loop` overruns by jumping back within one function, `calls` by calling itself, so both
    // places where compiled code has to ask the budget are covered.
    for (const char* overrun : {"loop", "calls"}) {
      lua_getglobal(L, "warm");
      ASSERT_TRUE(vx_luau_test::pcall_budgeted(L, *budget, 0, 1));
      // Each of the 100000 steps adds -i twice, so the sum is -(100000 * 100001) = -10000100000,
      // which a double holds exactly. It also shows that a call after a stop starts with time of
      // its own and computes correctly.
      EXPECT_EQ(lua_tonumber(L, -1), -10000100000.0);
      lua_pop(L, 1);
      lua_getglobal(L, overrun);
      auto st = vx_luau_test::pcall_budgeted(L, *budget, 0, 0);
      // The script wraps the overrun in its own pcall, so a failure seen here means that catching
      // the stop does not turn the host's call into a success.
      ASSERT_FALSE(st) << overrun;
      EXPECT_NE(st.error().message.find("ran for more than 100 ms"), std::string::npos) << st.error().message;
    }
  }
  vx_luau::close_state(L);
}

// The countdowns' names hold a byte no Luau name may hold.
TEST(LuauSandbox, NoScriptCanNameTheBudgetsCountdown) {
  lua_State* L = vx_luau::open_state();
  // Assigning, declaring and reading are each tried. A hex escape in C++ takes every hex digit
  // that follows, and it ends after b7 here only because n, l and p are not hex digits; a name
  // going on with a to f would be swallowed into the escape.
  for (const char* src : {"__vx\xb7n = 1e300", "local __vx\xb7l = 1", "print(__vx\xb7p)"}) {
    auto st = vx_luau::load(L, src, "forge");
    // The refusal must come from load itself, before anything of the source has run.
    ASSERT_FALSE(st) << src;
    EXPECT_TRUE(st.error().message.starts_with("forge:1: ")) << st.error().message;
  }
  vx_luau::close_state(L);
}

// The bad ranges must be refused by the argument checks, before any element is touched. For
// example, moving 3 elements to 2^31 - 2 would end at 2^31, one past the largest index, and so
// counts as a wrap around.
TEST(LuauSandbox, AbsurdRangesAndLongNeedlesAreAnsweredAtOnce) {
  // The haystack is 31457280 letters and the needle 100001, so comparing the needle afresh at each
  // position would take about 3 * 10^12 steps. Both the haystack and its copy with a 'b' added are
  // live at once, some 60 MB, which is why this run gets 256 MB.
  auto out = vx_luau::run_chunk(
      "print(pcall(table.move, {}, 1, 2^53, -2^53))\n"
      "print(pcall(table.move, {}, -2^53, 1, 1))\n"
      "print(pcall(table.move, {}, 1, 3, 2^31 - 2))\n"
      "print(pcall(table.insert, {}, 2^40, 1))\n"
      "local t = {}\nt[2^31 - 1] = 1\nprint(table.find(t, 2, 2^31 - 1), table.find(t, 1, 2^31 - 1))\n"
      "local hay = string.rep('a', 30 * 1024 * 1024)\nlocal needle = string.rep('a', 100000) .. 'b'\n"
      "print(string.find(hay, needle, 1, true), string.find(hay, needle), string.find(hay .. 'b', needle))\n",
      "ranges", vx_luau::RunBudget{5000, 256});
  // The needle fits only at the very end of the longer haystack: 31457281 - 100001 + 1 = 31357281.
  // The first two finds give a single nil each because only the last argument of a call passes on
  // all its results. The table.find line starts at the highest index, 2^31 - 1, and must stop
  // there without stepping past it.
  EXPECT_EQ(out.printed,
            "false\tinvalid argument #3 to 'move' (too many elements to move)\n"
            "false\tinvalid argument #3 to 'move' (too many elements to move)\n"
            "false\tinvalid argument #4 to 'move' (destination wrap around)\n"
            "false\tinvalid argument #2 to 'insert' (position out of bounds)\n"
            "nil\t2147483647\n"
            "nil\tnil\t31357281\t31457281\n");
  EXPECT_FALSE(out.error.has_value()) << *out.error;
}

TEST(LuauSandbox, RecursionThroughLibraryFunctionsIsAStackOverflow) {
  struct Form {
    const char* name;
    const char* source;  // defines `f`, which recurses without end
  };
  // Each form goes back into Lua from a library function or a metamethod. Since `f` is called
  // without arguments, the gsub form falls back to 'ab'. coroutine.resume returns its error
  // instead of raising it, so that form raises it again with level 0, which adds no position and
  // keeps the text the same as in the others.
  const std::vector<Form> forms = {
      {"__concat", "local mt = {}\nmt.__concat = function(a, b) return a .. b end\n"
                   "local c = setmetatable({}, mt)\nlocal function f() return c .. 'x' end\n"},
      {"__tostring with interpolation",
       "local c = setmetatable({}, {__tostring = function(self) return `{self}` end})\n"
       "local function f() return tostring(c) end\n"},
      {"__tostring through tostring",
       "local c = setmetatable({}, {__tostring = function(self) return tostring(self) end})\n"
       "local function f() return print(c) end\n"},
      {"gsub calling itself", "local function f(s) return (string.gsub(s or 'ab', '.', f)) end\n"},
      {"gsub through a table's __index",
       "local t\nt = setmetatable({}, {__index = function(_, k) return (string.gsub(k, '.', t)) end})\n"
       "local function f() return (string.gsub('ab', '.', t)) end\n"},
      {"coroutine.wrap", "local function f() return coroutine.wrap(f)() end\n"},
      {"coroutine.resume",
       "local function f() local ok, e = coroutine.resume(coroutine.create(f)) if not ok then error(e, 0) end end\n"},
      {"__len", "local u = setmetatable({}, {__len = function(s) return #s end})\nlocal function f() return #u end\n"},
      {"__iter", "local v = setmetatable({}, {__iter = function(s) for _ in s do end end})\n"
                 "local function f() for _ in v do end end\n"},
      {"__idiv", "local w = setmetatable({}, {__idiv = function(a, b) return a // b end})\n"
                 "local function f() return w // 1 end\n"},
      {"a right operand's __add", "local x = setmetatable({}, {__add = function(a, b) return 1 + b end})\n"
                                  "local function f() return 1 + x end\n"},
      {"table.sort's comparator",
       "local function f(a, b) table.sort({3, 2, 1}, f) return false end\n"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // Three times over, then a deep but finite nesting: the count of nested
    // calls is given back when the error unwinds them.
    std::string source = std::string(form.source) +
                         "for i = 1, 3 do print(pcall(f)) end\n"
                         "local depth = 0\n"
                         "local d = setmetatable({}, {__concat = function(a, b)\n"
                         "  depth += 1\n  if depth < 150 then return a .. b end\n  return 'done'\nend})\n"
                         "print(d .. 'x')\n";
    // Generous limits, so that the nesting limit is what ends the recursion, not time or memory.
    vx_luau::RunOutput out = vx_luau::run_chunk(source, "deep", vx_luau::RunBudget{5000, 256});
    // 'done' needs 150 nested __concat calls: `depth` counts up to 150 and only then stops
    // concatenating. If the three overflows before it had left part of the nesting count behind,
    // this finite nesting could overflow too.
    EXPECT_EQ(out.printed, "false\tC stack overflow\nfalse\tC stack overflow\nfalse\tC stack overflow\ndone\n");
    EXPECT_FALSE(out.error.has_value()) << *out.error;
  }
}

TEST(LuauSandbox, FrozenContentsAndTheVectorMetatableStayReadOnly) {
  // The second result of pairs and ipairs is the table being walked. It must be the frozen table
  // itself, because a different, writable table handed out there would be a way round the freeze.
  auto out = vx_luau::run_chunk(
      "local f = table.freeze({1, 2, x = 3})\n"
      "local _, c = pairs(f)\nlocal _, d = ipairs(f)\n"
      "print(c == f, d == f, pcall(function() c[1] = 9 end))\n"
      "local n = 0\nfor k, v in pairs(f) do n += v end\nfor i, v in ipairs(f) do n += v end\nprint(n, f[1])\n"
      "print(pcall(function() getmetatable(vector.one).__add = function() return 0 end end))\n"
      "print(vector.one + vector.one)\n",
      "frozen");
  // The 9 is 1 + 2 + 3 from pairs and 1 + 2 from ipairs. The numbers in "frozen:4" and "frozen:9"
  // are lines of the script, so adding a line to it shifts them. The last line shows that vector
  // addition still works after the refused write.
  EXPECT_EQ(out.printed,
            "true\ttrue\tfalse\tfrozen:4: attempt to modify a readonly table\n"
            "9\t1\n"
            "false\tfrozen:9: attempt to modify a readonly table\n"
            "2, 2, 2\n");
  EXPECT_FALSE(out.error.has_value()) << *out.error;
}

// The library functions the layer now wraps or provides answer as before.
TEST(LuauSandbox, WrappedLibraryFunctionsBehaveAsBefore) {
  // The second move overlaps itself: copying 1..3 to 3 must run from the end, or index 3 would be
  // overwritten before it is read and give 1,2,1,2,1. Inserting at 9 into a list of five sets only
  // that index, so concat still sees five elements. The coroutine yields 1 + 1, is resumed with 5
  // and returns 10, after which it is dead.
  vx_luau_test::run_table({
      {"getfenv and coroutine.wrap name their argument errors",
       "print(pcall(getfenv, 'x'))\nprint(pcall(coroutine.wrap, 5))\n"
       "print(getfenv(1) == getfenv(), getfenv(print) == _G)\n",
       "false\tinvalid argument #1 to 'getfenv' (number expected, got string)\n"
       "false\tinvalid argument #1 to 'wrap' (function expected, got number)\ntrue\ttrue\n",
       nullptr},
      {"coroutine.wrap yields and resumes",
       "local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)\n"
       "print(co(1), co(5), pcall(co))\n",
       "2\t10\tfalse\tcannot resume dead coroutine\n", nullptr},
      {"table.insert and table.move",
       "local t = {1, 2, 3}\ntable.insert(t, 2, 9)\ntable.insert(t, 7)\ntable.insert(t, 9, 0)\n"
       "print(table.concat(t, ','), t[9], select(2, pcall(table.insert, t, 1, 2, 3)))\n"
       "print(table.concat(table.move({1, 2, 3, 4, 5}, 2, 4, 1), ','), table.concat(table.move({1, 2, 3, 4, 5}, 1, 3, 3), ','))\n",
       "1,9,2,3,7\t0\twrong number of arguments to 'insert'\n2,3,4,4,5\t1,2,1,2,3\n", nullptr},
      {"newproxy", "print(type(newproxy()), getmetatable(newproxy()), type(getmetatable(newproxy(true))))\n",
       "userdata\tnil\ttable\n", nullptr},
  });
}

// On a sealed state, one chunk tries every way of changing what the state's
// scripts share; the next chunk, as the host loads it, still sees the
// libraries as they were.
TEST(LuauSandbox, OneScriptCannotChangeWhatTheNextOneSees) {
  lua_State* L = vx_luau::open_state();
  vx_luau::seal_shared_tables(L);
  std::string printed;
  vx_luau_test::capture_prints(L, printed);
  // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on to its next
  // check.
  auto run = [&](const char* source, const char* name) {
    ASSERT_TRUE(vx_luau::load(L, source, name));
    // Each chunk gets an environment of its own, so a global it sets cannot reach the next chunk
    // that way; what is left to test is the tables they share. The environment lies on top of the
    // chunk, hence the -2 below.
    vx_luau::new_environment(L);
    vx_luau::set_environment(L, -2);
    auto st = vx_luau::pcall(L, 0, 0);
    EXPECT_TRUE(st) << st.error().message;
  };
  // The extra parentheses keep just the error message of each attempt. The closing setfenv(0, {})
  // is not wrapped in pcall and prints nothing; whether it had an effect is judged by the second
  // script and by the host's lookup at the end.
  run("local rep = function() return 'hijacked' end\n"
      "for _, f in {function() string.rep = rep end, function() getmetatable('').__index = {rep = rep} end,\n"
      "             function() getmetatable('').__index.rep = rep end,\n"
      "             function() getmetatable(getfenv(0)).__index.print = rep end, function() _G.print = rep end,\n"
      "             function() getmetatable(getfenv()).__index.print = rep end,\n"
      "             function() rawset(string, 'rep', rep) end, function() table.insert = rep end} do\n"
      "  print((select(2, pcall(f))))\nend\n"
      "setfenv(0, {})\n",
      "attacker");
  EXPECT_EQ(printed, std::string() +
                         "attacker:2: attempt to modify a readonly table\n"
                         "attacker:2: attempt to modify a readonly table\n"
                         "attacker:3: attempt to modify a readonly table\n"
                         "attacker:4: attempt to modify a readonly table\n"
                         "attacker:4: attempt to modify a readonly table\n"
                         "attacker:5: attempt to modify a readonly table\n"
                         "attacker:6: attempt to modify a readonly table\n"
                         "attacker:6: attempt to modify a readonly table\n");
  // Emptied so that the next comparison sees the second script's output alone.
  printed.clear();
  // `('ab'):rep` finds the function through the string metatable and `string.rep` through the
  // library table, so both routes are checked.
  run("print(('ab'):rep(2), string.rep('c', 2), getfenv(0).print == print, _G.print == print, type(table.insert))\n",
      "victim");
  EXPECT_EQ(printed, "abab\tcc\ttrue\ttrue\tfunction\n");
  // The host's own view of the globals is untouched too.
  lua_getglobal(L, "print");
  // lua_getglobal reads the thread's global table, the one setfenv(0, {}) aimed at, so a function
  // found here shows that the empty table did not take its place.
  EXPECT_TRUE(lua_isfunction(L, -1));
  lua_pop(L, 1);
  vx_luau::close_state(L);
}

// Handles the host makes from a metatable only the host holds: its methods
// sit behind `__index`.
int make_handle(lua_State* L) {
  // Returns a new table on each call, but all of them share the one metatable kept in the
  // registry, so a change to it would show in every handle. The registry entry has to be set
  // before a script calls this.
  lua_newtable(L);
  lua_getfield(L, LUA_REGISTRYINDEX, "test_handle_mt");
  lua_setmetatable(L, -2);
  return 1;
}

// The host's own tables below the globals, its metatables and the functions
// it wrote in Lua, once frozen and protected: a script's every way of
// changing them is refused, and the next script finds them as they were.
TEST(LuauSandbox, SharedMetatablesAndWhatTheyHoldStayAsTheHostMadeThem) {
  lua_State* L = vx_luau::open_state();
  // `Point` is a local and sits in no table below the globals, so the chunk returns it for the
  // host to protect directly. Its __index is itself, whereas the handles' __index is a separate
  // table, so the two cover different shapes.
  ASSERT_EQ(luaL_dostring(L,
                          "local Point = {}\nPoint.__index = Point\nfunction Point:len() return 5 end\n"
                          "function newPoint() return setmetatable({}, Point) end\n"
                          "lib = {inner = {answer = 42}}\nsetmetatable(lib, {__call = function() return 'called' end})\n"
                          "local methods = {get = function() return 'got' end}\n"
                          "handle_mt = {__index = methods}\nreturn Point\n"),
            0);
  vx_luau::protect_metatable(L, -1);  // the class: the host knows it, no script can reach it
  lua_pop(L, 1);
  lua_getglobal(L, "handle_mt");
  lua_setfield(L, LUA_REGISTRYINDEX, "test_handle_mt");
  lua_pushnil(L);
  // The metatable now lives in the registry alone; left as a global it would be handed to scripts
  // by name.
  lua_setglobal(L, "handle_mt");
  lua_pushcfunction(L, make_handle);
  lua_setglobal(L, "makeHandle");
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  // Comes after the last lua_setglobal, since the globals themselves are among the tables frozen
  // here and would refuse later additions.
  vx_luau::freeze_reachable(L, -1);
  lua_getfield(L, LUA_REGISTRYINDEX, "test_handle_mt");
  // The registry is not below the globals, so this metatable is protected by a call of its own.
  vx_luau::protect_metatable(L, -1);
  // Drops both the metatable and the globals table pushed before it.
  lua_pop(L, 2);
  vx_luau::seal_shared_tables(L);
  std::string printed;
  vx_luau_test::capture_prints(L, printed);
  auto run = [&](const char* source, const char* name) {
    ASSERT_TRUE(vx_luau::load(L, source, name));
    vx_luau::new_environment(L);
    vx_luau::set_environment(L, -2);
    auto st = vx_luau::pcall(L, 0, 0);
    EXPECT_TRUE(st) << st.error().message;
  };
  run("local f = function() return 'hijacked' end\n"
      "for _, try in {\n"
      "  function() getmetatable(newPoint()).len = f end,\n"
      "  function() getmetatable(newPoint()).__index.len = f end,\n"
      "  function() getmetatable(newPoint()).__index.__index = f end,\n"
      "  function() rawset(getmetatable(newPoint()), '__index', f) end,\n"
      "  function() setmetatable(newPoint(), {}) end,\n"
      "  function() lib.inner.answer = 0 end,\n"
      "  function() rawset(lib.inner, 'answer', 0) end,\n"
      "  function() getmetatable(lib).__call = f end,\n"
      "  function() getmetatable(makeHandle()).__index.get = f end,\n"
      "  function() getmetatable(makeHandle()).__index = f end,\n"
      "  function() setmetatable(makeHandle(), nil) end,\n"
      "  function() setfenv(newPoint, {}) end,\n"
      "  function() setfenv(print, {}) end,\n"
      "} do\n"
      "  print((select(2, pcall(try))))\nend\n",
      "attacker");
  std::string want;
  for (int line = 3; line <= 13; ++line) want += "attacker:" + std::to_string(line) + ": attempt to modify a readonly table\n";
  for (int line = 14; line <= 15; ++line)
    want += "attacker:" + std::to_string(line) + ": 'setfenv' cannot change environment of given object\n";
  EXPECT_EQ(printed, want);
  printed.clear();
  // Uses everything the first script tried to change. The last line checks the other direction: a
  // script may still replace the metatable of a table it made itself, so the refusal is not a ban
  // on setmetatable.
  run("local p = newPoint()\nprint(p:len(), p.len == getmetatable(p).__index.len, lib.inner.answer, lib(), makeHandle():get(),\n"
      "  getmetatable(p) == getmetatable(newPoint()), getmetatable(makeHandle()).__index.get ~= nil)\n"
      "local own = setmetatable({}, {})\nprint(pcall(setmetatable, own, {}) == true)\n",
      "victim");
  EXPECT_EQ(printed, "5\ttrue\t42\tcalled\tgot\ttrue\ttrue\ntrue\n");
  vx_luau::close_state(L);
}

}  // namespace
