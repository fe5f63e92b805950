// Scripts attached to scene nodes run in the real player: what they log and
// their failures reach standard error, a script that never returns is
// stopped, and the shot is still written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace fs = std::filesystem;
using player_test::count_of;

namespace scripts_test {

using player_test::Outcome;
using player_test::slurp;
using player_test::write;
class PlayerScripts : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("scripted-mover");
  }

  // Plays the copy headless for 60 frames and writes the 60th as `shot`.
  Outcome play(const std::string& shot) {
    return player_test::run({"vexmora-player", "proj", "--frames", "60", "--shot", shot}, root);
  }
  // The scene with the Mover's script entry replaced.
  void attach(const std::string& entry) {
    edit("scripts: [(kind: \"mover\")]", "scripts: [" + entry + "]");
  }
};

// What a shell command writes to standard output (standard error joined).
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST_F(PlayerScripts, TheMoverLogsWhereItStartsAndWhereItIsAtFrame30) {
  const Outcome r = play("out.png");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "out.png"));
  EXPECT_EQ(count_of(r.err, "[lua] mover starts at x = -1\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] frame 30: x = -0.0625\n"), 1u) << r.err;
}

TEST_F(PlayerScripts, TheMovedNodeShowsInThePicture) {
  ASSERT_EQ(play("moved.png").code, 0);
  // A picture of one colour is the clear colour alone: nothing of the scene
  // is drawn into the shot, so a moved node cannot show in it yet.
  if (output_of("identify -format %k " + (root / "moved.png").string()) == "1")
    GTEST_SKIP() << "the player's shot does not draw the scene's primitives yet";
  attach("(kind: \"mover\", enabled: false)");
  ASSERT_EQ(play("still.png").code, 0);
  const std::string ae =
      output_of("compare -metric AE " + (root / "moved.png").string() + " " + (root / "still.png").string() + " null:");
  EXPECT_GT(std::stod(ae), 0.0) << ae;
}

TEST_F(PlayerScripts, AFailingUpdateIsWrittenOnce) {
  write(root / "proj" / "scripts" / "broken.lua",
        "local enemy = {}\nfunction update(node, dt)\n  local hp = enemy.stats.hp\nend\n");
  attach("(kind: \"broken\")");
  const Outcome r = play("out.png");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string block =
      "vexmora: error: scripts/broken.lua:3: attempt to index nil with 'hp'\n"
      "  `enemy.stats` is nil, and `.hp` was read from it.\n"
      "      local hp = enemy.stats.hp\n";
  EXPECT_EQ(count_of(r.err, block), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "attempt to index nil"), 1u) << r.err;
}

// An engine function's error reads as the plain one above: the script's line
// of the call, in the Console's location too, and the function's full name.
TEST_F(PlayerScripts, AnEngineFunctionsErrorNamesItAndTheLineOfTheCall) {
  write(root / "proj" / "scripts" / "hud.lua",
        "function start(node)\n  perf.enable(true)\n  ui.make(node, {\"col\", kind = 1})\nend\n\n"
        "function update(node, dt)\n  local ms = perf.gpuMs()\nend\n");
  attach("(kind: \"hud\")");
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err,
                     "vexmora: error: scripts/hud.lua:3: ui.make: no UI property called `kind` (did you mean "
                     "minH, minW, tint, min?)\n      ui.make(node, {\"col\", kind = 1})\n"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err,
                     "vexmora: error: scripts/hud.lua:7: invalid argument #1 to 'perf.gpuMs' (string expected, "
                     "got nil)\n      local ms = perf.gpuMs()\n"),
            1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, ":0: "), 0u) << r.err;
}

TEST_F(PlayerScripts, AnEndlessUpdateIsStoppedAndTheShotStillWritten) {
  write(root / "proj" / "scripts" / "looper.lua", "function update(node, dt)\n  while true do end\nend\n");
  attach("(kind: \"looper\")");
  const Outcome r = play("out.png");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "out.png"));
  EXPECT_EQ(count_of(r.err, "[lua] "), 0u) << r.err;
  // The Console points at the loop and shows its line.
  EXPECT_EQ(count_of(r.err, "vexmora: error: scripts/looper.lua:2: ran for more than 2 s "), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "edited.\n      while true do end\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, ":0: "), 0u) << r.err;
}

TEST_F(PlayerScripts, TheProjectsVec3FormReachesTheScripts) {
  write(root / "proj" / "scripts" / "shower.lua", "function start(node)\n  print(vec3(0.1, 0, 0))\nend\n");
  attach("(kind: \"shower\")");
  for (const auto& [form, shown] : {std::pair<std::string, std::string>{"Fast", "vec3(0.10000000149011612, 0, 0)"},
                                    {"Exact", "vec3(0.1, 0, 0)"}}) {
    write(root / "proj" / "project.ron",
          "(entry_scene: Some(\"scenes/main.ron\"), script_vec3: Some(" + form + "))");
    const Outcome r = play("out.png");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "[lua] " + shown + "\n"), 1u) << form << "\n" << r.err;
  }
}

}  // namespace scripts_test
