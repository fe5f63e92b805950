// The project's tile sets: which files are read, the registry keys, and the
// report of a broken file, once while it stays broken.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/console.hpp"
#include "project/tilesets.hpp"
#include "support/temp_files.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using test_support::fresh_test_dir;
using test_support::write_file;

namespace {

// What a project keeps between loads: the sets and the keys already reported live on from one
// `load` to the next, as the tests of repeated loads need.
struct Registry {
  project::TileSets tilesets;
  std::unordered_set<std::string> unreadable;
  app::Console console;
  std::vector<std::string> load(const fs::path& root) {
    console.echo = false;
    // Cleared before each load, so the texts returned are that load's own reports.
    console.clear();
    project::load_tilesets(root, tilesets, unreadable, console);
    std::vector<std::string> texts;
    for (const auto& e : console.entries()) texts.push_back(e.text);
    return texts;
  }
};

// The whole console line must match. The escaped bytes are a dash in UTF-8.
std::string report(const std::string& key, const std::string& error) {
  return "tileset '" + key + "' could not be read (" + error +
         ") \xE2\x80\x94 it will NOT be overwritten. Fix or remove the file; tiles from it collide with nothing "
         "until then.";
}

}  // namespace

TEST(ProjectTileSets, OnlyTileSetFilesAreReadUnderTheirKeys) {
  const fs::path root = fresh_test_dir("tilesets_");
  Registry r;
  EXPECT_TRUE(r.load(root).empty());  // no folder
  write_file(root / "tilesets" / "forest.tileset.ron", "(name: \"forest\")");
  // The suffix alone is enough of a name, and `()` reads as a set with its defaults.
  write_file(root / "tilesets" / ".tileset.ron", "()");
  // The ending must match exactly, case included. The contents do not parse, so reading one of
  // these would show up as a report.
  for (const char* other : {"forest.TILESET.RON", "forest.ron", "forest.tileset.ron.bak"})
    write_file(root / "tilesets" / other, "broken(");
  fs::create_directories(root / "tilesets" / "nested.tileset.ron.d");
  EXPECT_TRUE(r.load(root).empty());
  ASSERT_EQ(r.tilesets.size(), 2u);
  EXPECT_EQ(r.tilesets.at("tilesets/forest.tileset.ron").name, "forest");
  EXPECT_TRUE(r.tilesets.contains("tilesets/.tileset.ron"));
}

TEST(ProjectTileSets, ABrokenFileIsReportedOnceWhileItStaysBroken) {
  const fs::path root = fresh_test_dir("tilesets_");
  const fs::path file = root / "tilesets" / "bad.tileset.ron";
  const std::string key = "tilesets/bad.tileset.ron";
  Registry r;
  write_file(file, "(name: \"first\")");
  r.load(root);
  write_file(file, "(name: \"a\",\n name: \"b\")");
  EXPECT_EQ(r.load(root), (std::vector<std::string>{report(key, "2:2: Unexpected duplicate field `name` in `TileSet`")}));
  EXPECT_EQ(r.tilesets.at(key).name, "first");  // the last good load stays
  EXPECT_TRUE(r.load(root).empty());
  // A good load replaces the set and forgets the key, so the next breakage is reported anew.
  write_file(file, "(name: \"second\")");
  EXPECT_TRUE(r.load(root).empty());
  EXPECT_EQ(r.tilesets.at(key).name, "second");
  EXPECT_FALSE(r.unreadable.contains(key));
  // The byte 0xFF never occurs in UTF-8, so the text is refused before its syntax matters.
  write_file(file, "(name: \"x\xFF\")");
  const std::vector<std::string> texts = r.load(root);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("tileset '" + key + "' could not be read (invalid utf-8")) << texts[0];
}
