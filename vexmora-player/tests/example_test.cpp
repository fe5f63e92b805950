// The example game bundled with the repository is a real project folder:
// its settings and scenes read cleanly, the scenes hold what the game's
// scripts look for, and the starter files it commits are the ones the
// scaffold writes today.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "project/scaffold.hpp"
#include "project/starter_texts.hpp"
#include "vexmora_scene/nodes_text.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace example_test {

namespace fs = std::filesystem;
namespace project = vexmora_editor::project;

const fs::path kExample = VEXMORA_EXAMPLE_DIR;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

vexmora_scene::SceneDoc scene(const char* file) {
  auto doc = vexmora_scene::parse_scene(kExample / "scenes" / file);
  EXPECT_TRUE(doc) << file << ": " << doc.error().to_string();
  return doc ? *doc : vexmora_scene::SceneDoc{};
}

bool has_script(const vexmora_scene::SceneDoc& doc, std::string_view kind) {
  return std::ranges::any_of(doc.nodes, [&](const auto& n) {
    return std::ranges::any_of(n.scripts, [&](const auto& s) { return s.kind == kind; });
  });
}

TEST(ExampleProject, TitleIsTheEntryAndEachScreenBringsItsSun) {
  vexmora_core::testing_support::hold_root_for_case(kExample);
  auto config = vexmora_scene::read_project_config(kExample / "project.ron");
  ASSERT_TRUE(std::holds_alternative<vexmora_scene::ProjectConfigDoc>(config));
  const auto& doc = std::get<vexmora_scene::ProjectConfigDoc>(config);
  EXPECT_EQ(doc.title, "Gem Yard");
  EXPECT_EQ(doc.entry_scene, "scenes/title.ron");

  const auto title = scene("title.ron");
  EXPECT_TRUE(title.lighting.shadow_map);
  EXPECT_TRUE(has_script(title, "title"));
  const auto level = scene("level.ron");
  EXPECT_TRUE(level.lighting.shadow_map);
  for (const char* kind : {"round", "third_person", "third_person_camera"}) EXPECT_TRUE(has_script(level, kind)) << kind;
  // The round is tuned only through its defaults; a test sets its params.
  EXPECT_NE(slurp(kExample / "scenes" / "level.ron").find("scripts: [(kind: \"round\")]"), std::string::npos);

  // The yard the two screens load holds the model, and no sun of its own.
  const auto arena = scene("arena.ron");
  EXPECT_FALSE(arena.lighting.shadow_map);
  EXPECT_TRUE(std::ranges::any_of(arena.nodes, [](const auto& n) { return n.name == "Beacon"; }));
  for (const char* file : {"models/beacon.gltf", "audio/gem.wav", "vfx/GemBurst.vfx.ron", "scripts/title.lua",
                           "scripts/round.lua"})
    EXPECT_TRUE(fs::is_regular_file(kExample / file)) << file;
  EXPECT_TRUE(vexmora_scene::read_node_list_text(slurp(kExample / "prefabs" / "gem.prefab.ron")));
}

// The committed copies are what opening the folder would write, so playing
// the example changes none of them: scripts with CR LF, shaders as shipped.
TEST(ExampleProject, CommittedStarterFilesMatchTheBuild) {
  for (const auto& s : project::starter_scripts()) {
    std::string crlf;
    for (char c : s.text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    EXPECT_EQ(slurp(kExample / "scripts" / s.file), crlf) << s.file;
  }
  for (const auto& s : project::example_shaders())
    EXPECT_EQ(slurp(kExample / "shaders" / "examples" / s.file), s.text) << s.file;
  for (const auto& s : project::ui_example_shaders())
    EXPECT_EQ(slurp(kExample / "shaders" / "examples" / "ui" / s.file), s.text) << s.file;
  EXPECT_EQ(slurp(kExample / ".luarc.json"), project::luarc_text());
  EXPECT_EQ(slurp(kExample / "vfx" / "MoveMarker.vfx.ron"), project::move_marker_text());
}

}  // namespace example_test
