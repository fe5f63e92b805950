/*
 * Runs the player's start-up against a throwaway folder tree and checks the outcome, the captured
 * output and the exit code. The fixture lays out a fake binary folder and passes command line
 * arguments to prepare_player, which returns either an init to build an Editor from or an exit
 * code. With a project argument the title and folders come from that path. Without one they come
 * from the vexmora-game.ron manifest beside the binary. Bad manifests and bad arguments must end
 * with exit code 2 and a message on the error stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/editor.hpp"
#include "app/startup.hpp"
#include "support/captured_output.hpp"
#include "support/temp_files.hpp"

using namespace vexmora_editor::app;
using Captured = vexmora_editor::test_support::CapturedOutput;
namespace fs = std::filesystem;
namespace ts = vexmora_editor::test_support;

namespace {
// Each test gets its own folder tree, removed again in TearDown, and its own captured output.
// Tests may therefore write the same file names without seeing each other's files.
class Startup : public testing::Test {
 protected:
  void SetUp() override {
    root = ts::fresh_test_dir("startup_");
    fs::create_directories(root / "bin");
  }
  void TearDown() override { fs::remove_all(root); }
  void write(const fs::path& p, const std::string& text) { ts::write_file(p, text); }
  // Builds fresh inputs on each call, so one test can start several times. The program name goes
  // in first, as in a real argv, and the arguments under test follow it. The binary and data
  // folders are both pointed inside root, which keeps a start away from the real user's data.
  // Output is appended to cap, which this function does not clear.
  StartupOutcome start(std::vector<std::string> rest) {
    StartupInputs in;
    in.args = {"vexmora-player"};
    in.args.insert(in.args.end(), rest.begin(), rest.end());
    in.exe_folder = root / "bin";
    in.data_env = DataFolderEnv{(root / "data").string(), std::nullopt};
    in.install_crash_report = false;
    auto io = cap.io();
    return prepare_player(in, io);
  }
  fs::path root;
  Captured cap;
};
}  // namespace

TEST(StartupTitle, LastComponentOrGame) {
  // A trailing slash or a final "." is skipped, so "games/space/." still gives "space". A path
  // that ends without a usable name, such as "games/.." or "/", falls back to "game".
  const std::pair<const char*, const char*> cases[] = {
      {"games/space", "space"}, {"games/space/", "space"}, {"games/space/.", "space"}, {"space", "space"},
      {"games/..", "game"},     {"/", "game"},             {".", "game"},             {"", "game"},
      {"./", "game"},           {"/srv/My Game", "My Game"}};
  for (auto [path, title] : cases) EXPECT_EQ(title_from_project_path(path), title) << path;
}

TEST_F(Startup, DevelopmentModeHasNoDataFolderOrBuild) {
  write(root / "proj" / "project.ron", "()");
  // A valid manifest is put beside the binary on purpose: the project argument has to win over it,
  // title and build included.
  write(root / "bin" / "vexmora-game.ron", "(title: \"Shipped\", project: \"x\", build: Some(\"b7\"))");
  auto outcome = start({(root / "proj").string(), "--shot", "s.png"});
  ASSERT_FALSE(outcome.exit_code) << cap.err;
  ASSERT_TRUE(outcome.init);
  EXPECT_EQ(outcome.init->title, "proj");
  EXPECT_EQ(outcome.init->project_dir, root / "proj");
  EXPECT_FALSE(outcome.init->data_dir);
  EXPECT_FALSE(outcome.init->build);  // nothing of a manifest is used with a PROJECT
  EXPECT_EQ(outcome.init->shot_path, fs::path("s.png"));
  // No frame is given after --shot, so this is the default.
  EXPECT_EQ(outcome.init->shot_frame, 60u);
  EXPECT_EQ(outcome.save_folder, root / "proj" / "save");
  EXPECT_FALSE(fs::exists(root / "data"));

  // The init is moved into the editor, so everything expected of outcome.init has to be checked
  // above this line.
  Editor editor(std::move(*outcome.init));
  EXPECT_EQ(editor.app.game_title, "proj");
  EXPECT_EQ(editor.app.game_title_copy, "proj");
  EXPECT_EQ(editor.project.dir, root / "proj");
  EXPECT_FALSE(editor.frame.playing);
  EXPECT_FALSE(editor.frame.paused);
  EXPECT_TRUE(editor.app.exported_build);
  EXPECT_EQ(editor.frame.frame_counter, 0u);
  EXPECT_EQ(editor.frame.shot_path, fs::path("s.png"));
  EXPECT_EQ(editor.app.exit_code, 0);
  // An exact float comparison: this literal is the float nearest to 1/60 of a second.
  EXPECT_EQ(editor.frame.tick_length, 0.016666668f);
  EXPECT_EQ(editor.frame.max_ticks_banked, 8u);
  EXPECT_TRUE(editor.app.console.entries().empty());
}

TEST_F(Startup, ExportedModeTakesTheManifest) {
  write(root / "bin" / "vexmora-game.ron",
        "(title: \"Star Miner\", project: \"../game\", data_id: Some(\"star\"), build: Some(\"2026.12\"))");
  write(root / "game" / "project.ron", "()");
  auto outcome = start({});
  ASSERT_TRUE(outcome.init) << cap.err;
  EXPECT_EQ(outcome.init->title, "Star Miner");
  // Paths compare element by element, so this also pins that the manifest's project is joined to
  // the binary folder as written, with its ".." left in place.
  EXPECT_EQ(outcome.init->project_dir, root / "bin" / "../game");
  // The folder named by data_env is taken as it is, with no "star" appended from data_id.
  EXPECT_EQ(outcome.init->data_dir, root / "data");
  EXPECT_EQ(outcome.init->build, "2026.12");
  EXPECT_EQ(outcome.save_folder, root / "data" / "save");
  EXPECT_EQ(cap.err, "");
}

TEST_F(Startup, StoreNoticeFollowsTheProjectSettingsInDevelopmentMode) {
  const std::pair<const char*, const char*> cases[] = {
      {"(steam: Some((app_id: 1234)))", "app 1234 requested"},
      {"(steam: Some((app_id: 0)))", "app 480 requested"},
      {"(steam: Some(()))", "app 480 requested"},
      {"(steam: None)", nullptr},
      {"(steam: Some((app_id: 1234))) trailing", nullptr},  // unreadable settings hold no request
  };
  for (auto [settings, notice] : cases) {
    write(root / "proj" / "project.ron", settings);
    // Cleared for each case, since output left from the previous start would break the exact
    // comparison below.
    cap = {};
    auto outcome = start({(root / "proj").string()});
    ASSERT_TRUE(outcome.init) << settings;
    // A null notice means that the start has to stay silent. An app_id of 0 and a missing one both
    // end up requesting 480.
    if (notice) {
      EXPECT_EQ(cap.err, std::string("steam: this build has no `steam` feature compiled in \xE2\x80\x94 ") + notice +
                             ", continuing without it\n")
          << settings;
    } else {
      EXPECT_EQ(cap.err, "") << settings;
    }
  }
}

TEST_F(Startup, ManifestFieldRules) {
  write(root / "game" / "project.ron", "()");
  struct Case {
    const char* manifest;
    bool valid;
  };
  // The steam field shows the strictness best: a bare (app_id: 5) is refused on its own, but
  // accepted once implicit_some is enabled at the top of the manifest. A struct name may be left
  // out, yet if present it has to be GameManifest.
  const Case cases[] = {
      {"(title: \"T\", project: \"../game\")", true},
      {"GameManifest(title: \"T\", project: \"../game\", newer: (a: 1))", true},
      // keys match with their case: `Title` is an unknown key, skipped
      {"(Title: 3, title: \"T\", project: \"../game\")", true},
      {"(Title: \"T\", project: \"../game\")", false},
      {"#![enable(implicit_some)]\n(title: \"T\", project: \"../game\", steam: (app_id: 5))", true},
      {"Manifest(title: \"T\", project: \"../game\")", false},
      {"(title: \"T\")", false},
      {"", false},
      {"(title: \"T\", project: \"../game\") x", false},
      {"(title: \"T\", project: \"../game\", steam: (app_id: 5))", false},
      {"(title: 3, project: \"../game\")", false},
  };
  for (const auto& c : cases) {
    write(root / "bin" / "vexmora-game.ron", c.manifest);
    cap = {};
    auto outcome = start({});
    EXPECT_EQ(outcome.init.has_value(), c.valid) << c.manifest << "\n" << cap.err;
    if (!c.valid) {
      EXPECT_TRUE(cap.err.starts_with("vexmora-game.ron next to the binary is invalid (")) << cap.err;
      EXPECT_EQ(outcome.exit_code, 2);
    }
  }
}

TEST_F(Startup, UnreadableManifestIsNoManifestWithoutAMessage) {
  // The byte 0xFF cannot occur in UTF-8, so the file is not text at all. That counts as having no
  // manifest, unlike text that fails to parse, which gets the "is invalid" message.
  write(root / "bin" / "vexmora-game.ron", "(title: \"\xff\", project: \"x\")");
  auto outcome = start({});
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_TRUE(cap.err.starts_with("no game to play:")) << cap.err;
}

TEST_F(Startup, ArgumentThatIsNotUtf8EndsBeforeAnyOtherOutput) {
  // The valid --help comes first, yet no help may be printed: the encoding of all arguments is
  // checked before one of them is acted on.
  auto outcome = start({"--help", "proj\xff"});
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(cap.out, "");
  EXPECT_TRUE(cap.err.starts_with("the command line holds an argument that is not UTF-8 text")) << cap.err;
}
