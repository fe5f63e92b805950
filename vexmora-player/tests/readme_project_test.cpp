// The smallest project the README shows, taken from the README itself and
// played: its body falls onto the floor and rests there, so the text a new
// game maker copies cannot drift from what plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace readme_project_test {

namespace fs = std::filesystem;
using player_test::slurp;
using player_test::write;

// The ```ron blocks of the README's section `heading`, in order.
std::vector<std::string> ron_blocks(const std::string& readme, const std::string& heading) {
  std::vector<std::string> blocks;
  const auto section = readme.find("\n" + heading + "\n");
  if (section == std::string::npos) return blocks;
  const auto end = readme.find("\n## ", section + heading.size() + 1);
  const std::string body = readme.substr(section, end == std::string::npos ? std::string::npos : end - section);
  const std::string open = "```ron\n";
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
