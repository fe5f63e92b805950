/*
 * Checks where a game keeps its player's data and how files from the build folder get there. An
 * override path is used as it is; otherwise the folder is the per-user base plus an optional
 * studio and a name. When the chosen folder has no files under save/ or replays/, the build's
 * copies are brought over and a note is printed. If no folder can be had, the result is empty and
 * the data stays beside the game. The later tests call the tree walk and the copy directly, mostly
 * on symbolic links.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/data_folder.hpp"
#include "support/captured_output.hpp"
#include "support/temp_files.hpp"

using namespace vexmora_editor::app;
using Captured = vexmora_editor::test_support::CapturedOutput;
namespace fs = std::filesystem;
namespace ts = vexmora_editor::test_support;

namespace {
// Each test gets a root of its own with a build folder in it, and all paths are made below that
// root, so TearDown can remove everything at once.
class DataFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    root = ts::fresh_test_dir("data_folder_");
    fs::create_directories(root / "build");
  }
  void TearDown() override { fs::remove_all(root); }
  void touch(const fs::path& p, const std::string& text = "x") { ts::write_file(p, text); }
  // The title is the only name given, so a test that wants a studio or a data id sets it on the
  // returned request.
  DataFolderRequest request() { return DataFolderRequest{"My Game", std::nullopt, std::nullopt, root / "build"}; }
  // No per-user base is given, so a folder can only come from the override.
  DataFolderEnv override_env(const fs::path& dir) { return DataFolderEnv{dir.string(), std::nullopt}; }
  fs::path root;
};
}  // namespace

TEST_F(DataFolderTest, OverrideIsUsedUnchangedAndFirstStartCopies) {
  touch(root / "build/save/slot1.ron");
  touch(root / "build/save/a/slot2.ron");
  touch(root / "build/save/a/b/slot3.ron");
  // One replay next to three saves shows that each tree has its own note and that the wording
  // changes between "1 file" and "3 files".
  touch(root / "build/replays/match-0000000000000001.vexmorareplay");
  auto req = request();
  req.studio = "acme";
  Captured cap;
  auto io = cap.io();
  auto dir = choose_data_folder(req, override_env(root / "data"), io);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, root / "data");  // neither studio nor folder name appended
  EXPECT_TRUE(fs::is_regular_file(root / "data/save/a/b/slot3.ron"));
  EXPECT_EQ(cap.out, "copied 3 files from this build's save/ into " + (root / "data/save").string() +
                         " \xE2\x80\x94 the player's data lives there now\n"
                         "copied 1 file from this build's replays/ into " +
                         (root / "data/replays").string() + " \xE2\x80\x94 the player's data lives there now\n");
  EXPECT_EQ(cap.err, "");
  EXPECT_TRUE(fs::exists(root / "build/save/slot1.ron"));  // sources stay

  // Second start: the data folder's copy holds files, so nothing happens, and
  // what the player changed is not overwritten.
  touch(root / "data/save/slot1.ron", "the player's progress");
  Captured again;
  auto io2 = again.io();
  choose_data_folder(req, override_env(root / "data"), io2);
  EXPECT_EQ(again.out, "");
  std::ifstream in(root / "data/save/slot1.ron");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "the player's progress");
}

// What counts is files, not folders. A save/ holding only an empty folder is filled again, and a
// replays/ tree without files is neither copied, created nor mentioned.
TEST_F(DataFolderTest, EmptiedSaveIsCopiedAgainButEmptyTreesAreNot) {
  touch(root / "build/save/s.ron");
  fs::create_directories(root / "build/replays/empty/deeper");
  fs::create_directories(root / "data/save/leftover");  // files deleted, folders left
  Captured cap;
  auto io = cap.io();
  choose_data_folder(request(), override_env(root / "data"), io);
  EXPECT_NE(cap.out.find("copied 1 file from this build's save/"), std::string::npos);
  EXPECT_EQ(cap.out.find("replays"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "data/replays"));
}

TEST_F(DataFolderTest, PerUserBaseWithStudioAndFolderName) {
  auto req = request();
  req.data_id = "my-game";
  req.studio = "acme";
  Captured cap;
  auto io = cap.io();
  auto dir = choose_data_folder(req, DataFolderEnv{std::nullopt, root / "share"}, io);
  EXPECT_EQ(dir, root / "share/acme/my-game");
  EXPECT_TRUE(fs::is_directory(root / "share/acme/my-game"));

  req.data_id = ".hidden";  // refused: the title decides, silently
  req.studio = "a b";       // refused: no studio folder
  dir = choose_data_folder(req, DataFolderEnv{std::nullopt, root / "share"}, io);
  // With the id refused, "My Game" becomes "my-game", and with the studio refused its level is
  // left out.
  EXPECT_EQ(dir, root / "share/my-game");
  EXPECT_EQ(cap.err, "");
}

// Goes through the variables in turn: an empty override counts as unset, an absolute XDG_DATA_HOME
// is the base, and a relative one is passed over for .local/share under HOME.
TEST_F(DataFolderTest, EmptyOverrideMeansUnsetAndFromProcessReadsIt) {
  ::setenv("VEXMORA_DATA_DIR", "", 1);
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  auto env = DataFolderEnv::from_process();
  EXPECT_FALSE(env.data_dir_override);
  EXPECT_EQ(env.per_user_base, root / "xdg");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  EXPECT_EQ(DataFolderEnv::from_process().per_user_base, root / "home/.local/share");
  ::setenv("VEXMORA_DATA_DIR", (root / "d").c_str(), 1);
  EXPECT_EQ(DataFolderEnv::from_process().data_dir_override, (root / "d").string());
  ::unsetenv("VEXMORA_DATA_DIR");
  ::unsetenv("XDG_DATA_HOME");
}

TEST_F(DataFolderTest, FailuresAreReportedAndLeaveNoDataFolder) {
  Captured cap;
  auto io = cap.io();
  // With neither an override nor a per-user base there is nothing to try.
  EXPECT_FALSE(choose_data_folder(request(), DataFolderEnv{}, io));
  EXPECT_EQ(cap.err,
            "this system has no per-user data folder to keep the game's saves in; they stay beside the game in " +
                (root / "build").string() + "\n");

  touch(root / "occupied");
  cap.err.clear();
  EXPECT_FALSE(choose_data_folder(request(), override_env(root / "occupied"), io));
  // The reason in the brackets comes from the system, so only the text around it is compared.
  EXPECT_TRUE(cap.err.starts_with("could not create the game's data folder " + (root / "occupied").string() + " ("))
      << cap.err;
  EXPECT_TRUE(cap.err.ends_with("); saves stay beside the game in " + (root / "build").string() + "\n")) << cap.err;
}

TEST_F(DataFolderTest, LinksOutAreNotCopiedAndLoopsAreNotFollowed) {
  touch(root / "outside/secret.txt");
  touch(root / "build/readme.txt");
  fs::create_directories(root / "build/save");
  fs::create_symlink(root / "outside/secret.txt", root / "build/save/link.txt");
  fs::create_directory_symlink(root / "outside", root / "build/save/away");
  // This link leads back to a parent of the folder being walked, so following it would never end.
  fs::create_directory_symlink(root / "build", root / "build/save/loop");
  // Links leading out of the save folder neither populate it nor are copied.
  EXPECT_FALSE(tree_has_files(root / "build/save"));
  auto copied = copy_tree_counting(root / "build/save", root / "dest");
  ASSERT_TRUE(copied);
  // Leaving out the links is not an error: the copy succeeds with a count of 0.
  EXPECT_EQ(*copied, 0u);
  EXPECT_FALSE(fs::exists(root / "dest/link.txt"));
  EXPECT_FALSE(fs::exists(root / "dest/away"));
  EXPECT_FALSE(fs::exists(root / "dest/loop"));
  EXPECT_FALSE(tree_has_files(root / "missing"));

  // Links that stay inside it are left out too, and not counted: only the
  // real files are the player's data.
  touch(root / "build/save/slots/a.ron");
  fs::create_symlink(root / "build/save/slots/a.ron", root / "build/save/same.ron");
  fs::create_directory_symlink(root / "build/save/slots", root / "build/save/again");
  EXPECT_TRUE(tree_has_files(root / "build/save"));
  // A second destination keeps this count and these checks apart from the first copy.
  copied = copy_tree_counting(root / "build/save", root / "dest2");
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, 1u);
  EXPECT_TRUE(fs::is_regular_file(root / "dest2/slots/a.ron"));
  EXPECT_FALSE(fs::exists(root / "dest2/same.ron"));
  EXPECT_FALSE(fs::exists(root / "dest2/again"));
}

TEST_F(DataFolderTest, TheCopysCountLeavesLinksOut) {
  touch(root / "build/save/a.ron");
  touch(root / "build/save/slots/b.ron");
  fs::create_symlink(root / "build/save/a.ron", root / "build/save/link.ron");
  Captured cap;
  auto io = cap.io();
  ASSERT_TRUE(choose_data_folder(request(), override_env(root / "data"), io));
  EXPECT_EQ(cap.out, "copied 2 files from this build's save/ into " + (root / "data/save").string() +
                         " \xE2\x80\x94 the player's data lives there now\n");
  // symlink_status looks at the link itself, so a link that was copied but points nowhere would be
  // found too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "data/save/link.ron")));
}

TEST_F(DataFolderTest, FoldersLinkedIntoEachOtherAreLookedIntoOnce) {
  // Two folders, each holding several links to the other: without a record
  // of the folders seen, the walk grows with every level.
  fs::create_directories(root / "build/save/a");
  fs::create_directories(root / "build/save/b");
  for (int i = 0; i < 4; ++i) {
    fs::create_directory_symlink(root / "build/save/b", root / "build/save/a" / ("to_b" + std::to_string(i)));
    fs::create_directory_symlink(root / "build/save/a", root / "build/save/b" / ("to_a" + std::to_string(i)));
  }
  // Both folders hold nothing but links, so the walk has to finish and find no file.
  EXPECT_FALSE(tree_has_files(root / "build/save"));
  touch(root / "build/save/b/slot.ron");
  EXPECT_TRUE(tree_has_files(root / "build/save"));
  // From a alone, b lies outside the folder looked into.
  EXPECT_FALSE(tree_has_files(root / "build/save/a"));
}

TEST_F(DataFolderTest, CopyFailureIsANote) {
  touch(root / "build/save/s.ron");
  touch(root / "data/save");  // a file where the folder should go
  Captured cap;
  auto io = cap.io();
  auto dir = choose_data_folder(request(), override_env(root / "data"), io);
  // A failed copy does not undo the choice of folder, unlike a folder that cannot be created.
  EXPECT_EQ(dir, root / "data");  // the data folder is kept
  EXPECT_TRUE(cap.out.starts_with("could not copy this build's save/ into " + (root / "data/save").string() + ": "))
      << cap.out;
  EXPECT_TRUE(cap.out.ends_with(" \xE2\x80\x94 the old files are still in " + (root / "build/save").string() + "\n"));
}
