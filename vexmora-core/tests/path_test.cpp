/*
 * Folds paths to one absolute spelling and tests two guards that keep a path below a root.
 * `join_inside` judges the text as given, while `path_within_root` folds dots first.
 */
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

TEST(JoinInside, RefusesPathsThatCouldLeaveTheRoot) {
  using vexmora_core::path::join_inside;
  EXPECT_EQ(join_inside("/root", "a/b.txt"), fs::path("/root/a/b.txt"));
  EXPECT_TRUE(join_inside("/root", "./a.txt").has_value());
  // `a/../b.txt` is refused even though it would fold to a file inside the root. Drive letters and
  // leading backslashes are refused too, whatever the platform.
  for (const char* bad : {"../a.txt", "a/../b.txt", "/a.txt", "\\a.txt", "C:\\a.txt", "C:a.txt", "\\\\server\\share\\a",
                          "a\\..\\b"}) {
    EXPECT_FALSE(join_inside("/root", bad).has_value()) << bad;
  }
}

TEST(PathWithinRoot, ComparesWholeComponents) {
  using vexmora_core::path::path_within_root;
  EXPECT_TRUE(path_within_root("/proj", "/proj/maps/../tex/a.png"));
  EXPECT_TRUE(path_within_root("/proj/", "/proj"));
  EXPECT_FALSE(path_within_root("/proj", "/proj/../other/a.png"));
  // A plain string prefix test would accept this one, since "/project" starts with "/proj".
  EXPECT_FALSE(path_within_root("/proj", "/project/a.png"));
}
