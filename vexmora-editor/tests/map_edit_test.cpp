// Map loading and the per-frame rebuild on the no-op device: default boxes,
// shared ids, slot reuse as part counts change, registry entries, broken
// sidecars and map layers.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "world/map_edit.hpp"

using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using vexmora_core::matter::Matter;
using vexmora_scene::MapFace;
using vexmora_scene::MapMesh;
using world::MapSlot;
namespace fs = std::filesystem;

namespace {
// Both the parse and the read failure end in this text. The escapes are the UTF-8 bytes of a dash,
// spelled out so the comparison doesn't depend on the source encoding.
constexpr const char* kEnding =
    " \xE2\x80\x94 map nodes will stay empty and saving map geometry is disabled until this is fixed";

// A quad per slot, `parts` slots.
MapMesh quads(std::uint16_t parts) {
  MapMesh m;
  m.verts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (std::uint16_t s = 0; s < parts; ++s) {
    // The faces all use the same four vertices and differ only in slot, so each slot becomes one
    // part of two triangles, 6 indices.
    m.faces.push_back(MapFace{{0, 1, 2, 3}, s});
    m.slots.push_back("M" + std::to_string(s));
  }
  return m;
}

// Each test gets a fresh project folder and an editor whose scene is "level", which makes
// maps/level.map.ron its sidecar. Tests change the map tables or that file, then call
// load_map_assets and rebuild_map_meshes themselves, since no frame loop runs here.
struct MapEdit : testing::Test {
  void SetUp() override {
    dir = fresh_test_dir("map_edit_");
    fs::create_directories(dir);
    e = models_editor(dir, false);
    e->project.scene_name = "level";
    e->project.scene_ref = "scenes/level.ron";
  }
  world::MapTables& t() { return world::map_tables(*e); }
  vexmora_render::Raster& raster() { return *e->window.raster; }
  vexmora_core::ecs::Entity node(std::uint32_t id) {
    auto& w = e->world.entities;
    const auto ent = w.spawn();
    w.insert(ent.index, ent.generation, Matter(Matter::MapMesh{id}));
    return ent;
  }
  // Read from the world each time, because a rebuild may give a node a new id.
  std::uint32_t id_of(vexmora_core::ecs::Entity ent) {
    return e->world.entities.get<Matter>(ent.index)->as<Matter::MapMesh>()->id;
  }
  // The order is kept: entry i is the mesh slot of part i. An id without slots makes at() throw,
  // so call this only after a rebuild has uploaded it.
  std::vector<std::uint32_t> slots_of(std::uint32_t id) {
    std::vector<std::uint32_t> out;
    for (const MapSlot& s : t().map_slots.at(id)) out.push_back(s.slot);
    return out;
  }
  // One line per entry as "level xcount text". Repeats of a message raise its count instead of
  // adding an entry, so a test sees both what was said and how often.
  std::vector<std::string> console() {
    std::vector<std::string> out;
    for (const auto& c : e->app.console.entries())
      out.push_back(std::to_string(int(c.level)) + " x" + std::to_string(c.count) + " " + c.text);
    return out;
  }
  void write_sidecar(std::string_view text) { write_file(dir / "maps" / "level.map.ron", text); }
  fs::path dir;
  std::unique_ptr<app::Editor> e;
};
}  // namespace

TEST_F(MapEdit, ANodeWithoutGeometryGetsADefaultBoxOnceTheRendererIsUp) {
  node(3);
  world::load_map_assets(*e);
  EXPECT_FALSE(t().map_sidecar_broken);

  // Without raster tables the id waits in the dirty set.
  auto held = std::move(e->window.raster);
  // The tables are only set aside; the same ones return below, so the second rebuild shows that
  // the waiting id is picked up without being marked again.
  e->window.raster.reset();
  world::rebuild_map_meshes(*e);
  ASSERT_TRUE(t().map_meshes.contains(3));
  // The box geometry is made even with no renderer; only the upload and the registry entry have to
  // wait.
  EXPECT_EQ(t().map_meshes.at(3).verts.size(), 8u);
  EXPECT_EQ(t().map_dirty, std::set<std::uint32_t>{3});
  EXPECT_FALSE(e->project.models.loaded_models.contains("@map/3"));

  e->window.raster = std::move(held);
  world::rebuild_map_meshes(*e);
  EXPECT_TRUE(t().map_dirty.empty());
  EXPECT_EQ(t().map_rebuilt, std::set<std::uint32_t>{3});
  const project::LoadedModel& entry = e->project.models.loaded_models.at("@map/3");
  ASSERT_EQ(entry.parts.size(), 1u);
  EXPECT_EQ(entry.parts[0].name, "Default");
  EXPECT_EQ(entry.parts[0].base_color, (std::array<float, 3>{0.75f, 0.75f, 0.75f}));
  EXPECT_EQ(entry.parts[0].has_material, 0);
  EXPECT_EQ(entry.mesh_ids, slots_of(3));
  // The size is the diagonal of the bounds: sqrt(12) is that of a cube of side 2, sqrt(4 + 4 + 4).
  EXPECT_FLOAT_EQ(entry.size, std::sqrt(12.0f));
  EXPECT_FALSE(entry.texture_filter);
  EXPECT_FALSE(entry.rig);
  const auto& slot = raster().meshes.at(entry.mesh_ids[0]);
  EXPECT_TRUE(slot.dynamic);
  // Six faces of two triangles each, three indices per triangle: 6 * 2 * 3 = 36.
  EXPECT_EQ(slot.index_count, 36u);
  EXPECT_EQ(slot.color_base, 0u);
  EXPECT_TRUE(console().empty());

  // A second pass with nothing dirty uploads nothing.
  const std::size_t meshes = raster().meshes.size();
  world::rebuild_map_meshes(*e);
  EXPECT_EQ(raster().meshes.size(), meshes);
}

TEST_F(MapEdit, ALaterNodeOfASharedIdGetsItsOwnCopyInTheSameFrame) {
  write_sidecar("{5: (verts: [(0, 0, 0), (1, 0, 0), (0, 1, 0)], faces: [(verts: [0, 1, 2])], slots: [\"Rock\"])}");
  const auto first = node(5);
  const auto second = node(5);
  const auto other = node(2);
  world::load_map_assets(*e);
  // Loading marks only ids found in the sidecar. Id 2 has no geometry yet and gets its box, and
  // its place in the rebuilt set, during the rebuild.
  EXPECT_EQ(t().map_dirty, std::set<std::uint32_t>{5});
  world::rebuild_map_meshes(*e);
  // The node spawned first keeps the shared id; the later one is moved to a new id with a copy of
  // the geometry, so editing one no longer changes the other.
  EXPECT_EQ(id_of(first), 5u);
  EXPECT_EQ(id_of(second), 6u);  // one above the largest id in use
  EXPECT_EQ(id_of(other), 2u);
  EXPECT_EQ(t().map_meshes.at(6), t().map_meshes.at(5));
  EXPECT_EQ(t().map_rebuilt, (std::set<std::uint32_t>{2, 5, 6}));
  EXPECT_EQ(e->project.models.loaded_models.at("@map/6").parts[0].name, "Rock");
  EXPECT_NE(slots_of(5), slots_of(6));
}

TEST_F(MapEdit, SlotsAreReusedFromTheEndAsPartCountsChange) {
  node(7);
  world::load_map_assets(*e);
  t().map_meshes[7] = quads(3);
  // Writing to map_meshes alone uploads nothing; the id must also be put in the dirty set.
  t().map_dirty.insert(7);
  world::rebuild_map_meshes(*e);
  const std::vector<std::uint32_t> three = slots_of(7);
  ASSERT_EQ(three.size(), 3u);

  t().map_meshes[7] = quads(1);
  t().map_dirty.insert(7);
  world::rebuild_map_meshes(*e);
  // Part 0 takes the last slot of the old list, three[2], and the two left over are freed. Code
  // that holds a slot number across a rebuild can't assume that part 0 kept its own.
  EXPECT_EQ(slots_of(7), std::vector<std::uint32_t>{three[2]});
  // A freed slot stays in the mesh table with dynamic cleared, so its number can be handed out
  // again and other numbers don't shift.
  EXPECT_FALSE(raster().meshes[three[0]].dynamic);
  EXPECT_FALSE(raster().meshes[three[1]].dynamic);
  EXPECT_EQ(raster().meshes[three[2]].index_count, 6u);
  EXPECT_EQ(e->project.models.loaded_models.at("@map/7").mesh_ids, std::vector<std::uint32_t>{three[2]});

  t().map_meshes[7] = quads(3);
  t().map_dirty.insert(7);
  world::rebuild_map_meshes(*e);
  const std::vector<std::uint32_t> again = slots_of(7);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0], three[2]);
  for (std::uint32_t s : again) EXPECT_TRUE(raster().meshes[s].dynamic);
  EXPECT_EQ(raster().meshes.size(), 3u);  // the freed numbers came back
  std::vector<std::string> names;
  for (const auto& p : e->project.models.loaded_models.at("@map/7").parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"M0", "M1", "M2"}));

  // A slot no longer live is replaced by a new one for the same part.
  vexmora_render::free_dynamic_slot(raster(), again[0]);
  // The id's slot list still holds the number freed above, so the rebuild has to check that a slot
  // is live before reusing it.
  t().map_dirty.insert(7);
  world::rebuild_map_meshes(*e);
  for (std::uint32_t s : slots_of(7)) EXPECT_TRUE(raster().meshes[s].dynamic);
}

TEST_F(MapEdit, MaterialNamesAndBoundingSizes) {
  node(1);
  node(2);
  world::load_map_assets(*e);
  MapMesh unnamed = quads(1);
  unnamed.slots.clear();
  t().map_meshes[1] = unnamed;
  MapMesh stray = quads(2);
  stray.faces.push_back(MapFace{{0, 1, 2}, 2});
  // This leaves a quad in slot 0 and a triangle in slot 2, with only M0 and M1 named. The
  // triangle's slot is out of range, so it joins part 0, giving 6 + 3 = 9 indices, and M1, now
  // without faces, makes no part.
  stray.faces.erase(stray.faces.begin() + 1);
  t().map_meshes[2] = stray;
  t().map_dirty = {1, 2};
  world::rebuild_map_meshes(*e);
  const auto& models = e->project.models.loaded_models;
  EXPECT_EQ(models.at("@map/1").parts.at(0).name, "Slot 0");
  ASSERT_EQ(models.at("@map/2").parts.size(), 1u);
  EXPECT_EQ(models.at("@map/2").parts[0].name, "M0");
  EXPECT_EQ(raster().meshes[models.at("@map/2").mesh_ids[0]].index_count, 9u);

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  MapMesh m;
  // With no vertices to measure the size is 1; coincident ones give a diagonal of 0, which is
  // raised to 0.1.
  EXPECT_EQ(world::map_bounding_size(m), 1.0f);
  m.verts = {{2, 2, 2}, {2, 2, 2}};
  EXPECT_EQ(world::map_bounding_size(m), 0.1f);
  // A vertex with any non-finite coordinate is dropped whole. That leaves (0, 0, 0) and (0, 3, 4),
  // so 5; keeping the 3 and 4 of the NaN vertex would give sqrt(41).
  m.verts = {{0, 0, 0}, {inf, 0, 0}, {3, 4, nan}, {0, 3, 4}};
  EXPECT_EQ(world::map_bounding_size(m), 5.0f);
  // With every vertex dropped, the result is the same as for an empty mesh.
  m.verts = {{nan, 0, 0}};
  EXPECT_EQ(world::map_bounding_size(m), 1.0f);
}

TEST_F(MapEdit, ABrokenSidecarIsReportedPerLoadAndLeavesNodesEmpty) {
  node(4);
  // The comma after faces is left out on the second line, which is why the parse error is expected
  // to start with "2:".
  const std::string text = "{\n  4: (verts: [], faces: [] slots: []),\n}\n";
  write_sidecar(text);
  const std::string path = (dir / "maps" / "level.map.ron").string();
  const std::string parse_error = vexmora_scene::read_map_table(text).error().message;
  world::load_map_assets(*e);
  EXPECT_TRUE(t().map_sidecar_broken);
  world::rebuild_map_meshes(*e);
  // While the sidecar counts as broken, a node without geometry gets no default box, so nothing
  // stands in for the map that failed to load.
  EXPECT_TRUE(t().map_meshes.empty());
  EXPECT_FALSE(e->project.models.loaded_models.contains("@map/4"));
  world::load_map_assets(*e);
  // Two loads give one entry counted twice; the rebuild between them adds no message of its own.
  EXPECT_EQ(console(),
            std::vector<std::string>{"2 x2 \xE2\x96\xA6 map sidecar " + path + " failed to parse: " + parse_error + kEnding});
  EXPECT_EQ(parse_error.rfind("2:", 0), 0u);

  // Bytes that are not UTF-8, and a folder in the sidecar's place.
  e->app.console.clear();
  // The byte 0xFF can't occur in UTF-8, so this fails while the text is read, before any parsing.
  write_sidecar("{4: (verts: [], faces: [], slots: [\"\xFF\"])}");
  const std::string utf8_error = vexmora_core::text::read_text_file(path).error().message;
  world::load_map_assets(*e);
  fs::remove(path);
  fs::create_directories(path);
  // Reading a directory fails with EISDIR, number 21, the code in the message expected below.
  world::load_map_assets(*e);
  EXPECT_EQ(console(), (std::vector<std::string>{
                           "2 x1 \xE2\x96\xA6 map sidecar " + path + " could not be read: " + utf8_error + kEnding,
                           "2 x1 \xE2\x96\xA6 map sidecar " + path +
                               " could not be read: Is a directory (os error 21)" + kEnding}));
  EXPECT_TRUE(t().map_sidecar_broken);

  // A good sidecar again clears the flag; missing ids get boxes again.
  fs::remove(path);
  // The remove above also takes an empty directory, which frees the name for a file again.
  write_sidecar("{}");
  world::load_map_assets(*e);
  EXPECT_FALSE(t().map_sidecar_broken);
  world::rebuild_map_meshes(*e);
  EXPECT_TRUE(e->project.models.loaded_models.contains("@map/4"));
}

TEST_F(MapEdit, LoadingFreesTheSlotsHeldAndReadsTheUserFolderForUserScenes) {
  node(1);
  world::load_map_assets(*e);
  world::rebuild_map_meshes(*e);
  // Kept before the next load, which empties the slot table.
  const std::uint32_t slot = slots_of(1)[0];
  e->app.data_dir = dir / "data";
  e->project.scene_ref = "user://level.ron";
  write_file(dir / "data" / "user" / "maps" / "level.map.ron", "{9: (verts: [], faces: [], slots: [])}");
  EXPECT_EQ(world::map_sidecar_path(*e), dir / "data" / "user" / "maps" / "level.map.ron");
  world::load_map_assets(*e);
  EXPECT_FALSE(raster().meshes[slot].dynamic);
  EXPECT_TRUE(t().map_slots.empty());
  EXPECT_EQ(t().map_dirty, std::set<std::uint32_t>{9});
  EXPECT_TRUE(t().map_meshes.contains(9));
  // Node 1 is still in the world, but its old geometry belonged to the previous sidecar and goes
  // with the load.
  EXPECT_FALSE(t().map_meshes.contains(1));
}

TEST_F(MapEdit, DroppingALayerFreesExactlyItsIds) {
  node(1);
  node(2);
  node(3);
  world::load_map_assets(*e);
  world::rebuild_map_meshes(*e);
  t().map_layers["extra"] = {2, 3};
  // Id 3 is left waiting for an upload, so the test also covers that dropping the layer clears
  // dirty ids; otherwise a later rebuild would look for geometry that is gone.
  t().map_dirty.insert(3);
  // Read now, because slots_of throws once the drop has erased these ids.
  const std::uint32_t kept = slots_of(1)[0], two = slots_of(2)[0], three = slots_of(3)[0];

  // An unknown layer name is a no-op, with neither meshes nor layers touched.
  world::drop_map_layer(*e, "missing");
  EXPECT_EQ(t().map_meshes.size(), 3u);
  EXPECT_EQ(t().map_layers.size(), 1u);

  world::drop_map_layer(*e, "extra");
  EXPECT_TRUE(t().map_layers.empty());
  EXPECT_EQ(t().map_meshes.size(), 1u);
  EXPECT_TRUE(t().map_meshes.contains(1));
  EXPECT_TRUE(t().map_dirty.empty());
  EXPECT_EQ(t().map_slots.size(), 1u);
  EXPECT_TRUE(raster().meshes[kept].dynamic);
  EXPECT_FALSE(raster().meshes[two].dynamic);
  EXPECT_FALSE(raster().meshes[three].dynamic);
  // Registry entries and the rebuilt set stay as they were.
  EXPECT_TRUE(e->project.models.loaded_models.contains("@map/2"));
  EXPECT_TRUE(t().map_rebuilt.contains(3));
}
