// Saved vertex and texture paint: what the readers accept, and what
// adoption places on a painted cube (24 vertices, 12 triangles) on the
// no-op device, with the console lines it writes.
#include <gtest/gtest.h>

#include <mutex>

#include "play/play.hpp"
#include "play/scene_switch.hpp"
#include "support/paint_files.hpp"
#include "vexmora_assets/image_encode.hpp"
#include "vexmora_render/raster.hpp"
#include "world/paint_io.hpp"
#include "world/paint_tex_io.hpp"

using namespace vexmora_editor;
using namespace vexmora_editor::test_support;

namespace paint_io_test {

constexpr std::uint32_t kBlue = 0xFFFF0000u;  // bytes 0, 0, 255, 255
// Closes the bracket that changed() opens before the stored count, so the two are joined with the
// vertex count of the mesh between them.
const std::string kWarnEnd =
    " now) \xE2\x80\x94 that node's paint was NOT applied (re-paint it, or restore the old model)";
// The digit in front tells the kinds of console line apart: a refused node starts with 1, an
// unreadable file with 2. The case tables below read that first character.
const std::string kVpaintUnreadable =
    "2 \xE2\x97\xA8 vertex paint file is unreadable (wrong magic/version) \xE2\x80\x94 ignoring";
const std::string kTpaintUnreadable =
    "2 \xE2\x97\xA8 texture paint file is unreadable (wrong magic/version) \xE2\x80\x94 ignoring";
const std::string kTexChanged =
    "1 \xE2\x97\xA8 '@prim/0' changed since it was texture-painted \xE2\x80\x94 that node's paint was NOT applied "
    "(re-paint it, or restore the old model)";

// changed(0, 23, 24) gives "part 0 changed since it was painted (23 verts stored, 24 now)" and the
// advice after it. A part the mesh does not have is reported with 0 now.
std::string changed(int part, std::uint32_t stored, std::uint32_t now) {
  return "1 \xE2\x97\xA8 '@prim/0' part " + std::to_string(part) + " changed since it was painted (" +
         std::to_string(stored) + " verts stored, " + std::to_string(now) + kWarnEnd;
}

TEST(VertexPaintFile, WhatTheReaderAccepts) {
  struct Case {
    const char* what;
    std::string bytes;
    // No value means the reader must refuse the bytes. That differs from 0, a good file with no
    // records.
    std::optional<std::size_t> records;
  };
  // A header is ten bytes: four of magic, a 16-bit version and a 32-bit record count. A record
  // then gives its id and part count, and for each part a vertex count and a 64-bit fingerprint;
  // the colours follow the whole table. Counts that promise more than the bytes hold are refused,
  // while bytes left over at the end are not an error.
  const Case cases[] = {
      {"a header with count 0", vpaint_header(0).bytes, 0},
      {"nine bytes", vpaint_header(0).bytes.substr(0, 9), std::nullopt},
      {"another magic", PaintBytes{}.raw("VXTP").u16(1).u32(0).bytes, std::nullopt},
      {"version 2", vpaint_header(0, 2).bytes, std::nullopt},
      {"a count of 4 billion in a 10-byte file", vpaint_header(0xFFFFFFFFu).bytes, std::nullopt},
      {"more parts than the table holds", vpaint_header(1).u32(1).u32(0xFFFFFFFFu).bytes, std::nullopt},
      {"colours cut short", vpaint_header(1).u32(1).u32(1).u32(3).u64(0).colors(2, kBlue).bytes, std::nullopt},
      {"bytes after the last colour", vpaint_header(1).u32(1).u32(1).u32(2).u64(0).colors(2, kBlue).raw("tail").bytes,
       1},
      {"a record of zero parts", vpaint_header(1).u32(1).u32(0).bytes, 1},
  };
  for (const Case& c : cases) {
    const auto parsed = world::parse_vertex_paint(bytes_of(c.bytes));
    EXPECT_EQ(parsed.has_value(), c.records.has_value()) << c.what;
    // The sizes are compared when both sides have a value; a mismatch is already reported above,
    // and reading an empty optional would be undefined.
    if (parsed && c.records) {
      EXPECT_EQ(parsed->size(), *c.records) << c.what;
    }
  }
  // Table first, colours after, in table order.
  const std::string two = vpaint_header(2).u32(5).u32(1).u32(1).u64(9).u32(6).u32(1).u32(2).u64(0).colors(1, 1).colors(2, 2).bytes;
  // Id 5 has one vertex and id 6 has two, so of the three colours 1, 2, 2 the first goes to id 5
  // and the other two to id 6.
  const auto parsed = world::parse_vertex_paint(bytes_of(two));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0].id, 5u);
  EXPECT_EQ((*parsed)[0].parts[0].fingerprint, 9u);
  EXPECT_EQ((*parsed)[0].parts[0].colors, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ((*parsed)[1].parts[0].colors, (std::vector<std::uint32_t>{2, 2}));
}

struct AdoptPaint : testing::Test, PaintEditor {
  AdoptPaint() : PaintEditor("adopt_paint_") {}
  world::PaintTables& t() { return world::paint_tables(*e); }
  // One record of id 1: one part per count, blue.
  static PaintBytes record(std::vector<std::uint32_t> counts, std::uint64_t fingerprint = 0, std::uint32_t id = 1) {
    // Two passes over the counts, because the format wants the full table before the first colour.
    // For {24, 24} that is two table entries, then 48 colours; a single loop would put colours
    // where the second entry belongs.
    PaintBytes b = vpaint_header(1).u32(id).u32(std::uint32_t(counts.size()));
    for (std::uint32_t n : counts) b.u32(n).u64(fingerprint);
    for (std::uint32_t n : counts) b.colors(n, kBlue);
    return b;
  }
};

TEST_F(AdoptPaint, MatchingPartsArePlacedInTheStore) {
  cube(1);
  write_vpaint(record({24}));
  world::adopt_paint(*e);
  EXPECT_TRUE(console().empty());
  ASSERT_EQ(t().vertex_paint_regions.count(1), 1u);
  // A region is a start and a length in the raster's shared vpaint array, so the 24 colours of
  // this part lie at start to start + 23. Both ends are checked.
  const auto [start, count] = t().vertex_paint_regions.at(1).at(0);
  EXPECT_EQ(count, 24u);
  EXPECT_EQ(e->window.raster->vpaint.at(start), kBlue);
  EXPECT_EQ(e->window.raster->vpaint.at(start + 23), kBlue);
  EXPECT_EQ(t().paint_generation, 1u);
  EXPECT_TRUE(t().unapplied_vertex_paint.empty());
}

TEST_F(AdoptPaint, PaintThatNoLongerFitsIsRefusedWithTheGeometryNamed) {
  cube(1);
  // Taken from the same cube mesh the node is expected to have. Flipping one bit of it below gives
  // a value sure to differ, while a stored 0 means no fingerprint was recorded and the vertex
  // count alone decides.
  const std::uint64_t now = world::position_fingerprint(vexmora_render::make_cube_mesh(0.7f).vertices);
  struct Case {
    const char* what;
    PaintBytes file;
    std::vector<std::string> console;
    bool applied;
    std::size_t parts;
  };
  // A record of zero parts counts as applied: the id gets an entry in the regions, but the entry
  // is empty. A record whose id no node carries goes without a console line and is not kept as
  // unapplied.
  const Case cases[] = {
      {"one vertex short", record({23}), {changed(0, 23, 24)}, false, 0},
      {"a part more than the mesh", record({24, 24}), {changed(1, 24, 0)}, false, 0},
      {"a part of no vertices", record({0}), {changed(0, 0, 24)}, false, 0},
      {"another fingerprint", record({24}, now ^ 1), {changed(0, 24, 24)}, false, 0},
      {"the same fingerprint", record({24}, now), {}, true, 1},
      {"no fingerprint recorded", record({24}, 0), {}, true, 1},
      {"zero parts", record({}), {}, true, 0},
      {"an id no node carries is dropped", record({23}, 0, 7), {}, false, 0},
      {"count 0", vpaint_header(0), {}, false, 0},
      {"version 2", vpaint_header(0, 2), {kVpaintUnreadable}, false, 0},
      {"nine bytes", PaintBytes{}.raw("VXVP\x01\x00\x00\x00\x00"), {kVpaintUnreadable}, false, 0},
  };
  // The rows share one editor, so their order matters: the unknown id comes after rows that
  // applied, and its expected count of 0 shows that an adoption clears the regions of the one
  // before.
  for (const Case& c : cases) {
    write_vpaint(c.file);
    world::adopt_paint(*e);
    EXPECT_EQ(console(), c.console) << c.what;
    EXPECT_EQ(t().vertex_paint_regions.count(1), c.applied ? 1u : 0u) << c.what;
    if (c.applied) {
      EXPECT_EQ(t().vertex_paint_regions.at(1).size(), c.parts) << c.what;
    }
    // A refused record is kept in unapplied_vertex_paint; an unreadable file leaves nothing there.
    // The test for an empty console must come before the look at its first line.
    const bool refused = !c.applied && !c.console.empty() && c.console[0][0] == '1';
    EXPECT_EQ(t().unapplied_vertex_paint.size(), refused ? 1u : 0u) << c.what;
  }
}

TEST_F(AdoptPaint, TwoRecordsOfOneIdApplyInFileOrderAndTheLastWins) {
  cube(1);
  cube(1);  // two nodes share the id and its regions
  // Both table entries come first and both colour blocks after them, red for the first record and
  // blue for the second.
  PaintBytes b = vpaint_header(2).u32(1).u32(1).u32(24).u64(0).u32(1).u32(1).u32(24).u64(0);
  b.colors(24, 0xFF0000FFu).colors(24, kBlue);
  write_vpaint(b);
  world::adopt_paint(*e);
  const auto start = t().vertex_paint_regions.at(1).at(0).first;
  EXPECT_EQ(e->window.raster->vpaint.at(start), kBlue);
  // The blocks are laid one after the other, so the entry just before the winning region is the
  // last colour of the first record.
  EXPECT_EQ(e->window.raster->vpaint.at(start - 1), 0xFF0000FFu);  // the first record's block stays behind it
}

TEST_F(AdoptPaint, WithoutTheRendererNothingIsTouched) {
  cube(1);
  write_vpaint(record({24}));
  // A first adoption with the renderer in place gives the later calls something they could wrongly
  // clear or count again.
  world::adopt_paint(*e);
  std::vector<std::string> log;
  std::mutex mutex;
  // The sink holds references to log and mutex, so the previous sink has to be put back before
  // these locals go out of scope.
  auto previous = vexmora_core::log::set_sink(vexmora_core::log::make_sink([&](const vexmora_core::log::Message& m) {
    std::lock_guard lock(mutex);
    log.push_back(m.target + " " + m.text);
  }));
  auto raster = std::move(e->window.raster);
  e->window.raster.reset();
  world::adopt_paint(*e);
  world::adopt_tex_paint(*e);
  vexmora_core::log::set_sink(previous);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "vexmora_editor::paint_io adopt_paint called before gpu/raster exist \xE2\x80\x94 saved vertex "
                     "paint NOT loaded",
                     "vexmora_editor::paint_tex_io adopt_tex_paint called before gpu/raster exist \xE2\x80\x94 saved "
                     "texture paint NOT loaded"}));
  // Still the results of the first adoption: the region is there and the generation has not moved
  // on from 1.
  EXPECT_EQ(t().vertex_paint_regions.count(1), 1u);
  EXPECT_EQ(t().paint_generation, 1u);
}

TEST_F(AdoptPaint, ASceneSwitchRestoresTheNewScenesPaint) {
  cube(1);
  write_vpaint(record({24}));
  world::adopt_scene_paint(*e);
  // The new scene's node carries paint id 4 where the old one had 1, so regions left over from the
  // old scene can be told from restored ones. The paint file shares the scene file's stem, level2.
  write_file(dir / "scenes" / "level2.ron",
             "SceneDoc(name: \"L2\", nodes: [(name: \"C\", matter: Primitive(shape: Cube, color: (1.0, 1.0, 1.0)), paint: Some(4))])");
  write_file(dir / "paint" / "level2.vpaint", record({24}, 0, 4).bytes);
  play::toggle_play(*e);
  ASSERT_EQ(play::switch_scene(*e, "level2"), "scenes/level2.ron") << testing::PrintToString(console());
  EXPECT_EQ(t().vertex_paint_regions.count(1), 0u);
  ASSERT_EQ(t().vertex_paint_regions.count(4), 1u);
  EXPECT_EQ(e->window.raster->vpaint.at(t().vertex_paint_regions.at(4)[0].first), kBlue);
  EXPECT_TRUE(t().paint_mesh_cache.empty());
}

// ---- texture paint ------------------------------------------------------------

TEST(TexturePaintFile, WhatTheReaderAccepts) {
  EXPECT_TRUE(world::parse_texture_paint(bytes_of(tpaint_header(0).bytes)));
  EXPECT_FALSE(world::parse_texture_paint(bytes_of(tpaint_header(0, 1).bytes)));
  EXPECT_FALSE(world::parse_texture_paint(bytes_of(tpaint_header(0xFFFFFFFFu).bytes)));
  // The table promises an image of 9 bytes and 5 follow.
  EXPECT_FALSE(world::parse_texture_paint(bytes_of(tpaint_header(1).u32(1).u32(1).u32(128).u64(0).u32(9).raw("short").bytes)));
  // The later of two records of one id replaces the earlier; bytes after the last image are ignored.
  const auto two = tpaint_header(2).u32(4).u32(1).u32(128).u64(0).u32(2).u32(4).u32(0).raw("ab").raw("tail");
  // Unlike vertex paint, which parses to a list that keeps both records, this gives a map by id.
  // The second record of id 4 has no parts, so the 128-texel part of the first must be gone.
  const auto parsed = world::parse_texture_paint(bytes_of(two.bytes));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_TRUE(parsed->at(4).parts.empty());
  // The number after the slash may have a plus sign, must fit 32 bits (4294967296 is one too many)
  // and must run to the end of the key.
  EXPECT_TRUE(world::is_map_paint_key("@map/+12"));
  EXPECT_FALSE(world::is_map_paint_key("@map/4294967296"));
  EXPECT_FALSE(world::is_map_paint_key("@map/1x"));
}

struct AdoptTexPaint : testing::Test, PaintEditor {
  AdoptTexPaint() : PaintEditor("adopt_tex_paint_") {
    world::PaintMeshPart part;
    auto cube_mesh = vexmora_render::make_cube_mesh(0.7f);
    part.vertices = cube_mesh.vertices;
    part.indices = cube_mesh.indices;
    // The atlas side comes from the layout code itself, so the images made below fit the cube
    // without a fixed number in the test.
    side = world::layout_paint_atlas(part)->size;
  }
  world::PaintTables& t() { return world::paint_tables(*e); }
  // An image of side x side texels, all (10, 20, 30, 255).
  static std::string png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 10, px[i + 1] = 20, px[i + 2] = 30, px[i + 3] = 255;
    const auto bytes = vexmora_assets::encode_png(px, w, h).value();
    return std::string(bytes.begin(), bytes.end());
  }
  // The stored side is passed apart from the images, so a case can make the two disagree. Each
  // table entry also holds its image's byte length, since the images follow back to back.
  PaintBytes record(std::vector<std::string> images, std::uint32_t size, std::uint64_t fingerprint = 0) {
    PaintBytes b = tpaint_header(1).u32(3).u32(std::uint32_t(images.size()));
    for (const auto& i : images) b.u32(size).u64(fingerprint).u32(std::uint32_t(i.size()));
    for (const auto& i : images) b.raw(i);
    return b;
  }
  std::uint32_t side = 0;
};

TEST_F(AdoptTexPaint, SavedImagesFillTheBlankAtlasesOfTheNode) {
  cube(std::nullopt, 3);
  write_tpaint(record({png(side, side)}, side));
  world::adopt_tex_paint(*e);
  EXPECT_TRUE(console().empty());
  ASSERT_EQ(t().texture_paint_entries.count(3), 1u);
  const auto& part = t().texture_paint_entries.at(3).parts.at(0);
  EXPECT_EQ(part.size, side);
  EXPECT_EQ(part.texels.size(), std::size_t(side) * side * 4);
  // Byte 2 is the blue of the first texel, 30 in the saved image; a blank atlas would have 255
  // there.
  EXPECT_EQ(part.texels[2], 30);
  // 12 triangles with 3 corners each make 36 atlas vertices, more than the cube's own 24, and each
  // one has an entry here.
  EXPECT_EQ(part.source_vertex.size(), 36u);
  EXPECT_LT(part.texture, e->window.raster->textures.size());
  EXPECT_LT(part.mesh, e->window.raster->meshes.size());
  EXPECT_TRUE(t().unapplied_texture_paint.empty());
}

TEST_F(AdoptTexPaint, ImagesThatDoNotFitAreRefused) {
  cube(std::nullopt, 3);
  struct Case {
    const char* what;
    PaintBytes file;
    std::vector<std::string> console;
    bool applied;
  };
  // The first row's image agrees with its stored side but not with the atlas; in the second the
  // image fits the atlas and the stored side is wrong. Either is enough to refuse the node's
  // paint.
  const Case cases[] = {
      {"another width than the atlas", record({png(side / 2, side / 2)}, side / 2), {kTexChanged}, false},
      {"a stored side other than the image's", record({png(side, side)}, side * 2), {kTexChanged}, false},
      {"bytes that are no image", record({"not an image"}, side), {kTexChanged}, false},
      {"a part more than the mesh", record({png(side, side), png(side, side)}, side), {kTexChanged}, false},
      {"another fingerprint", record({png(side, side)}, side, 77), {kTexChanged}, false},
      {"zero parts apply with a blank atlas", record({}, side), {}, true},
      {"version 1", tpaint_header(0, 1), {kTpaintUnreadable}, false},
      {"count 0", tpaint_header(0), {}, false},
  };
  for (const Case& c : cases) {
    write_tpaint(c.file);
    world::adopt_tex_paint(*e);
    EXPECT_EQ(console(), c.console) << c.what;
    EXPECT_EQ(t().texture_paint_entries.count(3), c.applied ? 1u : 0u) << c.what;
    const bool refused = c.console.size() == 1 && c.console[0][0] == '1';
    EXPECT_EQ(t().unapplied_texture_paint.size(), refused ? 1u : 0u) << c.what;
  }
  // The blank atlas: white, alpha 0.
  write_tpaint(record({}, side));
  // Adopted afresh because the last rows above leave no entry for id 3, and at(3) would throw.
  world::adopt_tex_paint(*e);
  const auto& blank = t().texture_paint_entries.at(3).parts.at(0).texels;
  EXPECT_EQ(std::vector<std::uint8_t>(blank.begin(), blank.begin() + 4), (std::vector<std::uint8_t>{255, 255, 255, 0}));
}

}  // namespace paint_io_test
