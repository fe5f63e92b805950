// A script's error as a maker meets it in the player: written once, at its
// file and line, however many frames its hook fails; and a script whose
// `start` failed behaves the same in every scene.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace script_errors_test {

using player_test::count_of;
using player_test::Outcome;
using player_test::write;

class PlayerScriptErrors : public player_test::PlayerTest {
 protected:
  void scene(const std::string& file, const std::string& name) {
    write(root / "proj" / "scenes" / file,
          "SceneDoc(name: \"" + name +
              "\", nodes: [(name: \"Cam\", matter: Camera(active: true)), "
              "(name: \"Bad\", scripts: [(kind: \"bad\")]), (name: \"Half\", scripts: [(kind: \"half\")]), "
              "(name: \"Reader\", scripts: [(kind: \"reader\")])])\n");
  }
};

TEST_F(PlayerScriptErrors, AFailingHookIsWrittenOnceAndAFailedStartRunsOnInTheNextScene) {
  write(root / "proj" / "project.ron", "(entry_scene: Some(\"scenes/a.ron\"))\n");
  scene("a.ron", "a");
  scene("b.ron", "b");
  write(root / "proj" / "scripts" / "bad.lua", "local t = nil\nfunction update(node, dt)\n  local x = t.field\nend\n");
  write(root / "proj" / "scripts" / "half.lua",
        "ready = false\nfunction start(node)\n  ready = true\n  local t = nil\n  local x = t.field\nend\n");
  write(root / "proj" / "scripts" / "reader.lua",
        "local frames = 0\n"
        "function update(node, dt)\n"
        "  frames += 1\n"
        "  if frames == 40 then\n"
        "    print(\"scene\", scene.current(), \"half ready\", find(\"Half\"):getScript(\"half\").ready)\n"
        "    if scene.current() == \"a\" then scene.load(\"scenes/b.ron\") else app.quit() end\n"
        "  end\n"
        "end\n");
  const Outcome r = player_test::played_to_quit(
      player_test::run({"vexmora-player", "proj", "--frames", "400", "--shot", "out.png"}, root));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(count_of(r.err, "[lua] scene\tb\thalf ready"), 1u) << r.err;

  // 40 frames of each scene: the update error once in each, the start
  // error once in each, at their lines, and nothing else of them.
  EXPECT_EQ(count_of(r.err, "vexmora: error: scripts/bad.lua:3: attempt to index nil with 'field'\n"), 2u) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: error: scripts/half.lua:5: attempt to index nil with 'field'\n"), 2u)
      << r.err;
  EXPECT_EQ(count_of(r.err, "attempt to index nil"), 4u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] scripts/"), 0u) << r.err;
  // The script whose start failed is the same in both scenes.
  EXPECT_EQ(count_of(r.err, "[lua] scene\ta\thalf ready\ttrue\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] scene\tb\thalf ready\ttrue\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "not running"), 0u) << r.err;
}

}  // namespace script_errors_test
