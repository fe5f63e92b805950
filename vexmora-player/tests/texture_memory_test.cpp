// Script textures that are released give their memory back: the player's
// resident memory a little after the last release, for many textures made
// and released, against a run making one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/run_player.hpp"

namespace texture_memory_test {
namespace fs = std::filesystem;
using player_test::count_of;
using player_test::slurp;

class TextureMemory : public player_test::PlayerTest {
 protected:
  // The resident memory of process `pid` in KiB, 0 when it cannot be read.
  static long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
  }

  // Plays a game that makes `count` textures of 1024 x 1024 from one
  // captured picture's bytes, each released in its own callback, asked for
  // one after another or all in one frame; the resident memory 2 s after
  // the game says the last one is released.
  long resident_after(int count, bool at_once) {
    copy_fixture("script-async");
    player_test::write(root / "proj" / "scripts" / "async.lua",
                       "local bytes, asked, made = nil, 0, 0\n"
                       "local COUNT, AT_ONCE = " + std::to_string(count) + ", " + (at_once ? "true" : "false") + "\n"
                       "local function make()\n"
                       "  asked = asked + 1\n"
                       "  assets.textureFromBytes(bytes, function(tex, err)\n"
                       "    if not tex then log(err) return end\n"
                       "    if not assets.release(tex) then log('not released') end\n"
                       "    made = made + 1\n"
                       "    if made == COUNT then log('released ' .. made)\n"
                       "    elseif not AT_ONCE then make() end\n"
                       "  end)\n"
                       "end\n"
                       "function start(node)\n"
                       "  camera.capture({w = 1024, h = 1024}, function(b, err) bytes = b if not b then log(err) end end)\n"
                       "end\n"
                       "function update(node, dt)\n"
                       "  if not bytes or asked > 0 then return end\n"
                       "  if AT_ONCE then for i = 1, COUNT do make() end else make() end\n"
                       "end\n");
    // Freed blocks that the address checker holds back, or keeps mapped for
    // reuse, would count as resident though the player gave them back. Its
    // allocator hands large blocks back to the system by itself, so in a
    // sanitized build this measures the player's own holders (pixel copies,
    // GPU textures, caches); the C library's heap is measured where it is
    // the allocator, in an optimised build.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") +
                             ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
                             ":allocator_release_to_os_interval_ms=0";
    // The game runs on after its last release, until the test has measured.
    const player_test::Running running = player_test::start_exe(
        VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "10000000", "--shot", "out.png"}, root, {asan});
    const std::string said = "[lua] released " + std::to_string(count) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    bool released = false;
    while (std::chrono::steady_clock::now() < deadline) {
      released = slurp(running.err_file).find(said) != std::string::npos;
      if (released || ::waitpid(running.pid, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    long kib = 0;
    if (released) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      kib = resident_kib(running.pid);
    }
    ::kill(running.pid, SIGKILL);
    last = player_test::finish_exe(running);
    EXPECT_TRUE(released) << last.err;
    EXPECT_EQ(count_of(last.err, "not released"), 0u) << last.err;
    return kib;
  }
};

TEST_F(TextureMemory, ReleasedTexturesLeaveNoResidentMemory) {
  const long once = resident_after(1, false);
  ASSERT_GT(once, 0);
  const long one_by_one = resident_after(120, false);
  EXPECT_LT(one_by_one - once, 20 * 1024) << once << " KiB after one, " << one_by_one << " KiB after 120 in turn";
  const long at_once = resident_after(300, true);
  EXPECT_LT(at_once - once, 150 * 1024) << once << " KiB after one, " << at_once << " KiB after 300 at once";
  std::printf("resident after one %ld KiB, 120 in turn %ld KiB, 300 at once %ld KiB\n", once, one_by_one, at_once);
}

}  // namespace texture_memory_test
