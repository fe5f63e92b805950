// The smallest project the README shows, taken from the README itself and
// played: its body falls onto the floor and rests there, so the text a new
// game maker copies cannot drift from what plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "project/starter_texts.hpp"
#include "support/net_players.hpp"
#include "support/run_player.hpp"

namespace readme_project_test {

namespace fs = std::filesystem;
using player_test::slurp;
using player_test::write;

// The ```ron blocks (or those of `language`) of the README's section `heading`, in order.
std::vector<std::string> ron_blocks(const std::string& readme, const std::string& heading,
                                    const std::string& language = "ron") {
  std::vector<std::string> blocks;
  const auto section = readme.find("\n" + heading + "\n");
  if (section == std::string::npos) return blocks;
  const auto end = readme.find("\n## ", section + heading.size() + 1);
  const std::string body = readme.substr(section, end == std::string::npos ? std::string::npos : end - section);
  const std::string open = "```" + language + "\n";
  for (auto at = body.find(open); at != std::string::npos; at = body.find(open, at)) {
    at += open.size();
    const auto close = body.find("```", at);
    if (close == std::string::npos) break;
    blocks.push_back(body.substr(at, close - at));
    at = close + 3;
  }
  return blocks;
}

class ReadmeProject : public player_test::PlayerTest {};

TEST_F(ReadmeProject, TheSmallestProjectPlaysAndItsBodyLandsOnTheFloor) {
  const std::string readme = slurp(fs::path(VEXMORA_EXAMPLE_DIR).parent_path() / "README.md");
  const auto blocks = ron_blocks(readme, "## Play your own folder");
  ASSERT_EQ(blocks.size(), 2u) << "the section shows project.ron and the scene";
  write(root / "proj" / "project.ron", blocks[0]);
  // A probe beside the starter script says where the body is; the starter
  // itself runs as the README attaches it.
  std::string scene = blocks[1];
  const std::string starter = "scripts: [(kind: \"first_person\")]";
  const auto at = scene.find(starter);
  ASSERT_NE(at, std::string::npos) << scene;
  scene.replace(at, starter.size(), "scripts: [(kind: \"first_person\"), (kind: \"probe\")]");
  write(root / "proj" / "scenes" / "main.ron", scene);
  write(root / "proj" / "scripts" / "probe.lua",
        "local frames = 0\n"
        "function update(node, dt)\n"
        "  frames = frames + 1\n"
        "  if frames == 1 or frames == 150 then log(string.format('frame %d: y = %.3f', frames, node.y)) end\n"
        "end\n");

  const auto& [code, out, err] = play(150);
  ASSERT_EQ(code, 0) << err;
  EXPECT_TRUE(fs::exists(root / "out.png"));
  auto y_at = [&](int frame) {
    const std::string mark = "[lua] frame " + std::to_string(frame) + ": y = ";
    const auto found = err.find(mark);
    return found == std::string::npos ? -100.0 : std::stod(err.substr(found + mark.size()));
  };
  EXPECT_NEAR(y_at(1), 3.0, 0.1) << err;
  // The capsule stands 1.8 high on the floor's top, near 0: its centre rests
  // about 0.9 above it, well below where it started and not through it.
  const double rest = y_at(150);
  EXPECT_GT(rest, 0.5) << err;
  EXPECT_LT(rest, 1.6) << err;
  EXPECT_EQ(err.find("vexmora: error"), std::string::npos) << err;
}

// The README's two players, as printed, in a scene of its floor and gravity,
// with what it says they need (`players: 2` in input.ron, the starter
// fighter with its snapshot and restore) and its hosting notes' script that
// hosts or joins once (its keys pressed by a stand-in for `input`): two
// players on loopback play a rollback match of the two fighters, with no
// warning, no desync and no second hosting or joining, and the host that
// leaves saves the match's replay.
TEST_F(ReadmeProject, TheTwoPlayerSnippetPlaysARollbackMatchAsPrinted) {
  const std::string readme = slurp(fs::path(VEXMORA_EXAMPLE_DIR).parent_path() / "README.md");
  const auto players = ron_blocks(readme, "## Two players, sprites and tile maps");
  ASSERT_EQ(players.size(), 1u) << "the section shows the two players' nodes";
  const auto project = ron_blocks(readme, "## Play your own folder");
  ASSERT_EQ(project.size(), 2u);
  const auto match = ron_blocks(readme, "## Hosting notes", "lua");
  ASSERT_EQ(match.size(), 1u) << "the hosting notes show the script that hosts or joins";
  // The floor and gravity of the smallest scene, its first two nodes.
  const std::string& small = project[1];
  const auto first = small.find("        (name: \"Gravity\"");
  const auto player = small.find("        (\n            name: \"Player\"");
  ASSERT_NE(first, std::string::npos) << small;
  ASSERT_NE(player, std::string::npos) << small;
  std::string script = match[0];
  const std::string port = std::to_string(player_test::free_udp_port());
  for (std::size_t at = script.find("7777"); at != std::string::npos; at = script.find("7777", at)) script.replace(at, 4, port);

  // input.ron as the fighter's header shows it: `players: 2` and its moves.
  std::string input = "InputMap(\n";
  for (const auto& starter : vexmora_editor::project::starter_scripts()) {
    if (starter.file != "fighter.lua") continue;
    std::istringstream lines{std::string(starter.text)};
    bool in = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "--   players: 2,") in = true;
      if (!in || line.find("...the built-in actions...") != std::string::npos) continue;
      input += line.substr(std::min<std::size_t>(line.size(), 5)) + "\n";
      if (line == "--   ],") break;
    }
  }
  input += ")\n";
  ASSERT_NE(input.find("Action(name: \"Block\""), std::string::npos) << input;

  for (const char* copy : {"a", "b"}) {
    const fs::path dir = root / copy;
    write(dir / "project.ron", project[0]);
    write(dir / "input.ron", input);
    write(dir / "scenes" / "main.ron",
          "SceneDoc(\n    name: \"Main\",\n    nodes: [\n" + small.substr(first, player - first) +
              "        (name: \"Camera\", transform: (translation: (0.0, 2.0, 10.0)), matter: Camera(active: true)),\n" +
              players[0] +
              "        (name: \"Match\", scripts: [(kind: \"match\")]),\n"
              "        (name: \"Clock\", scripts: [(kind: \"clock\")]),\n    ],\n)\n");
    // The one key its player presses, H on the first machine and J on the
    // second, held from the start: `input` stands in for the keyboard.
    write(dir / "scripts" / "match.lua",
          std::string("local input = { pressed = function(key) return key == \"") + (copy[0] == 'a' ? "h" : "j") +
              "\" end }\n" + script);
    // Says when its player hosts; counts the ticks of the match of two, the
    // host leaving at the 120th (two seconds of play) and quitting 40 ticks
    // later (out of the match then: those ticks are counted apart, or it
    // would play on alone to its last frame), a joiner when the host has gone.
    write(dir / "scripts" / "clock.lua",
          "local ticks = 0\nlocal left = false\nlocal after = 0\nlocal said = false\n"
          "function update(node, dt)\n"
          "  if not said and net.role() == \"server\" then said = true print(\"serving\") end\n"
          "end\n"
          "function start(node)\n"
          "  net.on(\"disconnected\", function() print(\"disconnected at \" .. ticks) app.quit() end)\n"
          "end\n"
          "function fixedUpdate(node, dt)\n"
          "  if left then after += 1 if after == 40 then app.quit() end return end\n"
          "  local playing = (net.isServer() and #net.peers() >= 1) or (net.isClient() and net.joinState() == \"joined\")\n"
          "  if not playing then return end\n"
          "  ticks += 1\n"
          "  if ticks == 1 then print(\"match of \" .. #findScripts(\"fighter\") .. \" fighters\") end\n"
          "  if ticks == 120 and net.isServer() then print(\"leaving at \" .. ticks) left = true net.leave() end\n"
          "end\n");
  }
  auto start = [&](const std::string& copy) {
    return player_test::start_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", copy, "--frames", "6000", "--shot", copy + ".png"},
                                  root,
                                  {"VEXMORA_DATA_DIR=" + (root / ("data-" + copy)).string(), "VEXMORA_ROLLBACK_AUDIT=1"});
  };
  const player_test::Running a = start("a");
  ASSERT_TRUE(player_test::wait_for(a.err_file, "[lua] serving")) << slurp(a.err_file);
  // Both games end themselves; 6000 frames bound them.
  const player_test::Outcome b = player_test::played_to_quit(player_test::finish_exe(start("b")));
  const player_test::Outcome host = player_test::played_to_quit(player_test::finish_exe(a));
  ASSERT_EQ(host.code, 0) << host.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(host.err.find("[lua] leaving at 120"), std::string::npos) << host.err;
  EXPECT_NE(b.err.find("[lua] disconnected at "), std::string::npos) << b.err;
  // The host that left its match saved it, in its project folder (a
  // player started on a folder has no data folder of its own): the match
  // of the two, besides the one it played alone before the joiner came.
  bool saved = false;
  if (fs::is_directory(root / "a" / "replays"))
    for (const auto& entry : fs::directory_iterator(root / "a" / "replays"))
      saved = saved || slurp(entry.path()).find("peers: [\r\n        0,\r\n        1,\r\n    ]") != std::string::npos;
  EXPECT_TRUE(saved) << host.err;
  for (const player_test::Outcome* o : {&host, &b}) {
    EXPECT_NE(o->err.find("[lua] match of 2 fighters"), std::string::npos) << o->err;
    // A machine without a sound device says so; that is not the game's.
    const std::string said = player_test::without_machine_notes(o->err);
    for (const char* bad : {"warning", "error", "DESYNC", "REFEREE", "replay divergence", "STALLED"})
      EXPECT_EQ(said.find(bad), std::string::npos) << bad << "\n" << o->err;
  }
}

// The README's first page, everything before "## Contributing", is a
// newcomer's page: at most 1,000 words, counted as `wc -w` counts them.
TEST(Readme, TheFirstPageStaysWithinAThousandWords) {
  const std::string readme = slurp(fs::path(VEXMORA_EXAMPLE_DIR).parent_path() / "README.md");
  const auto end = readme.find("\n## Contributing\n");
  ASSERT_NE(end, std::string::npos);
  std::istringstream page(readme.substr(0, end));
  std::size_t words = 0;
  for (std::string word; page >> word;) ++words;
  EXPECT_LE(words, 1000u);
}

}  // namespace readme_project_test
