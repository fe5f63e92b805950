/*
 * Drives script hosts through short Luau chunks and direct calls, then checks what the Console
 * queue, time and memory budgets, borrow-checked cells and sleep table hold afterwards. Script
 * output and errors collect in the host's console until a drain hands them over and leaves the
 * queue empty. Order therefore matters: each drain sees just what was queued since the previous
 * one. Most tests build their own host, so globals, budgets and queued lines do not carry over
 * between them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "script_support.hpp"
#include "vexmora_script/host.hpp"
#include "vx_luau/budget.hpp"

using namespace vexmora_script;
using vexmora_script_test::drain_texts;
using vexmora_script_test::run;

// The expected values follow from splitting the text at colons, trimming blanks and taking the
// first piece that reads whole as an unsigned 32-bit number. "4:enemy:9: x" gives 4, not 9; "3.5"
// and "1 2" are not whole numbers; 4294967296 is one past the range. Zero stands for no line
// found.
TEST(ConsoleQueue, LineNumbersOfErrorTexts) {
  struct Case {
    const char* text;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"enemy:12: attempt to call a nil value", 12},
      {"enemy: oops 3.5: no", 0},
      {"+7", 7},
      {"no number here", 0},
      {"4:enemy:9: x", 4},
      {"a: 4294967295 :b", 4294967295u},
      {"a:4294967296:b", 0},
      {"a:+:b", 0},
      {"a: 1 2 :b", 0},
      {"boss:x: 33", 33},
  };
  for (const auto& c : cases) EXPECT_EQ(console_line_number(c.text), c.line) << c.text;

  auto host = make_bare_host();
  console_push(host, "", "x:5: y");
  auto lines = drain_console(host);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].location, (SourceLocation{"", 5}));
  EXPECT_EQ(host.frame_errors, std::vector<std::string>{"x:5: y"});
}

TEST(ConsoleQueue, CapCountsEveryWaitingLine) {
  auto host = install_global_api();
  // The three errors use up places under the cap of 1000, so 997 of the 1000 prints fit and 3 are
  // dropped. The host warning is queued even though the cap is reached, and the notice comes last:
  // 3 + 997 + 1 + 1 = 1002 lines.
  for (int i = 0; i < 3; ++i) console_push(host, "boss", "boss:1: e" + std::to_string(i));
  ASSERT_TRUE(run(host, "for i = 1, 1000 do print(i) end"));
  push_host_message(*host.console, 1, "a warning past the cap");
  auto lines = drain_texts(host);
  ASSERT_EQ(lines.size(), 3u + 997u + 1u + 1u);
  EXPECT_EQ(lines[3], "1");
  EXPECT_EQ(lines[999], "997");
  EXPECT_EQ(lines[1000], "a warning past the cap");
  EXPECT_EQ(lines.back(), dropped_lines_text(3));
  EXPECT_EQ(lines.back(),
            "\u2026and 3 more line(s) this frame. The Console keeps 1000 a frame from scripts; a print inside a "
            "loop is nearly always the cause");
  // The next frame starts from nothing.
  EXPECT_TRUE(drain_console(host).empty());

  // 1000 prints followed by errors: every error arrives, no notice.
  ASSERT_TRUE(run(host, "for i = 1, 1000 do log('x') end"));
  // The prints fill the cap exactly, so nothing is dropped and no notice is due; errors are queued
  // beyond the cap, giving 1003.
  for (int i = 0; i < 3; ++i) console_push(host, "boss", "late");
  EXPECT_EQ(drain_texts(host).size(), 1003u);
}

TEST(ConsoleQueue, LogAndPrintCarryTheCallersLocation) {
  auto host = install_global_api();
  ASSERT_TRUE(run(host, "\nlog('a')\nprint(1)\nlog(2.5)", "enemies/boss"));
  // The leading @ and = marks of a chunk name are stripped, leaving "odd" as the source.
  ASSERT_TRUE(vexmora_script::run_chunk(host, "log('b')", "@@=odd"));
  auto lines = drain_console(host);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (ConsoleLine{"a", SourceLocation{"enemies/boss", 2}, 0}));
  EXPECT_EQ(lines[1], (ConsoleLine{"1", SourceLocation{"enemies/boss", 3}, 0}));
  EXPECT_EQ(lines[2].text, "2.5");
  EXPECT_EQ(lines[3].location->source, "odd");
}

TEST(ConsoleQueue, LogRefusesOtherTypesAndQueuesNothing) {
  struct Case {
    const char* script;
    const char* got;
  };
  // Numbers are missing here because log accepts them, as log(2.5) does above. A call with no
  // argument is reported as nil.
  const Case cases[] = {{"log(true)", "boolean"},     {"log(vector.create(1, 2, 3))", "vector"},
                        {"log()", "nil"},             {"log({})", "table"},
                        {"log(buffer.create(1))", "buffer"}, {"log(print)", "function"}};
  for (const auto& c : cases) {
    auto host = install_global_api();
    auto st = vexmora_script::run_chunk(host, c.script, "t");
    ASSERT_FALSE(st) << c.script;
    EXPECT_EQ(st.error().message, std::string("t:1: invalid argument #1 to 'log' (string expected, got ") + c.got + ")");
    EXPECT_TRUE(drain_console(host).empty());
  }
}

TEST(ScriptHost, TwoHostsShareNothing) {
  auto a = install_global_api();
  auto b = install_global_api();
  EXPECT_NE(a.state(), b.state());
  EXPECT_NE(a.budget.get(), b.budget.get());
  ASSERT_TRUE(run(a, "shared = 1 print('a')"));
  ASSERT_TRUE(run(b, "print(shared)"));
  EXPECT_EQ(drain_texts(a), std::vector<std::string>{"a"});
  EXPECT_EQ(drain_texts(b), std::vector<std::string>{"nil"});
  // Holding the entry arms the deadline of a alone; b must stay unarmed for as long as it lives.
  BudgetEntry entry(*a.budget);
  EXPECT_NE(a.budget->deadline_nanos, vx_luau::ScriptBudget::kUnarmed);
  EXPECT_EQ(b.budget->deadline_nanos, vx_luau::ScriptBudget::kUnarmed);
}

TEST(ScriptHost, BudgetEntriesNestAndRestore) {
  auto host = install_global_api();
  EXPECT_EQ(host.budget->budget_secs, 2u);
  EXPECT_EQ(host.budget->deadline_nanos, vx_luau::ScriptBudget::kUnarmed);
  {
    // The outermost entry sets the deadline. A nested one leaves it as it is, so nesting cannot
    // win a script more time, and leaving the inner scope must not disarm the outer entry.
    BudgetEntry outer(*host.budget);
    auto armed = host.budget->deadline_secs;
    {
      BudgetEntry inner(*host.budget);
      EXPECT_EQ(host.budget->deadline_secs, armed);
    }
    EXPECT_NE(host.budget->deadline_nanos, vx_luau::ScriptBudget::kUnarmed);
  }
  EXPECT_EQ(host.budget->deadline_nanos, vx_luau::ScriptBudget::kUnarmed);
}

TEST(ScriptHost, MemoryOverrunStopsTheScriptAndTheNextChunkRuns) {
  auto host = install_global_api();
  // 48 << 20 is 48 MiB, the figure the error text reports. Each pass keeps a new string of just
  // over 64 KiB, so the cap is hit after fewer than 768 passes, far short of 1e9.
  host.budget->memory_cap = 48u << 20;
  host.budget->budget_secs = 120;  // this test is about memory, on a busy machine
  auto st = vexmora_script::run_chunk(host,
                                      "local t = {} local s = string.rep('x', 65536) for i = 1, 1e9 do t[i] = s .. i end", "grow");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "grow:1: not enough memory \u2014 the scripts hold more than 48 MB between them. Something is kept forever: a "
            "table that only grows, a string built every frame and never let go.");
  // The table was local to the failed chunk, so its memory can be collected and the host stays
  // usable.
  EXPECT_TRUE(run(host, "print('after')"));
  EXPECT_EQ(drain_texts(host), std::vector<std::string>{"after"});
}

TEST(ScriptHost, CellsRefuseASecondWriter) {
  auto cell = make_cell<int>(1);
  {
    auto r1 = cell->borrow();
    auto r2 = cell->borrow();
    EXPECT_EQ(*r1 + *r2, 2);
  }
  // Both read borrows ended with the block above, so this write borrow succeeds. It must stay
  // alive through the next check, which runs its statement in a child process and matches the
  // abort message there.
  auto w = cell->borrow_mut();
  *w = 5;
  EXPECT_DEATH({ auto w2 = cell->borrow_mut(); }, "taken twice for writing");
}

TEST(SleepTable, WakingRemovesTheNamedScriptOrTheWholeNode) {
  // Node 3 holds "door" twice: waking by name removes both entries and keeps "lamp". An absent
  // script name wakes the whole node, and an unknown node or name changes nothing.
  const SleepTable start{{3, {{"door"}, {"lamp"}, {"door"}}}, {4, {{"lamp"}}}};
  struct Case {
    std::uint32_t node;
    std::optional<std::string_view> script;
    SleepTable want;
  } cases[] = {
      {3, "door", {{3, {{"lamp"}}}, {4, {{"lamp"}}}}},
      {3, "Door", start},  // names compare byte for byte
      {3, "fan", start},
      {4, "lamp", {{3, {{"door"}, {"lamp"}, {"door"}}}}},  // the last one takes the key with it
      {3, std::nullopt, {{4, {{"lamp"}}}}},
      {9, std::nullopt, start},
  };
  for (const auto& c : cases) {
    // Waking edits the table in place, so each case works on a fresh copy.
    SleepTable t = start;
    wake_sleeping_script(t, c.node, c.script);
    EXPECT_EQ(t, c.want) << c.node << " " << c.script.value_or("(all)");
  }
  EXPECT_TRUE(sleep_entry_exists(start, 3, "lamp"));
  EXPECT_FALSE(sleep_entry_exists(start, 3, "Lamp"));
  EXPECT_FALSE(sleep_entry_exists(start, 4, "door"));
  EXPECT_FALSE(sleep_entry_exists(start, 9, "lamp"));
}

// A runaway line is cut at 64 KiB on its way to the Console, whichever way it
// comes: print, log, an error or a host message.
TEST(ConsoleQueue, LinesLongerThan64KiBAreCut) {
  auto host = install_global_api();
  // 1048576 - 65536 leaves 983040 bytes to report, while a line of exactly 65536 passes whole and
  // gets no suffix.
  ASSERT_TRUE(run(host, "print(string.rep('x', 1048576)) log(string.rep('y', 65536))"));
  // The prefix counts towards the limit: 8 + 200000 - 65536 = 134472.
  console_push(host, "boss", "boss:1: " + std::string(200000, 'e'));
  push_host_message(*host.console, 1, std::string(70000, 'w'));
  auto lines = drain_texts(host);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(65536, 'x') + "\u2026 (983040 more bytes)");
  EXPECT_EQ(lines[1], std::string(65536, 'y'));
  EXPECT_EQ(lines[2].size(), 65536u + std::string("\u2026 (134472 more bytes)").size());
  EXPECT_TRUE(lines[3].ends_with("\u2026 (4464 more bytes)"));

  // Long strings are cut before they are copied, and the count still covers
  // the whole line; an error text is cut the same way.
  ASSERT_TRUE(run(host, "print(string.rep('x', 3000000), 'tail') log(string.rep('z', 3000000))"));
  lines = drain_texts(host);
  ASSERT_EQ(lines.size(), 2u);
  // print joins its arguments with a tab, so the full line is 3000000 + 1 + 4 bytes and 2934469
  // are cut.
  EXPECT_EQ(lines[0], std::string(65536, 'x') + "\u2026 (2934469 more bytes)");
  EXPECT_EQ(lines[1], std::string(65536, 'z') + "\u2026 (2934464 more bytes)");
  // Level 0 keeps the chunk position out of the message, so the text is exactly the 3000000 bytes
  // given.
  auto raised = run(host, "error(string.rep('L', 3000000), 0)");
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message, std::string(65536, 'L') + "\u2026 (2934464 more bytes)");
}
