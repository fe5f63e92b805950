// A scene node's looping tone reaches the output device: SDL's disk driver
// writes what the player plays to a file. Without a device the game runs
// silent and quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace fs = std::filesystem;

namespace audio_source_test {

using player_test::Outcome;
using player_test::slurp;

// Runs the player on `project` in `cwd`; the audio variables of the test run
// are replaced by `extra_env`.
Outcome run_player(const fs::path& project, const fs::path& cwd, const std::vector<std::string>& extra_env) {
  return player_test::run_exe(VEXMORA_PLAYER_EXE,
                              {"vexmora-player", project.string(), "--shot", (cwd / "s.png").string(), "--frames", "120"},
                              cwd, extra_env, {"SDL_AUDIODRIVER=", "SDL_DISKAUDIOFILE="});
}

class PlayerAudio : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("audio-source");
  }
};

TEST_F(PlayerAudio, LoopingSourcePlaysAtItsPeakThroughTheDiskDriver) {
  Outcome r = run_player(root / "proj", root, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(fs::exists(root / "out.raw"));
  EXPECT_NEAR(player_test::peak_of_samples(root / "out.raw"), 0.5f, 0.01f);

  // The same node not marked to play on start stays silent.
  edit("(mode: Flat, end: Loop))", "(mode: Flat, end: Loop), play_on_start: false)");
  fs::remove(root / "out.raw");
  r = run_player(root / "proj", root, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(player_test::peak_of_samples(root / "out.raw"), 0.0f);
}

TEST_F(PlayerAudio, WithoutASoundDeviceTheGameRunsSilentAndQuiet) {
  Outcome r = run_player(root / "proj", root, {});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "s.png"));
  EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
}

}  // namespace audio_source_test
