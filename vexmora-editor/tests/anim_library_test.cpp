// The animation library: document keys, the one name rule of every lookup,
// the project walk with its reports, and the project file tree.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "anim/library.hpp"
#include "anim/project_tree.hpp"
#include "app/editor.hpp"
#include "project/open_project.hpp"
#include "support/temp_files.hpp"

namespace anim_library_test {

namespace fs = std::filesystem;
using namespace vexmora_editor;
using namespace vexmora_editor::anim;
using test_support::fresh_test_dir;
using test_support::write_file;

// A key is the path below the project folder without its document suffix. The suffix is compared
// without regard to ASCII case, while the rest of the path keeps its spelling.
TEST(AnimLibrary, DocumentKeys) {
  struct Case {
    const char* path;
    const char* project;
    std::string_view suffix;
    const char* key;
  };
  // A path outside the project stays absolute and loses just its suffix. A trailing slash on the
  // project makes no difference, backslashes become slashes, and a file named by nothing but its
  // suffix has an empty key.
  const Case cases[] = {
      {"/g/proj/Walk.Anim.Ron", "/g/proj", kAnimClipSuffix, "Walk"},
      {"/g/proj/.anim.ron", "/g/proj", kAnimClipSuffix, ""},
      {"/g/proj/a.spriteanim.ron", "/g/proj", kSpriteAnimSuffix, "a"},
      {"/g/proj/chars/Hero.ANIM.RON", "/g/proj", kAnimClipSuffix, "chars/Hero"},
      {"/g/proj/chars/Hero.ANIM.RON", "/g/proj/", kAnimClipSuffix, "chars/Hero"},
      {"/elsewhere/x.anim.ron", "/g/proj", kAnimClipSuffix, "/elsewhere/x"},
      // A sibling folder whose name merely starts like the project's.
      {"/g/project2/x.anim.ron", "/g/proj", kAnimClipSuffix, "/g/project2/x"},
      {"/g/proj/win\\style\\c.actl.ron", "/g/proj", kAnimControllerSuffix, "win/style/c"},
      // Only ASCII letters fold: a suffix that differs otherwise stays.
      {"/g/proj/x.anim.rön", "/g/proj", kAnimClipSuffix, "x.anim.rön"},
      {"/g/proj/x.anim.ron.bak", "/g/proj", kAnimClipSuffix, "x.anim.ron.bak"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(anim_path_key(c.path, c.project, c.suffix), c.key) << c.path << " in " << c.project;
}

TEST(AnimLibrary, OneNameRuleForEveryLookup) {
  struct Case {
    std::vector<std::string> keys;
    std::string name;
    std::optional<std::string> found;
  };
  // An exact key wins. Failing that, the last segment of the name is compared with the last
  // segment of the keys, and the match counts if it is the sole one: "Upper/Run" finds "Base/Run"
  // when that is the one Run, but "Other/Run" finds nothing between "Base/Run" and "Upper/Run". An
  // empty segment is compared like any other, so "x/" finds "a/".
  const std::vector<Case> cases = {
      {{"Base/Idle", "Base/Run"}, "Run", "Base/Run"},
      {{"Base/Idle", "Base/Run"}, "Base/Run", "Base/Run"},
      {{"Base/Idle", "Base/Run"}, "Upper/Run", "Base/Run"},
      {{"Base/Run", "Upper/Run"}, "Run", std::nullopt},
      {{"Base/Run", "Upper/Run"}, "Other/Run", std::nullopt},
      {{"Base/Run", "Upper/Run"}, "Upper/Run", "Upper/Run"},
      {{}, "Run", std::nullopt},
      {{"a/", "b/c"}, "x/", "a/"},
      {{"a/", "b/"}, "x/", std::nullopt},
      {{"Run", "Base/Run"}, "Run", "Run"},
      {{"Base/Run"}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    AnimLibrary library;
    std::vector<vexmora_scene::AnimStateDoc> states;
    // The same keys go into the clips, the controllers and the states, so that one table of cases
    // holds all three lookups to the same answer.
    for (const std::string& k : c.keys) {
      library.clips.emplace_back(k, vexmora_scene::AnimClipDoc{});
      library.controllers.emplace_back(k, vexmora_scene::AnimControllerDoc{});
      states.push_back(vexmora_scene::AnimStateDoc{.name = k});
    }
    // The lookups return pointers into the containers filled above, so nothing may be added to
    // those while the results are in use.
    const ClipEntry* clip = anim_clip_by_name(library, c.name);
    const ControllerEntry* controller = anim_controller_by_name(library, c.name);
    const vexmora_scene::AnimStateDoc* state = anim_state_by_name(states, c.name);
    const std::string label = "name \"" + c.name + "\" among " + std::to_string(c.keys.size()) + " keys";
    if (!c.found) {
      EXPECT_EQ(clip, nullptr) << label;
      EXPECT_EQ(controller, nullptr) << label;
      EXPECT_EQ(state, nullptr) << label;
      // Leaves before the checks below, which read the expected key out of an optional that is
      // empty in this case.
      continue;
    }
    ASSERT_NE(clip, nullptr) << label;
    ASSERT_NE(controller, nullptr) << label;
    ASSERT_NE(state, nullptr) << label;
    EXPECT_EQ(clip->first, *c.found) << label;
    EXPECT_EQ(controller->first, *c.found) << label;
    EXPECT_EQ(state->name, *c.found) << label;
  }
}

// A clip or controller named by its file, suffix and all, is the one of
// that file; a state has no file, so its name is only its name.
TEST(AnimLibrary, ANameWithItsFilesSuffixFindsThatFile) {
  AnimLibrary library;
  library.clips.emplace_back("anims/Run", vexmora_scene::AnimClipDoc{});
  library.clips.emplace_back("anims/Walk", vexmora_scene::AnimClipDoc{});
  library.controllers.emplace_back("anims/Hero", vexmora_scene::AnimControllerDoc{});
  EXPECT_EQ(anim_clip_by_name(library, "anims/Run.anim.ron"), &library.clips[0]);
  // The suffix is taken off before the name rule applies, so what is left, "Walk", still matches
  // by its last segment. Either clip suffix will do, since an entry does not keep which kind of
  // file it came from.
  EXPECT_EQ(anim_clip_by_name(library, "Walk.spriteanim.ron"), &library.clips[1]);
  EXPECT_EQ(anim_clip_by_name(library, "anims/Run.ANIM.RON"), &library.clips[0]);
  EXPECT_EQ(anim_controller_by_name(library, "anims/Hero.actl.ron"), &library.controllers[0]);
  // Each lookup takes off the suffixes of its own kind only. For a controller, "Hero.anim.ron" is
  // a plain name that no key ends in.
  EXPECT_EQ(anim_controller_by_name(library, "anims/Hero.anim.ron"), nullptr);
  EXPECT_EQ(anim_clip_by_name(library, ".anim.ron"), nullptr);
}

// A project with clips where the walk must and must not look, two files of
// one key, a clip without its channels and controllers out of key order.
fs::path anim_project(const fs::path& root) {
  const std::string clip = "(name: \"c\", duration: 1.0, channels: [])";
  write_file(root / "project.ron", "(entry_scene: Some(\"scenes/main.ron\"))");
  // Lies directly in the project folder and mixes its case; it must be filed under the key "Walk".
  write_file(root / "Walk.Anim.Ron", clip);
  // Folders starting with a dot and the folder "target" are not entered, while "Target" is, since
  // that name is compared with its case. The two are separate folders only on a case-sensitive
  // file system.
  write_file(root / ".git/x.anim.ron", clip);
  write_file(root / ".cache/y.anim.ron", clip);
  write_file(root / "target/z.anim.ron", clip);
  write_file(root / "Target/w.anim.ron", clip);
  write_file(root / "anims/run.anim.ron", clip);
  // Gives the same key as the file above, anims/run, so one of the two is dropped and the clash
  // has to be reported.
  write_file(root / "anims/run.spriteanim.ron", "(frames: [(cell: 1), (cell: 2)])");
  write_file(root / "sprites/walk.spriteanim.ron", "(frames: [(cell: 1)])");
  write_file(root / "anims/bad.anim.ron", "(name: \"bad\", duration: 1.0)");
  write_file(root / "ctl/b.actl.ron", "(layers: [])");
  write_file(root / "ctl/a.actl.ron", "(default_fade: 0.5, layers: [])");
  write_file(root / "ctl/broken.actl.ron", "(layers: ");
  // Holds the text of a clip but has neither an animation nor a controller suffix, so it is
  // neither filed nor reported. The suffix decides, not the content.
  write_file(root / "fx/FX.VFX.RON", clip);
  // Links out of the project, to a folder and to a file: never read.
  const fs::path outside = root.string() + "_outside";
  write_file(outside / "far.anim.ron", clip);
  fs::create_directory_symlink(outside, root / "far");
  fs::create_symlink(outside / "far.anim.ron", root / "near.anim.ron");
  // A walk that followed this link would run over the whole file system.
  fs::create_directory_symlink("/", root / "disk");
  return root;
}

// Takes the keys in the order they are stored, so comparing the result checks the sorting as well
// as the content.
std::vector<std::string> keys_of(const auto& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

TEST(AnimLibrary, WalkFilesEveryDocumentAndReportsTheRest) {
  const fs::path root = anim_project(fresh_test_dir("anim_library_"));
  const AnimLibrary library = load_anim_library(root);
  // The keys are sorted byte by byte, which puts capitals before small letters. The two anims/run
  // files leave a single entry.
  EXPECT_EQ(keys_of(library.clips),
            (std::vector<std::string>{"Target/w", "Walk", "anims/run", "sprites/walk"}));
  EXPECT_EQ(keys_of(library.controllers), (std::vector<std::string>{"ctl/a", "ctl/b"}));
  // The fade belongs to ctl/a, which was written after ctl/b, so this shows that a document moves
  // together with its key when the entries are sorted.
  EXPECT_EQ(library.controllers[0].second.default_fade, 0.5f);
  // A sprite animation's clip is named after its key's last segment.
  EXPECT_EQ(library.clips[3].second.name, "walk");
  // The frames of a sprite animation become the keys of one channel, however many frames there
  // are.
  EXPECT_EQ(library.clips[3].second.channels.size(), 1u);

  ASSERT_EQ(library.load_messages.size(), 3u);
  // A directory is walked in no fixed order, so the two read failures are sorted before they are
  // compared. The clash is reported after them and keeps its place at the end.
  std::vector<std::string> failures(library.load_messages.begin(), library.load_messages.begin() + 2);
  std::sort(failures.begin(), failures.end());
  EXPECT_TRUE(failures[0].starts_with("anims/bad.anim.ron: 1:")) << failures[0];
  EXPECT_TRUE(failures[1].starts_with("ctl/broken.actl.ron: 1:")) << failures[1];
  EXPECT_EQ(
      library.load_messages[2],
      "two animation files claim the key anims/run \xE2\x80\x94 one of them is being ignored. Rename one: a "
      ".anim.ron and a .spriteanim.ron of the same name in the same folder cannot both be anims/run.");
}

// Opens a full project and then an empty one in the same editor, to show that nothing of the first
// library outlives the second opening.
TEST(AnimLibrary, ProjectOpenReplacesTheLibraryAndReportsOnTheConsole) {
  const fs::path root = anim_project(fresh_test_dir("anim_library_"));
  const fs::path empty = fresh_test_dir("anim_library_empty_");
  write_file(empty / "project.ron", "()");
  app::Editor e(app::EditorInit{"t", "elsewhere", std::nullopt, std::nullopt, std::nullopt, 60});
  e.app.console.echo = false;
  testing::internal::CaptureStderr();
  project::open_project(e, root);
  // The version and the messages are copied here because opening the next project replaces the
  // library they are read from.
  const std::uint64_t first = e.anim.runtime.library_version;
  const std::vector<std::string> messages = e.anim.library->load_messages;
  std::vector<std::string> warnings;
  // Keeps the warnings that carry no location, which is the form in which load messages reach the
  // console.
  for (const auto& entry : e.app.console.entries())
    if (entry.level == app::Level::Warning && !entry.location) warnings.push_back(entry.text);
  project::open_project(e, empty);
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(first, 1u);
  // Every load message, in order, as a warning without location.
  EXPECT_EQ(messages.size(), 3u);
  // Looks for the messages as one unbroken run, so other warnings may stand before or after them
  // but not in between. The size check above is needed because an empty run would be found
  // anywhere.
  EXPECT_NE(std::search(warnings.begin(), warnings.end(), messages.begin(), messages.end()), warnings.end());
  // An empty project still replaces the library and raises the version.
  EXPECT_EQ(e.anim.runtime.library_version, 2u);
  // The empty project has no animation files, so entries left here could only come from the first
  // one.
  EXPECT_TRUE(e.anim.library->clips.empty());
  EXPECT_TRUE(e.anim.library->controllers.empty());
  // The tree of the project it opened, without hidden folders.
  const auto& tree = e.project.tree;
  EXPECT_TRUE(std::none_of(tree.begin(), tree.end(),
                           [](const ProjectTreeNode& n) { return n.name.starts_with('.'); }));
}

// Covers the sorting of the tree, what is hidden from it, and links that lead back, sideways or
// out of the project.
TEST(AnimLibrary, ProjectTreeOrderAndHiddenEntries) {
  const fs::path root = fresh_test_dir("anim_tree_");
  write_file(root / "a.txt", "");
  write_file(root / "B.txt", "");
  write_file(root / "B/inner.txt", "");
  write_file(root / "B/.hidden/deep.txt", "");
  write_file(root / ".vexmora/library/x.lua", "");
  write_file(root / ".env", "");
  fs::create_directories(root / "loop");
  fs::create_directory_symlink(root, root / "loop/up");    // back to an ancestor: listed already
  fs::create_directory_symlink(root / "B", root / "toB");  // elsewhere: a folder, listed once
  const fs::path outside = fresh_test_dir("anim_tree_outside_");
  write_file(outside / "far.anim.ron", "");
  fs::create_directory_symlink(outside, root / "out");      // outside the project: left out
  fs::create_symlink(outside / "far.anim.ron", root / "far.txt");

  const std::vector<ProjectTreeNode> tree = scan_project_tree(root);
  std::vector<std::string> names;
  for (const ProjectTreeNode& n : tree) names.push_back((n.folder ? "folder " : "file ") + n.name);
  // Folders come before files, and each group is sorted byte by byte, so "B.txt" precedes "a.txt".
  // The dot entries and both links that lead outside are missing.
  EXPECT_EQ(names, (std::vector<std::string>{"folder B", "folder loop", "folder toB", "file B.txt", "file a.txt"}));
  // B holds inner.txt and a hidden folder; one child shows that dot entries are left out below the
  // top level too.
  ASSERT_EQ(tree[0].children.size(), 1u);
  EXPECT_EQ(tree[0].children[0].name, "inner.txt");
  EXPECT_EQ(tree[0].children[0].path, (root / "B/inner.txt").string());
  ASSERT_EQ(tree[1].children.size(), 1u);
  // The link back to the root is shown as a folder but not opened, which is what ends the
  // recursion.
  EXPECT_TRUE(tree[1].children[0].folder);
  EXPECT_TRUE(tree[1].children[0].children.empty());
  // B's folder was listed already, under its own name.
  EXPECT_TRUE(tree[2].children.empty());

  // The superuser can read a folder whatever its permission bits say, so the check would fail when
  // run as root.
  if (::geteuid() != 0) {
    fs::permissions(root / "B", fs::perms::none);
    const std::vector<ProjectTreeNode> locked = scan_project_tree(root);
    // The rights are given back before the first assertion, because a failing ASSERT leaves the
    // test at once and the folder would stay locked. The folder that could not be read is still
    // listed, without children.
    fs::permissions(root / "B", fs::perms::owner_all);
    ASSERT_FALSE(locked.empty());
    EXPECT_TRUE(locked[0].folder);
    EXPECT_TRUE(locked[0].children.empty());
  }
  // A missing root gives an empty tree rather than an exception.
  EXPECT_TRUE(scan_project_tree(root / "missing").empty());
}

}  // namespace anim_library_test
