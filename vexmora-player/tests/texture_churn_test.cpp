// Script textures give their memory back when released: a game that makes
// and releases many large pictures stays near the memory of one that made
// one. Measured on the C library's allocator; the address checker keeps
// freed memory in a quarantine of its own, so its builds skip this.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "support/run_player.hpp"

namespace texture_churn_test {
namespace fs = std::filesystem;

class TextureChurn : public player_test::PlayerTest {
 protected:
  // Resident memory in MiB two seconds after the script says it released
  // its textures; the player is then stopped.
  double resident_after(int count, bool at_once) {
    copy_fixture("texture-churn", "proj" + std::to_string(count));
    const fs::path proj = root / ("proj" + std::to_string(count));
    player_test::replace_in(proj / "scripts" / "churn.lua", "local COUNT, AT_ONCE = 1, false",
                            "local COUNT, AT_ONCE = " + std::to_string(count) + ", " + (at_once ? "true" : "false"));
    const player_test::Running running = player_test::start_exe(
        VEXMORA_PLAYER_EXE, {"vexmora-player", proj.filename().string(), "--frames", "1000000"}, root, {});
    EXPECT_NE(running.pid, 0);
    const std::string signal = "[lua] released " + std::to_string(count) + "\n";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    bool released = false;
    while (!released && std::chrono::steady_clock::now() < give_up) {
      released = player_test::slurp(running.err_file).find(signal) != std::string::npos;
      if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double mib = -1;
    if (released) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::ifstream status("/proc/" + std::to_string(running.pid) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) mib = std::stod(line.substr(6)) / 1024.0;
    }
    ::kill(running.pid, SIGKILL);
    const player_test::Outcome r = player_test::finish_exe(running);
    EXPECT_TRUE(released) << r.err;
    return mib;
  }
};

TEST_F(TextureChurn, ReleasedTexturesGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address checker holds freed memory back";
#endif
  const double one = resident_after(1, false);
  const double in_turn = resident_after(120, false);
  const double together = resident_after(300, true);
  ASSERT_GT(one, 0);
  std::cerr << "resident after release: one " << one << " MiB, 120 in turn " << in_turn << " MiB, 300 at once "
            << together << " MiB\n";
  EXPECT_LT(in_turn, one + 20) << "120 made and released one after another";
  EXPECT_LT(together, one + 150) << "300 made at once and released";
}

}  // namespace texture_churn_test
