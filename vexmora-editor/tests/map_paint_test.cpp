// Paint on rebuilt map meshes and the vertex colours of unwrapped meshes,
// on the no-op device: a painted map box whose faces are deleted, moved and
// added, and a painted cube whose unwrapped copy takes its colours.
#include <gtest/gtest.h>

#include <map>

#include "app/editor.hpp"
#include "render/capture.hpp"
#include "support/paint_files.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/raster.hpp"
#include "world/map_edit.hpp"
#include "world/map_paint.hpp"
#include "world/paint_io.hpp"
#include "world/paint_tex_io.hpp"

using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using vexmora_core::matter::Matter;
using vexmora_scene::MapFace;
using vexmora_scene::MapMesh;

namespace map_paint_test {

TEST(MapPaintKeys, FaceSignaturesIgnoreCornerOrder) {
  EXPECT_EQ(world::face_signature(std::vector<std::uint32_t>{2, 0, 1}), 0xb29d1a8681d176b7ull);
  EXPECT_EQ(world::face_signature(std::vector<std::uint32_t>{0, 1, 2}), 0xb29d1a8681d176b7ull);
  EXPECT_EQ(world::face_signature(std::vector<std::uint32_t>{0, 1, 2, 3}), 0x46b09949f526c9a6ull);

  world::AtlasTriangle t;
  t.atlas_uv = {2.5f / 128, 2.5f / 128, 10.2f / 128, 2.5f / 128, 2.5f / 128, 6.0f / 128};
  EXPECT_EQ(world::atlas_texel_rect(t, 128), (world::TexelRect{1, 1, 12, 7}));
  t.atlas_uv = {0, 0, 1, 0, 0, 1};  // clamped to the atlas
  EXPECT_EQ(world::atlas_texel_rect(t, 128), (world::TexelRect{0, 0, 128, 128}));
}

// A unit box of six quads, one slot.
MapMesh box() {
  MapMesh m;
  m.verts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  m.faces = {MapFace{{0, 3, 2, 1}, 0}, MapFace{{4, 5, 6, 7}, 0}, MapFace{{0, 1, 5, 4}, 0},
             MapFace{{2, 3, 7, 6}, 0}, MapFace{{1, 2, 6, 5}, 0}, MapFace{{0, 4, 7, 3}, 0}};
  m.slots = {"stone"};
  return m;
}

struct MapPaint : testing::Test, PaintEditor {
  MapPaint() : PaintEditor("map_paint_") {}
  world::MapTables& maps() { return world::map_tables(*e); }
  world::PaintTables& t() { return world::paint_tables(*e); }
  vexmora_render::Raster& raster() { return *e->window.raster; }

  // The box as node 5, painted: vertex i colour 0xFF000000 + i + 1, and the
  // texels of triangle k's rect filled with k + 1 in red.
  void paint_box() {
    node(Matter(Matter::MapMesh{5}), 1, 2);
    maps().map_meshes[5] = box();
    maps().map_dirty.insert(5);
    world::rebuild_map_meshes(*e);
    PaintBytes v = vpaint_header(1).u32(1).u32(1).u32(24).u64(0);
    for (std::uint32_t i = 0; i < 24; ++i) v.u32(0xFF000000u + i + 1);
    write_vpaint(v);
    write_tpaint(tpaint_header(1).u32(2).u32(0));
    world::adopt_scene_paint(*e);
    ASSERT_TRUE(console().empty());
    auto& part = t().texture_paint_entries.at(2).parts.at(0);
    for (std::size_t k = 0; k < part.triangles.size(); ++k) fill(part, k, std::uint8_t(k + 1));
  }
  static void fill(world::TexturePaintPart& part, std::size_t tri, std::uint8_t red) {
    const auto r = world::atlas_texel_rect(part.triangles[tri], part.size);
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
      for (std::uint32_t x = r.x; x < r.x + r.w; ++x) part.texels[(std::size_t(y) * part.size + x) * 4] = red;
  }
  // Rebuilds the box from `mesh` and carries its paint over.
  void rebuild(MapMesh mesh) {
    maps().map_meshes[5] = std::move(mesh);
    maps().map_dirty.insert(5);
    world::rebuild_map_meshes(*e);
    world::carry_map_paint(*e);
  }
  // Vertex key -> colour, triangle key -> red at the centre of its rect.
  struct Painted {
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t> colors;
    std::map<std::pair<std::uint64_t, std::int32_t>, std::uint8_t> reds;
  };
  Painted painted() {
    const auto parts = vexmora_map::triangulate_polygon(maps().map_meshes.at(5));
    const auto sig = world::map_paint_signature(maps().map_meshes.at(5), parts);
    Painted out;
    const auto [start, count] = t().vertex_paint_regions.at(1).at(0);
    EXPECT_EQ(count, sig.parts[0].vertices.size());
    for (std::size_t j = 0; j < count; ++j) out.colors[sig.parts[0].vertices[j]] = raster().vpaint.at(start + j);
    const auto& part = t().texture_paint_entries.at(2).parts.at(0);
    for (std::size_t k = 0; k < part.triangles.size(); ++k) {
      const auto r = world::atlas_texel_rect(part.triangles[k], part.size);
      out.reds[sig.parts[0].triangles[k]] = part.texels[(std::size_t(r.y + r.h / 2) * part.size + r.x + r.w / 2) * 4];
    }
    return out;
  }
};

TEST_F(MapPaint, DeletingAFaceKeepsEveryOtherFacesColoursAndTexels) {
  paint_box();
  const std::uint32_t start = t().vertex_paint_regions.at(1).at(0).first;
  // The load's own rebuild is seen first: it only records keys.
  world::carry_map_paint(*e);
  EXPECT_EQ(t().map_paint_signatures.count(5), 1u);
  EXPECT_EQ(t().vertex_paint_regions.at(1).at(0).first, start);
  const Painted before = painted();

  MapMesh fewer = box();
  fewer.faces.erase(fewer.faces.begin());
  rebuild(fewer);
  const Painted after = painted();
  EXPECT_EQ(after.colors.size(), 20u);
  for (const auto& [key, color] : after.colors) EXPECT_EQ(color, before.colors.at(key));
  EXPECT_EQ(after.reds.size(), 10u);
  for (const auto& [key, red] : after.reds) EXPECT_EQ(red, before.reds.at(key));
  // 20 vertices, not 24: a new block.
  EXPECT_NE(t().vertex_paint_regions.at(1).at(0).first, start);
  EXPECT_EQ(t().paint_generation, 2u);
}

TEST_F(MapPaint, ACaptureRightAfterAnEditDrawsThePaintCarriedOver) {
  paint_box();
  world::carry_map_paint(*e);
  const Painted before = painted();
  auto& w = e->world.entities;
  const auto cam = w.spawn();
  w.insert(cam, Matter(Matter::Camera{}));
  w.insert(cam, vexmora_core::ecs::Transform{});
  w.insert(cam, vexmora_core::matter::Name{"Cam"});
  // The edit lands after the frame's map step; the capture keeps the map up itself.
  MapMesh fewer = box();
  fewer.faces.erase(fewer.faces.begin());
  maps().map_meshes[5] = fewer;
  maps().map_dirty.insert(5);
  vexmora_script::CaptureRequest shot;
  shot.id = 1;
  shot.target = std::string("Cam");
  shot.width = shot.height = 8;
  {
    auto state = e->script.capture->borrow_mut();
    state->waiting += 1;
    state->pending.push_back(shot);
  }
  render::capture_through_camera(*e);
  EXPECT_TRUE(maps().map_dirty.empty());
  const Painted after = painted();
  EXPECT_EQ(after.colors.size(), 20u);
  for (const auto& [key, color] : after.colors) EXPECT_EQ(color, before.colors.at(key));
  EXPECT_EQ(t().paint_generation, 2u);
}

TEST_F(MapPaint, MovedVerticesCarryNothingAndNewGeometryStartsUnpainted) {
  paint_box();
  world::carry_map_paint(*e);
  const auto regions = t().vertex_paint_regions.at(1);
  const auto generation = t().paint_generation;

  MapMesh moved = box();
  for (auto& v : moved.verts) v.y += 0.25f;
  rebuild(moved);
  EXPECT_EQ(t().vertex_paint_regions.at(1), regions);
  EXPECT_EQ(t().paint_generation, generation);

  // The top face swapped for one with a new vertex: as many vertices as
  // before, so the block is rewritten where it is; the new face's vertices
  // are mid grey and its triangles blank, the rest keep their paint.
  const Painted before = painted();
  moved.verts.push_back({0.5f, 2.0f, 0.5f});
  moved.faces[3] = MapFace{{2, 3, 8, 6}, 0};
  rebuild(moved);
  EXPECT_EQ(t().vertex_paint_regions.at(1).at(0).first, regions.at(0).first);
  const std::uint64_t fresh = world::face_signature(moved.faces[3].verts);
  const Painted after = painted();
  std::size_t grey = 0;
  for (const auto& [key, color] : after.colors) {
    if (key.first == fresh) {
      EXPECT_EQ(color, 0xFF808080u);
      ++grey;
    } else {
      EXPECT_EQ(color, before.colors.at(key));
    }
  }
  EXPECT_EQ(grey, 4u);
  for (const auto& [key, red] : after.reds) EXPECT_EQ(red, key.first == fresh ? 255 : before.reds.at(key));
}

TEST_F(MapPaint, PartsThatGoAwayFreeTheirSlots) {
  paint_box();
  MapMesh two = box();
  two.slots.push_back("wood");
  two.faces[1].slot = 1;
  world::carry_map_paint(*e);
  rebuild(two);
  ASSERT_EQ(t().texture_paint_entries.at(2).parts.size(), 2u);
  ASSERT_EQ(t().vertex_paint_regions.at(1).size(), 2u);
  const std::uint32_t second = t().texture_paint_entries.at(2).parts[1].mesh;
  rebuild(box());
  ASSERT_EQ(t().texture_paint_entries.at(2).parts.size(), 1u);
  const auto& free = raster().free_slots;
  EXPECT_NE(std::find(free.begin(), free.end(), second), free.end());

  // A node without paint drops its keys.
  e->world.entities.remove<vexmora_core::matter::VertexPaint>(0, 0);
  e->world.entities.remove<vexmora_core::matter::TexturePaint>(0, 0);
  rebuild(box());
  EXPECT_EQ(t().map_paint_signatures.count(5), 0u);
}

// ---- colours of unwrapped meshes --------------------------------------------------

struct UnwrappedColors : testing::Test, PaintEditor {
  UnwrappedColors() : PaintEditor("unwrapped_colors_") {}
  world::PaintTables& t() { return world::paint_tables(*e); }
  vexmora_render::Raster& raster() { return *e->window.raster; }
  world::TexturePaintPart& part() { return t().texture_paint_entries.at(3).parts.at(0); }
  void adopt(bool with_vertex_paint) {
    cube(with_vertex_paint ? std::optional<std::uint32_t>(1) : std::nullopt, 3);
    PaintBytes v = vpaint_header(1).u32(1).u32(1).u32(24).u64(0);
    for (std::uint32_t i = 0; i < 24; ++i) v.u32(0xFF000000u + i);
    write_vpaint(v);
    write_tpaint(tpaint_header(1).u32(3).u32(0));
    world::adopt_scene_paint(*e);
  }
};

TEST_F(UnwrappedColors, CopiesTakeTheNodesVertexPaintThroughTheirSources) {
  adopt(true);
  world::fill_texture_paint_colors(*e);
  const std::uint32_t base = part().paint_base;
  ASSERT_NE(base, 0u);
  const std::uint32_t start = t().vertex_paint_regions.at(1)[0].first;
  for (std::size_t j = 0; j < part().source_vertex.size(); ++j)
    EXPECT_EQ(raster().vpaint.at(base + j), raster().vpaint.at(start + part().source_vertex[j])) << j;

  // Two paint changes between frames: one refill, at the next frame only.
  raster().vpaint[base] = 7;
  t().paint_generation += 2;
  world::fill_texture_paint_colors(*e);
  EXPECT_NE(raster().vpaint[base], 7u);
  raster().vpaint[base] = 7;
  world::fill_texture_paint_colors(*e);
  EXPECT_EQ(raster().vpaint[base], 7u);

  // A source beyond the part's count is mid grey; one whose colour lies
  // outside the store is white.
  part().source_vertex[0] = 24;
  t().vertex_paint_regions.at(1)[0] = {std::uint32_t(raster().vpaint.size() - 1), 0xFFFFFFFFu};
  part().source_vertex[1] = 5;
  ++t().paint_generation;
  world::fill_texture_paint_colors(*e);
  EXPECT_EQ(raster().vpaint[base], 0xFFFFFFFFu);  // 24 < the new count, outside the store
  t().vertex_paint_regions.at(1)[0] = {start, 24};
  ++t().paint_generation;
  world::fill_texture_paint_colors(*e);
  EXPECT_EQ(raster().vpaint[base], 0xFF808080u);
  EXPECT_EQ(raster().vpaint[base + 1], raster().vpaint.at(start + 5));
}

TEST_F(UnwrappedColors, WithoutVertexPaintTheCopiesShowUnpainted) {
  adopt(false);
  part().paint_base = 9;
  world::fill_texture_paint_colors(*e);
  EXPECT_EQ(part().paint_base, 0u);
}

}  // namespace map_paint_test
