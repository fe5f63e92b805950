// The last stage of opening a project: the material refresh, the texture
// settings, the starter layout and the announcement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

extern "C" {
#include <lua.h>
}

#include "app/editor.hpp"
#include "project/open_project.hpp"
#include "project/registries.hpp"
#include "project/scaffold.hpp"
#include "project/texture_settings.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/api_description.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using namespace vexmora_editor::project;
using vexmora_core::material::Material;
using vexmora_core::material::ObjectMaterials;
using vexmora_core::texture::FilterMode;
using vexmora_core::texture::WrapMode;
using vexmora_scene::TexSetting;
using test_support::fresh_test_dir;
using test_support::slurp;
using test_support::write_file;

namespace {

std::unique_ptr<app::Editor> make_editor(const fs::path& root) {
  auto e = std::make_unique<app::Editor>(
      app::EditorInit{"t", root.string(), std::nullopt, std::nullopt, std::nullopt, 60});
  e->app.console.echo = false;
  return e;
}

// Fields other than source and color keep their defaults, so in a comparison of two such materials
// these two alone can differ.
Material sourced(std::string source, std::array<float, 3> color) {
  Material m;
  m.source = std::move(source);
  m.color = color;
  return m;
}

// Component changes journaled for the entity index since `mark`.
std::size_t journal_count(const vexmora_core::ecs::World& w, std::uint32_t index, std::size_t mark) {
  // Cutting the journal at `mark` keeps the setup's inserts out of the count. The component type
  // is not checked, so a change to any component of the entity counts.
  std::size_t n = 0;
  for (const auto& entry : w.journal().subspan(mark))
    if (entry.entity == index && entry.kind == vexmora_core::ecs::kJournalComponent) ++n;
  return n;
}

}  // namespace

TEST(ProjectRegistries, MaterialRefreshFromTheLibrary) {
  const fs::path root = fresh_test_dir("reg_materials_");
  write_file(root / "materials/red.ron", "(color: (1.0, 0.0, 0.0))");
  // This file has the same stem as the one above but lies a folder deeper. The library must hold a
  // single "red", the one directly under materials, so sub-folders add nothing.
  write_file(root / "materials/sub/red.ron", "(color: (0.0, 0.0, 1.0))");
  write_file(root / "materials/broken.ron", "(color: ");
  // Opening a pipe for reading blocks until a writer appears, so a loader that opened it would
  // hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((root / "materials/pipe.ron").c_str(), 0600), 0);
  std::vector<std::string> problems;
  const MaterialLibrary library = load_material_library(root, &problems);
  // The files left out are named for the Console, the pipe without being opened.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].starts_with("materials/broken.ron:1:")) << problems[0];
  EXPECT_EQ(problems[1], "materials/pipe.ron: the file could not be read: it is not a regular file");
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].first, "red");
  EXPECT_EQ(library[0].second.source, "materials/red.ron");

  const std::array<float, 3> old{0.2f, 0.2f, 0.2f}, red{1.0f, 0.0f, 0.0f};
  const Material fresh = *material_by_name(library, "red");
  struct Case {
    const char* name;
    Material before;
    std::array<float, 3> after;
    // Component entries expected in the journal for this entity after the refresh: 1 where the
    // source names a library material, 0 where it does not.
    std::size_t journaled;
  };
  // The last case is the subtle one: its value already matches, yet one entry is expected, because
  // a library material is taken for changing before it is compared. Sources outside the library
  // must leave no entry at all.
  const std::vector<Case> cases = {
      {"library file", sourced("materials/red.ron", old), red, 1},
      {"sub-folder", sourced("materials/sub/red.ron", old), old, 0},
      {"capital folder", sourced("Materials/red.ron", old), old, 0},
      {"no such file", sourced("materials/blue.ron", old), old, 0},
      {"no source", Material{}, {1.0f, 1.0f, 1.0f}, 0},
      {"already current", fresh, red, 1},
  };
  vexmora_core::ecs::World world;
  std::vector<vexmora_core::ecs::Entity> entities;
  for (const Case& c : cases) {
    auto e = world.spawn();
    world.insert(e.index, e.generation, c.before);
    entities.push_back(e);
  }
  // A model node whose parts already match, and one with one stale part.
  auto matching = world.spawn();
  world.insert(matching.index, matching.generation, ObjectMaterials{{{"body", fresh}, {"hat", Material{}}}});
  auto stale = world.spawn();
  world.insert(stale.index, stale.generation,
               ObjectMaterials{{{"a", sourced("materials/red.ron", old)}, {"b", sourced("textures/red.ron", old)}}});
  // Taken after the last insert and before the refresh, so the counts below cover the refresh
  // alone.
  const std::size_t mark = world.journal().size();

  refresh_world_materials(world, library);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Material* m = world.get<Material>(entities[i].index);
    EXPECT_EQ(m->color, cases[i].after) << cases[i].name;
    EXPECT_EQ(journal_count(world, entities[i].index, mark), cases[i].journaled) << cases[i].name;
  }
  // The refresh replaces the whole material, not just its color.
  EXPECT_EQ(*world.get<Material>(entities[0].index), fresh);
  // A node whose parts all match is journaled once as well, and a node with a stale part once for
  // the node, not once for each part.
  EXPECT_EQ(journal_count(world, matching.index, mark), 1u);
  EXPECT_EQ(world.get<ObjectMaterials>(matching.index)->parts.at("body"), fresh);
  EXPECT_EQ(journal_count(world, stale.index, mark), 1u);
  EXPECT_EQ(world.get<ObjectMaterials>(stale.index)->parts.at("a"), fresh);
  // The source ends in red.ron but lies under textures, so the part keeps its old color.
  EXPECT_EQ(world.get<ObjectMaterials>(stale.index)->parts.at("b").color, old);
}

// The refresh must record in the World exactly what a plain walk records
// that lists the entities first and takes each library material for changing
// by index: the same values, change count, column versions and journal, in
// the same order, whatever the mix and order of sources.
TEST(ProjectRegistries, MaterialRefreshRecordsWhatAPlainWalkRecords) {
  using vexmora_core::ecs::World;
  const std::array<float, 3> old{0.2f, 0.2f, 0.2f};
  // Entry "b" shows that the library's value is copied with its source: an entity that named
  // materials/b.ron names "elsewhere" after the refresh.
  MaterialLibrary library = {
      {"a", sourced("materials/a.ron", {1, 0, 0})},
      {"b", sourced("elsewhere", {0, 1, 0})},           // carries its own source
      {"xab", sourced("materials/xab.ron", {0, 0, 1})},  // "xab" and "yab" differ only far from the end
      {"yab", sourced("materials/yab.ron", {0, 1, 1})},
      {"z", sourced("materials/z.ron", {0.0f, 0.5f, 0.5f})},
  };
  // The mix covers library hits, a well-formed name with no library entry (missing), other
  // folders, a sub-folder, no source at all, and "m", which is shorter than the folder prefix.
  const std::vector<std::optional<std::string>> sources = {
      "materials/a.ron", "materials/xab.ron", "materials/b.ron", "materials/yab.ron", "materials/missing.ron",
      "materials/xab.ron", "textures/a.ron", std::nullopt, "materials/sub/a.ron", "m", "materials/z.ron",
      "materials/a.ron"};
  // Both worlds come from this one function, so they start with the same entities, column order
  // and journal. Any difference found later comes from the refresh.
  const auto make_world = [&] {
    World w;
    std::vector<vexmora_core::ecs::Entity> es;
    for (std::size_t i = 0; i < 60; ++i) {
      Material m;
      m.source = sources[i % sources.size()];
      if (m.source)
        if (auto name = library_material_name(*m.source))
          if (auto v = material_by_name(library, *name)) m.color = v->color;  // the source is kept
      // The 12 sources repeat and 12 is a multiple of 3, so the outdated entries are those at list
      // positions 0, 3, 6 and 9. The materials/a.ron at position 11 therefore stays current, while
      // the one at position 0 is stale.
      if (i % 3 == 0) m.color = old;                                           // out of date
      // 0.0f == -0.0f holds, so the refresh must see such a material as matching and leave it. The
      // sign then shows whether the value was needlessly overwritten; the xab and z entries keep
      // theirs.
      if (m.color[0] == 0.0f) m.color[0] = -0.0f;  // equal to the library's 0 but not the same bits
      auto e = w.spawn();
      w.insert(e, m);
      es.push_back(e);
      // Twelve nodes get a part, by turns from materials/a.ron and materials/xab.ron, each with
      // the old color. These two list entries hold a value, so the dereference is valid.
      if (i % 5 == 0) w.insert(e, ObjectMaterials{{{"p", sourced(*sources[(i / 5) % 2], old)}}});
    }
    // Swap-removals put the dense order out of index order.
    for (std::size_t i : {4u, 17u, 30u}) w.remove<Material>(es[i].index, es[i].generation);
    return w;
  };

  World plain = make_world(), fast = make_world();
  const std::size_t mark = plain.journal().size();
  ASSERT_EQ(fast.journal().size(), mark);
  {
    // Both index lists are copied before anything changes, so no view into a column is held across
    // get_mut. Materials come before parts, and since the journals are compared entry by entry,
    // the refresh has to keep that order.
    std::vector<std::uint32_t> indices, parts;
    for (const auto& entry : plain.column<Material>()->dense()) indices.push_back(entry.entity.index);
    for (const auto& entry : plain.column<ObjectMaterials>()->dense()) parts.push_back(entry.entity.index);
    for (std::uint32_t index : indices) {
      // Reading through the const getter first keeps entities without a library material out of
      // the journal.
      const Material* current = plain.get<Material>(index);
      if (!current->source) continue;
      auto name = library_material_name(*current->source);
      auto value = name ? material_by_name(library, *name) : std::nullopt;
      if (!value) continue;
      // Taking the material for changing is what records the change, even when the comparison
      // below then leaves the value as it is.
      Material* m = plain.get_mut<Material>(index);
      if (!(*m == *value)) *m = *value;
    }
    for (std::uint32_t index : parts) {
      // The new part values are worked out from the const view; the single get_mut that follows
      // then records one change for the node, however many parts are replaced.
      auto changed = project_materials_collect(*plain.get<ObjectMaterials>(index), library);
      ObjectMaterials* p = plain.get_mut<ObjectMaterials>(index);
      for (auto& [part, value] : changed) p->parts.insert_or_assign(part, value);
    }
  }
  refresh_world_materials(fast, library);

  EXPECT_EQ(fast.changes(), plain.changes());
  EXPECT_EQ(fast.column<Material>()->version(), plain.column<Material>()->version());
  EXPECT_EQ(fast.column<ObjectMaterials>()->version(), plain.column<ObjectMaterials>()->version());
  ASSERT_EQ(fast.journal().size(), plain.journal().size());
  EXPECT_GT(plain.journal().size(), mark);
  for (std::size_t i = mark; i < plain.journal().size(); ++i) {
    EXPECT_EQ(fast.journal()[i].kind, plain.journal()[i].kind) << i;
    EXPECT_EQ(fast.journal()[i].component, plain.journal()[i].component) << i;
    EXPECT_EQ(fast.journal()[i].entity, plain.journal()[i].entity) << i;
  }
  const auto a = plain.column<Material>()->dense(), b = fast.column<Material>()->dense();
  ASSERT_EQ(a.size(), b.size());
  std::size_t kept_negative_zero = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].entity, a[i].entity) << i;
    EXPECT_EQ(b[i].value, a[i].value) << i;
    // The equality check above cannot tell -0.0 from 0.0, so the sign bit is compared on its own.
    EXPECT_EQ(std::signbit(b[i].value.color[0]), std::signbit(a[i].value.color[0])) << i;
    kept_negative_zero += std::signbit(b[i].value.color[0]);
  }
  EXPECT_GT(kept_negative_zero, 0u);  // a value that already matches is left as it is
  for (const auto& entry : plain.column<ObjectMaterials>()->dense())
    EXPECT_EQ(*fast.get<ObjectMaterials>(entry.entity.index), entry.value);
}

TEST(ProjectRegistries, LibraryNamesAndLookup) {
  const struct {
    const char* source;
    // A library name is the text between "materials/" and ".ron", matched with case and with no
    // further folder in it. "materials/.ron" still fits the pattern and gives an empty name, while
    // "materials.ron" lacks the slash.
    const char* name;  // null: not a library material
  } cases[] = {
      {"materials/stone.ron", "stone"}, {"materials/.ron", ""},          {"materials/rock/stone.ron", nullptr},
      {"textures/stone.ron", nullptr},  {"Materials/stone.ron", nullptr}, {"materials/stone.RON", nullptr},
      {"materials.ron", nullptr},       {"materials/a.ron.bak", nullptr},
  };
  for (const auto& c : cases) {
    auto name = library_material_name(c.source);
    if (c.name) {
      ASSERT_TRUE(name) << c.source;
      EXPECT_EQ(*name, c.name) << c.source;
    } else {
      EXPECT_FALSE(name) << c.source;
    }
  }
  MaterialLibrary library = {{"a", Material{}}, {"b", sourced("elsewhere", {0, 0, 0})}};
  EXPECT_FALSE(material_by_name(library, "A"));
  EXPECT_FALSE(material_by_name({}, "a"));
  EXPECT_EQ(material_by_name(library, "b")->source, "elsewhere");  // the library carries its own source
}

TEST(ProjectRegistries, TextureSettingsFile) {
  const fs::path root = fs::absolute(fresh_test_dir("reg_textures_"));
  // Every call overwrites the same file, so each result depends on the given text alone.
  const auto settings_with = [&](const std::string& text) {
    write_file(root / ".vexmora/textures.ron", text);
    return read_texture_settings(root);
  };
  fs::create_directories(root);
  EXPECT_TRUE(read_texture_settings(root).empty());  // no file

  const std::string absolute = (root / "models/bark.png").string();
  // After the C++ and RON escapes the first key reads textures\grass.png. Keys are stored with
  // forward slashes, and relative to the root when they lie inside it; /elsewhere/x.png lies
  // outside and stays absolute. The struct name and the unknown brightness field are accepted.
  TextureSettings s = settings_with("{\n  \"textures\\\\grass.png\": (filter: Smooth),\n  \"" + absolute +
                                    "\": (wrap: Clamp),\n  \"ui/icon.png\": TexSetting(filter: Smooth, brightness: "
                                    "2.0, sheet_cols: 4, sheet_rows: 2),\n  \"/elsewhere/x.png\": (),\n}");
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(texture_setting_for(s, root, "textures/grass.png"), (TexSetting{FilterMode::Smooth}));
  EXPECT_EQ(texture_setting_for(s, root, "textures\\grass.png"), (TexSetting{FilterMode::Smooth}));
  // The entry sets just the wrap, so the filter falls back to Pixelated and the sheet size to 0 by
  // 0. Relative and absolute spellings find the same entry.
  EXPECT_EQ(texture_setting_for(s, root, "models/bark.png"),
            (TexSetting{FilterMode::Pixelated, WrapMode::Clamp, 0, 0}));
  EXPECT_EQ(texture_setting_for(s, root, absolute), (TexSetting{FilterMode::Pixelated, WrapMode::Clamp, 0, 0}));
  EXPECT_EQ(texture_setting_for(s, root, "ui/icon.png"), (TexSetting{FilterMode::Smooth, WrapMode::Repeat, 4, 2}));
  EXPECT_TRUE(s.contains("/elsewhere/x.png"));
  EXPECT_FALSE(texture_setting_for(s, root, "textures/other.png"));

  // Keys that name the same texture: the later entry wins.
  s = settings_with("{\"a/b.png\": (wrap: Mirror), \"a\\\\b.png\": (wrap: Clamp)}");
  // Both spellings become a/b.png, so one entry is left, with Clamp from the second.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.at("a/b.png").wrap, WrapMode::Clamp);

  // One bad entry discards the whole file.
  EXPECT_TRUE(settings_with("{\"a.png\": (filter: Smooth), \"b.png\": (filter: Linear)}").empty());
  EXPECT_TRUE(settings_with("{\"a.png\": (wrap: Clamp, wrap: Clamp)}").empty());
  EXPECT_TRUE(settings_with("{\"a.png\": (filter: \xFF)}").empty());
}

TEST(ProjectRegistries, TextureKeysThroughALink) {
  const fs::path base = fs::absolute(fresh_test_dir("reg_link_"));
  const fs::path real = base / "real";
  write_file(real / "textures/a.png", "x");
  std::error_code ec;
  fs::create_directory_symlink(real, base / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  // The link may be in the path or in the root, so comparing the two as plain text would find no
  // common prefix in either direction.
  EXPECT_EQ(anim_rel_key((base / "link/textures/a.png").string(), real), "textures/a.png");
  EXPECT_EQ(anim_rel_key((real / "textures/a.png").string(), base / "link"), "textures/a.png");
  // A path outside the root stays absolute and a relative one stays relative; only the backslashes
  // change. Neither file exists, so the lookup must not depend on that.
  EXPECT_EQ(anim_rel_key("/nowhere\\x.png", real), "/nowhere/x.png");
  EXPECT_EQ(anim_rel_key("rel\\x.png", real), "rel/x.png");
}

TEST(ProjectRegistries, OpeningLaysOutTheProjectAndAnnouncesIt) {
  const fs::path root = fresh_test_dir("reg_scaffold_");
  write_file(root / "project.ron", "()");
  auto e = make_editor(root);
  // Both flags start as true so that the checks below prove that opening a project resets them.
  e->frame.playing = e->frame.paused = true;
  testing::internal::CaptureStderr();
  open_project(*e, root);
  const std::string err = testing::internal::GetCapturedStderr();
  // Checking the end of the output allows other lines before the announcement but none after it.
  EXPECT_TRUE(err.ends_with("  opened project " + root.string() + "\n")) << err;
  EXPECT_FALSE(e->frame.playing);
  EXPECT_FALSE(e->frame.paused);
  for (const char* folder : {"scenes", "textures", "models", "materials", "audio", "scripts", "vfx"})
    EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
  EXPECT_EQ(slurp(root / ".luarc.json"), luarc_text());
  // The exact size pins the text. Adding a global to the configuration changes this number and
  // also the count of 54 names in ConfiguredGlobalsAreInstalledGlobals.
  EXPECT_EQ(luarc_text().size(), 720u);
  const std::string marker = slurp(root / "vfx/MoveMarker.vfx.ron");
  EXPECT_EQ(marker, move_marker_text());
  // Equal counts of line feeds and carriage returns mean CRLF line ends; a tool that converts line
  // ends in the marker text would break the second count.
  EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 78);
  EXPECT_EQ(std::count(marker.begin(), marker.end(), '\r'), 78);
  // The library is loaded after the starter files are written, so a first opening already lists
  // them. The loop below goes by position and relies on their order by name.
  ASSERT_EQ(e->project.material_library.size(), 5u);
  const std::pair<const char*, std::array<float, 3>> colors[] = {{"blue", {0.4f, 0.7f, 0.95f}},
                                                                 {"gray", {0.6f, 0.6f, 0.62f}},
                                                                 {"green", {0.5f, 0.85f, 0.45f}},
                                                                 {"orange", {0.9f, 0.45f, 0.35f}},
                                                                 {"white", {1.0f, 1.0f, 1.0f}}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(e->project.material_library[i].first, colors[i].first);
    EXPECT_EQ(e->project.material_library[i].second.color, colors[i].second) << colors[i].first;
  }

  // An edited material stays, a deleted one comes back; the configuration
  // is refreshed only while it is one of ours.
  write_file(root / "materials/blue.ron", "(color: (0.0, 0.0, 0.1))");
  fs::remove(root / "materials/gray.ron");
  // Version 7 is an earlier text of the configuration, so it counts as one of ours and must be
  // brought up to the current one.
  write_file(root / ".luarc.json", luarc_version_text(7));
  testing::internal::CaptureStderr();
  open_project(*e, root);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(root / "materials/blue.ron"), "(color: (0.0, 0.0, 0.1))");
  EXPECT_TRUE(fs::exists(root / "materials/gray.ron"));
  EXPECT_EQ(slurp(root / ".luarc.json"), luarc_text());
  std::string edited = luarc_version_text(7);
  // One added space makes the text differ from the known versions, so the file counts as the
  // user's and has to survive the next opening unchanged.
  edited.insert(1, " ");
  write_file(root / ".luarc.json", edited);
  write_file(root / "vfx/MoveMarker.vfx.ron", "mine");
  testing::internal::CaptureStderr();
  open_project(*e, root);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(root / ".luarc.json"), edited);
  EXPECT_EQ(slurp(root / "vfx/MoveMarker.vfx.ron"), "mine");
}

TEST(ProjectRegistries, EveryOpeningRewritesTheScriptApiDescription) {
  const fs::path root = fresh_test_dir("reg_library_");
  scaffold_project(root);
  const fs::path file = root / ".vexmora/library/vexmora.lua";
  EXPECT_EQ(slurp(file), vexmora_script::api_description());
  // Unlike the configuration and the marker effect, this file is overwritten whatever it holds, so
  // edits made in it are lost at the next opening.
  write_file(file, "-- mine");
  scaffold_project(root);
  EXPECT_EQ(slurp(file), vexmora_script::api_description());
}

// The names the configuration declares are the script's own (hooks and the
// values the host gives each script) or globals of a fresh host.
TEST(ProjectRegistries, ConfiguredGlobalsAreInstalledGlobals) {
  const std::set<std::string> own = {"node", "params", "time", "dt", "defaults", "synced", "replicated",
                                     "snapshot", "restore", "start", "update", "fixedUpdate", "lateUpdate",
                                     "onCollisionEnter", "onCollisionStay", "onCollisionExit", "onTriggerEnter",
                                     "onTriggerStay", "onTriggerExit", "onRpc", "onData", "onDestroy"};
  auto host = vexmora_script::install_global_api();
  const std::string text(luarc_text());
  // Starting at the key makes the first brackets found below those of its own array, not of an
  // earlier setting.
  const std::string line = text.substr(text.find("\"diagnostics.globals\""));
  std::size_t at = line.find('[');
  const std::size_t end = line.find(']');
  int names = 0;
  // The search stops at the first quote past the closing bracket; if no quote is left, find
  // returns npos, which is larger than `end` and stops it too.
  while ((at = line.find('"', at)) < end) {
    const std::size_t close = line.find('"', at + 1);
    const std::string name = line.substr(at + 1, close - at - 1);
    // Moving past the closing quote makes the next quote found an opening one. For "rng", "save"
    // the quotes of the first name are at 0 and 4, the name is the 3 characters from 1, and the
    // search resumes at 5 and finds 7.
    at = close + 1;
    ++names;
    if (own.contains(name)) continue;
    lua_getglobal(host.state(), name.c_str());
    EXPECT_FALSE(lua_isnil(host.state(), -1)) << name << " is not a global of a fresh host";
    // lua_getglobal pushes a value even for a missing global, nil in that case, so one pop per
    // name keeps the stack level.
    lua_pop(host.state(), 1);
  }
  // The count includes the script's own names skipped above. It also fails the test if the parsing
  // finds no names, when the loop would check nothing.
  EXPECT_EQ(names, 54);
}

TEST(ProjectRegistries, EarlierConfigurationVersions) {
  // Version v is at index v - 1, so version 1 has 509 bytes and version 10 has 697. Files are
  // recognised as ours by these texts, so a changed byte would leave older projects with their old
  // configuration.
  const std::size_t sizes[] = {509, 578, 593, 602, 613, 620, 628, 655, 664, 697};
  for (int v = 1; v <= 10; ++v) EXPECT_EQ(luarc_version_text(v).size(), sizes[v - 1]) << v;
  EXPECT_NE(luarc_version_text(7).find("\"rng\", \"save\", \"audio\""), std::string::npos);
  EXPECT_EQ(luarc_version_text(7).find("\"after\""), std::string::npos);
  // Anything else that is not UTF-8 is replaced too.
  const fs::path root = fresh_test_dir("reg_luarc_");
  // This text matches no earlier version, yet it is replaced, unlike the edited but readable file
  // in the opening test.
  write_file(root / ".luarc.json", "{\xFF}");
  scaffold_project(root);
  EXPECT_EQ(slurp(root / ".luarc.json"), luarc_text());
}

TEST(ProjectRegistries, MeshPathsInColumnOrder) {
  using vexmora_core::matter::Matter;
  vexmora_core::ecs::World world;
  for (const char* path : {"models/a.glb", "", "models/a.glb", "models/b.gltf"}) {
    auto e = world.spawn();
    Matter m;
    // The empty path leaves the default kind, so that entity has a Matter but no mesh and adds
    // nothing to the list.
    if (*path)
      m.kind = Matter::Mesh{path};
    world.insert(e.index, e.generation, m);
  }
  // The repeated path is listed twice: the result has one entry per mesh entity, so a caller that
  // wants distinct files has to remove duplicates itself.
  EXPECT_EQ(mesh_asset_paths(world), (std::vector<std::string>{"models/a.glb", "models/a.glb", "models/b.gltf"}));
  EXPECT_TRUE(mesh_asset_paths(vexmora_core::ecs::World{}).empty());
}
