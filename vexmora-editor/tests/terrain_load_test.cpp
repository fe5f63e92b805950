/*
 * Checks how loading a scene picks the data for each terrain node, and how the meta and palette
 * texts beside that data are read. The load tests put files and terrain nodes into a TerrainScene,
 * call load_terrain_field once or more, and read the outcome from editor.terrain and the console.
 * Files and nodes have to be in place before the call, as the results are checked right after it.
 * A loaded terrain ends up either in resident_terrains, with its field, or in pending_terrains,
 * with just an id and a colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/terrain_fixture.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_field/volume.hpp"

namespace terrain_load_test {

using namespace vexmora_editor;
namespace m = vexmora_core::matter;
using test_support::TerrainScene;

const std::string kFlatWarning =
    "\xCE\x94 Ground: no terrain data at terrain/first.1.cfield \xE2\x80\x94 starting flat";

// Both assigned arrays need nx * ny * nz = 2 * 2 * 2 = 8 entries. All distances are negative, so
// the whole box counts as solid, and with two samples across a box 8 wide the spacing is 8 / (2 -
// 1) = 8.
std::vector<std::uint8_t> small_volume_file() {
  vexmora_field::TerrainVolume v;
  v.nx = v.ny = v.nz = 2;
  v.centre = vexmora_field::Vec3(0.0f);
  v.half = vexmora_field::Vec3(4.0f);
  v.distances.assign(8, -1.0f);
  v.colours.assign(8, 0xff0000ffu);
  return vexmora_field::write_terrain_volume_file(v);
}

// Keeps just the console lines that begin with the delta sign, in console order, so other messages
// cannot upset an exact comparison.
std::vector<std::string> delta_lines(const TerrainScene& s) {
  std::vector<std::string> out;
  for (const std::string& t : s.console_texts())
    if (t.starts_with("\xCE\x94")) out.push_back(t);
  return out;
}

// The sources are tried in the order id chunk file, id volume file, then the volume file without
// an id. That last one counts only in a scene with a single terrain, because with two nobody could
// tell whose data it is. For id 1 the files a.2 and a.11 must not be offered as a match, and the
// names that are offered come sorted, a before old.
TEST(TerrainLoad, EachNodeTakesTheFirstSourceThatReadsOrStartsFlatWithAWarning) {
  const auto chunk = test_support::solid_chunk_field().snapshot();
  const auto volume = small_volume_file();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    int nodes;
    std::vector<std::string> warnings;
  };
  // Too short and too odd to read as a chunk file, so the loader has to move on to the next source
  // without a warning.
  const std::vector<std::uint8_t> junk = {'n', 'o', 'p', 'e'};
  const Case cases[] = {
      {"nothing", {}, 1, {kFlatWarning}},
      {"other scenes' files for the same id",
       {{"old.1.cfield", chunk}, {"a.1.cfield", chunk}, {"a.2.cfield", chunk}, {"a.11.cfield", chunk}},
       1,
       {"\xCE\x94 Ground: no terrain data at terrain/first.1.cfield, but terrain/a.1.cfield, "
        "terrain/old.1.cfield exists. If this scene was renamed, its terrain did not follow \xE2\x80\x94 rename that "
        "file to match the scene and reopen."}},
      {"chunk file", {{"first.1.cfield", chunk}}, 1, {}},
      {"broken chunk file, then the volume file", {{"first.1.cfield", junk}, {"first.1.tfield", volume}}, 1, {}},
      {"legacy volume of a one-terrain scene", {{"first.tfield", volume}}, 1, {}},
      {"legacy volume of a two-terrain scene",
       {{"first.tfield", volume}},
       2,
       {kFlatWarning, "\xCE\x94 Terrain 2: no terrain data at terrain/first.2.cfield \xE2\x80\x94 starting flat"}},
  };
  for (const Case& c : cases) {
    TerrainScene s;
    for (const auto& [name, bytes] : c.files) test_support::write_bytes(s.terrain_file(name), bytes);
    s.terrain_node("Ground", 1);
    // An empty name makes the warning fall back to the id, which gives "Terrain 2".
    if (c.nodes == 2) s.terrain_node("", 2);
    terrain::load_terrain_field(s.editor);
    EXPECT_EQ(delta_lines(s), c.warnings) << c.what;
    // A node without data is resident as well, with a flat field, so the count follows the nodes
    // and not the files.
    EXPECT_EQ(s.editor.terrain.resident_terrains.size(), static_cast<std::size_t>(c.nodes)) << c.what;
    EXPECT_TRUE(s.editor.terrain.terrain_refresh);
    EXPECT_EQ(s.editor.terrain.next_terrain_id, c.nodes == 2 ? 3u : 2u);
  }
}

// Ground is converted from the volume file while Flat, with no file for id 4, gets the default
// slab. Negative samples are inside the ground and positive ones in the air.
TEST(TerrainLoad, SourcesGiveTheirFields) {
  TerrainScene s;
  test_support::write_bytes(s.terrain_file("first.1.tfield"), small_volume_file());
  const auto ground = s.terrain_node("Ground", 1);
  const auto flat = s.terrain_node("Flat", 4);
  // Left over from the previous scene: emptied.
  s.editor.terrain.edited_terrains.insert(99);
  // No entity in this scene is meant by 99; a stale key like this would otherwise mark terrain of
  // the closed scene as edited in the new one.
  s.editor.terrain.terrain_edit_stamps[99] = {};
  terrain::load_terrain_field(s.editor);
  EXPECT_TRUE(s.editor.terrain.edited_terrains.empty());
  EXPECT_TRUE(s.editor.terrain.terrain_edit_stamps.empty());
  const auto& converted = s.editor.terrain.resident_terrains.at(ground.to_bits()).field;
  // Box -4..4 at the volume's voxel size max(8 / 1, 0.25) = 8, clamped to 16 at most.
  EXPECT_EQ(converted.voxel_size(), 8.0f);
  EXPECT_LT(converted.sample(vexmora_field::Vec3(0.0f)), 0.0f);
  const auto& slab = s.editor.terrain.resident_terrains.at(flat.to_bits());
  EXPECT_EQ(slab.field.voxel_size(), 1.0f);
  // Solid at y = -3 and air at y = 3, so the surface of the slab lies between the two.
  EXPECT_LT(slab.field.sample(vexmora_field::Vec3(0.0f, -3.0f, 0.0f)), 0.0f);
  EXPECT_GT(slab.field.sample(vexmora_field::Vec3(0.0f, 3.0f, 0.0f)), 0.0f);
  EXPECT_GT(slab.volume.nx, 2u);
  // The ids in use are 1 and 4. The next one is the largest plus one, and the gap at 2 and 3 is
  // not filled.
  EXPECT_EQ(s.editor.terrain.next_terrain_id, 5u);
}

// The counter is worked out afresh on each load: ids 0, 7 and 2 give 8 whatever their order. A
// scene without terrain puts the leftover 40 back to 1 and asks for no refresh.
TEST(TerrainLoad, NextTerrainIdFollowsTheLargestId) {
  {
    TerrainScene s;
    for (std::uint32_t id : {0u, 7u, 2u}) s.terrain_node("T", id);
    terrain::load_terrain_field(s.editor);
    EXPECT_EQ(s.editor.terrain.next_terrain_id, 8u);
  }
  TerrainScene s;
  s.editor.terrain.next_terrain_id = 40;
  terrain::load_terrain_field(s.editor);
  EXPECT_EQ(s.editor.terrain.next_terrain_id, 1u);
  EXPECT_FALSE(s.editor.terrain.terrain_refresh);
}

// The first load finds no meta file, so it reads the chunks, keeps the terrain resident and writes
// the meta. The second load finds the meta and leaves the planet pending with the stored colour
// instead of reading its field.
TEST(TerrainLoad, CelestialTerrainWritesItsMetaThenWaitsAsAnImpostor) {
  TerrainScene s;
  test_support::write_bytes(s.terrain_file("first.3.cfield"), test_support::solid_chunk_field().snapshot());
  const auto planet = s.terrain_node("Planet", 3);
  s.w().insert(planet, m::CelestialBody{.body_radius = 20.0});
  s.w().insert(planet, m::TerrainGen{"abc"});
  terrain::load_terrain_field(s.editor);
  ASSERT_TRUE(s.editor.terrain.resident_terrains.contains(planet.to_bits()));
  const std::string meta = test_support::slurp(s.terrain_file("first.3.meta"));
  const auto newline = meta.find('\n');
  // Has to stop the test here: npos + 1 wraps to 0, and the substr below would then return the
  // whole text.
  ASSERT_NE(newline, std::string::npos) << meta;
  // The second line is the hash of the genspec text "abc", the same number that MetaText expects.
  EXPECT_EQ(meta.substr(newline + 1), "193409669");
  const auto colour = terrain::parse_terrain_meta(meta);
  ASSERT_TRUE(colour);
  // The chunk is solid in the default mid grey.
  for (float c : *colour) EXPECT_NEAR(c, 128.0f / 255.0f, 1e-6f);

  terrain::load_terrain_field(s.editor);
  EXPECT_TRUE(s.editor.terrain.resident_terrains.empty());
  ASSERT_TRUE(s.editor.terrain.pending_terrains.contains(planet.to_bits()));
  EXPECT_EQ(s.editor.terrain.pending_terrains.at(planet.to_bits()).id, 3u);
  EXPECT_EQ(s.editor.terrain.pending_terrains.at(planet.to_bits()).colour, *colour);

  // Without a chunk file the genspec's surface colour stands in, or grey
  // for one that does not read.
  TerrainScene g;
  const auto gen = g.terrain_node("Gen", 5);
  g.w().insert(gen, m::CelestialBody{});
  g.w().insert(gen, m::TerrainGen{"(seed: 3, surface_a: (slot: 1, color: (0.1, 0.2, 0.3)))"});
  const auto bad = g.terrain_node("Bad", 6);
  g.w().insert(bad, m::CelestialBody{});
  // Cut off in the middle, so it cannot be parsed and the fallback grey is used.
  g.w().insert(bad, m::TerrainGen{"(seed: "});
  const auto bare = g.terrain_node("Bare", 7);
  g.w().insert(bare, m::CelestialBody{});
  terrain::load_terrain_field(g.editor);
  EXPECT_EQ(g.editor.terrain.pending_terrains.at(bad.to_bits()).colour, (std::array<float, 3>{0.62f, 0.62f, 0.68f}));
  EXPECT_TRUE(g.editor.terrain.resident_terrains.contains(bare.to_bits())) << "no source: loaded flat at once";
  ASSERT_TRUE(g.editor.terrain.pending_terrains.contains(gen.to_bits()));
  EXPECT_EQ(g.editor.terrain.pending_terrains.at(gen.to_bits()).colour, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
}

// The expected hash comes from starting at 5381 and, for each byte, multiplying by 33 and then
// XORing the byte in: "abc" goes 177604, 5860902, 193409669. An empty text leaves the start value.
// Parsing takes three numbers split by any whitespace and ignores what follows, but a word among
// the three or a missing number fails the whole text.
TEST(TerrainLoad, MetaText) {
  EXPECT_EQ(terrain::genspec_hash("abc"), 193409669u);
  EXPECT_EQ(terrain::genspec_hash(""), 5381u);
  EXPECT_EQ(terrain::format_terrain_meta({0.1f, 1.0f, 0.5019608f}, std::nullopt), "0.1 1 0.5019608");
  EXPECT_EQ(terrain::format_terrain_meta({0.25f, 0.5f, 0.75f}, 5381), "0.25 0.5 0.75\n5381");
  EXPECT_EQ(terrain::parse_terrain_meta("0.1 1 0.5019608"), (std::array<float, 3>{0.1f, 1.0f, 0.5019608f}));
  EXPECT_EQ(terrain::parse_terrain_meta(" 1\t2\n3\n99 extra"), (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  EXPECT_FALSE(terrain::parse_terrain_meta("0.5 0.5"));
  EXPECT_FALSE(terrain::parse_terrain_meta("0.5 red 0.5"));
  EXPECT_FALSE(terrain::parse_terrain_meta(""));
}

TEST(TerrainPalette, LinesBecomeSlots) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "tex" + std::to_string(i) + (i >= 32 ? "|glow" : "") + "\n";
  const auto many = terrain::parse_terrain_palette(forty);
  EXPECT_EQ(many.textures[31], "tex31");
  EXPECT_EQ(many.glow_mask, 1u << 31);

  // A scale that is zero, negative, not a number or has a space before it falls back to 1, and of
  // two scales the last wins. The flag must be exactly "glow", so slot f does not glow. The empty
  // line still takes slot 7, which keeps grass at 8.
  const auto p = terrain::parse_terrain_palette(
      "rock.png|glow|scale=2.5\r\na|scale=0\nb|scale=-1\nc|scale=abc\nd|scale= 2\ne|scale=0.5|scale=3\n"
      "f|Glow|glowing\n\ngrass\n");
  const std::vector<std::pair<std::string, float>> slots = {
      {"rock.png", 2.5f}, {"a", 1.0f}, {"b", 1.0f}, {"c", 1.0f}, {"d", 1.0f},
      {"e", 3.0f},        {"f", 1.0f}, {"", 1.0f},  {"grass", 1.0f}, {"", 1.0f} /* no entry: padding */};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(p.textures[i], slots[i].first) << i;
    EXPECT_EQ(p.scales[i], slots[i].second) << i;
  }
  EXPECT_EQ(p.glow_mask, 1u);
  EXPECT_EQ(p.scales[31], 1.0f);
}

TEST(TerrainPalette, LoadReadsTheScenesPaletteWhenItHasTerrain) {
  TerrainScene s;
  test_support::write_file(s.terrain_file("first.palette"), "sand.png|glow\n");
  terrain::load_terrain_field(s.editor);
  EXPECT_FALSE(s.editor.terrain.terrain_palette_dirty) << "no terrain, no palette";
  s.terrain_node("Ground", 1);
  terrain::load_terrain_field(s.editor);
  EXPECT_TRUE(s.editor.terrain.terrain_palette_dirty);
  EXPECT_EQ(s.editor.terrain.terrain_palette.textures[0], "sand.png");
  EXPECT_EQ(s.editor.terrain.terrain_palette.glow_mask, 1u);
}

TEST(TerrainPalette, ProjectPaletteServesScenesWithoutTheirOwn) {
  TerrainScene s;
  s.terrain_node("Ground", 1);
  test_support::write_file(s.dir / "terrain.palette", "rock.png|scale=4\ngrass.png|glow\n");
  terrain::load_terrain_field(s.editor);
  const auto& palette = s.editor.terrain.terrain_palette;
  EXPECT_TRUE(s.editor.terrain.terrain_palette_dirty);
  EXPECT_EQ(palette.textures[0], "rock.png");
  EXPECT_EQ(palette.scales[0], 4.0f);
  // Grass is on the second line, so its glow is bit 1, value 2.
  EXPECT_EQ(palette.glow_mask, 2u);
  // The scene's own palette wins over the project's.
  test_support::write_file(s.terrain_file("first.palette"), "sand.png\n");
  terrain::load_terrain_field(s.editor);
  // The reference sees the second load. The glow bit of grass is gone too, so the scene's palette
  // replaces the project's and is not merged with it.
  EXPECT_EQ(palette.textures[0], "sand.png");
  EXPECT_EQ(palette.glow_mask, 0u);
}

}  // namespace terrain_load_test
