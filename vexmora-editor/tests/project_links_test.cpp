// The listings of a project's folders and links in them: a link that leads
// out of the project is not followed, one that stays inside keeps working.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/console.hpp"
#include "app/data_folder.hpp"
#include "project/open_project.hpp"
#include "project/tilesets.hpp"
#include "support/temp_files.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_script/scene_api.hpp"

namespace project_links_test {
namespace {
namespace fs = std::filesystem;
using namespace vexmora_editor;
using test_support::fresh_test_dir;
using test_support::slurp;
using test_support::write_file;

// The same readable text goes to both sides of the boundary, so a link followed by mistake would
// show up as an extra name and not be passed over as a file that doesn't parse.
constexpr const char* kScene = R"((name: "Elsewhere", nodes: []))";

TEST(ProjectLinks, ListingsFollowOnlyLinksThatStayInside) {
  const fs::path root = fresh_test_dir("project_links_");
  const fs::path proj = root / "proj", outside = root / "outside";
  write_file(outside / "evil.ron", kScene);
  write_file(outside / "deep" / "evil.ron", kScene);
  write_file(outside / "evil.tileset.ron", "not a tile set");
  write_file(proj / "other" / "kept.ron", kScene);
  write_file(proj / "other" / "kept.tileset.ron", "not a tile set");
  write_file(proj / "scenes" / "main.ron", kScene);
  write_file(proj / "materials" / "wood.ron", "(color: (1.0, 1.0, 1.0))");
  fs::create_directories(proj / "tilesets");
  fs::create_directories(proj / "save");
  // The name sorts before b_in, so the fallback scene below would be a_out.ron if this link were
  // followed.
  fs::create_symlink(outside / "evil.ron", proj / "scenes" / "a_out.ron");
  fs::create_symlink(proj / "other" / "kept.ron", proj / "scenes" / "b_in.ron");
  fs::create_directory_symlink(outside / "deep", proj / "scenes" / "deep");
  // This folder makes kept.ron reachable a second time beside b_in, and the scene listing gives
  // both names. kept.tileset.ron is listed as linked/kept.tileset because just the last extension
  // is cut, and its text being no scene doesn't keep it out.
  fs::create_directory_symlink(proj / "other", proj / "scenes" / "linked");
  // Following this one would take the walk over the whole file system.
  fs::create_directory_symlink("/", proj / "scenes" / "root");
  fs::create_directory_symlink(proj / "scenes", proj / "scenes" / "loop");
  fs::create_symlink(outside / "evil.ron", proj / "materials" / "out.ron");
  fs::create_symlink(proj / "materials" / "wood.ron", proj / "materials" / "alias.ron");
  fs::create_symlink(outside / "evil.tileset.ron", proj / "tilesets" / "out.tileset.ron");
  fs::create_symlink(proj / "other" / "kept.tileset.ron", proj / "tilesets" / "in.tileset.ron");
  write_file(proj / "save" / "slot.ron", "()");
  fs::create_symlink(outside / "evil.ron", proj / "save" / "out.ron");
  fs::create_directory_symlink(outside, proj / "save" / "away");
  fs::create_symlink(proj / "save" / "slot.ron", proj / "save" / "again.ron");

  struct Case {
    const char* name;
    // Runs in the loop below, not while the table is built; the lambdas hold proj and root by
    // reference, so both must outlive the loop.
    std::function<std::vector<std::string>()> list;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"scenes", [&] { return vexmora_script::list_project_scenes(proj); },
       // The loop back to scenes/ is listed once, as scenes/ itself.
       {"b_in", "linked/kept", "linked/kept.tileset", "main"}},
      {"materials",
       [&] {
         std::vector<std::string> names;
         // A file that was read gives a material or an error.
         const auto folder = vexmora_scene::read_material_doc(proj / "materials");
         for (const auto& [name, doc] : folder.materials) names.push_back(name);
         for (const auto& error : folder.errors) names.push_back(fs::path(error.file).stem().string());
         std::sort(names.begin(), names.end());
         return names;
       },
       {"alias", "wood"}},
      {"tile sets",
       [&] {
         project::TileSets sets;
         std::unordered_set<std::string> unreadable;
         app::Console console;
         console.echo = false;
         project::load_tilesets(proj, sets, unreadable, console);
         // Both files are broken: a file that was read is reported.
         std::vector<std::string> names(unreadable.begin(), unreadable.end());
         // The set has no fixed order, so the names are sorted before they are compared.
         std::sort(names.begin(), names.end());
         return names;
       },
       {"tilesets/in.tileset.ron"}},
      {"the fallback scene",
       [&] {
         // No entry scene and no first.ron: the first scene by name that reads.
         return std::vector<std::string>{project::choose_entry_scene(proj).path.filename().string()};
       },
       {"b_in.ron"}},
      {"the first-start save copy",
       [&] {
         // These checks are EXPECT since ASSERT returns without a value, which a lambda returning
         // a vector can't do.
         EXPECT_TRUE(app::tree_has_files(proj / "save"));
         auto copied = app::copy_tree_counting(proj / "save", root / "data" / "save");
         EXPECT_TRUE(copied);
         std::vector<std::string> names;
         // By default this iterator lists a link to a folder but doesn't enter it, so a link that
         // had been copied would still turn up here by name.
         for (const auto& e : fs::recursive_directory_iterator(root / "data" / "save"))
           names.push_back(e.path().lexically_relative(root / "data" / "save").generic_string());
         std::sort(names.begin(), names.end());
         return names;
       },
       // The link to slot.ron is left out as every link is.
       {"slot.ron"}},
  };
  // Cases run in table order, and a failed comparison doesn't stop those after it.
  for (const Case& c : cases) EXPECT_EQ(c.list(), c.want) << c.name;
  // Neither loading nor copying has written through a link.
  EXPECT_EQ(slurp(outside / "evil.ron"), kScene);
  // exists() follows links, and the outside folder is still there, so this catches a copied link
  // as well as a copied folder.
  EXPECT_FALSE(fs::exists(root / "data" / "save" / "away"));
}

}  // namespace
}  // namespace project_links_test
