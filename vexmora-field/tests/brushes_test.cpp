/*
 * Checks the calls that edit a Field: sculpting, flattening, painting, voxel repair and copying
 * chunks between fields. A test builds either a bare Field or the flat floor of floor_field,
 * applies one or more edits, and then reads back single voxels, the returned chunk keys or the
 * snapshot bytes. Removed volume is checked against slot_sum, which adds up the per-slot shares.
 * The last test runs one seeded sequence of dabs on two fields that differ in hash key alone, so a
 * result that depends on table order shows up as a difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <variant>
#include <vector>

#include "vexmora_field/chunks.hpp"

namespace {

using namespace vexmora_field;

// Distance = height y x v everywhere in the band (a flat floor at y = 0).
Field floor_field(float v, std::uint64_t hash_key = 3) {
  // The eight chunks at keys -1 and 0 cover voxels -32 to 31 on each axis. Dabs must stay inside
  // that range to see the floor, because absent chunks read as air.
  Field f(v, hash_key);
  const float b = f.band();
  for (int cy = -1; cy <= 0; ++cy)
    for (int cz = -1; cz <= 0; ++cz)
      for (int cx = -1; cx <= 0; ++cx) {
        DenseChunk& d = f.chunk_for_write({cx, cy, cz});
        for (int z = 0; z < 32; ++z)
          for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
              d.distances[voxel_index(Voxel(x, y, z))] = std::clamp(static_cast<float>(cy * 32 + y) * v, -b, b);
      }
  return f;
}

double slot_sum(const SculptResult& r) {
  // Starts from the untextured share, so that the total covers removed matter with and without a
  // slot.
  double sum = r.untextured;
  for (const auto& [slot, volume] : r.slot_volumes) sum += volume;
  return sum;
}

TEST(Brushes, RaiseUnitesASphere) {
  Field f(1.0f, 1);
  const SculptResult r = f.sculpt(SculptKind::Raise, Vec3(0.0f), 4.0f, 1.0f, 1.0f, Falloff::Smoothstep);
  // The expected value is the distance from the centre minus the radius: 0 - 4, 2 - 4 and 4 - 4.
  // At x = 8 it is 8 - 4 = 4, which is also the band.
  EXPECT_EQ(f.voxel_distance({0, 0, 0}), -4.0f);
  EXPECT_EQ(f.voxel_distance({2, 0, 0}), -2.0f);
  EXPECT_EQ(f.voxel_distance({4, 0, 0}), 0.0f);
  EXPECT_EQ(f.voxel_distance({8, 0, 0}), 4.0f);
  EXPECT_GT(r.added, 0.0);
  EXPECT_EQ(r.removed, 0.0);
  EXPECT_TRUE(std::is_sorted(r.chunks.begin(), r.chunks.end()));

  // The strength sets the sphere's radius, floored at 2 % of the brush.
  Field weak(1.0f, 1);
  // Strength 0 still leaves a radius of 0.02 * 4 = 0.08, hence -0.08 at the centre.
  weak.sculpt(SculptKind::Raise, Vec3(0.0f), 4.0f, 0.0f, 1.0f, Falloff::Smoothstep);
  EXPECT_FLOAT_EQ(weak.voxel_distance({0, 0, 0}), -0.08f);
  Field strong(1.0f, 1);
  strong.sculpt(SculptKind::Raise, Vec3(0.0f), 4.0f, 5.0f, 1.0f, Falloff::Smoothstep);
  EXPECT_EQ(strong.voxel_distance({0, 0, 0}), -4.0f);
}

TEST(Brushes, UnchangedVoxelsAreNotWritten) {
  Field f(1.0f, 1);
  // A uniform -4 is the solid end of the band, so uniting a sphere with it can't lower any voxel.
  // The chunk must then stay a single float instead of being made dense.
  f.insert_chunk({0, 0, 0}, FieldChunk(-4.0f));
  const SculptResult r = f.sculpt(SculptKind::Raise, Vec3(16.0f), 4.0f, 1.0f, 1.0f, Falloff::Smoothstep);
  EXPECT_TRUE(r.chunks.empty());
  EXPECT_TRUE(std::holds_alternative<float>(f.chunks().at({0, 0, 0})));
  EXPECT_TRUE(f.sculpt(static_cast<SculptKind>(4), Vec3(16.0f), 4.0f, 1.0f, 1.0f, Falloff::Linear).chunks.empty());
}

TEST(Brushes, LowerAccountsRemovedVolumeBySlot) {
  Field f = floor_field(1.0f);
  // The paint spans x from -9 to -3 and the dab below spans -7 to 1. The dab therefore cuts both
  // slot 3 and unpainted matter, and both shares come out above zero.
  f.paint_slot(Vec3(-6.0f, 0.0f, 0.0f), 3.0f, 3);
  const SculptResult r = f.sculpt(SculptKind::Lower, Vec3(-3.0f, 0.0f, 0.0f), 4.0f, 1.0f, 0.5f, Falloff::Linear);
  EXPECT_GT(r.removed, 0.0);
  ASSERT_EQ(r.slot_volumes.size(), 1u);
  EXPECT_GT(r.slot_volumes.at(3), 0.0);
  EXPECT_GT(r.untextured, 0.0);  // default colour carries slot 255
  // The tolerance scales with the volume, as the two totals may round differently.
  EXPECT_NEAR(r.removed, slot_sum(r), 1e-9 * r.removed);
}

TEST(Brushes, SmoothKeepsALinearFieldAndLowersASpike) {
  Field f = floor_field(1.0f);
  const std::vector<std::uint8_t> before = f.snapshot();
  // Radius 2 keeps the dab near y = -2 to 2, away from the clamp at 4 and -4 where the floor stops
  // being linear. Averaging a linear stretch gives back the same values, so no chunk is reported.
  const SculptResult r = f.sculpt(SculptKind::Smooth, Vec3(0.0f), 2.0f, 1.0f, 1.0f, Falloff::Smoothstep);
  EXPECT_TRUE(r.chunks.empty());
  EXPECT_EQ(f.snapshot(), before);

  // The floor holds 0 here, so -3 stands out against its neighbours and smoothing has to raise it.
  f.chunk_for_write({0, 0, 0}).distances[voxel_index({5, 0, 5})] = -3.0f;
  f.sculpt(SculptKind::Smooth, Vec3(5.0f, 0.0f, 5.0f), 1.5f, 1.0f, 1.0f, Falloff::Smoothstep);
  EXPECT_GT(f.voxel_distance({5, 0, 5}), -3.0f);
}

TEST(Brushes, FlattenWithoutANormalUsesUp) {
  Field a = floor_field(1.0f), b = floor_field(1.0f);
  const Vec3 c(2.0f, 1.5f, -3.0f);
  const auto ka = a.flatten(c, 4.0f, 0.8f, 0.3f, Falloff::Dome, Vec3(0.0f));
  const auto kb = b.flatten(c, 4.0f, 0.8f, 0.3f, Falloff::Dome, Vec3(0.0f, 1.0f, 0.0f));
  // Rules out that the two fields agree merely because neither dab did anything.
  EXPECT_FALSE(ka.empty());
  EXPECT_EQ(ka, kb);
  EXPECT_EQ(a.snapshot(), b.snapshot());
  // The voxel at y = 1 starts at distance 1, while its distance to the plane is 1 - 1.5 = -0.5, so
  // the pull lowers it.
  EXPECT_LT(a.voxel_distance({2, 1, -3}), 1.0f);  // pulled toward the plane at 1.5
}

TEST(Brushes, PaintColourAndSlot) {
  Field f = floor_field(1.0f);
  f.paint_color(Vec3(0.0f), 2.0f, 1.0f, Vec3(1.0f, 0.0f, 0.0f), 1.0f, Falloff::Smoothstep);
  // Red sits in the lowest byte. The top byte is the slot, which painting a colour leaves at 255.
  EXPECT_EQ(f.color_at({0, 0, 0}), 0xff0000ffu);

  // Unpainted voxels already carry slot 255, so painting it changes nothing and no key comes back.
  // Slot 0 then replaces the top byte and keeps the grey below it.
  EXPECT_TRUE(f.paint_slot(Vec3(10.0f, 0.0f, 10.0f), 2.0f, 255).empty());
  EXPECT_FALSE(f.paint_slot(Vec3(10.0f, 0.0f, 10.0f), 2.0f, 0).empty());
  EXPECT_EQ(f.color_at({10, 0, 10}), 0x00808080u);
  EXPECT_EQ(f.color_at({10, 10, 10}), 0xff808080u);  // outside the band: untouched
}

TEST(Brushes, RepairVoxels) {
  Field f(1.0f, 1);
  EXPECT_TRUE(f.repair_voxels({}).empty());

  // A voxel at 3 between two at -1, and one at 3 between -2 and +2 (no value
  // lies within one voxel of both): the repair settles each run of voxels so
  // that in-band neighbours differ by at most one voxel size.
  DenseChunk& d = f.chunk_for_write({0, 0, 0});
  d.distances[voxel_index({5, 5, 5})] = 3.0f;
  d.distances[voxel_index({4, 5, 5})] = -1.0f;
  d.distances[voxel_index({6, 5, 5})] = -1.0f;
  d.distances[voxel_index({20, 5, 5})] = 3.0f;
  d.distances[voxel_index({19, 5, 5})] = -2.0f;
  d.distances[voxel_index({21, 5, 5})] = 2.0f;
  // Just the two middle voxels are passed, yet the loop below also checks their neighbours.
  // Between -2 and 2 lie two steps, which can bridge a difference of 2 but not 4, so the repair
  // has to move more than the listed voxel.
  const auto keys = f.repair_voxels({{5, 5, 5}, {20, 5, 5}});
  EXPECT_EQ(keys, (std::vector<ChunkKey>{ChunkKey{0, 0, 0}}));
  for (int x : {4, 5, 19, 20}) {
    EXPECT_LE(std::fabs(f.voxel_distance({x, 5, 5}) - f.voxel_distance({x + 1, 5, 5})), 1.00001f) << x;
  }
  EXPECT_LT(f.voxel_distance({5, 5, 5}), 3.0f);
}

TEST(Brushes, CopyChunksFrom) {
  Field source(1.0f, 1), target(1.0f, 2);
  source.insert_chunk({0, 0, 0}, FieldChunk(-1.0f));
  // Index 7 in chunk 1 is voxel x = 32 + 7 = 39, the one read back below.
  source.chunk_for_write({1, 0, 0}).distances[7] = -2.0f;
  target.insert_chunk({2, 0, 0}, FieldChunk(-3.0f));
  target.insert_chunk({3, 0, 0}, FieldChunk(-3.0f));
  // Key 2 is listed but absent from the source, so the copy removes it from the target. Key 3 is
  // not listed and stays.
  const std::vector<ChunkKey> keys = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  target.copy_chunks_from(source, keys);
  EXPECT_EQ(std::get<float>(target.chunks().at({0, 0, 0})), -1.0f);
  EXPECT_EQ(target.voxel_distance({39, 0, 0}), -2.0f);
  EXPECT_FALSE(target.chunks().contains({2, 0, 0}));
  EXPECT_TRUE(target.chunks().contains({3, 0, 0}));

  // Copying from an empty field acts as a removal of the listed keys, which leaves chunk 1.
  target.copy_chunks_from(Field(1.0f), std::vector<ChunkKey>{{3, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(target.chunks().size(), 1u);
}

// Random dabs of every brush, replayed on fields with different chunk-table
// hash keys: every result and the final bytes must agree.
TEST(Brushes, RandomDabsIgnoreTheTableOrder) {
  Field a = floor_field(0.5f, 11), b = floor_field(0.5f, 0x9e3779b97f4a7c15ull);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-12.0f, 12.0f), unit(0.0f, 1.0f), rad(0.5f, 6.0f);
  for (int i = 0; i < 50; ++i) {
    // The order in which these arguments draw from rng is up to the compiler. Both fields get the
    // same c, so the comparison doesn't depend on it. The factor 0.3 keeps the centres within 3.6
    // of the floor.
    const Vec3 c(pos(rng), pos(rng) * 0.3f, pos(rng));
    const float r = rad(rng), s = unit(rng), h = unit(rng);
    // 4 and 7 share no factor, so the first 28 rounds pair every falloff with every brush number.
    const auto fall = static_cast<Falloff>(i % 4);
    const int brush = i % 7;
    if (brush < 4) {
      const auto kind = static_cast<SculptKind>(brush);
      const SculptResult ra = a.sculpt(kind, c, r, s, h, fall);
      const SculptResult rb = b.sculpt(kind, c, r, s, h, fall);
      EXPECT_EQ(ra.chunks, rb.chunks);
      EXPECT_EQ(ra.removed, rb.removed);
      EXPECT_EQ(ra.added, rb.added);
      EXPECT_EQ(ra.slot_volumes, rb.slot_volumes);
      // The added 1.0 keeps the tolerance above zero when a dab removes nothing.
      EXPECT_NEAR(ra.removed, slot_sum(ra), 1e-9 * (1.0 + ra.removed));
    } else if (brush == 4) {
      // The fixed y of 1 means the normal can't be zero, so the fallback to up is not taken here.
      const Vec3 n(unit(rng) - 0.5f, 1.0f, unit(rng) - 0.5f);
      EXPECT_EQ(a.flatten(c, r, s, h, fall, n), b.flatten(c, r, s, h, fall, n));
    } else if (brush == 5) {
      const Vec3 col(unit(rng), unit(rng), unit(rng));
      EXPECT_EQ(a.paint_color(c, r, s, col, h, fall), b.paint_color(c, r, s, col, h, fall));
    } else {
      // The cast wraps modulo 256: i = 13 gives 481, stored as 225.
      const auto slot = static_cast<std::uint8_t>(i * 37);
      EXPECT_EQ(a.paint_slot(c, r, slot), b.paint_slot(c, r, slot));
    }
  }
  EXPECT_EQ(a.snapshot(), b.snapshot());
}

}  // namespace
