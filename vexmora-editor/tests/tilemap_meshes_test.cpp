// Tile-map meshes: the CPU half (pages, animation, signature, page lists)
// as tables, then the frame step on the no-op device: slots written only
// when the signature changes, grown meshes moved, vanished maps released.
#include <gtest/gtest.h>

#include <cmath>

#include "frame/frame.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_tiles/grid.hpp"
#include "world/tilemap_meshes.hpp"

namespace tilemap_meshes_test {
using namespace vexmora_editor;
using vexmora_core::material::Material;
using vexmora_core::math::Vec2;
using vexmora_core::matter::Matter;
using vexmora_tiles::kEmptyTile;
using vexmora_tiles::kMirrorBit;
using vexmora_tiles::TileInfo;
using vexmora_tiles::TileSet;
using world::TilemapPage;
namespace fs = std::filesystem;

// Bit 29 of a cell. The animation test sets it beside kMirrorBit to show that both flags outlive a
// change of frame, and a frame number that reaches this bit is too large to store.
constexpr std::uint32_t kTurn = 1u << 29;

// Only tile 5 is animated. Its 16 x 16 sheet has room for the frame numbers 7 and 8 as well as the
// plain tile 4, so the tests see animation alone and not the sheet's limit.
TileSet animated_set(std::vector<std::uint32_t> frames, float fps) {
  TileSet set;
  set.texture = "sheet.png";
  set.sheet_cols = 16;
  set.sheet_rows = 16;
  TileInfo info;
  info.frames = std::move(frames);
  info.anim_fps = fps;
  set.tiles.emplace(5, info);
  return set;
}

// The cells come back as a view of either `data` or the local scratch list, so they are copied out
// before scratch goes away.
std::vector<std::uint32_t> shown(const std::vector<std::uint32_t>& data, const TileSet& set, float t) {
  std::vector<std::uint32_t> scratch;
  const auto cells = world::animated_cells(data, set, t, scratch);
  return {cells.begin(), cells.end()};
}

// The grid travels with the name it belongs to: when the set names no sheet, the material's
// texture and the material's columns are both used. Page 0 is this sheet and the set's own pages
// follow in order. A count of 0 columns or rows is read as 1.
TEST(TilemapPages, SheetFromTheSetOrTheMaterialThenTheSetsPages) {
  Material m;
  m.texture = "mat.png";
  m.sheet_cols = 4;
  EXPECT_EQ(world::tilemap_pages(m, nullptr), (std::vector<TilemapPage>{{"mat.png", 4, 1}}));
  TileSet set;
  set.texture = "sheet.png";
  set.sheet_cols = 0;
  set.sheet_rows = 3;
  set.pages = {{"p.png", 2, 0}};
  EXPECT_EQ(world::tilemap_pages(m, &set), (std::vector<TilemapPage>{{"sheet.png", 1, 3}, {"p.png", 2, 1}}));
  // A name of blanks counts as no name. The set's 3 rows are then dropped too, and page 0 is the
  // material's 4 x 1 sheet.
  set.texture = "  ";
  EXPECT_EQ(world::tilemap_pages(m, &set), (std::vector<TilemapPage>{{"mat.png", 4, 1}, {"p.png", 2, 1}}));
  EXPECT_EQ(world::tilemap_pages(Material{}, nullptr), (std::vector<TilemapPage>{{"", 1, 1}}));
  // Sheet names are read without the blanks around them.
  set.texture = "  textures/walls.png  ";
  // The tab and the trailing space show that trimming covers the extra pages as well as the main
  // sheet.
  set.pages = {{"\tp.png ", 2, 1}};
  EXPECT_EQ(world::tilemap_pages(m, &set),
            (std::vector<TilemapPage>{{"textures/walls.png", 1, 3}, {"p.png", 2, 1}}));
}

TEST(TilemapAnimation, FramesFollowTheTileAndKeepTheCellsFlags) {
  const TileSet set = animated_set({7, 8}, 2.0f);
  const std::vector<std::uint32_t> data = {5 | kMirrorBit | kTurn, 4, kEmptyTile};
  // The tile itself is the first step of the loop, before the listed frames. At 2 steps a second
  // each lasts 0.5 s: 5 until 0.5, 7 until 1.0, 8 until 1.5, then 5 again.
  const std::pair<float, std::uint32_t> steps[] = {{0.4f, 5}, {0.5f, 7}, {0.9f, 7}, {1.0f, 8}, {1.5f, 5}};
  for (auto [t, tile] : steps) {
    EXPECT_EQ(shown(data, set, t), (std::vector<std::uint32_t>{tile | kMirrorBit | kTurn, 4, kEmptyTile}))
        << t;
  }
  // The key moves with the step and only with it.
  EXPECT_EQ(world::tile_animation_key(set, 0.4f), world::tile_animation_key(set, 0.0f));
  EXPECT_NE(world::tile_animation_key(set, 0.5f), world::tile_animation_key(set, 0.4f));
  // Step 3 of a three-step loop is step 0, so the key returns to its first value and does not
  // count loops.
  EXPECT_EQ(world::tile_animation_key(set, 1.5f), world::tile_animation_key(set, 0.0f));

  // Not animated: no frames, or no rate. Cells and key stay as they are.
  for (const TileSet& still : {animated_set({}, 2.0f), animated_set({7}, 0.0f), animated_set({7}, -1.0f)}) {
    // 0.75 s would be step 1 at a rate of 2, so a set wrongly taken as animated would show here.
    // The negative rate must not run the loop backwards.
    EXPECT_EQ(shown(data, still, 0.75f), data);
    EXPECT_EQ(world::tile_animation_key(still, 0.75f), 0u);
  }
  // A frame too large for a cell shows nothing; a cell off the sheet is left alone.
  const TileSet huge = animated_set({0x20000000u}, 1.0f);
  // 0x20000000 is bit 29, where a flag lives, so storing it as a tile would turn the cell instead.
  // The second cell also has tile number 5 but lies on page 3, and only page 0's tile 5 is
  // animated.
  EXPECT_EQ(shown({5, 5 | (3u << 16)}, huge, 1.0f), (std::vector<std::uint32_t>{kEmptyTile, 5 | (3u << 16)}));
  // The stored cells are not touched: an unchanged list is the list itself.
  std::vector<std::uint32_t> scratch;
  // At time 0 the tile shows itself, so no cell differs and no copy is made. Comparing the
  // pointers proves it, where comparing contents could not.
  EXPECT_EQ(world::animated_cells(data, set, 0.0f, scratch).data(), data.data());
}

TEST(TilemapSignature, WhatShapesTheMeshesChangesIt) {
  // Four cells, the last one empty, so that filling cell 3 below is a change of contents alone.
  Matter::Tilemap map{2, 2, 1.0f, {0, 1, 2, kEmptyTile}, "tilesets/t.tileset.ron"};
  const std::vector<TilemapPage> pages = {{"sheet.png", 4, 4}, {"p.png", 1, 1}};
  const Vec2 texel(1.0f / 64.0f);
  const std::uint64_t base = world::tilemap_signature(map, pages, texel, 0);
  EXPECT_EQ(world::tilemap_signature(map, pages, texel, 0), base);

  // One changed input for the signature, with a name that is printed when the change goes
  // unnoticed.
  struct Case {
    const char* what;
    Matter::Tilemap map;
    std::vector<TilemapPage> pages;
    Vec2 texel;
    std::uint32_t key;
  };
  // Each case starts from a fresh copy of the base inputs and alters one of them, so a failure
  // points at that input and no change can hide behind another.
  auto with = [&](auto change) {
    Case c{"", map, pages, texel, 0};
    change(c);
    return c;
  };
  const Case cases[] = {
      with([](Case& c) { c.what = "tile", c.map.tile = 2.0f; }),
      with([](Case& c) { c.what = "cols", c.map.cols = 4; }),
      with([](Case& c) { c.what = "rows", c.map.rows = 1; }),
      with([](Case& c) { c.what = "a cell", c.map.data[3] = 3; }),
      with([](Case& c) {
        c.what = "a page added", c.pages.push_back({"q.png", 1, 1});
      }),
      with([](Case& c) { c.what = "a page's texture", c.pages[1].texture = "q.png"; }),
      with([](Case& c) { c.what = "page 0's grid", c.pages[0].cols = 8; }),
      with([](Case& c) { c.what = "page 0's texture size", c.texel = Vec2(1.0f / 32.0f, 1.0f / 64.0f); }),
      with([](Case& c) { c.what = "animation", c.key = 1; }),
  };
  // Cases are compared with the base and not with each other: what matters is that a changed map
  // is not mistaken for the one already written.
  for (const Case& c : cases)
    EXPECT_NE(world::tilemap_signature(c.map, c.pages, c.texel, c.key), base) << c.what;
}

TEST(TilemapPageCells, EachPageHoldsOnlyItsOwnCellsOnItsGrid) {
  // A cell keeps its page number from bit 16 up and its tile number below that, so `p2 | 1` is
  // tile 1 of page 2.
  const std::uint32_t p1 = 1u << 16, p2 = 2u << 16;
  const std::vector<std::uint32_t> cells = {3, p1 | 0 | kMirrorBit, p2 | 1, 9, kEmptyTile, p1 | 1};
  std::vector<std::uint32_t> out;
  // The list keeps its full length, with the cells of other pages emptied, so each tile stays at
  // its place in the map.
  ASSERT_TRUE(world::page_cells(cells, 0, {"s.png", 2, 2}, out));  // 9 lies past a 2 x 2 sheet
  EXPECT_EQ(out, (std::vector<std::uint32_t>{3, kEmptyTile, kEmptyTile, kEmptyTile, kEmptyTile, kEmptyTile}));
  ASSERT_TRUE(world::page_cells(cells, 1, {"p.png", 1, 1}, out));
  // The page bits are gone and the mirror flag stays: tile 0 of page 1 becomes kMirrorBit alone.
  // The last cell, tile 1, lies past a 1 x 1 page.
  EXPECT_EQ(out, (std::vector<std::uint32_t>{kEmptyTile, kMirrorBit, kEmptyTile, kEmptyTile, kEmptyTile,
                                             kEmptyTile}));
  // No cell names page 3, so false tells the caller there is nothing to build. A map without cells
  // answers the same.
  EXPECT_FALSE(world::page_cells(cells, 3, {"q.png", 4, 4}, out));
  EXPECT_FALSE(world::page_cells({}, 0, {"s.png", 1, 1}, out));
}

// The frame step on the no-op device.
struct TilemapStep : testing::Test {
  void SetUp() override {
    dir = test_support::fresh_test_dir("tilemap_meshes_");
    fs::create_directories(dir);
    e = test_support::models_editor(dir, false);
    // The helpers below dereference the raster without a check, so a test must not go on without
    // one.
    ASSERT_TRUE(e->window.raster);
  }
  vexmora_render::Raster& raster() { return *e->window.raster; }
  vexmora_core::ecs::Entity spawn_map(Matter::Tilemap map) {
    auto& w = e->world.entities;
    const auto ent = w.spawn();
    w.insert(ent.index, ent.generation, Matter(std::move(map)));
    return ent;
  }
  // Gives the stored map itself, so a test's edit is what the next update reads. The entity must
  // be alive and hold a tile map, as neither pointer is checked.
  Matter::Tilemap& map_of(vexmora_core::ecs::Entity ent) {
    return *e->world.entities.get_mut<Matter>(ent.index)->as<Matter::Tilemap>();
  }
  // Meshes are keyed by the entity's full bits. A map without an entry makes `at` throw, which
  // fails the test.
  const world::TilemapMesh& mesh_of(vexmora_core::ecs::Entity ent) {
    return world::tilemap_meshes(*e).meshes.at(ent.to_bits());
  }
  // A slot counts as in use while its mesh is marked dynamic. The bound is tested first, since a
  // slot number may lie past the table.
  bool live(std::uint32_t slot) { return slot < raster().meshes.size() && raster().meshes[slot].dynamic; }
  std::size_t live_slots() {
    std::size_t n = 0;
    for (const auto& m : raster().meshes) n += m.dynamic ? 1 : 0;
    return n;
  }
  fs::path dir;
  std::unique_ptr<app::Editor> e;
};

TEST_F(TilemapStep, AnUnchangedMapWritesNothingAndAGrownOneMovesToALargerSlot) {
  // One filled cell and one empty one: a single square of two triangles, hence the 6 indices
  // below.
  const auto ent = spawn_map({2, 1, 1.0f, {0, kEmptyTile}, ""});
  world::update_tilemap_meshes(*e);
  ASSERT_EQ(mesh_of(ent).pieces.size(), 1u);
  const std::uint32_t first = mesh_of(ent).pieces[0].slot;
  EXPECT_EQ(raster().meshes[first].index_count, 6u);
  EXPECT_EQ(mesh_of(ent).pieces[0].texture, std::nullopt);

  // Moving the node is not a change of its meshes.
  const std::uint64_t serial = raster().content_serial;
  // The serial would move with any write to the meshes, so a hundred moves with an equal serial
  // mean no upload in any of them.
  for (int frame = 0; frame < 100; ++frame) {
    if (auto* t = e->world.entities.get_mut<vexmora_core::ecs::Transform>(ent.index)) t->position.x += 1.0;
    world::update_tilemap_meshes(*e);
  }
  EXPECT_EQ(raster().content_serial, serial);

  // 40 x 40 full squares need more than the first slot holds.
  const std::uint32_t capacity = raster().meshes[first].vertex_capacity;
  // The capacity was copied before this, since the update may replace the slot it describes.
  map_of(ent) = {40, 40, 1.0f, std::vector<std::uint32_t>(1600, 0), ""};
  world::update_tilemap_meshes(*e);
  ASSERT_EQ(mesh_of(ent).pieces.size(), 1u);
  const auto& grown = raster().meshes[mesh_of(ent).pieces[0].slot];
  EXPECT_GT(grown.vertex_capacity, capacity);
  EXPECT_EQ(grown.index_count, 1600u * 6u);
  // The outgrown slot was given back when the map moved, so one map still holds one slot.
  EXPECT_EQ(live_slots(), 1u);
}

TEST_F(TilemapStep, EmptyMapsKeepAnEntryAndVanishedMapsFreeTheirSlotsNextFrame) {
  const auto ent = spawn_map({2, 1, 1.0f, {0, 0}, ""});
  world::update_tilemap_meshes(*e);
  const std::uint32_t slot = mesh_of(ent).pieces.at(0).slot;

  // Neither cell can be drawn, so the slot is freed, yet the map keeps its entry with no pieces:
  // `mesh_of` would throw otherwise.
  map_of(ent).data = {kEmptyTile, 7};  // 7 lies past the material's one-cell sheet
  world::update_tilemap_meshes(*e);
  EXPECT_TRUE(mesh_of(ent).pieces.empty());
  EXPECT_FALSE(live(slot));

  map_of(ent).data = {0, 0};
  world::update_tilemap_meshes(*e);
  const std::uint32_t again = mesh_of(ent).pieces.at(0).slot;
  e->world.entities.despawn(ent.index, ent.generation);
  // The release must run even when the loop over maps finds none, or the last map's slot would
  // never be freed.
  world::update_tilemap_meshes(*e);  // no tile map left at all
  EXPECT_TRUE(world::tilemap_meshes(*e).meshes.empty());
  EXPECT_FALSE(live(again));

  // Without a renderer the entry goes and nothing is freed.
  const auto other = spawn_map({1, 1, 1.0f, {0}, ""});
  world::update_tilemap_meshes(*e);
  const std::uint32_t kept = mesh_of(other).pieces.at(0).slot;
  // The raster is set aside whole, so its slots can be looked at after the update that ran without
  // it.
  auto held = std::move(e->window.raster);
  e->window.raster.reset();
  e->world.entities.despawn(other.index, other.generation);
  world::update_tilemap_meshes(*e);
  EXPECT_TRUE(world::tilemap_meshes(*e).meshes.empty());
  e->window.raster = std::move(held);
  // Nothing could reach the slot while the raster was away, so it is still marked as in use.
  EXPECT_TRUE(live(kept));
}

TEST_F(TilemapStep, PagesBecomePiecesAndAMissingTileSetFallsBackToTheMaterial) {
  TileSet set;
  set.texture = "sheet.png";
  set.sheet_cols = 4;
  // No cell uses the second of these pages, so three pages in all give only two pieces.
  set.pages = {{"page.png", 1, 1}, {"unused.png", 1, 1}};
  e->project.tilesets.emplace("tilesets/t.tileset.ron", set);
  const auto ent = spawn_map({3, 1, 1.0f, {1, 1u << 16, kEmptyTile}, "tilesets/t.tileset.ron"});
  world::update_tilemap_meshes(*e);
  const auto& pieces = mesh_of(ent).pieces;
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].page, 0u);
  EXPECT_EQ(pieces[0].texture, "sheet.png");
  EXPECT_EQ(pieces[1].page, 1u);
  EXPECT_EQ(pieces[1].texture, "page.png");
  EXPECT_FALSE(pieces[1].empty);

  // A set that is not loaded: the material's one-cell sheet, tile 0 only.
  map_of(ent).tileset = "tilesets/missing.tileset.ron";
  // Only the first cell fits a single page of one tile: 1 is past the sheet and `1u << 16` names a
  // page that is not there. One square remains, 6 indices.
  map_of(ent).data = {0, 1, 1u << 16};
  world::update_tilemap_meshes(*e);
  ASSERT_EQ(mesh_of(ent).pieces.size(), 1u);
  EXPECT_EQ(mesh_of(ent).pieces[0].texture, std::nullopt);
  EXPECT_EQ(raster().meshes[mesh_of(ent).pieces[0].slot].index_count, 6u);
  EXPECT_TRUE(e->app.console.entries().empty());
}

TEST_F(TilemapStep, TheRendererResetEmptiesTheSkinListsAndSetsTheRetroDefaults) {
  auto& c = e->project.config();
  // A negative jitter is taken as 0, as the check below shows. The other three settings pass
  // through as they are.
  c.retro_jitter = -2.0f;
  c.retro_affine_uv = true;
  c.retro_vertex_lit = true;
  c.retro_dither_alpha = false;
  raster().skin_palette.resize(3);
  raster().skin_meta.resize(2);
  bool seen = false;
  // The checks run in the middle of the frame, at this named step, so they see the state the reset
  // left and not what later steps make of it.
  e->frame.trace = [&](std::string_view step) {
    if (step != "sprite slot release") return;
    seen = true;
    EXPECT_TRUE(raster().skin_palette.empty());
    EXPECT_TRUE(raster().skin_meta.empty());
    const auto& d = raster().mat_ext.defaults;
    EXPECT_EQ(d.jitter, 0.0f);
    EXPECT_TRUE(d.affine_uv);
    EXPECT_TRUE(d.vertex_lit);
    EXPECT_FALSE(d.dither_alpha);
  };
  (void)frame::run_frame(*e, false);
  // Without this, a frame that never reached the step would pass with none of the checks run.
  EXPECT_TRUE(seen);
}

}  // namespace tilemap_meshes_test
