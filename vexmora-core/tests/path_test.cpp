#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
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
  EXPECT_FALSE(path_within_root("/proj", "/project/a.png"));
}

TEST(FileModifiedTime, ReadsTheTimeOrNothing) {
  using vexmora_core::path::file_modified_time;
  const fs::path file =
      fs::temp_directory_path() / ("vexmora_modified_time_" + std::to_string(::getpid()) + ".txt");
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(file_modified_time(file).has_value());
  fs::remove(file);
  EXPECT_FALSE(file_modified_time(file).has_value());
}

namespace path_test {

// A project folder beside an outside folder, both in a fresh temporary folder.
struct LinkedTree {
  fs::path base;
  fs::path project;
  fs::path outside;
  LinkedTree() {
    base = fs::temp_directory_path() / ("vexmora_real_path_" + std::to_string(::getpid()));
    fs::remove_all(base);
    project = base / "project";
    outside = base / "outside";
    fs::create_directories(project / "sub");
    fs::create_directories(outside);
    std::FILE* f = std::fopen((outside / "file.txt").c_str(), "w");
    if (f) std::fclose(f);
    fs::create_directory_symlink(outside, project / "lnk");
    fs::create_directory_symlink("../sub", project / "sub" / "up");
    fs::create_symlink(outside / "file.txt", project / "filelnk.txt");
    fs::create_symlink(outside / "absent.txt", project / "dangling.txt");
    fs::create_directory_symlink("sub", project / "inner");
    fs::create_symlink("loop_b", project / "loop_a");
    fs::create_symlink("loop_a", project / "loop_b");
  }
  ~LinkedTree() { fs::remove_all(base); }
};

TEST(RealPath, FollowsEveryLinkAndStopsOnLoops) {
  using vexmora_core::path::real_path;
  LinkedTree t;
  const fs::path real_base = *real_path(t.base);
  EXPECT_EQ(real_path(t.project / "lnk" / "file.txt"), real_base / "outside" / "file.txt");
  EXPECT_EQ(real_path(t.project / "dangling.txt"), real_base / "outside" / "absent.txt");
  EXPECT_EQ(real_path(t.project / "inner" / "new" / "x.txt"), real_base / "project" / "sub" / "new" / "x.txt");
  // ".." steps up from where the link led, not from the link.
  EXPECT_EQ(real_path(t.project / "lnk" / ".." / "project"), real_base / "project");
  EXPECT_FALSE(real_path(t.project / "loop_a").has_value());
}

TEST(JoinReallyInside, RefusesLinksThatLeaveTheRootAndKeepsInnerOnes) {
  using vexmora_core::path::join_really_inside;
  using vexmora_core::path::real_path;
  LinkedTree t;
  for (const char* out : {"lnk/file.txt", "lnk/new.txt", "lnk", "filelnk.txt", "dangling.txt", "loop_a/x"})
    EXPECT_FALSE(join_really_inside(t.project, out).has_value()) << out;
  EXPECT_EQ(join_really_inside(t.project, "inner/a.txt"), *real_path(t.project) / "sub" / "a.txt");
  EXPECT_EQ(join_really_inside(t.project, "sub/up/up/b.txt"), *real_path(t.project) / "sub" / "b.txt");
  EXPECT_EQ(join_really_inside(t.project, "new/c.txt"), *real_path(t.project) / "new" / "c.txt");
}

}  // namespace path_test
