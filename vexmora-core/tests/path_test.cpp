#include <gtest/gtest.h>

#include <filesystem>

#include "vexmora_core/path.hpp"

namespace fs = std::filesystem;
using vexmora_core::path::normalize_path;

TEST(NormalizePath, FoldsDotsAgainstTheCurrentFolder) {
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(normalize_path("a/./b/../c"), cwd / "a" / "c");
  EXPECT_EQ(normalize_path("./models//tri.gltf"), normalize_path("models/tri.gltf"));
  EXPECT_EQ(normalize_path("models\\tri.gltf"), normalize_path("models/tri.gltf"));
  EXPECT_EQ(normalize_path("/x/../../y"), fs::path("/y"));  // nothing above the root
  EXPECT_EQ(normalize_path("/"), fs::path("/"));
  EXPECT_NE(normalize_path("/proj/a.png"), normalize_path("/project/a.png"));
}
