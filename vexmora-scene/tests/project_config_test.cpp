#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vexmora_scene/project_config.hpp"

using namespace vexmora_scene;
namespace fs = std::filesystem;

TEST(ProjectConfig, ReadOutcomesAndDefaults) {
  const fs::path dir = fs::path(testing::TempDir()) / "project_config_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "project.ron";
  auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary) << text; };

  EXPECT_TRUE(std::holds_alternative<NoProjectFile>(read_project_config(file)));
  EXPECT_EQ(load_project_config(file), ProjectConfigDoc{});

  write("ProjectConfigDoc(\n  retro: false,\n  steam: Some((app_id: 480)),\n  shadow_quality: 3,\n)");
  auto read = read_project_config(file);
  ASSERT_TRUE(std::holds_alternative<ProjectConfigDoc>(read));
  EXPECT_EQ(std::get<ProjectConfigDoc>(read).steam, SteamProjectSettings{480});

  // Each error names where reading stopped (or the field at fault).
  const std::pair<std::string, std::string> broken[] = {
      {"(steam: None) x", "1:15: "},
      {"(steam: None, steam: None)", "steam"},
      {"#![enable(implicit_some)]\n(steam: (app_id: -1))", "2:"},
      {"(steam: (app_id: 1)) \xff", "UTF-8"},
  };
  for (const auto& [text, part] : broken) {
    write(text);
    auto r = read_project_config(file);
    ASSERT_TRUE(std::holds_alternative<ProjectConfigError>(r)) << text;
    EXPECT_NE(std::get<ProjectConfigError>(r).message.find(part), std::string::npos)
        << std::get<ProjectConfigError>(r).message;
    EXPECT_EQ(load_project_config(file), ProjectConfigDoc{}) << text;
  }
  fs::remove(file);
  fs::create_directory(file);  // a folder of that name is an error, not a missing file
  EXPECT_TRUE(std::holds_alternative<ProjectConfigError>(read_project_config(file)));
  fs::remove_all(dir);
}
