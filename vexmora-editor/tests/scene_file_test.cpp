// Where the open scene's document lies, from its reference and name.
#include <gtest/gtest.h>

#include "project/scene_file.hpp"

namespace scene_file_test {
namespace fs = std::filesystem;
using vexmora_editor::project::scene_file_path;

TEST(SceneFilePath, ReferencesResolveUnderTheProjectOrTheUserFolder) {
  const fs::path project = "/games/proj";
  const fs::path data = "/home/me/data";
  struct Case {
    std::string reference;
    std::optional<fs::path> data;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, project / "scenes/level1.ron"},
      {"scenes/other.ron", std::nullopt, project / "scenes/other.ron"},
      {"user://saves/custom.ron", data, data / "user" / "saves/custom.ron"},
      {"user://saves/custom.ron", std::nullopt, project / "save" / "user" / "saves/custom.ron"},
      // The prefix is matched byte for byte: this is a relative path.
      {"User://saves/custom.ron", data, project / "User://saves/custom.ron"},
      // Too short to be a user reference.
      {"user:/", std::nullopt, project / "user:/"},
      {"/elsewhere/abs.ron", std::nullopt, fs::path("/elsewhere/abs.ron")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scene_file_path(c.reference, "level1", project, c.data), c.want) << c.reference;
}

}  // namespace scene_file_test
