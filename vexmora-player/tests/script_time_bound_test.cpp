// A script's time budget bounds time, whatever the script spends it on: a
// loop around one long library call is stopped as soon after the deadline as
// a loop of plain instructions, with the compiler on and off, and the other
// scripts keep their updates.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace script_time_bound_test {

using player_test::count_of;
using player_test::write;

struct Runaway {
  const char* kind;
  const char* source;
  int line;  // of the loop
};

// Each builds its input once, then spends every update in a loop around one
// long call. The sizes are those a script can reach in a frame.
const std::vector<Runaway>& runaways() {
  static const std::vector<Runaway> list = {
      {"sorter",
       "local t = {}\nfor i = 1, 2 ^ 20 do t[i] = (i * 7919) % 1000003 end\n"
       "function update(node, dt)\n  while true do table.sort(t) end\nend\n",
       4},
      {"decoder",
       "local text = '[' .. string.rep('123456,', 1200000) .. '1]'\n"
       "function update(node, dt)\n  while true do local v = json.decode(text) end\nend\n",
       3},
      {"joiner",
       "local parts = table.create(16384, string.rep('x', 1024))\n"
       "function update(node, dt)\n  while true do local s = table.concat(parts) end\nend\n",
       3},
      {"formatter",
       "local big = string.rep('y', 8 * 1048576)\n"
       "function update(node, dt)\n  while true do local s = string.format('%s%s', big, big) end\nend\n",
       3},
      {"filler",
       "local b = buffer.create(64 * 1048576)\n"
       "function update(node, dt)\n  while true do buffer.fill(b, 0, 7) end\nend\n",
       3},
      {"spinner", "function update(node, dt)\n  while true do end\nend\n", 2},
  };
  return list;
}

class ScriptTimeBound : public player_test::PlayerTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("scripted-mover");
  }
};

TEST_P(ScriptTimeBound, EachLoopAroundALongCallIsStoppedWithinThreeSecondsOfItsEntry) {
  std::string entries = "(kind: \"ticker\")";
  for (const Runaway& r : runaways()) {
    write(root / "proj" / "scripts" / (std::string(r.kind) + ".lua"), r.source);
    entries += ", (kind: \"" + std::string(r.kind) + "\")";
  }
  write(root / "proj" / "scripts" / "ticker.lua",
        "local n = 0\nfunction update(node, dt)\n  n = n + 1\n  log('tick ' .. n)\nend\n");
  edit("scripts: [(kind: \"mover\")]", "scripts: [" + entries + "]");

  constexpr int kFrames = 8;  // one overrun a frame: the six, then two without
  const auto started = std::chrono::steady_clock::now();
  const player_test::Outcome r = player_test::run_exe(
      VEXMORA_PLAYER_EXE,
      {"vexmora-player", "proj", "--frames", std::to_string(kFrames), "--shot", "out.png"}, root,
      {std::string("VEXMORA_LUAU_JIT=") + GetParam()});
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.code, 0) << r.err;

  // Every runaway is stopped once, named by its file and the loop's line;
  // a stopped script stays stopped, so the later frames run none of them.
  for (const Runaway& w : runaways()) {
    const std::string kind = w.kind;
    EXPECT_EQ(count_of(r.err, "[lua] " + kind + ": " + kind + ":" + std::to_string(w.line) +
                                  ": ran for more than 2 s "),
              1u)
        << kind << "\n"
        << r.err;
  }
  // The other script's update ran in every frame, the runaways' one included.
  for (int k = 1; k <= kFrames; ++k)
    EXPECT_EQ(count_of(r.err, "[lua] tick " + std::to_string(k) + "\n"), 1u) << k << "\n" << r.err;
  // Six stops at the 2 s deadline, each within 3 s of its entry, plus the
  // player's own start and frames: a stop that waited for a count of long
  // calls would take minutes.
  EXPECT_LT(secs, 6 * 3.0 + 20.0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Compiler, ScriptTimeBound, testing::Values("1", "0"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param[0] == '1' ? "On" : "Off");
                         });

}  // namespace script_time_bound_test
