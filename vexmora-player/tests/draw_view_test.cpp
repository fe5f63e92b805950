// Script sleep, update rates, queued drawing and the camera view in the real
// player: what the calls answer before and after the first rendered frame,
// the messages of the calls that refuse their arguments, the sleepers that
// wake and the one that does not, and the 20 Hz fixedUpdate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace draw_view_test {

namespace fs = std::filesystem;
using player_test::Outcome;

using player_test::count_of;

class PlayerDrawView : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("draw-view");
  }

};

TEST_F(PlayerDrawView, ScriptsSleepRunAtTheirRateAndSeeTheView) {
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "240", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] false\t0\t0\t0\tfalse\n",
           "[lua] false\ttrue\tfalse\n",
           "[lua] draw.quad: the first argument is the texture path, got nothing\n",
           "[lua] draw.quad: corner 3 x must be a number, got nothing\n",
           "[lua] draw.polyline: a flat point list is x,y,z triples, but this one has 4 numbers\n",
           "[lua] draw.conic: the semi-latus rectum `p` must be above 0, got 0\n",
           "[lua] script.setRate: -1 is not a rate in Hz\tscript.setRate(hz, node, kind): name both the node and "
           "the script, or neither\n",
           "[lua] script.sleep: only a running script can put itself to sleep \u2014 call it from a hook (update, "
           "fixedUpdate, start\u2026). To sleep another script, it calls this itself.\n",
           "[lua] 1280\t720\t0\t-0.259\t-0.966\ttrue\ttrue\n",
           "[lua] sleeper wakes: true\n",
           "[lua] rated run 4: dt 0.0500\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  EXPECT_EQ(count_of(r.err, "dreamer runs"), 0u) << r.err;

  // Where the script saw its cube on the screen is where the picture has it.
  const std::size_t at = r.err.find("[lua] screen ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] screen "), 1u) << r.err;
  float x = 0, y = 0;
  char on[8] = {};
  ASSERT_EQ(std::sscanf(r.err.c_str() + at, "[lua] screen %f %f %7s", &x, &y, on), 3) << r.err;
  EXPECT_STREQ(on, "true");
  EXPECT_NEAR(x, 740.8, 1.0);
  EXPECT_NEAR(y, 349.5, 1.0);
  const auto shot = player_test::read_png(root / "out.png");
  ASSERT_GT(shot.width, static_cast<int>(x));
  ASSERT_GT(shot.height, static_cast<int>(y));
  const auto pixel = shot.at(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  EXPECT_TRUE(pixel[0] > pixel[1] && pixel[0] > pixel[2]) << "the red cube under the reported point";
}

}  // namespace draw_view_test
