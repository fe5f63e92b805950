/*
 * Checks how a Field stores and answers for its voxels: key and index arithmetic, sampling, ray
 * casts, bounds, and the change between uniform and dense chunks. A chunk is either one float or a
 * DenseChunk of 32768 distances and colours, and an absent chunk reads as air in the default
 * colour. The later tests compare bulk reads with single-voxel lookups, and check that a shared
 * block or a copied field is untouched by later edits. Tests build their fields through
 * chunk_for_write and insert_chunk, with flat_floor as the common terrain for rays.
 */
#include "vexmora_field/chunks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vexmora_field::ChunkKey;
using vexmora_field::DenseChunk;
using vexmora_field::Field;
using vexmora_field::FieldChunk;
using vexmora_field::Vec3;
using vexmora_field::Voxel;

// A flat floor: distance = height above z... here above y = 0, clamped to the band.
Field flat_floor(float v) {
  Field f(v);
  const float b = f.band();
  for (int cy = -1; cy <= 0; ++cy)
    for (int cz = -1; cz <= 0; ++cz)
      for (int cx = -1; cx <= 0; ++cx) {
        DenseChunk& d = f.chunk_for_write({cx, cy, cz});
        for (int z = 0; z < 32; ++z)
          for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
              // The height runs on across the chunk border: cy = -1 and y = 30 give -2 at voxel
              // size 1. The clamp then limits it to the band, as in a stored field.
              float h = static_cast<float>(cy * 32 + y) * v;
              d.distances[vexmora_field::voxel_index(Voxel(x, y, z))] = std::clamp(h, -b, b);
            }
      }
  return f;
}

TEST(FieldChunks, VoxelSizeIsKeptAboveTheMinimum) {
  // Zero, negative and NaN sizes all end at 0.001, so the band derived from the size stays
  // positive.
  EXPECT_EQ(Field(0.0f).voxel_size(), 0.001f);
  EXPECT_EQ(Field(-3.0f).voxel_size(), 0.001f);
  EXPECT_EQ(Field(std::nanf("")).voxel_size(), 0.001f);
  EXPECT_EQ(Field(0.5f).voxel_size(), 0.5f);
}

TEST(FieldChunks, EmptyFieldReadsAsAir) {
  Field f(0.5f);
  // Air reads as the band, four voxel sizes: 4 * 0.5 = 2.
  EXPECT_EQ(f.sample(Vec3(3.2f, -7.1f, 0.4f)), 2.0f);
  // The distance is constant here, so there is no slope and the normal is the zero vector instead
  // of NaN.
  EXPECT_EQ(f.normal(Vec3(1, 2, 3)), Vec3(0.0f));
  EXPECT_FALSE(f.chunk_bounds());
  EXPECT_EQ(f.color_at(Voxel(5, 5, 5)), 0xff808080u);
  EXPECT_FALSE(f.raycast(Vec3(0), Vec3(1, 0, 0), 1e9f));
  EXPECT_FALSE(f.raycast(Vec3(0), Vec3(1, 0, 0), 3.0f));
}

TEST(FieldChunks, VoxelKeysAndIndices) {
  // Chunk keys round down, not toward zero: voxel -1 belongs to chunk -1, at local position 31.
  EXPECT_EQ(vexmora_field::chunk_of(Voxel(-1, 0, 0)), (ChunkKey{-1, 0, 0}));
  EXPECT_EQ(vexmora_field::voxel_index(Voxel(-1, 0, 0)), 31u);
  EXPECT_EQ(vexmora_field::chunk_of(Voxel(32, 33, 34)), (ChunkKey{1, 1, 1}));
  // The local position is (0, 1, 2), and x runs fastest, then y, then z: 0 + 1 * 32 + 2 * 1024 =
  // 2080.
  EXPECT_EQ(vexmora_field::voxel_index(Voxel(32, 33, 34)), 2080u);

  Field f(1.0f);
  DenseChunk& d = f.chunk_for_write({1, 1, 1});
  d.distances[2080] = -1.5f;
  d.colours[2080] = 0x01020304u;
  EXPECT_EQ(f.voxel_distance(Voxel(32, 33, 34)), -1.5f);
  EXPECT_EQ(f.color_at(Voxel(32, 33, 34)), 0x01020304u);
  // The neighbour at index 2081 still holds the fill of a new chunk, the band.
  EXPECT_EQ(f.voxel_distance(Voxel(33, 33, 34)), 4.0f);
}

TEST(FieldChunks, SampleInterpolatesBetweenVoxels) {
  Field f(1.0f);
  DenseChunk& d = f.chunk_for_write({0, 0, 0});
  d.distances[vexmora_field::voxel_index(Voxel(2, 3, 4))] = 1.0f;
  d.distances[vexmora_field::voxel_index(Voxel(3, 3, 4))] = 2.0f;
  EXPECT_EQ(f.sample(Vec3(2, 3, 4)), 1.0f);
  // Halfway between 1 and 2. y and z are whole numbers, so the surrounding voxels that still hold
  // 4 get no weight.
  EXPECT_EQ(f.sample(Vec3(2.5f, 3, 4)), 1.5f);
}

TEST(FieldChunks, CellsInBox) {
  Field f(1.0f);
  EXPECT_EQ(f.cells_in_box(Vec3(0), Vec3(0)), (std::vector<ChunkKey>{{0, 0, 0}}));
  // Just below zero already reaches chunk -1, again because keys round down.
  EXPECT_EQ(f.cells_in_box(Vec3(-0.0001f, 0, 0), Vec3(0)), (std::vector<ChunkKey>{{-1, 0, 0}, {0, 0, 0}}));
  // A box whose minimum lies above its maximum on one axis has no cells.
  EXPECT_TRUE(f.cells_in_box(Vec3(64, 0, 0), Vec3(0)).empty());
  // z outermost, x innermost.
  EXPECT_EQ(f.cells_in_box(Vec3(0), Vec3(32, 0, 32)),
            (std::vector<ChunkKey>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}));
  const float nan = std::nanf("");
  // NaN corners count as 0, matching what saturating_i32 returns for NaN.
  EXPECT_EQ(f.cells_in_box(Vec3(nan), Vec3(nan)), (std::vector<ChunkKey>{{0, 0, 0}}));
}

TEST(FieldChunks, ChunkBounds) {
  Field f(0.5f);
  // 2 is the band at voxel size 0.5, so this chunk is plain air and gives no bounds.
  f.insert_chunk({3, 3, 3}, FieldChunk(2.0f));
  EXPECT_FALSE(f.chunk_bounds());
  // A dense chunk counts even while it holds nothing but air.
  f.chunk_for_write({0, -1, 2});
  auto b = f.chunk_bounds();
  ASSERT_TRUE(b);
  // A chunk is 32 * 0.5 = 16 wide, so key (0, -1, 2) starts at (0, -16, 32).
  EXPECT_EQ(b->min, Vec3(0, -16, 32));
  EXPECT_EQ(b->max, Vec3(16, 0, 48));
}

TEST(FieldChunks, ChunkForWriteMakesDense) {
  Field f(1.0f);
  DenseChunk& fresh = f.chunk_for_write({5, 0, 0});
  EXPECT_EQ(fresh.distances, std::vector<float>(32768, 4.0f));
  EXPECT_EQ(fresh.colours, std::vector<std::uint32_t>(32768, 0xff808080u));
  f.insert_chunk({6, 0, 0}, FieldChunk(-2.0f));
  // Making a uniform chunk dense spreads its value over all voxels instead of starting from air.
  EXPECT_EQ(f.chunk_for_write({6, 0, 0}).distances, std::vector<float>(32768, -2.0f));
  // insert_chunk hands back the chunk it replaces, which the line above had made dense.
  auto previous = f.insert_chunk({6, 0, 0}, FieldChunk(1.0f));
  ASSERT_TRUE(previous);
  EXPECT_TRUE(std::holds_alternative<DenseChunk>(*previous));
}

TEST(FieldChunks, CompactChunks) {
  Field f(1.0f);
  DenseChunk& solid = f.chunk_for_write({0, 0, 0});
  solid.distances.assign(32768, -4.0f);
  // A colour does not keep a chunk dense. It is lost when the chunk becomes uniform, and the voxel
  // reads the default colour again.
  solid.colours[7] = 0x12345678u;
  // All voxels are equal, but 2 lies inside the band, so this chunk must stay dense.
  f.chunk_for_write({1, 0, 0}).distances.assign(32768, 2.0f);
  f.insert_chunk({2, 0, 0}, FieldChunk(-4.0f));
  // The list also holds a chunk that is already uniform, a key with no chunk and a repeated key.
  // None of them may fail or add an entry, so the map keeps three.
  const std::vector<ChunkKey> keys{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {9, 9, 9}, {0, 0, 0}};
  f.compact_chunks(keys);
  const auto& map = f.chunks();
  ASSERT_TRUE(std::holds_alternative<float>(map.at({0, 0, 0})));
  EXPECT_EQ(std::get<float>(map.at({0, 0, 0})), -4.0f);
  EXPECT_EQ(f.color_at(Voxel(7, 0, 0)), 0xff808080u);
  EXPECT_TRUE(std::holds_alternative<DenseChunk>(map.at({1, 0, 0})));
  EXPECT_TRUE(std::holds_alternative<float>(map.at({2, 0, 0})));
  EXPECT_EQ(map.size(), 3u);
  // One differing voxel keeps the chunk dense.
  DenseChunk& almost = f.chunk_for_write({3, 0, 0});
  // The other voxels stay at 4, so this is the smallest departure from plain air: one voxel.
  almost.distances[100] = 3.9f;
  f.compact_chunks(std::vector<ChunkKey>{{3, 0, 0}});
  EXPECT_TRUE(std::holds_alternative<DenseChunk>(f.chunks().at({3, 0, 0})));
}

TEST(FieldChunks, Raycast) {
  Field f = flat_floor(1.0f);
  auto hit = f.raycast(Vec3(3.3f, 10, 2.7f), Vec3(0, -1, 0), 20.0f);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->y, 0.0f, 0.00001f);
  EXPECT_FLOAT_EQ(hit->x, 3.3f);
  // A ray that starts at a negative distance gives no hit, not even its own origin.
  EXPECT_FALSE(f.raycast(Vec3(3, -2, 3), Vec3(0, -1, 0), 20.0f));  // inside matter
  EXPECT_FALSE(f.raycast(Vec3(3, 10, 3), Vec3(0), 20.0f));
  // The ray ends at y = 5, still above the surface.
  EXPECT_FALSE(f.raycast(Vec3(3, 10, 3), Vec3(0, -1, 0), 5.0f));  // ends short of the floor
  Vec3 n = f.normal(Vec3(3.5f, 0.5f, 3.5f));
  EXPECT_NEAR(n.y, 1.0f, 1e-6f);
}

TEST(FieldChunks, SaturatingConversion) {
  EXPECT_EQ(vexmora_field::saturating_i32(std::nanf("")), 0);
  // 3e9 lies beyond the largest 32-bit integer, about 2.147e9. A plain cast of such a float is
  // undefined in C++, so the limits have to be tested before converting.
  EXPECT_EQ(vexmora_field::saturating_i32(3e9f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(vexmora_field::saturating_i32(-3e9f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(vexmora_field::saturating_i32(-7.0f), -7);
}

}  // namespace

namespace {

// Random fields of uniform, dense and absent chunks at keys -2..1: the block
// copy reads what the per-voxel lookups read, voxel by voxel.
TEST(FieldChunks, CopyBlockMatchesVoxelLookups) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  for (int round = 0; round < 6; ++round) {
    Field f(0.5f);
    // A default colour that changes with the round exposes a block copy that fills absent chunks
    // with the constant instead of the field's own colour.
    f.set_default_colour(0xff102030u + static_cast<std::uint32_t>(round));
    for (int cz = -2; cz <= 1; ++cz)
      for (int cy = -2; cy <= 1; ++cy)
        for (int cx = -2; cx <= 1; ++cx) {
          switch (rng() % 3) {
            case 0:
              break;  // absent
            case 1:
              f.insert_chunk({cx, cy, cz}, FieldChunk(dist(rng)));
              break;
            default: {
              DenseChunk& d = f.chunk_for_write({cx, cy, cz});
              // Writes every seventh voxel and leaves the others at the fill, so written and
              // untouched voxels alternate within a row.
              for (std::size_t i = 0; i < d.distances.size(); i += 7) {
                d.distances[i] = dist(rng);
                d.colours[i] = static_cast<std::uint32_t>(rng());
              }
            }
          }
        }
    // The origin lies between -70 and 19 and the edge between 20 and 59, while the chunks cover
    // -64 to 63, so a block can stick out on either side. The cast comes before the subtraction
    // because rng() is unsigned and would wrap.
    const Voxel origin(static_cast<int>(rng() % 90) - 70, static_cast<int>(rng() % 90) - 70,
                       static_cast<int>(rng() % 90) - 70);
    const std::uint64_t n = 20 + rng() % 40;
    std::vector<float> d;
    std::vector<std::uint32_t> c;
    f.copy_block(origin, n, d, c);
    ASSERT_EQ(d.size(), n * n * n);
    ASSERT_EQ(c.size(), n * n * n);
    // Mismatches are counted and checked once, as a block of edge 59 has 205379 voxels and a
    // failure for each would flood the log.
    std::size_t i = 0, mismatches = 0;
    // The loops follow the block's layout, x fastest, so i can simply count up.
    for (std::uint64_t z = 0; z < n; ++z)
      for (std::uint64_t y = 0; y < n; ++y)
        for (std::uint64_t x = 0; x < n; ++x, ++i) {
          const Voxel v = origin + Voxel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
          if (d[i] != f.voxel_distance(v) || c[i] != f.color_at(v)) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0u) << "round " << round;
    // The shared form of the block copies out the same voxels.
    std::vector<float> sd;
    std::vector<std::uint32_t> sc;
    f.share_block(origin, n).copy_to(sd, sc);
    EXPECT_EQ(sd, d) << "round " << round;
    EXPECT_EQ(sc, c) << "round " << round;
  }
  // An empty field: the band and the default colour everywhere.
  std::vector<float> d{1.0f};
  std::vector<std::uint32_t> c;
  Field(2.0f).copy_block(Voxel(-5), 3, d, c);
  EXPECT_EQ(d, std::vector<float>(27, 8.0f));
  EXPECT_EQ(c, std::vector<std::uint32_t>(27, vexmora_field::kDefaultColour));
}

// A shared block keeps reading the field as it was when taken, through every
// way the field changes a chunk; the field and its copies see their own writes.
TEST(FieldChunks, ASharedBlockKeepsTheVoxelsItWasTakenWith) {
  Field f(1.0f);
  DenseChunk& d = f.chunk_for_write({0, 0, 0});
  // Values run from -3 to 3, within the band. Voxel (1, 1, 1) has index 1 + 32 + 1024 = 1057, a
  // multiple of 7, so it holds the -3 expected of the copy below.
  for (std::size_t i = 0; i < d.distances.size(); ++i) d.distances[i] = static_cast<float>(i % 7) - 3.0f;
  f.chunk_for_write({1, 0, 0}).colours[5] = 0xff0000ffu;
  f.insert_chunk({0, 1, 0}, FieldChunk(-2.0f));
  // The block covers voxels -3 to 36 on each axis and so touches chunks -1, 0 and 1.
  const Voxel origin(-3, -3, -3);
  const std::uint64_t n = 40;
  std::vector<float> before_d, after_d;
  std::vector<std::uint32_t> before_c, after_c;
  f.copy_block(origin, n, before_d, before_c);
  const vexmora_field::SharedBlock shared = f.share_block(origin, n);
  const Field copy = f;

  // Asks for the chunk again instead of writing through d, which was obtained before the block was
  // shared.
  f.chunk_for_write({0, 0, 0}).distances[vexmora_field::voxel_index(Voxel(1, 1, 1))] = 3.5f;
  f.compact_chunks(std::vector<ChunkKey>{{1, 0, 0}});  // all air: made uniform
  f.chunk_for_write({1, 0, 0}).colours[5] = 0xffff0000u;
  f.chunk_for_write({0, 1, 0});  // uniform made dense
  // This chunk was absent when the block was taken, so the block has to go on reading air there.
  f.insert_chunk({0, 0, 1}, FieldChunk(-1.0f));
  f.remove_chunk({1, 1, 0});

  shared.copy_to(after_d, after_c);
  EXPECT_EQ(after_d, before_d);
  EXPECT_EQ(after_c, before_c);
  copy.copy_block(origin, n, after_d, after_c);
  EXPECT_EQ(after_d, before_d);
  EXPECT_EQ(after_c, before_c);
  EXPECT_EQ(f.voxel_distance(Voxel(1, 1, 1)), 3.5f);
  EXPECT_EQ(copy.voxel_distance(Voxel(1, 1, 1)), -3.0f);
  // Index 5 of chunk 1 is voxel x = 32 + 5 = 37.
  EXPECT_EQ(f.color_at(Voxel(37, 0, 0)), 0xffff0000u);
  EXPECT_EQ(f.voxel_distance(Voxel(0, 0, 40)), -1.0f);
}

TEST(FieldChunks, DenseChunkKeys) {
  Field f(1.0f);
  EXPECT_TRUE(f.dense_chunk_keys().empty());
  // Uniform chunks are not listed, whether solid or air. The chunk made dense below is, though it
  // holds nothing but air.
  f.insert_chunk({0, 0, 0}, FieldChunk(-4.0f));
  f.insert_chunk({1, 0, 0}, FieldChunk(4.0f));
  EXPECT_TRUE(f.dense_chunk_keys().empty());
  f.chunk_for_write({-3, 2, 1});
  EXPECT_EQ(f.dense_chunk_keys(), (std::vector<ChunkKey>{ChunkKey{-3, 2, 1}}));
}

}  // namespace
