// A script's time budget bounds time, whatever the script spends it on: a
// loop around one long library call, or around a short one, is stopped as
// soon after the deadline as a loop of plain instructions, with the compiler
// on and off, and the other scripts keep their updates. A call that builds a
// value builds it within the scripts' memory.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <zlib.h>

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

  // Writes the runaways and the ticker, lists them as the mover's scripts,
  // and plays `frames` frames with the compiler on or off.
  player_test::Outcome play(const std::vector<Runaway>& runaways, const std::string& ticker, int frames) {
    std::string entries = "(kind: \"ticker\")";
    for (const Runaway& w : runaways) {
      write(root / "proj" / "scripts" / (std::string(w.kind) + ".lua"), w.source);
      entries += ", (kind: \"" + std::string(w.kind) + "\")";
    }
    write(root / "proj" / "scripts" / "ticker.lua", ticker);
    edit("scripts: [(kind: \"mover\")]", "scripts: [" + entries + "]");
    return player_test::run_exe(VEXMORA_PLAYER_EXE,
                                {"vexmora-player", "proj", "--frames", std::to_string(frames), "--shot", "out.png"},
                                root, {std::string("VEXMORA_LUAU_JIT=") + GetParam()});
  }

  // Every runaway is stopped once, named by its file and the loop's line.
  static void expect_each_stopped_once(const std::vector<Runaway>& runaways, const std::string& err) {
    for (const Runaway& w : runaways) {
      const std::string kind = w.kind;
      EXPECT_EQ(count_of(err, "vexmora: error: scripts/" + kind + ".lua:" + std::to_string(w.line) +
                                  ": ran for more than 2 s "),
                1u)
          << kind << "\n"
          << err;
    }
  }
};

TEST_P(ScriptTimeBound, EachLoopAroundALongCallIsStoppedWithinThreeSecondsOfItsEntry) {
  constexpr int kFrames = 8;  // one overrun a frame: the six, then two without
  const auto started = std::chrono::steady_clock::now();
  const player_test::Outcome r =
      play(runaways(), "local n = 0\nfunction update(node, dt)\n  n = n + 1\n  log('tick ' .. n)\nend\n", kFrames);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.code, 0) << r.err;

  // A stopped script stays stopped, so the later frames run none of them.
  expect_each_stopped_once(runaways(), r.err);
  // The other script's update ran in every frame, the runaways' one included.
  for (int k = 1; k <= kFrames; ++k)
    EXPECT_EQ(count_of(r.err, "[lua] tick " + std::to_string(k) + "\n"), 1u) << k << "\n" << r.err;
  // Six stops at the 2 s deadline, each within 3 s of its entry, plus the
  // player's own start and frames: a stop that waited for a count of long
  // calls would take minutes.
  EXPECT_LT(secs, 6 * 3.0 + 20.0) << r.err;
}

// Loops around calls of a few milliseconds each, the engine's own tables and
// the library's: each call is short, so only a check on every turn (or
// inside the call) stops the loop near its deadline.
const std::vector<Runaway>& short_call_loops() {
  // Each waits out the first frame, which loads every script: the frames
  // that follow hold a runaway each and nothing else that takes long.
  static const std::vector<Runaway> list = {
      {"encoder",
       "local s = string.rep('vexmora!', 524288)\nlocal started = false\nfunction update(node, dt)\n"
       "  if not started then started = true return end\n  while true do local e = data.base64Encode(s) end\nend\n",
       5},
      {"packer",
       "local s = string.rep('vexmora!', 524288)\nlocal started = false\nfunction update(node, dt)\n"
       "  if not started then started = true return end\n  while true do local z = data.deflate(s) end\nend\n",
       5},
      {"counter",
       "local s = string.rep('vexmora!', 1048576)\nlocal started = false\nfunction update(node, dt)\n"
       "  if not started then started = true return end\n  while true do local n = utf8.len(s) end\nend\n",
       5},
      {"lister",
       "local t = {}\nfor i = 1, 16384 do t['k' .. i] = i end\nlocal started = false\nfunction update(node, dt)\n"
       "  if not started then started = true return end\n  while true do local k = table.keys(t) end\nend\n",
       6},
      {"keeper",
       "local t = {}\nfor i = 1, 65536 do t[i] = 'entry' end\nlocal started = false\nfunction update(node, dt)\n"
       "  if not started then started = true return end\n  while true do save.set('k', t) end\nend\n",
       6},
      {"quoter",
       "local s = string.rep('say \"hi\"\\n', 100000)\nlocal started = false\nfunction update(node, dt)\n"
       "  if not started then started = true return end\n  while true do local q = string.format('%q', s) end\nend\n",
       5},
      {"reader",
       "assets.writeBytes('blob.bin', string.rep('vexmora!', 524288))\nlocal started = false\n"
       "function update(node, dt)\n"
       "  if not started then started = true return end\n  while true do local b = assets.readBytes('blob.bin') end\n"
       "end\n",
       5},
  };
  return list;
}

TEST_P(ScriptTimeBound, EachLoopAroundAShortCallIsStoppedWithinThreeSecondsOfItsEntry) {
  // The first, one overrun a frame for each runaway, then two without.
  const int kFrames = static_cast<int>(short_call_loops().size()) + 3;
  // The ticker gives each frame's delta time: the frame after a runaway's
  // says how long that runaway ran.
  const player_test::Outcome r = play(
      short_call_loops(),
      "local n = 0\nfunction update(node, dt)\n  n = n + 1\n  log(string.format('tick %d %.3f', n, dt))\nend\n",
      kFrames);
  ASSERT_EQ(r.code, 0) << r.err;

  expect_each_stopped_once(short_call_loops(), r.err);
  // The ticker ran in every frame; the ticks from 3 on say how long the
  // frames of the runaways took: the runaway's 2 s and its stop, within 3 s.
  for (int k = 1; k <= kFrames; ++k) {
    const std::string mark = "[lua] tick " + std::to_string(k) + " ";
    const std::size_t at = r.err.find(mark);
    ASSERT_NE(at, std::string::npos) << k << "\n" << r.err;
    const double dt = std::stod(r.err.substr(at + mark.size(), 16));
    if (k >= 3 && k <= kFrames - 1) {
      EXPECT_LT(dt, 3.0) << "the frame before tick " << k << "\n" << r.err;
    }
  }
}

// A zlib stream of 600 MiB of zeros, well past the scripts' 512 MiB, in
// about half a megabyte: made once a run.
const std::string& inflate_bomb() {
  static const std::string bytes = [] {
    std::string out;
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK) return out;
    const std::string zeros(std::size_t{1} << 20, '\0');
    std::string buf(std::size_t{1} << 16, '\0');
    for (int k = 0; k < 600; ++k) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(zeros.size());
      const int flush = k + 1 < 600 ? Z_NO_FLUSH : Z_FINISH;
      int ret = Z_OK;
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        ret = deflate(&z, flush);
        out.append(buf.data(), buf.size() - z.avail_out);
      } while (z.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
  }();
  return bytes;
}

TEST_P(ScriptTimeBound, AnInflateBombPastTheMemoryCapFailsWithAMessageAndTheGameGoesOn) {
  ASSERT_GT(inflate_bomb().size(), 100000u);
  write(root / "proj" / "bomb.z", inflate_bomb());
  write(root / "proj" / "scripts" / "opener.lua",
        "function start(node)\n"
        "  local out, why = data.inflate(assets.readBytes('bomb.z'), {maxSize = 2 ^ 53})\n"
        "  log('inflated: ' .. tostring(out) .. ' / ' .. tostring(why))\n"
        "end\n"
        "local n = 0\nfunction update(node, dt)\n  n = n + 1\n  log('after ' .. n)\nend\n");
  edit("scripts: [(kind: \"mover\")]", "scripts: [(kind: \"opener\")]");
  const player_test::Outcome r = player_test::run_exe(
      VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root,
      {std::string("VEXMORA_LUAU_JIT=") + GetParam()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] inflated: nil / the data expands past 536870912 bytes, more than the 512 MB the "
                            "scripts may hold between them\n"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] after 3\n"), 1u) << r.err;
  // Measured, never held: the 600 MiB were not built.
  EXPECT_LT(player_test::last_peak_rss_kib, 1024 * 1024) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Compiler, ScriptTimeBound, testing::Values("1", "0"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param[0] == '1' ? "On" : "Off");
                         });

}  // namespace script_time_bound_test
