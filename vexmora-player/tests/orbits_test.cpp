// A planet on its rail in the real player: wherever the scene put it, the
// orbital clock moves it onto its orbit around the sun.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace orbits_test {

using player_test::count_of;
using player_test::Outcome;

class PlayerOrbits : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("orbit-planet");
  }
};

TEST_F(PlayerOrbits, ThePlanetRidesItsRailAroundTheSun) {
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "90", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] r 500\n"), 1u) << r.err;
}

}  // namespace orbits_test
