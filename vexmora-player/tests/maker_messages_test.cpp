// What a maker reads when something is off: a script's error names its file
// and line once, a word a text key does not know is named with the words it
// takes, a helpful lookup miss is one line, a shot the game never reached
// fails the run naming it, and a machine without a sound device says so once.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/run_player.hpp"

namespace maker_messages_player_test {

using player_test::count_of;
using player_test::Outcome;
using player_test::write;
namespace fs = std::filesystem;

class PlayerMakerMessages : public player_test::PlayerTest {
 protected:
  // A project of one scene whose node `Probe` runs scripts/oops.lua (`lua`);
  // `extra` goes into the node.
  void make(const std::string& lua, const std::string& extra = {}) {
    write(root / "proj" / "project.ron", "(title: Some(\"Messages\"), entry_scene: Some(\"scenes/main.ron\"))\n");
    write(root / "proj" / "scenes" / "main.ron",
          "SceneDoc(\n"
          "    name: \"Main\",\n"
          "    nodes: [\n"
          "        (name: \"Camera\", transform: (translation: (0.0, 0.0, 5.0)), matter: Camera(active: true)),\n"
          "        (\n"
          "            name: \"Probe\",\n"
          "            scripts: [(kind: \"oops\")],\n" +
              extra +
              "        ),\n"
              "    ],\n"
              ")\n");
    write(root / "proj" / "scripts" / "oops.lua", lua);
  }
};

TEST_F(PlayerMakerMessages, AScriptErrorNamesItsFileAndLineOnce) {
  make("function update(node, dt)\n  local t = nil\n  print(t.x)\nend\n");
  const Outcome& r = play(3);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: error: scripts/oops.lua:3: attempt to index nil"), 1u) << r.err;
  EXPECT_EQ(r.err.find("oops:3: oops"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[lua] oops"), std::string::npos) << r.err;
}

TEST_F(PlayerMakerMessages, AWordATextKeyDoesNotKnowIsNamedOnceWithTheWordsItTakes) {
  make("function update(node, dt) end\n", "            lit_2d: Some(\"bogus\"),\n");
  const Outcome& r = play(3);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "scenes/main.ron:8: lit_2d: Some(\"bogus\") is not a word this key knows"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "\"auto\", \"2d\""), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "\"3d\""), 1u) << r.err;
}

TEST_F(PlayerMakerMessages, AHelpfulLookupMissIsOneLine) {
  make("local said = false\nfunction update(node, dt)\n  if said then return end\n  said = true\n"
       "  findScript(\"opps\")\nend\n");
  const Outcome& r = play(3);
  ASSERT_EQ(r.code, 0) << r.err;
  std::size_t lines = 0;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines += line.find("opps") != std::string::npos;
  EXPECT_EQ(lines, 1u) << r.err;
}

TEST_F(PlayerMakerMessages, AShotTheGameQuitBeforeFailsTheRunNamingIt) {
  make("local n = 0\nfunction update(node, dt)\n  n += 1\n  if n == 2 then app.quit() end\nend\n");
  const Outcome& r = play(30);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_FALSE(fs::exists(root / "out.png"));
  EXPECT_EQ(count_of(r.err, "vexmora: error: the shot out.png was not written: the game quit at frame "), 1u)
      << r.err;
  EXPECT_EQ(count_of(r.err, ", before frame 30 (--frames)\n"), 1u) << r.err;
  // A test that plays a game to its quit reads this end as the game's own.
  const Outcome quit = player_test::played_to_quit(r);
  EXPECT_EQ(quit.code, 0);
  EXPECT_EQ(quit.err.find("out.png"), std::string::npos) << quit.err;

  // A shot whose frame comes is written and the run ends well, as before.
  make("function update(node, dt) end\n");
  EXPECT_EQ(play(2).code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(root / "out.png"));
}

// The sound layer is told of no device by a driver name it has not got.
TEST_F(PlayerMakerMessages, AMachineWithoutASoundDeviceSaysSoOnceAndPlaysOn) {
  make("local n = 0\nfunction update(node, dt)\n  n += 1\n  if n % 2 == 0 then audio.play(\"sounds/beep.wav\") end\n"
       "end\n");
  const Outcome r = player_test::run_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "6", "--shot",
                                                              "out.png"},
                                         root, {"SDL_AUDIODRIVER=no-such-device"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "  audio disabled: no audio output device\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "audio disabled"), 1u) << r.err;
  // The harness's output comparisons pass over that one line.
  EXPECT_EQ(player_test::without_machine_notes(r.err).find("audio disabled"), std::string::npos);

  // With a device (the layer's own silent one) nothing is said.
  const Outcome with = player_test::run_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "6", "--shot",
                                                                 "out.png"},
                                            root, {"SDL_AUDIODRIVER=dummy"});
  ASSERT_EQ(with.code, 0) << with.err;
  EXPECT_EQ(with.err.find("audio disabled"), std::string::npos) << with.err;
}

}  // namespace maker_messages_player_test
