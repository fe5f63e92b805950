// An additive layer loaded and unloaded takes along what its scripts
// started: their looping sounds, their repeating timers and the marks laid
// on the layer's floor.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace layer_leftovers_test {

using player_test::count_of;

class PlayerLayerLeftovers : public player_test::PlayerTest {};

TEST_F(PlayerLayerLeftovers, FiveLayersUnloadedLeaveNoSoundTimerOrMark) {
  copy_fixture("layer-leftovers");
  const auto r = player_test::played_to_quit(player_test::run_exe(
      VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "600", "--shot", "out.png"}, root,
      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw"}));
  ASSERT_EQ(r.code, 0) << r.err;
  // Each layer laid its two marks while it was there.
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(count_of(r.err, "[lua] layer " + std::to_string(n) + " decals 2\n"), 1u) << n << "\n" << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] after five layers: sounds 0 of 5 decals 0\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "STALE timer"), 0u) << r.err;
}

}  // namespace layer_leftovers_test
