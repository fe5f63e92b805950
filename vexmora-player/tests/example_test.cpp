// The example project bundled with the repository is a real project folder:
// its settings and its first scene read cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene.hpp"

namespace fs = std::filesystem;

TEST(ExampleProject, SettingsAndEntrySceneRead) {
  const fs::path example = VEXMORA_EXAMPLE_DIR;
  auto config = vexmora_scene::read_project_config(example / "project.ron");
  ASSERT_TRUE(std::holds_alternative<vexmora_scene::ProjectConfigDoc>(config));
  const auto& doc = std::get<vexmora_scene::ProjectConfigDoc>(config);
  EXPECT_EQ(doc.title, "Vexmora Example");
  ASSERT_TRUE(doc.entry_scene);
  auto scene = vexmora_scene::parse_scene(example / *doc.entry_scene);
  ASSERT_TRUE(scene) << scene.error().to_string();
  EXPECT_EQ(scene->name, "Main");
  EXPECT_EQ(scene->nodes.size(), 5u);
}
