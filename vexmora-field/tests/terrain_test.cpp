/*
 * Tests the path from planet settings to a voxel field: text is read into a PlanetFill,
 * generate_planet turns that into a Field, and the field is inspected voxel by voxel or through
 * its snapshot bytes. Snapshots serve as the measure of equality, for repeated generation, for a
 * round trip through the chunk file and for a repair that should change nothing. The harness
 * program is held to the same bytes through a printed hash. The last test covers which settings
 * texts are accepted and which are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <variant>

#include "vexmora_field/chunks.hpp"
#include "vexmora_field/terrain.hpp"

namespace {

using namespace vexmora_field;

// A file that can't be opened yields an empty string rather than an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Calls fn(voxel, distance, colour) for every voxel of every dense chunk.
template <class Fn>
void each_dense_voxel(const Field& f, Fn fn) {
  for (const auto& [key, chunk] : f.chunks()) {
    const DenseChunk* d = std::get_if<DenseChunk>(&chunk);
    if (!d) continue;
    for (int i = 0; i < static_cast<int>(kVoxelsPerChunk); ++i) {
      // The index runs x fastest, then y, then z: 1057 = 1024 + 32 + 1 is local voxel (1, 1, 1).
      // Multiplying the key by 32 also works for negative chunks, where key -1 with local x 31
      // gives voxel -1.
      const Voxel v(key.x * 32 + (i & 31), key.y * 32 + ((i >> 5) & 31), key.z * 32 + (i >> 10));
      fn(v, d->distances[static_cast<std::size_t>(i)], d->colours[static_cast<std::size_t>(i)]);
    }
  }
}

TEST(Terrain, DefaultSlab) {
  Field f(1.0f, 1);
  f.fill_box(Vec3(-16.0f, -6.0f, -16.0f), Vec3(16.0f, 0.0f, 16.0f), Vec3(0.35f, 0.6f, 0.28f));
  // Distances are zero on both faces of the box, positive outside and negative inside; y = -3 is
  // midway between the faces, 3 from each.
  EXPECT_EQ(f.voxel_distance({3, -6, -2}), 0.0f);
  EXPECT_EQ(f.voxel_distance({3, 0, -2}), 0.0f);
  EXPECT_EQ(f.voxel_distance({3, 2, -2}), 2.0f);
  EXPECT_EQ(f.voxel_distance({3, -3, -2}), -3.0f);
  // Red is the low byte: 0.35 x 255 rounds to 0x59, 0.6 gives 0x99 and 0.28 gives 0x47, with 0xff
  // on top.
  EXPECT_EQ(f.default_colour(), 0xff479959u);
  EXPECT_EQ(f.color_at({3, -3, -2}), 0xff479959u);
}

TEST(Terrain, VoxelSizeIsClamped) {
  PlanetFill fill;
  fill.radius = 2.0f;
  fill.relief = 0.0f;
  fill.cave_depth = 0.0f;
  // Sizes are held to 0.25 through 16, and a NaN ends up at the lower limit instead of spreading
  // into the field.
  for (auto [given, used] : {std::pair{0.1f, 0.25f}, {40.0f, 16.0f}, {std::nanf(""), 0.25f}, {2.0f, 2.0f}}) {
    fill.voxel = given;
    auto f = generate_planet(fill, 1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->voxel_size(), used) << given;
  }
}

TEST(Terrain, TooLargeAPlanetFails) {
  PlanetFill fill;
  fill.voxel = 1.0f;
  // A radius this large can't be counted in voxels by an ordinary integer, so it has to be
  // refused, not converted.
  fill.radius = 1e30f;
  EXPECT_FALSE(generate_planet(fill));
  fill.radius = 600.0f;
  fill.relief = 0.0f;
  auto f = generate_planet(fill);
  ASSERT_FALSE(f);
  // At voxel size 1 the diameter takes 1200 voxels and the remaining 15 come on top of it.
  EXPECT_EQ(f.error().message, "planet too large: 1215 voxels across (at most 1024) \u2014 raise voxel or lower radius");
}

// Without caves: no core paint, and every voxel below the relief surface
// that no pocket or seam claims carries the deep paint.
TEST(Terrain, WithoutCavesTheInteriorIsDeep) {
  PlanetFill fill;
  fill.radius = 20.0f;
  fill.voxel = 1.0f;
  fill.relief = 3.0f;
  fill.cave_depth = 0.0f;
  // A slot of its own makes core paint recognizable, so its absence can be checked on the voxels
  // below.
  fill.core_paint.slot = 9;
  auto f = generate_planet(fill, 1);
  ASSERT_TRUE(f);
  int deep = 0;
  each_dense_voxel(*f, [&](Voxel v, float d, std::uint32_t colour) {
    // Values at the band are the clamped far distance, so these voxels are too far outside the
    // surface to matter here.
    if (d >= f->band()) return;
    const Vec3 p = Vec3(v) * f->voxel_size();
    const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // At the centre there is no direction to divide out, so a fixed axis stands in and avoids 0 /
    // 0.
    const Vec3 dir = r > 0.001f ? p / r : Vec3(1.0f, 0.0f, 0.0f);
    // Positive below the relief surface: with zero noise and r = 15 the depth is 0 x 3 + 20 - 15 =
    // 5.
    const float depth = terrain_noise(fill.seed, dir * fill.bump_freq, 5) * fill.relief + fill.radius - r;
    EXPECT_NE(colour >> 24, 9u);
    // The slot sits in the top byte of a colour. Voxels still carrying the field's default colour
    // were not painted and are passed over.
    if (depth > 0.0f && colour != f->default_colour()) {
      EXPECT_EQ(colour >> 24, 5u);
      ++deep;
    }
    EXPECT_NE(colour >> 24, 11u);  // no craters, no crater dust
  });
  // Guards against the checks above passing because no painted voxel was met.
  EXPECT_GT(deep, 0);
}

TEST(Terrain, PlanetIgnoresTheTableOrderAndSurvivesTheFile) {
  auto fill = PlanetFill::deserialize(read_text(VEXMORA_TEST_DATA_DIR "/planet_all.ron"));
  ASSERT_TRUE(fill) << fill.error().message;
  auto a = generate_planet(*fill, 1);
  // Only the second argument differs from the call above, and the snapshots must still match byte
  // for byte.
  auto b = generate_planet(*fill, 0xdeadbeefcafef00dull);
  ASSERT_TRUE(a && b);
  const auto bytes = a->snapshot();
  EXPECT_EQ(bytes, b->snapshot());
  // Every feature shows up: slots of core, pockets, seam, ice, crater dust.
  std::map<std::uint32_t, int> slots;
  each_dense_voxel(*a, [&](Voxel, float d, std::uint32_t c) {
    if (d < a->band()) ++slots[c >> 24];
  });
  // Looking up an absent slot inserts a zero, so a feature that never appeared fails the
  // comparison.
  for (std::uint32_t slot : {9u, 11u, 12u, 13u, 14u}) EXPECT_GT(slots[slot], 0) << slot;
  auto back = read_field_chunk_file(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->snapshot(), bytes);
}

TEST(Terrain, RepairLeavesAConsistentFieldAlone) {
  Field f(1.0f, 1);
  f.fill_box(Vec3(-10.0f, -20.0f, -10.0f), Vec3(10.0f, 0.0f, 10.0f), Vec3(0.5f));
  // The keys are copied out first, so the repair is handed the full list of chunks and not a live
  // view of the map.
  std::vector<ChunkKey> keys;
  for (const auto& [k, c] : f.chunks()) keys.push_back(k);
  const auto before = f.snapshot();
  f.repair_distances(keys);
  EXPECT_EQ(f.snapshot(), before);
}

TEST(Terrain, HarnessPrintsAFingerprint) {
  const std::string cmd = std::string(VEXMORA_FIELD_HARNESS) + " planet " + VEXMORA_TEST_DATA_DIR "/planet_all.ron";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  auto fill = PlanetFill::deserialize(read_text(VEXMORA_TEST_DATA_DIR "/planet_all.ron"));
  // The second argument need not match the harness's own, since the snapshot doesn't depend on it.
  auto f = generate_planet(*fill, 77);
  const auto bytes = f->snapshot();
  // 64-bit FNV-1a: each byte is xored in before the multiplication, and overflow wraps as unsigned
  // arithmetic does. Swapping the two steps would give a different hash.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  std::size_t dense = 0;
  for (const auto& [k, c] : f->chunks()) dense += std::holds_alternative<DenseChunk>(c);
  char expect[256];
  std::snprintf(expect, sizeof expect, "chunks %zu dense %zu bytes %zu fnv %016llx\n", f->chunks().size(), dense,
                bytes.size(), static_cast<unsigned long long>(h));
  EXPECT_STREQ(line, expect);
}

TEST(PlanetFillDoc, ReadsDefaultsAndRejectsBadText) {
  const PlanetFill defaults;
  // Unknown keys are skipped whatever they hold, including lists and nested records. The seed of 7
  // in the last text equals the default, so the result must too.
  for (const char* text : {"()", "PlanetFill()", " ( ) // note", "(pockets: None)",
                           "(unknown: 3, other: \"x\", more: [1, 2], rec: (a: 1), seed: 7)"}) {
    auto f = PlanetFill::deserialize(text);
    ASSERT_TRUE(f) << text << ": " << f.error().message;
    EXPECT_EQ(*f, defaults) << text;
  }
  EXPECT_EQ(defaults.seed, 7u);
  EXPECT_EQ(defaults.voxel, 1.5f);

  // Reading doesn't correct values: a zero voxel and a negative radius are kept as written, and
  // limits on the voxel size are applied later by generate_planet.
  auto odd = PlanetFill::deserialize("(voxel: 0.0, radius: -5.0, seed: 4294967265)");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->voxel, 0.0f);
  EXPECT_EQ(odd->radius, -5.0f);
  EXPECT_EQ(odd->seed, 4294967265u);

  // The implicit_some extension lets optional fields be written without Some(...), and the
  // integers here are accepted for float fields.
  auto full = PlanetFill::deserialize(
      "#![enable(implicit_some)]\n(ice_caps: (0.7, (slot: 4, color: (1.0, 1.0, 1.0))),"
      " seam: (paint: (slot: 2, color: (0, 0, 0)), min_depth: 1, center: 0.5, width: 0.1))");
  ASSERT_TRUE(full) << full.error().message;
  ASSERT_TRUE(full->ice_caps && full->seam);
  EXPECT_EQ(full->ice_caps->first, 0.7f);
  EXPECT_EQ(full->seam->center, 0.5f);

  struct Bad {
    const char* text;
    const char* names;  // a word the message must hold, or ""
  };
  // A field counts as given even when its value is None, so the second seam is a duplicate.
  // Colours take exactly three numbers in parentheses, the ice cap pair exactly two entries, and
  // text left over after the record is an error.
  for (const Bad& bad : {Bad{"", ""},
                         Bad{"(radius: 1.0, radius: 2.0)", "radius"},
                         Bad{"(seam: None, seam: None)", "seam"},
                         Bad{"(deep: (slot: 1))", "color"},
                         Bad{"(deep: ())", "slot"},
                         Bad{"(deep: (slot: 1, color: (1.0, 1.0)))", ""},
                         Bad{"(deep: (slot: 1, color: (1.0, 1.0, 1.0, 1.0)))", ""},
                         Bad{"(deep: (slot: 1, color: [1.0, 1.0, 1.0]))", ""},
                         Bad{"(ice_caps: Some((0.5,)))", ""},
                         Bad{"(ice_caps: Some((0.5, (slot: 1, color: (1, 1, 1)), 3)))", ""},
                         Bad{"(deep: (slot: 256, color: (1.0, 1.0, 1.0)))", ""},
                         Bad{"(seed: -1)", ""},
                         Bad{"(craters: -2)", ""},
                         Bad{"Planet()", "PlanetFill"},
                         Bad{"() x", ""}}) {
    auto f = PlanetFill::deserialize(bad.text);
    ASSERT_FALSE(f) << bad.text;
    // Only the name has to appear somewhere in the message, which leaves the rest of the wording
    // free to change.
    EXPECT_NE(f.error().message.find(bad.names), std::string::npos) << bad.text << ": " << f.error().message;
  }
}

}  // namespace
