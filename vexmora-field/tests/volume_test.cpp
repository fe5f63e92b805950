/*
 * Pins down the terrain volume from three sides: its byte layout, its baking from a chunked field,
 * and its conversion back into a field. Hand-built byte buffers go through the reader, and a
 * written volume must come back equal. The bake tests share one small solid field whose expected
 * cells follow from simple arithmetic, and the re-bake test overwrites a baked volume to see which
 * cells change. The conversion tests start from hand-filled sample lists, so the bake and the
 * conversion are checked independently of each other.
 */
#include "vexmora_field/volume.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace volume_test {

using vexmora_field::Field;
using vexmora_field::FieldChunk;
using vexmora_field::TerrainVolume;
using vexmora_field::Vec3;
using vexmora_field::Voxel;

// Lays out the magic at byte 0 and the three dimensions at bytes 4, 8 and 12, and leaves the rest
// zero. Both copies are limited by `size`, so a truncated buffer can be built without writing past
// its end.
std::vector<std::uint8_t> volume_bytes(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, std::size_t size,
                                       const char* magic = "VTRN") {
  std::vector<std::uint8_t> b(size, 0);
  std::memcpy(b.data(), magic, std::min<std::size_t>(4, size));
  const std::uint32_t dims[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a)
    if (size >= 16) std::memcpy(b.data() + 4 + 4 * a, &dims[a], 4);
  return b;
}

TEST(TerrainVolumeFile, ReaderChecksMagicAndLength) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool read;
  };
  const std::uint32_t big = 0xffffffffu;
  // A cell takes 8 bytes after the 40-byte header, 4 for its distance and 4 for its colour, so
  // 2x2x2 needs 40 + 64 = 104 bytes and the 103-byte case must fail. The last two cases guard the
  // cell count: 65536 * 65536 is 0 in 32-bit arithmetic, which would make 64 bytes look like
  // enough for an empty grid.
  const Case cases[] = {
      {"39 bytes", volume_bytes(0, 0, 0, 39), false},
      {"empty grid in 40 bytes", volume_bytes(0, 0, 0, 40), true},
      {"another magic", volume_bytes(1, 1, 1, 48, "VTRM"), false},
      {"1x1x1 one byte short", volume_bytes(1, 1, 1, 47), false},
      {"1x1x1 in 48 bytes", volume_bytes(1, 1, 1, 48), true},
      {"2x2x2 without its colours", volume_bytes(2, 2, 2, 40 + 32 + 31), false},
      {"2x2x2 with trailing bytes", volume_bytes(2, 2, 2, 40 + 64 + 9), true},
      {"cell count beyond 32 bits", volume_bytes(big, big, big, 64), false},
      {"cell count of exactly 2^32", volume_bytes(65536, 65536, 1, 64), false},
  };
  for (const Case& c : cases) EXPECT_EQ(vexmora_field::read_terrain_volume_file(c.bytes).has_value(), c.read) << c.what;
}

TEST(TerrainVolumeFile, WrittenVolumeReadsBackField) {
  TerrainVolume v;
  v.nx = 3;
  v.ny = 1;
  v.nz = 2;
  v.centre = Vec3(1.5f, -2.0f, 0.25f);
  v.half = Vec3(4.0f, 0.5f, 8.0f);
  // Infinity must survive the round trip too; a NaN could not be used here because the list
  // comparison below would fail on it.
  v.distances = {-1.0f, 0.0f, 2.5f, std::numeric_limits<float>::infinity(), 3.0f, -0.125f};
  v.colours = {0x01020304u, 0xff808080u, 0, 1, 2, 0x80000000u};
  const auto bytes = vexmora_field::write_terrain_volume_file(v);
  ASSERT_EQ(bytes.size(), 40u + 8u * 6u);
  // Six distances fill 24 bytes after the header, so the colours start at byte 64, and 0x01020304
  // must be stored lowest byte first.
  EXPECT_EQ(bytes[40 + 24], 0x04);  // the first colour, red lowest
  const auto back = vexmora_field::read_terrain_volume_file(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nx, 3u);
  EXPECT_EQ(back->nz, 2u);
  EXPECT_EQ(back->centre, v.centre);
  EXPECT_EQ(back->half, v.half);
  EXPECT_EQ(back->distances, v.distances);
  EXPECT_EQ(back->colours, v.colours);
}

Field solid_chunk_field() {
  Field f(1.0f);
  f.insert_chunk({0, 0, 0}, FieldChunk(-4.0f));
  return f;
}

TEST(TerrainVolumeBake, FieldsWithoutMatterBakeToNothing) {
  Field empty(1.0f);
  EXPECT_FALSE(empty.bake_volume(192));
  Field air(1.0f);
  air.insert_chunk({0, 0, 0}, FieldChunk(4.0f));
  // A uniform chunk of exactly 0 does not count as matter, so the bake still returns nothing.
  air.insert_chunk({1, 0, 0}, FieldChunk(0.0f));
  EXPECT_FALSE(air.bake_volume(192));
}

TEST(TerrainVolumeBake, SolidChunkCellsAreBandSamplesOrChamferedFarValues) {
  const Field f = solid_chunk_field();
  const auto v = f.bake_volume(192);
  ASSERT_TRUE(v);
  // The voxel size floors the cell at 1, so 44 cells cover -6..38.
  EXPECT_EQ(v->nx, 44u);
  EXPECT_EQ(v->ny, 44u);
  EXPECT_EQ(v->nz, 44u);
  EXPECT_EQ(v->centre, Vec3(16.0f));
  EXPECT_EQ(v->half, Vec3(22.0f));
  // This is sqrt(2904), the upper limit that the cells outside the band are held to below.
  const float far = std::sqrt(3.0f * 22.0f * 44.0f);
  EXPECT_NEAR(far, 53.88877f, 1e-4f);
  bool saw_inside = false, saw_chamfered = false;
  for (std::uint32_t k = 0; k < 44; ++k)
    for (std::uint32_t j = 0; j < 44; ++j)
      for (std::uint32_t i = 0; i < 44; ++i) {
        // Samples are taken at cell centres: cell 0 lies at -5.5 and cell 43 at 37.5 on each axis.
        const Vec3 p = Vec3(-6.0f) + (Vec3(float(i), float(j), float(k)) + 0.5f);
        const float sampled = f.sample(p);
        const float baked = v->distances[i + 44 * (j + 44 * k)];
        if (sampled <= 0.0f) {
          saw_inside = true;
          ASSERT_EQ(baked, sampled) << i << " " << j << " " << k;
        } else if (sampled >= 0.999f * 4.0f) {
          ASSERT_LE(baked, far) << i << " " << j << " " << k;
          ASSERT_GT(baked, 0.0f);
          saw_chamfered = saw_chamfered || baked < 4.0f;
        }
      }
  EXPECT_TRUE(saw_inside);
  EXPECT_TRUE(saw_chamfered);
  // Budgets below 2 count as 2: half the extent per cell.
  for (std::uint32_t budget : {0u, 1u, 2u}) {
    const auto coarse = f.bake_volume(budget);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->nx, 2u) << budget;
  }
}

TEST(TerrainVolumeBake, RebakeOutsideTheVolumeRefreshesTheClampedEdge) {
  const Field f = solid_chunk_field();
  auto v = f.bake_volume(192);
  ASSERT_TRUE(v);
  const TerrainVolume fresh = *v;
  // The sentinel marks each cell, so any other value afterwards shows that the re-bake wrote
  // there.
  for (float& d : v->distances) d = -99.0f;
  // The box lies wholly beyond the volume, whose high edge is at 38, so the range clamps to the
  // last cell on each axis. The upper bound is exclusive: 43 to 44 is one cell.
  const auto [lo, hi] = f.rebake_box(*v, Vec3(500.0f), Vec3(510.0f));
  EXPECT_EQ(lo, glm::uvec3(43));
  EXPECT_EQ(hi, glm::uvec3(44));
  // The refreshed corner holds a plain sample, without the far value.
  EXPECT_EQ(v->distances.back(), 4.0f);
  EXPECT_EQ(v->distances.front(), -99.0f);
  // A box around the chunk's corner refreshes one cell of margin around it.
  const auto [lo2, hi2] = f.rebake_box(*v, Vec3(-1.0f), Vec3(1.0f));
  // Cells 3 to 8 have their centres at -2.5 to 2.5, which encloses the box from -1 to 1.
  EXPECT_EQ(lo2, glm::uvec3(3));
  EXPECT_EQ(hi2, glm::uvec3(9));
  // Cell 6 is centred at 0.5 on each axis, inside the solid chunk, where re-bake and full bake
  // must agree.
  EXPECT_EQ(v->distances[6 + 44 * (6 + 44 * 6)], fresh.distances[6 + 44 * (6 + 44 * 6)]);
  TerrainVolume none;
  // A volume without cells must give an empty range instead of clamping to a last cell that does
  // not exist.
  const auto [lo3, hi3] = f.rebake_box(none, Vec3(0.0f), Vec3(1.0f));
  EXPECT_EQ(hi3, glm::uvec3(0));
}

TEST(TerrainVolumeConversion, TwoByTwoVolumeSpansItsBoxExactly) {
  TerrainVolume v;
  v.nx = v.ny = v.nz = 2;
  v.centre = Vec3(0.0f);
  v.half = Vec3(1.0f);
  // -1 on the low x face, +1 on the high one; colour by corner.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        // The push order makes x the fastest axis, matching the corner number i + 2j + 4k kept in
        // the colour.
        v.distances.push_back(i == 0 ? -1.0f : 1.0f);
        v.colours.push_back(0xff000000u | static_cast<std::uint32_t>(i + 2 * j + 4 * k));
      }
  const auto f = Field::from_volume(v, 0.5f);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->voxel_size(), 0.5f);
  EXPECT_EQ(f->voxel_distance(Voxel(-2, 0, 0)), -1.0f);
  // Voxel -1 lies at x = -0.5, a quarter of the way from -1 to 1, so interpolation gives -1 + 0.25
  // * 2 = -0.5.
  EXPECT_EQ(f->voxel_distance(Voxel(-1, 2, -2)), -0.5f);
  EXPECT_EQ(f->voxel_distance(Voxel(0, 0, 0)), 0.0f);
  EXPECT_EQ(f->voxel_distance(Voxel(2, -2, 2)), 1.0f);
  EXPECT_EQ(f->voxel_distance(Voxel(3, 0, 0)), f->band());  // beyond the box: never written
  EXPECT_EQ(f->color_at(Voxel(-2, -2, -2)), 0xff000000u);
  EXPECT_EQ(f->color_at(Voxel(-2, 2, 2)), 0xff000006u);   // the lower corner along x, the upper along y and z
  // Voxel 1 lies at x = 0.5, nearer the high sample, yet keeps the low one's colour: colours are
  // neither blended nor rounded to the nearest sample.
  EXPECT_EQ(f->color_at(Voxel(1, -2, -2)), 0xff000000u);  // ix0 = 0 until the last sample
}

// A volume of pure air is valid and gives a field without chunks, whereas unusable input gives no
// field at all. Each rejected volume changes one thing in the valid one, so a failure points at a
// single check.
TEST(TerrainVolumeConversion, AirAndUnusableVolumes) {
  TerrainVolume air;
  air.nx = air.ny = air.nz = 2;
  air.half = Vec3(4.0f);
  air.distances.assign(8, 10.0f);
  air.colours.assign(8, 0);
  const auto f = Field::from_volume(air, 1.0f);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->chunks().empty());

  TerrainVolume flat = air;
  flat.nz = 0;
  EXPECT_FALSE(Field::from_volume(flat, 1.0f)) << "an axis without samples";
  TerrainVolume huge = air;
  huge.half = Vec3(1e30f);
  EXPECT_FALSE(Field::from_volume(huge, 16.0f)) << "unbounded voxel range";
  TerrainVolume nan = air;
  nan.centre.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(Field::from_volume(nan, 1.0f));
  TerrainVolume short_lists = air;
  short_lists.distances.resize(7);
  EXPECT_FALSE(Field::from_volume(short_lists, 1.0f));
}

TEST(TerrainVolumeConversion, SolidVolumeCompactsToUniformChunks) {
  TerrainVolume v;
  v.nx = v.ny = v.nz = 3;
  v.centre = Vec3(16.0f);
  v.half = Vec3(24.0f);
  // The box spans -8 to 40, so chunk 0 is covered completely. The samples of -50 are clamped to
  // the band, -4 at voxel size 1, and equal voxels collapse into a single stored float.
  v.distances.assign(27, -50.0f);
  v.colours.assign(27, 0xff112233u);
  const auto f = Field::from_volume(v, 1.0f);
  ASSERT_TRUE(f);
  const auto it = f->chunks().find({0, 0, 0});
  ASSERT_NE(it, f->chunks().end());
  ASSERT_TRUE(std::holds_alternative<float>(it->second));
  EXPECT_EQ(std::get<float>(it->second), -4.0f);
}

}  // namespace volume_test
