// Plays fixture projects with the real player and checks what opening them
// prints: which scene opened (each scene carries its own broken link, so its
// link error names it), the entry-scene fallbacks, the settings and the
// stray scene copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace fs = std::filesystem;

namespace project_open_test {
using player_test::Outcome;
using player_test::slurp;
using player_test::write;

using player_test::run_opening;

// A scene whose one node names a parent id that nothing carries.
std::string scene_with_link(const std::string& name) {
  // Scene and node get the same name, so the error tells the scene whichever of the two it quotes.
  return "(name: \"" + name + "\", nodes: [(name: \"" + name + "\", parent_id: Some(1))])";
}

// The escapes are the UTF-8 bytes of a link sign and a long dash. A space follows each group
// because a hex escape takes in every hex digit after it.
std::string link_error(const std::string& name) {
  return "vexmora: error: \xF0\x9F\x94\x97 \"" + name +
         "\" names parent id 1, which no node in this scene carries \xE2\x80\x94 it will load as a root\n";
}

// The tests write their project files themselves and copy no fixture. play() cuts off the closing
// announcement, so a test compares exactly what the opening reported, and any unexpected extra
// line fails it.
class ProjectOpen : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
  }
  // Plays `proj` for one frame and gives what it wrote to standard error.
  std::string play() {
    Outcome r = run_opening(VEXMORA_PLAYER_EXE,
                    {"vexmora-player", "proj", "--shot", (root / "shot.png").string(), "--frames", "1"}, root);
    EXPECT_EQ(r.code, 0) << r.err;
    // Every opening ends with its announcement; the rest is what it reported.
    const std::string opened = "  opened project proj\n";
    EXPECT_TRUE(r.err.ends_with(opened)) << r.err;
    // Cuts just when the ending is there; otherwise the whole text goes back to the caller, whose
    // comparison then shows it.
    if (r.err.ends_with(opened)) r.err.resize(r.err.size() - opened.size());
    return r.err;
  }
  fs::path proj() const { return root / "proj"; }
};

TEST_F(ProjectOpen, EntrySceneAndItsFallbacksShowOnStandardError) {
  write(proj() / "scenes" / "levels" / "intro.ron", scene_with_link("intro"));
  write(proj() / "scenes" / "first.ron", scene_with_link("first"));
  // The entry is written with spaces around it, without the scenes folder and without the
  // extension, and must still find scenes/levels/intro.ron. script_vec3 is given because opening a
  // project without it writes the setting into project.ron.
  write(proj() / "project.ron", "(entry_scene: Some(\" levels/intro \"), script_vec3: Some(Fast))");
  EXPECT_EQ(play(), link_error("intro"));

  write(proj() / "project.ron", "(entry_scene: Some(\"levels/nope\"), script_vec3: Some(Fast))");
  EXPECT_EQ(play(), "  entry scene levels/nope doesn't exist; falling back\n" + link_error("first"));

  // The error position follows from this text: on the second line the 3 that stands where a string
  // belongs is the 17th character. e.ron also comes before first.ron by name, yet the fallback
  // passes over it and does not report it a second time.
  write(proj() / "scenes" / "e.ron", "(name: \"e\",\n nodes: [(name: 3)])");
  write(proj() / "project.ron", "(entry_scene: Some(\"e\"), script_vec3: Some(Fast))");
  EXPECT_EQ(play(),
            "  entry scene e failed to load (scene parse error: 2:17: Expected string); falling back\n" +
                link_error("first"));
}

TEST_F(ProjectOpen, WithoutAnEntryTheFirstSceneThatReadsOpensSilently) {
  write(proj() / "project.ron", "(script_vec3: Some(Fast))");
  // This text breaks off in the middle of a field. It comes first by name, but nothing is printed
  // about it, unlike an entry scene that fails to load.
  write(proj() / "scenes" / "a.ron", "(name: ");
  write(proj() / "scenes" / "b.ron", scene_with_link("b"));
  EXPECT_EQ(play(), link_error("b"));

  // No scene at all: the built-in one, and no file is written for it.
  fs::remove_all(proj() / "scenes");
  EXPECT_EQ(play(), "");
  // is_empty throws when the path does not exist, so this also shows that opening made the scenes
  // folder again.
  EXPECT_TRUE(fs::is_empty(proj() / "scenes"));
}

TEST_F(ProjectOpen, BrokenSettingsAreReportedAndLeftAlone) {
  const std::string broken = "(\n    vsync: Sometimes,\n)";
  write(proj() / "project.ron", broken);
  EXPECT_EQ(play(),
            "vexmora: error: proj/project.ron could not be read (2:12: Unexpected variant named `Sometimes` in enum "
            "`VsyncDoc`, expected one of `On`, `Adaptive`, `Off` instead) \xE2\x80\x94 the project has opened "
            "with DEFAULT settings, so its title, frame pacing, layers and mixer are not the ones in that file. Fix "
            "the file and reopen; nothing has overwritten it.\n");
  // The message promises that nothing was overwritten, so the file must still match byte for byte.
  EXPECT_EQ(slurp(proj() / "project.ron"), broken);

  // A project from before the vector setting is pinned to the exact one.
  write(proj() / "project.ron", "()");
  EXPECT_EQ(play(), "");
  // The setting is looked for on disk, because opening adds it to the file and prints nothing
  // about it.
  EXPECT_NE(slurp(proj() / "project.ron").find("script_vec3: Some(Exact)"), std::string::npos);
}

TEST_F(ProjectOpen, StraySceneCopiesAreReported) {
  write(proj() / "project.ron", "(script_vec3: Some(Fast))");
  write(proj() / "scenes" / "first.ron", "(name: \"first\")");
  write(proj() / "scenes" / "a.ron", "(name: \"a\")");
  write(proj() / "scenes" / "old" / "a.ron", "(name: \"a\")");
  // b.ron has no namesake directly under scenes, so it must not be reported; a.ron has one.
  write(proj() / "scenes" / "old" / "b.ron", "(name: \"b\")");
  EXPECT_EQ(play(),
            "vexmora: warning: \xE2\x9A\xA0 scenes/old/a.ron is shadowed by scenes/a.ron \xE2\x80\x94 a version "
            "of Vexmora before v0.37.1 saved subfolder scenes to the project root, so scenes/a.ron probably holds "
            "edits you made and never saw. Compare the two; the root one is usually the newer. Nothing has been "
            "moved.\n");
}

TEST_F(ProjectOpen, ABrokenTileSetIsReportedOnce) {
  write(proj() / "project.ron", "(script_vec3: Some(Fast))");
  write(proj() / "tilesets" / "bad.tileset.ron", "(\n    sheet_cols: 2,\n    sheet_cols: 3,\n)");
  write(proj() / "tilesets" / "good.tileset.ron", "(name: \"good\", tiles: {1: (collision: Full)})");
  // Neither of the next two files is a tile set by name: one has its ending in capitals, the other
  // lacks the .tileset part. Their broken text must therefore go unreported.
  write(proj() / "tilesets" / "forest.TILESET.RON", "broken(");
  write(proj() / "tilesets" / "forest.ron", "broken(");
  EXPECT_EQ(play(),
            "vexmora: error: tileset 'tilesets/bad.tileset.ron' could not be read (3:5: Unexpected duplicate field "
            "`sheet_cols` in `TileSet`) \xE2\x80\x94 it will NOT be overwritten. Fix or remove the file; tiles from "
            "it collide with nothing until then.\n");
}

TEST_F(ProjectOpen, TerrainWithoutItsFileStartsFlatAndNamesWhatIsThere) {
  write(proj() / "project.ron", "(entry_scene: Some(\"first\"), script_vec3: Some(Fast))");
  write(proj() / "scenes" / "first.ron", "(name: \"first\", nodes: [(name: \"Ground\", matter: Terrain(id: 1))])");
  // The file name that is looked for joins the scene's file name and the terrain's id: first and 1
  // give first.1.cfield.
  EXPECT_EQ(play(), "vexmora: warning: \xCE\x94 Ground: no terrain data at terrain/first.1.cfield \xE2\x80\x94 starting "
                    "flat\n");

  // An empty chunk file of voxel size 1, and a one-cell volume file.
  const std::string chunks("VCF1\x01\x00\x00\x00\x00\x00\x80\x3f\x80\x80\x80\xff\x00\x00\x00\x00", 20);
  // Both strings pass their length, because the bytes contain zeros and a string built from a bare
  // pointer would end at the first one. This header is 16 bytes, and the next line adds 24 and 8
  // for a file of 48.
  std::string volume("VTRN\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00", 16);
  volume += std::string(24, '\0') + std::string("\x00\x00\x80\xbf\x80\x80\x80\xff", 8);
  write(proj() / "terrain" / "old.1.cfield", chunks);
  write(proj() / "terrain" / "a.1.cfield", chunks);
  // old was written before a but is listed after it: the names come sorted, not in the order of
  // writing.
  EXPECT_EQ(play(), "vexmora: warning: \xCE\x94 Ground: no terrain data at terrain/first.1.cfield, but "
                    "terrain/a.1.cfield, terrain/old.1.cfield exists. If this scene was renamed, its terrain did not "
                    "follow \xE2\x80\x94 rename that file to match the scene and reopen.\n");

  // Three names are accepted for the same terrain: chunks with the id, and a volume with or
  // without it. Each file is removed before the next is written, so each has to be enough by
  // itself. The two strays from above are still there and no longer cause a warning.
  for (const char* name : {"first.1.cfield", "first.1.tfield", "first.tfield"}) {
    write(proj() / "terrain" / name, std::string(name).ends_with(".cfield") ? chunks : volume);
    EXPECT_EQ(play(), "") << name;
    fs::remove(proj() / "terrain" / name);
  }
}

TEST_F(ProjectOpen, AnimationFilesThatDoNotReadOrShareAKeyAreReported) {
  write(proj() / "project.ron", "(script_vec3: Some(Fast))");
  write(proj() / "anims" / "run.anim.ron", "(name: \"run\", duration: 1.0, channels: [])");
  // With their endings taken off, this file and run.anim.ron both come down to the key anims/run.
  write(proj() / "anims" / "run.spriteanim.ron", "(frames: [(cell: 1)])");
  // Unlike run.anim.ron this one has no channels, which makes it unreadable.
  write(proj() / "anims" / "bad.anim.ron", "(name: \"bad\", duration: 1.0)");
  const std::string err = play();
  const std::string duplicate =
      "vexmora: warning: two animation files claim the key anims/run \xE2\x80\x94 one of them is being ignored. "
      "Rename one: a .anim.ron and a .spriteanim.ron of the same name in the same folder cannot both be anims/run.";
  std::size_t duplicates = 0, unreadable = 0;
  // Lines are counted one at a time, so neither their order nor the parser's own wording after the
  // file name is fixed here. getline drops the line break, which is why `duplicate` has none.
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    duplicates += line == duplicate;
    unreadable += line.starts_with("vexmora: warning: anims/bad.anim.ron: ");
  }
  EXPECT_EQ(duplicates, 1u) << err;
  EXPECT_EQ(unreadable, 1u) << err;
}

TEST(ExampleOpen, PlayingTheExampleChangesNoFile) {
  // Opening writes the script-API description into the project, so the run
  // plays a copy of the example, never the checkout's own folder.
  const fs::path example = fs::path(testing::TempDir()) / ("example_open_" + std::to_string(::getpid()));
  fs::remove_all(example);
  fs::copy(VEXMORA_EXAMPLE_DIR, example, fs::copy_options::recursive);
  // Every file of the copy but the save and the player's own folder.
  const auto files = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(example)) {
      const std::string rel = fs::relative(e.path(), example).generic_string();
      // generic_string gives forward slashes on every platform, which the two prefix checks rely
      // on.
      if (e.is_regular_file() && !rel.starts_with("save/") && !rel.starts_with(".vexmora/")) out[rel] = slurp(e.path());
    }
    return out;
  };
  const auto before = files();
  // The picture goes beside the copy, since inside it would count as a new file.
  const fs::path shot = fs::path(testing::TempDir()) / ("example_open_" + std::to_string(::getpid()) + ".png");
  Outcome r = run_opening(VEXMORA_PLAYER_EXE, {"vexmora-player", example.string(), "--shot", shot.string(), "--frames", "1"},
                  testing::TempDir());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "  opened project " + example.string() + "\n");
  const auto after = files();
  // This loop finds files that were added or changed. A deleted file would slip through it, and
  // the equal counts below rule that out.
  for (const auto& [rel, text] : after) EXPECT_TRUE(before.contains(rel) && before.at(rel) == text) << rel;
  EXPECT_EQ(after.size(), before.size());
  fs::remove(shot);
  fs::remove_all(example);
}

}  // namespace project_open_test
