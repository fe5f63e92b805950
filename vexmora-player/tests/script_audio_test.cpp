// Sound from scripts in the real player, written to a file by SDL's disk
// driver: a looping tone at half volume, a preload that reports the clip that
// loaded, a misspelt option refused without using a sound id, and a silent
// sound that removes the node it follows when it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace script_audio_test {

namespace fs = std::filesystem;
using player_test::count_of;

class PlayerScriptAudio : public player_test::PlayerTest {
 protected:
  player_test::Outcome run_bell() {
    return player_test::run_exe(
        VEXMORA_PLAYER_EXE,
        {"vexmora-player", (root / "proj").string(), "--frames", "300", "--shot", (root / "out.png").string()}, root,
        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw"});
  }
};

TEST_F(PlayerScriptAudio, ScriptsPlayPreloadAndEndWithTheirNode) {
  copy_fixture("script-audio");
  const auto r = run_bell();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::size_t at = r.err.find("[lua] 1\tfalse\tfalse\t");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with("audio.play: no option called `volum` (did you mean `volume`?)")) << line;
  EXPECT_EQ(count_of(r.err, "[lua] preloaded 1 sfx/blip.wav\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] true\n"), 1u) << r.err;
  EXPECT_NEAR(player_test::peak_of_samples(root / "out.raw"), 0.25f, 0.01f);
  player_test::expect_near(player_test::read_png(root / "out.png").at(640, 360), {124, 149, 203}, 2, "bell gone");

  // Without its end behaviour the bell stays.
  player_test::replace_in(root / "proj" / "scripts" / "bell.lua", ", endBehavior = \"destroy\"", "");
  const auto kept = run_bell();
  ASSERT_EQ(kept.code, 0) << kept.err;
  player_test::expect_near(player_test::read_png(root / "out.png").at(640, 360), {255, 255, 255}, 2, "bell kept");
}

}  // namespace script_audio_test
