// Asset references, path containment and the "[assets] " log.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"
#include "vexmora_script/host.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/path.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using namespace vexmora_editor::project;
using test_support::fresh_test_dir;
using test_support::write_file;

namespace {
// The fixed end of each refusal; tests put the quoted reference in front of it.
const std::string kOutside =
    " resolves outside the project and was not loaded \xE2\x80\x94 an asset reference is relative to the project "
    "folder and stays inside it";

// A project folder named MyGame with a few files, and a package folder beside it.
struct Project {
  fs::path base, root, package;
  // Both textures/a.png and a.png exist, so a test can tell which tail of a reference was matched.
  // outside.png exists too, which means its refusal is about where it lies and not about a missing
  // file.
  Project() {
    base = fresh_test_dir("assets_");
    root = base / "MyGame";
    package = base / "packs" / "stones";
    write_file(root / "textures" / "a.png", "x");
    write_file(root / "a.png", "x");
    write_file(package / "moss.png", "x");
    write_file(base / "outside.png", "x");
    // The warnings and package folders live outside this fixture, so they are cleared here and
    // again in the destructor to keep tests independent.
    forget_asset_warnings();
    asset_thread_state().package_folders.clear();
  }
  ~Project() {
    asset_thread_state().package_folders.clear();
    forget_asset_warnings();
  }
};
}  // namespace

TEST(AssetReferences, ResolveAgainstProjectAndPackages) {
  Project p;
  const fs::path& r = p.root;
  // Only "stones" is registered, so "rocks" shows the fallback to the packages folder inside the
  // project.
  asset_thread_state().package_folders["stones"] = p.package;
  struct Case {
    std::string reference;
    fs::path expected;
  };
  // Most rows turn on which file exists. For the Windows path, backslashes count as separators and
  // leading pieces are dropped until textures/a.png is found under the root. A package path is
  // returned even when no file is there, as for rocks, and an empty reference gives the root
  // itself.
  const std::vector<Case> cases = {
      {"textures/a.png", r / "textures/a.png"},
      {"pkg://stones/moss.png", p.package / "moss.png"},
      {"pkg://rocks/moss.png", r / "packages/rocks/moss.png"},
      // Not package references: resolved as ordinary ones.
      {"pkg:///x.png", r / "pkg:///x.png"},
      {"pkg://stones/", r / "pkg://stones/"},
      {"pkg://stones/../secret.txt", r / "pkg://stones/../secret.txt"},
      // An absolute path from another machine: its tails, first piece dropped.
      {"C:\\Users\\player\\Game\\textures\\a.png", r / "textures/a.png"},
      {"/nowhere-at-all/Game/textures/a.png", r / "textures/a.png"},
      // The first piece is never tried alone: only the project's a.png.
      {"/textures/a.png", r / "a.png"},
      {"MyGame/textures/a.png", r / "textures/a.png"},
      {"", r},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_asset_reference(r, c.reference), c.expected) << c.reference;
  // None of these count as refusals, not even the one with "..", which still ends inside the
  // project.
  EXPECT_TRUE(take_asset_messages().empty());
}

TEST(AssetReferences, RefusalsPointInsideTheProjectAndWarnOncePerOpening) {
  Project p;
  const fs::path& r = p.root;
  struct Case {
    std::string reference, file_name, quoted;
  };
  // With a.png in place, "/textures/a.png" would resolve to it by its last piece and not be
  // refused.
  fs::remove(r / "a.png");
  // In the file name both kinds of slash become "_" while the colon and the quote stay. In the
  // message the reference is quoted, with backslashes and quotes escaped.
  const std::vector<Case> cases = {
      {"../outside.png", ".._outside.png", "\"../outside.png\""},
      {"/textures/a.png", "_textures_a.png", "\"/textures/a.png\""},
      {"C:\\x\\a\"b.png", "C:_x_a\"b.png", "\"C:\\\\x\\\\a\\\"b.png\""},
  };
  for (const Case& c : cases) {
    // A refused reference still yields a path under the root, in a folder the fixture never
    // creates. It is resolved twice to show that the path is stable and the warning is not
    // repeated.
    EXPECT_EQ(resolve_asset_reference(r, c.reference), r / "__outside_project__" / c.file_name) << c.reference;
    EXPECT_EQ(resolve_asset_reference(r, c.reference), r / "__outside_project__" / c.file_name) << c.reference;
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.quoted + kOutside);
  // Warnings come out in the order of the first refusals, and taking them empties the queue.
  EXPECT_EQ(take_asset_messages(), expected);

  // Opening a project again reports each refused reference anew, and drops
  // what was still queued.
  (void)resolve_asset_reference(r, "../outside.png");
  EXPECT_TRUE(take_asset_messages().empty());
  (void)resolve_asset_reference(r, "../b.png");
  // Clears both the memory of what was reported and the queue, so the warning for ../b.png never
  // appears and ../outside.png is reported again.
  forget_asset_warnings();
  (void)resolve_asset_reference(r, "../outside.png");
  EXPECT_EQ(take_asset_messages(), std::vector<std::string>{"\"../outside.png\"" + kOutside});
}

// The resolution with the file's time, its one look taken first where the
// reference names a project file as written, agrees with the full
// resolution and the time read after it, the refusals' warnings included.
TEST(AssetReferences, ResolutionWithTimeAgreesWithResolutionThenTime) {
  Project p;
  const fs::path& r = p.root;
  asset_thread_state().package_folders["stones"] = p.package;
  // Covers files, a missing file, a folder, package paths, dropped pieces, refusals and the empty
  // reference. The last string is given its length, 7, because otherwise it would end at the null
  // byte and just repeat "a.png".
  const std::vector<std::string> references = {
      "textures/a.png", "a.png", "missing.png", "textures", "MyGame/textures/a.png", "pkg://stones/moss.png",
      "pkg://rocks/moss.png", "pkg://stones/../secret.txt", "/nowhere-at-all/Game/textures/a.png",
      "../outside.png", "textures/../../outside.png", "", std::string("a.png\0x", 7)};
  for (const std::string& reference : references) {
    forget_asset_warnings();
    const fs::path file = resolve_asset_reference(r, reference);
    const auto modified = vexmora_core::door::modified_time(file);
    const std::vector<std::string> warnings = take_asset_messages();
    // Without this second reset the refusals would already count as reported, and the combined
    // call would have no warnings to compare.
    forget_asset_warnings();
    const ResolvedAssetTime both = resolve_asset_reference_time(r, reference);
    EXPECT_EQ(both.file, file) << reference;
    EXPECT_EQ(both.modified, modified) << reference;
    EXPECT_EQ(take_asset_messages(), warnings) << reference;
  }
  // The loop would also pass if no time were ever read, so one present and one missing file are
  // checked directly.
  EXPECT_TRUE(resolve_asset_reference_time(r, "a.png").modified.has_value());
  EXPECT_FALSE(resolve_asset_reference_time(r, "missing.png").modified.has_value());
}

TEST(AssetReferences, ContainmentAndRonEntries) {
  Project p;
  const fs::path& r = p.root;
  fs::create_directories(p.base / "MyGame-data");
  EXPECT_TRUE(path_is_within(r / "textures/a.png", r));
  // The ".." is resolved on the text alone, since no folder x exists.
  EXPECT_TRUE(path_is_within(r / "x/../a.png", r));
  EXPECT_TRUE(path_is_within(r, r));
  EXPECT_FALSE(path_is_within(r / "../outside.png", r));
  EXPECT_FALSE(path_is_within(p.base / "MyGame-data", r));  // a sibling sharing the name's start
  // All ten characters count. The two ".." climb from the odd first name to the root and then
  // above it; cut at the null byte, the path would be plain "a" and pass as inside.
  EXPECT_FALSE(path_is_within(r / std::string("a\0/../../x", 10), r));
  // A link inside the project that leads out is inside by its name.
  fs::create_directory_symlink(p.base / "packs", r / "linked");
  EXPECT_TRUE(path_is_within(r / "linked/stones/moss.png", r));
  // A link outside that leads in names no project file: containment is
  // judged by the names, and the door's open beneath the project does the rest.
  fs::create_directory_symlink(r / "textures", p.base / "to-textures");
  EXPECT_FALSE(path_is_within(p.base / "to-textures/a.png", r));
  // Relative roots work the same way: this one reduces to a/b/d, the next to a/c.
  EXPECT_TRUE(vexmora_core::path::path_within_root("a/b", "a/b/./c/../d"));
  EXPECT_FALSE(vexmora_core::path::path_within_root("a/b", "a/b/../c"));

  std::vector<ListedEntry> listing;
  for (const char* name : {"scene.ron", ".ron", "scene.RON", "notes.txt", "archive.ron.bak", "x..ron", "dir.ron"})
    listing.push_back({fs::path("scenes") / name, std::string_view(name) == "dir.ron"});
  // Order is kept and folders are not filtered out. The ending is case-sensitive, and ".ron" drops
  // out because a name that is only a dot and letters has no extension.
  const std::vector<ListedEntry> kept = ron_file_entries(listing);
  const std::vector<ListedEntry> expected = {
      {"scenes/scene.ron", false}, {"scenes/x..ron", false}, {"scenes/dir.ron", true}};
  EXPECT_EQ(kept, expected);
}

TEST(AssetReferences, CurrentSceneNameAndReference) {
  const fs::path root = fresh_test_dir("scene_ref_");
  struct Case {
    std::optional<fs::path> data_folder;
    fs::path file;
    std::string name, ref;
  };
  const std::vector<Case> cases = {
      {std::nullopt, root / "save/user/save1.ron", "save1", "user://save1.ron"},
      {root / "data", root / "data/user/slots/s.ron", "s", "user://slots/s.ron"},
      {std::nullopt, root / "scenes/level2.ron", "level2", "scenes/level2.ron"},
      {std::nullopt, "/elsewhere/town.ron", "town", "scenes/town.ron"},
      {std::nullopt, root / "scenes/.hidden", ".hidden", "scenes/.hidden"},
      {std::nullopt, root / "scenes/", "untitled", "scenes"},
  };
  for (const Case& c : cases) {
    // A new editor per case ensures that scene_changed was set by this call and not by an earlier
    // one.
    app::Editor editor(app::EditorInit{"t", root, c.data_folder, std::nullopt, std::nullopt, 60});
    set_current_scene(editor, c.file);
    EXPECT_EQ(editor.project.scene_name, c.name) << c.file;
    EXPECT_EQ(editor.project.scene_ref, c.ref) << c.file;
    EXPECT_TRUE(editor.project.scene_changed);
  }
}

TEST(AssetReferences, LogPrintsEachMessageThenItsConsoleEcho) {
  Project p;
  app::Console console;
  testing::internal::CaptureStderr();
  log_asset_messages(console);  // nothing queued: nothing written
  (void)resolve_asset_reference(p.root, "../one.png");
  (void)resolve_asset_reference(p.root, "../two.png");
  log_asset_messages(console);
  log_asset_messages(console);  // each message is printed once
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string one = "\"../one.png\"" + kOutside, two = "\"../two.png\"" + kOutside;
  // Each message is followed directly by its echo, so the lines come in pairs and not in two
  // groups.
  EXPECT_EQ(err, "[assets] " + one + "\nvexmora: warning: " + one + "\n[assets] " + two +
                     "\nvexmora: warning: " + two + "\n");
  // Only the echoes are console entries; the "[assets]" lines go to stderr alone.
  ASSERT_EQ(console.entries().size(), 2u);
  EXPECT_EQ(console.entries()[0].level, app::Level::Warning);
  EXPECT_EQ(console.entries()[1].text, two);
}

TEST(AssetReferences, ScriptLinesFollowTheAssetMessagesWithTheirLevelAndLocation) {
  Project p;
  app::Console console;
  vexmora_script::ScriptHost host = vexmora_script::make_bare_host();
  // A printed line is put straight into the host's queue with its script name and line, which must
  // reach the console entry unchanged.
  host.console->borrow_mut()->push_back({"hello", vexmora_script::SourceLocation{"mover", 2}, 0});
  // The message starts with the script's name twice, and the output is expected to show it once.
  vexmora_script::console_push(host, "broken", "broken: broken:3: oops\n      local hp = x.hp");
  (void)resolve_asset_reference(p.root, "../three.png");
  testing::internal::CaptureStderr();
  // The asset warning was queued last but is written first, since asset messages go before script
  // lines.
  log_asset_messages(console, host);
  log_asset_messages(console, host);  // each line is printed once
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string three = "\"../three.png\"" + kOutside;
  // Printed lines get a "[lua]" prefix on stderr, while errors are written with the console's own
  // error prefix and keep their second line.
  EXPECT_EQ(err, "[assets] " + three + "\nvexmora: warning: " + three +
                     "\n[lua] hello\n"
                     "vexmora: error: broken:3: oops\n      local hp = x.hp\n");
  ASSERT_EQ(console.entries().size(), 3u);
  // Entry 0 is the asset warning, so the script lines start at index 1.
  EXPECT_EQ(console.entries()[1].level, app::Level::Info);
  EXPECT_EQ(console.entries()[1].location, (app::ConsoleLocation{"mover", 2, 0}));
  EXPECT_EQ(console.entries()[2].level, app::Level::Error);
  // The same failure met again (the next frame, another node) is not
  // written again.
  vexmora_script::console_push(host, "broken", "broken: broken:3: oops\n      local hp = x.hp");
  // The first capture has ended, so a new one sees only what the repeated failure writes.
  testing::internal::CaptureStderr();
  log_asset_messages(console, host);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The repeat is kept out of the console's entries as well as off stderr.
  EXPECT_EQ(console.entries().size(), 3u);
}
