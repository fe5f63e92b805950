// Single steps and the pause as a game uses them: `physics.step` freezes
// the simulation after its steps, `physics.isPaused` says so, and
// `physics.pause(false)` or a scene switch lets the bodies move again.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace physics_pause_test {

using player_test::count_of;
using player_test::write;

// Two scripts in two scenes drive the pause and print what they see, and the test then counts
// their lines. The first script ends by loading the second scene while its own last steps have
// left the simulation paused; the second script reports whether its box falls and quits.
class PlayerPhysicsPause : public player_test::PlayerTest {};

TEST_F(PlayerPhysicsPause, AfterSingleStepsThePauseLetsGoAndASwitchStartsFree) {
  copy_fixture("falling-box");
  const auto proj = root / "proj";
  // The step at frame 3 is long used up by frame 10, so the height noted there must be exactly the
  // same at frame 20. The pause is then lifted, and by frame 40 the box must be lower. The second
  // step brings the pause back for the scene switch at frame 45 to clear.
  write(proj / "scripts" / "box.lua",
        "local frames, y0 = 0, 0\n"
        "function update(node, dt)\n"
        "  frames += 1\n"
        "  if frames == 3 then physics.step(2) end\n"
        "  if frames == 10 then y0 = node.y print(\"frozen, paused \" .. tostring(physics.isPaused())) end\n"
        "  if frames == 20 then print(\"still \" .. tostring(node.y == y0)) physics.pause(false) end\n"
        "  if frames == 40 then\n"
        "    print(\"let go: moved \" .. tostring(node.y < y0) .. \", paused \" .. tostring(physics.isPaused()))\n"
        "    physics.step(2)\n"
        "  end\n"
        "  if frames == 45 then scene.load(\"scenes/two.ron\") end\n"
        "end\n");
  write(proj / "scripts" / "box2.lua",
        "local frames, y0 = 0, 0\n"
        "function update(node, dt)\n"
        "  frames += 1\n"
        "  if frames == 2 then y0 = node.y end\n"
        "  if frames == 30 then\n"
        "    print(\"next scene: moved \" .. tostring(node.y < y0) .. \", paused \" .. tostring(physics.isPaused()))\n"
        "    app.quit()\n"
        "  end\n"
        "end\n");
  std::string two = player_test::slurp(proj / "scenes" / "main.ron");
  // 13 is the length of the text being replaced. If the fixture did not contain it, find would
  // give npos and replace would throw.
  two.replace(two.find("(kind: \"box\")"), 13, "(kind: \"box2\")");
  write(proj / "scenes" / "two.ron", two);
  const auto r = player_test::played_to_quit(
      player_test::run({"vexmora-player", "proj", "--frames", "300", "--shot", "out.png"}, root));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] frozen, paused true\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] still true\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] let go: moved true, paused false\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] next scene: moved true, paused false\n"), 1u) << r.err;
}

}  // namespace physics_pause_test
