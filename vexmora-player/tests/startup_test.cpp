// Runs the real player executable and checks what it prints and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace fs = std::filesystem;

namespace startup_test {
using player_test::Outcome;
using player_test::slurp;
using player_test::write;

using player_test::run_opening;

// Each test starts the player as a separate process through run_opening, with chosen arguments,
// working folder and sometimes environment, and compares the exit code and the two output streams,
// often as whole strings. Tests that need files beside the binary use ShippedGame, which copies
// the player into the test folder; PlayerLoop adds a project to that. Expected texts used in
// several places are kept as constants. The usage text starts after the program name, because that
// part changes with the first argument.
const std::string kUsageTail =
    " [PROJECT] [--frames N --shot FILE]\n\nWith no argument, plays the game described by the vexmora-game.ron\n"
    "manifest beside this binary \xE2\x80\x94 which is what an exported build is.\n"
    "A PROJECT path plays that project directly, for development.\n\n"
    "  -h, --help     print this text and exit\n"
    "  --frames N     the frame --shot captures (60 when not given)\n"
    "  --shot FILE    write that frame as a PNG file, then exit\n";

// Used both as the whole of standard error and as the ending of a longer message, so it includes
// the final line break.
const std::string kNoGame =
    "no game to play: there is no vexmora-game.ron beside this binary, and no project path was given.\n"
    "An exported build ships both; to play a project directly, pass its folder.\n";

// A shipped-game folder: a copy of the player, its manifest and the project.
class ShippedGame : public player_test::PlayerTest {
 protected:
  // The copy lands in the game folder under root, which is why the tests write the manifest and
  // version.json there.
  void SetUp() override {
    PlayerTest::SetUp();
    exe = copy_player();
  }
  // The player looks for its manifest beside this file and not in the working folder, which is
  // usually root.
  fs::path exe;
};

TEST(PlayerStartup, HelpPrintsUsageAndExitsZero) {
  const fs::path cwd = testing::TempDir();
  // The second case shows that help wins over a project path and that the usage line repeats the
  // program name as typed. In the third, -h stands where the value of --frames belongs and still
  // counts as a request for help.
  for (std::vector<std::string> args : {std::vector<std::string>{"vexmora-player", "-h"},
                                        {"./any/name", "mygame", "--help"},
                                        {"vexmora-player", "--frames", "-h"}}) {
    Outcome r = run_opening(VEXMORA_PLAYER_EXE, args, cwd);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Vexmora player v0.111.3\n\nUsage: " + args[0] + kUsageTail);
    EXPECT_EQ(r.err, "");
  }
}

TEST(PlayerStartup, NoProjectAndNoManifestExitsTwo) {
  // The word after +connect is not taken for a project path, so this run counts as having no
  // project.
  Outcome r = run_opening(VEXMORA_PLAYER_EXE, {"vexmora-player", "+connect", "mygame"}, testing::TempDir());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, kNoGame);
  // Guards the expected text itself: an accidental change of its length in this file fails here.
  EXPECT_EQ(kNoGame.size(), 172u);
  EXPECT_EQ(r.out, "");
}

TEST_F(ShippedGame, FolderWithoutProjectRonExitsOneNamingItAsTyped) {
  fs::create_directories(root / "notaproject" / "project.ron");  // a folder of that name does not count
  // The leading ./ and the trailing slash must both come back unchanged in the message.
  Outcome r = run_opening(exe, {"vexmora-player", "./notaproject/"}, root);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "./notaproject/ is not a project folder (no project.ron) \xE2\x80\x94 this build's assets are missing or "
            "were moved away from the binary\n");
}

TEST_F(ShippedGame, DevelopmentModePrintsTheBannerWithTheFolderName) {
  write(root / "My Game" / "project.ron", "()");
  // This file lies beside the binary, not in the project, and its version replaces the built-in
  // one in the banner.
  write(root / "game" / "version.json", "{\"version\": \"2.4.1\"}");
  const std::string shot = (root / "shot.png").string();
  // The project path stands between two options, so its position among the arguments must not
  // matter.
  Outcome r = run_opening(exe, {"vexmora-player", "--frames", "1", "My Game", "--shot", shot}, root);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "My Game \xE2\x80\x94 Vexmora v2.4.1\nwrote " + shot + " (1280x720, frame 1)\n");
  EXPECT_EQ(r.err, "  opened project My Game\n");
  EXPECT_FALSE(fs::exists(root / "My Game" / "save"));  // the save folder is not created at start-up
}

TEST_F(ShippedGame, ManifestBesideTheExecutableIsFoundWithoutArguments) {
  // The project path is relative to the manifest's folder, so data means game/data under root. The
  // manifest also carries an unknown field, which must not make it invalid.
  write(root / "game" / "vexmora-game.ron",
        "GameManifest(\n  title: \"Star Miner\",\n  project: \"data\",\n  steam: Some((app_id: 0)),\n"
        "  studio: Some(\"acme\"),\n  future_field: [1, 2],\n)\n");
  write(root / "game" / "data" / "project.ron", "()");
  // A save file shipped with the build; the first start is expected to copy it to the player's
  // data folder, set below through the environment.
  write(root / "game" / "data" / "save" / "slot.ron", "(x: 1)");
  const fs::path data = root / "userdata";
  const std::string shot = (root / "shot.png").string();
  // Frame 0 is raised to the first frame: the output below says frame 1.
  Outcome r = run_opening(exe, {"vexmora-player", "--shot", shot, "--frames", "0"}, root,
                  {"VEXMORA_DATA_DIR=" + data.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "copied 1 file from this build's save/ into " + (data / "save").string() +
                       " \xE2\x80\x94 the player's data lives there now\nStar Miner \xE2\x80\x94 Vexmora v0.111.3\n"
                       "wrote " + shot + " (1280x720, frame 1)\n");
  // A project found through the manifest is named by its full path, unlike one given as an
  // argument, which is named as typed.
  EXPECT_EQ(r.err,
            "steam: this build has no `steam` feature compiled in \xE2\x80\x94 app 480 requested, continuing without "
            "it\n  opened project " +
                (root / "game" / "data").string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(data / "save" / "slot.ron"));

  // The second start finds the player's data in place and copies nothing.
  Outcome again = run_opening(exe, {"vexmora-player", "--shot", shot, "--frames", "0"}, root,
                      {"VEXMORA_DATA_DIR=" + data.string()});
  // The copy message came before the banner on the first start, so output that begins with the
  // banner shows that nothing was copied.
  EXPECT_TRUE(again.out.starts_with("Star Miner \xE2\x80\x94 Vexmora v0.111.3\nwrote ")) << again.out;
}

TEST_F(ShippedGame, BrokenManifestIsReportedWithLineAndColumn) {
  // The repeated title is on the third line, which gives the 3 in the expected position; the
  // column is left open.
  write(root / "game" / "vexmora-game.ron", "(\n  title: \"x\",\n  title: \"y\",\n  project: \"data\",\n)");
  Outcome r = run_opening(exe, {"vexmora-player"}, root);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("vexmora-game.ron next to the binary is invalid (3:")) << r.err;
  // A broken manifest is reported and then treated like an absent one, so the usual no-game text
  // follows and the exit code is 2 here too.
  EXPECT_TRUE(r.err.ends_with("); starting as editor\n" + kNoGame)) << r.err;

  // With a PROJECT the broken manifest is still reported, and the project plays.
  write(root / "proj" / "project.ron", "()");
  const std::string shot = (root / "shot.png").string();
  // The project path makes the manifest unnecessary, so the same report appears but the run ends
  // with 0.
  Outcome dev = run_opening(exe, {"vexmora-player", "proj", "--shot", shot, "--frames", "0"}, root);
  EXPECT_EQ(dev.code, 0);
  EXPECT_TRUE(dev.err.starts_with("vexmora-game.ron next to the binary is invalid (3:")) << dev.err;
  EXPECT_EQ(dev.out, "proj \xE2\x80\x94 Vexmora v0.111.3\nwrote " + shot + " (1280x720, frame 1)\n");
}

// A project folder with its settings, for the window-loop runs.
class PlayerLoop : public ShippedGame {
 protected:
  void SetUp() override {
    ShippedGame::SetUp();
    // An empty settings value is enough for a project to open; the file must exist, or the folder
    // is refused.
    write(root / "proj" / "project.ron", "()");
  }
};

TEST_F(PlayerLoop, ShotWithoutADisplayWritesTheChosenFrame) {
  const std::string shot = (root / "out.png").string();
  Outcome r = run_opening(exe, {"vexmora-player", "proj", "--shot", shot, "--frames", "3"}, root);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "proj \xE2\x80\x94 Vexmora v0.111.3\nwrote " + shot + " (1280x720, frame 3)\n");
  EXPECT_EQ(r.err, "  opened project proj\n");
  const std::string png = slurp(shot);
  // The size field read below is 8 bytes at offset 16, after the 8-byte signature and the first
  // chunk's length and type, so at least 24 bytes are needed. A shorter file would make substr
  // throw or return too little.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The header's size: 1280 x 720, big-endian.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x05\x00\0\0\x02\xD0", 8));

  // Only the file extension differs, and it selects the format: a JPEG file starts with the bytes
  // FF D8 FF.
  const std::string jpg = (root / "out.jpg").string();
  Outcome j = run_opening(exe, {"vexmora-player", "proj", "--shot", jpg, "--frames", "1"}, root);
  EXPECT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(slurp(jpg).substr(0, 3), "\xFF\xD8\xFF");
}

TEST_F(PlayerLoop, UnwritableShotExitsOne) {
  // The parent folder does not exist. The player must not create it, but report the system's error
  // and end with 1, after the project has opened.
  const std::string shot = (root / "missing" / "out.png").string();
  Outcome r = run_opening(exe, {"vexmora-player", "proj", "--shot", shot, "--frames", "1"}, root);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "  opened project proj\n--shot: could not write " + shot + ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(shot));
}

// The shot's path is the user's own: from inside the project folder,
// `../x.png` is written beside it, as any command-line tool would.
TEST_F(PlayerLoop, AShotPathIsTakenFromTheWorkingFolderAsTyped) {
  // The working folder is the project itself, so ../x.png means x.png directly under root, and the
  // output must keep the path as typed.
  Outcome r = run_opening(exe, {"vexmora-player", ".", "--shot", "../x.png", "--frames", "1"}, root / "proj");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("wrote ../x.png (1280x720, frame 1)\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(slurp(root / "x.png").substr(1, 3), "PNG");
}

// Without a display and without --shot there is nothing to show a frame on:
// the reason ends the run with exit code 1, and nothing crashed.
TEST_F(PlayerLoop, NoDisplayWithoutAShotExitsOneWithTheReason) {
  Outcome r = run_opening(exe, {"vexmora-player", "proj", "--frames", "3"}, root);
  EXPECT_EQ(r.code, 1) << r.err;
  // With position 0, rfind can match only at the very start, so this checks that the log does not
  // begin with the opening line.
  EXPECT_EQ(r.err.rfind("  opened project proj\n", 0), std::string::npos) << r.err;  // no project is opened
  EXPECT_NE(r.err.find("event loop: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pass --shot PATH"), std::string::npos) << r.err;
  // A missing display is an ordinary failure: it must leave neither a crash file nor a panic
  // message behind.
  EXPECT_FALSE(fs::exists(root / "proj" / "save" / "crash.txt"));
  EXPECT_EQ(r.err.find("panic"), std::string::npos) << r.err;
}

TEST_F(PlayerLoop, FrameDumpsEveryFrameButTheShot) {
  // Neither folder level exists yet. The player has to create both, or the directory listing below
  // would throw.
  const fs::path dumps = root / "dumps" / "deeper";
  const std::string shot = (root / "out.png").string();
  Outcome r = run_opening(exe, {"vexmora-player", "proj", "--shot", shot, "--frames", "5"}, root,
                  {"VEXMORA_FRAME_DUMP=" + dumps.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dumps)) names.push_back(entry.path().filename().string());
  // A directory is listed in no set order. The zero-padded numbers make the sorted names follow
  // the frame order.
  std::sort(names.begin(), names.end());
  // Five frames are played but four are dumped, since the fifth is the one written as the shot.
  EXPECT_EQ(names, (std::vector<std::string>{"frame-00001.png", "frame-00002.png", "frame-00003.png",
                                             "frame-00004.png"}));
  // Every dump is complete (the process waits for its writers): each ends
  // with the PNG end chunk. The frames themselves may differ.
  const std::string end_chunk("IEND\xAE\x42\x60\x82", 8);
  for (const auto& n : names) {
    const std::string png = slurp(dumps / n);
    // Comparing the ending finds a file cut off in the middle of writing, which would still have a
    // valid name and header.
    EXPECT_TRUE(png.size() > end_chunk.size() && png.ends_with(end_chunk)) << n;
  }
  EXPECT_TRUE(fs::exists(shot));
}

}  // namespace startup_test
