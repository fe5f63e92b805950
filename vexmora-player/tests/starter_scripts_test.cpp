// The starter scripts a new project receives, played in the real player on
// the nodes they are made for: every one loads and runs without an error,
// the ornaments move as their tunables say, and the scripts that need more
// set-up say what they need.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/run_player.hpp"

namespace starter_scripts_test {
namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

class StarterScripts : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("starter-all");
  }
  Outcome play(int frames) {
    return player_test::run({"vexmora-player", "proj", "--frames", std::to_string(frames), "--shot", "out.png"}, root);
  }
  // The numbers after a logged prefix.
  static std::pair<double, double> numbers_after(const std::string& err, const std::string& prefix) {
    const std::size_t at = err.find(prefix);
    if (at == std::string::npos) return {-1e9, -1e9};
    std::istringstream in(err.substr(at + prefix.size()));
    double a = -1e9, b = -1e9;
    in >> a >> b;
    return {a, b};
  }
};

TEST_F(StarterScripts, EveryScriptRunsWithoutAnErrorOnItsNode) {
  ASSERT_FALSE(fs::exists(root / "proj/scripts/rotate.lua"));
  const Outcome r = play(90);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* kind : {"freelook", "rotate", "pulsate", "float", "first_person", "third_person",
                           "third_person_camera", "fighter", "rts_camera", "rts_unit", "rts_commander", "web_login"}) {
    const std::string k(kind);
    EXPECT_TRUE(fs::exists(root / "proj/scripts" / (k + ".lua"))) << k;
    EXPECT_EQ(count_of(r.err, "[lua] " + k + ": " + k + ":"), 0u) << r.err;
  }
  EXPECT_EQ(count_of(r.err, "vexmora: error"), 0u) << r.err;
  // Both fighters miss their moves in the built-in map and say so once.
  EXPECT_EQ(count_of(r.err, "[lua] fighter: add the actions Punch, Kick and Block"), 2u) << r.err;
  // The sign-in sends nothing while its address is the placeholder.
  EXPECT_EQ(count_of(r.err, "[lua] web_login: set `api`"), 1u) << r.err;
}

TEST_F(StarterScripts, TheOrnamentsMoveAsTheirTunablesSay) {
  const Outcome r = play(75);
  ASSERT_EQ(r.code, 0) << r.err;
  const double rate = numbers_after(r.err, "[lua] probe rotate ").first;
  EXPECT_NEAR(rate, 45.0, 45.0 * 0.05) << r.err;
  // pulsate: base 1, amplitude 0.15; float: start 1, height 0.25.
  const auto [smin, smax] = numbers_after(r.err, "[lua] probe pulsate ");
  EXPECT_GE(smin, 1.0 - 0.15 - 1e-3);
  EXPECT_LE(smax, 1.0 + 0.15 + 1e-3);
  EXPECT_GT(smax - smin, 0.05) << r.err;
  const auto [ymin, ymax] = numbers_after(r.err, "[lua] probe float ");
  EXPECT_GE(ymin, 1.0 - 0.25 - 1e-3);
  EXPECT_LE(ymax, 1.0 + 0.25 + 1e-3);
  EXPECT_GT(ymax - ymin, 0.02) << r.err;
}

}  // namespace starter_scripts_test
