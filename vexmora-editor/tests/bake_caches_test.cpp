// The scene's navigation mesh cache: which node names the file, what a
// damaged file reports, and the scripts' working copy after each load and
// hand-over; the probe grid beside the scene and what is not one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../vexmora-nav/tests/support/vnav_writer.hpp"
#include "../../vexmora-script/tests/nav_level.hpp"
#include "app/editor.hpp"
#include "project/bake_caches.hpp"
#include "project/open_project.hpp"
#include "support/temp_files.hpp"

namespace bake_caches_test {

namespace fs = std::filesystem;
using namespace vexmora_editor;

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string scene_with(const std::string& nodes) { return "(name: \"main\", nodes: [" + nodes + "])"; }

struct Opened {
  fs::path root;
  std::unique_ptr<app::Editor> editor;
};

// A project whose entry scene holds `nodes`, with the given cache files
// beside it, opened.
Opened open_with(const std::string& nodes,
                 const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
  Opened o;
  o.root = test_support::fresh_test_dir("bake_caches");
  test_support::write_file(o.root / "project.ron", "(entry_scene: Some(\"scenes/main.ron\"))");
  test_support::write_file(o.root / "scenes" / "main.ron", scene_with(nodes));
  for (const auto& [name, bytes] : files) write_bytes(o.root / "scenes" / name, bytes);
  o.editor = std::make_unique<app::Editor>(
      app::EditorInit{"t", "elsewhere", std::nullopt, std::nullopt, std::nullopt, 60});
  o.editor->app.console.echo = false;
  testing::internal::CaptureStderr();
  project::open_project(*o.editor, o.root);
  testing::internal::GetCapturedStderr();
  return o;
}

std::vector<std::string> warnings(const app::Editor& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries())
    if (entry.text.find("navmesh") != std::string::npos) out.push_back(entry.text);
  return out;
}

bool scripts_have_mesh(app::Editor& e) { return e.script.nav_mesh->borrow()->mesh.has_value(); }

const std::vector<std::uint8_t> kFlat =
    vexmora_nav::test_support::write_vnav(vexmora_script_test::flat_nav_level());

TEST(BakeCaches, TheFirstNavMeshNodeNamesTheFile) {
  Opened o = open_with("(name: \"A\", matter: NavMesh(id: 3)), (name: \"B\", matter: NavMesh(id: 7))",
                       {{"main.7.vnav", kFlat}});
  EXPECT_FALSE(o.editor->bake_caches.level_navmesh);
  EXPECT_FALSE(scripts_have_mesh(*o.editor));
  EXPECT_TRUE(warnings(*o.editor).empty());

  Opened p = open_with("(name: \"A\", matter: NavMesh(id: 3)), (name: \"B\", matter: NavMesh(id: 7))",
                       {{"main.3.vnav", kFlat}});
  ASSERT_TRUE(p.editor->bake_caches.level_navmesh);
  EXPECT_EQ(p.editor->bake_caches.navmesh_cache, p.root / "scenes" / "main.3.vnav");
  EXPECT_TRUE(scripts_have_mesh(*p.editor));
}

TEST(BakeCaches, AnUnusableFileIsOneWarningAndLeavesNoMesh) {
  Opened o =
      open_with("(name: \"Level\", matter: NavMesh(id: 0))", {{"main.0.vnav", {'V', 'N', 'A', 'V', 3, 0}}});
  EXPECT_FALSE(o.editor->bake_caches.level_navmesh);
  const auto w = warnings(*o.editor);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0],
            "navmesh: main.0.vnav is damaged and could not be read (the file ends in its own header). Press "
            "Bake to make it again.");
}

TEST(BakeCaches, EveryLoadAndHandOverReplacesTheScriptsCopy) {
  Opened o = open_with("(name: \"Level\", matter: NavMesh(id: 0))", {{"main.0.vnav", kFlat}});
  app::Editor& e = *o.editor;
  ASSERT_TRUE(scripts_have_mesh(e));
  // An obstacle cut into the scripts' copy never reaches the level mesh, and
  // the next hand-over drops it.
  e.script.nav_mesh->borrow_mut()->mesh->add_obstacle({0, 0, 0}, {2, 2, 2});
  EXPECT_TRUE(e.bake_caches.level_navmesh->obstacles.empty());
  const auto revision = e.script.nav_agents->borrow()->agents.revision;
  project::push_navmesh_to_scripts(e);
  EXPECT_TRUE(e.script.nav_mesh->borrow()->mesh->obstacles.empty());
  EXPECT_EQ(e.script.nav_agents->borrow()->agents.revision, revision + 1);

  // A world without a Nav Mesh node loads no mesh, and the scripts lose theirs.
  e.world.entities = vexmora_core::ecs::World{};
  project::load_bake_caches(e);
  EXPECT_FALSE(e.bake_caches.level_navmesh);
  EXPECT_FALSE(scripts_have_mesh(e));
}

// A probe-grid file of `probes` probes over a 2 x 2 x 2 lattice.
std::vector<std::uint8_t> probe_grid(std::size_t probes) {
  std::vector<std::uint8_t> bytes = {'V', 'G', 'I', '1'};
  auto put = [&](const void* v) {
    const auto* b = static_cast<const std::uint8_t*>(v);
    bytes.insert(bytes.end(), b, b + 4);
  };
  for (std::uint32_t v : {7u, 2u, 2u, 2u}) put(&v);
  for (float v : {0.0f, 0.0f, 0.0f, 4.0f, 4.0f, 4.0f}) put(&v);
  for (std::size_t k = 0; k < probes * 14; ++k) {
    const float v = k % 14 == 0 ? 3.5449077f : 0.0f;
    put(&v);
  }
  return bytes;
}

TEST(BakeCaches, TheProbeGridBesideTheSceneIsInstalledAndEveryLoadReplacesIt) {
  Opened o = open_with("(name: \"Probes\", matter: LightProbes())", {{"main.vgi", probe_grid(8)}});
  app::Editor& e = *o.editor;
  ASSERT_TRUE(e.render.baked_gi);
  EXPECT_EQ(e.render.baked_gi->probes.size(), 8u);
  EXPECT_EQ(e.render.baked_gi->stamp, 7u);

  // A file that cannot be a grid, and a path that is not a file, leave none
  // and say nothing.
  const fs::path vgi = o.root / "scenes" / "main.vgi";
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"a header without probes", [&] { write_bytes(vgi, probe_grid(0)); }},
      {"a folder", [&] { fs::remove(vgi), fs::create_directories(vgi); }},
      {"a FIFO", [&] { fs::remove_all(vgi); ASSERT_EQ(::mkfifo(vgi.c_str(), 0600), 0); }},
      {"no file", [&] { fs::remove(vgi); }},
  };
  for (const auto& [what, make] : cases) {
    write_bytes(vgi, probe_grid(8));
    project::load_bake_caches(e);
    ASSERT_TRUE(e.render.baked_gi) << what;
    const auto serial = e.render.baked_gi_serial;
    make();
    e.app.console.clear();
    project::load_bake_caches(e);
    EXPECT_FALSE(e.render.baked_gi) << what;
    EXPECT_GT(e.render.baked_gi_serial, serial) << what;
    EXPECT_TRUE(e.app.console.entries().empty()) << what;
    fs::remove_all(vgi);
  }
}

}  // namespace bake_caches_test
