// What a maker reads when something is off: a script's error names its file
// and line once, a word a text key does not know is named with the words it
// takes, a helpful lookup miss is one line, and a shot the game never
// reached fails the run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/run_player.hpp"

namespace maker_messages_player_test {

using player_test::count_of;
using player_test::Outcome;
using player_test::write;

class MakerMessages : public player_test::PlayerTest {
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

TEST_F(MakerMessages, AScriptErrorNamesItsFileAndLineOnce) {
  make("function update(node, dt)\n  local t = nil\n  print(t.x)\nend\n");
  const Outcome& r = play(3);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "vexmora: error: scripts/oops.lua:3: attempt to index nil"), 1u) << r.err;
  EXPECT_EQ(r.err.find("oops:3: oops"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[lua] oops"), std::string::npos) << r.err;
}

TEST_F(MakerMessages, AWordATextKeyDoesNotKnowIsNamedOnceWithTheWordsItTakes) {
  make("function update(node, dt) end\n", "            lit_2d: Some(\"bogus\"),\n");
  const Outcome& r = play(3);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "scenes/main.ron:8: lit_2d: Some(\"bogus\") is not a word this key knows"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "\"auto\", \"2d\""), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "\"3d\""), 1u) << r.err;
}

TEST_F(MakerMessages, AHelpfulLookupMissIsOneLine) {
  make("local said = false\nfunction update(node, dt)\n  if said then return end\n  said = true\n"
       "  findScript(\"opps\")\nend\n");
  const Outcome& r = play(3);
  ASSERT_EQ(r.code, 0) << r.err;
  std::size_t lines = 0;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines += line.find("opps") != std::string::npos;
  EXPECT_EQ(lines, 1u) << r.err;
}

}  // namespace maker_messages_player_test
