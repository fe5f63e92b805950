/*
 * Pins how props are placed chunk by chunk over a flat rectangle or a sphere. Most tests start
 * from one of two fixed layers, change a few settings and ask for a chunk's props, a key, a chunk
 * centre, the chunks around a point or the cost. Placement is compared with stored bit patterns,
 * so a change in the random draws, their order or the rounding shows up. Keys and centres are
 * checked against each other, and the cost against the region search it has to agree with.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <set>

#include <glm/geometric.hpp>

#include "vexmora_core/scatter.hpp"

using namespace vexmora_core::scatter;

namespace {

// An instance as raw bits, so goldens compare exactly.
struct Bits {
  std::uint64_t id;
  std::uint64_t pos[3];
  std::uint32_t normal[3];
  std::uint32_t yaw, scale, variant;
  bool operator==(const Bits&) const = default;
};

// Positions are doubles and the other measures floats, hence the two widths. Comparing bits also
// tells 0.0 from -0.0 and catches a difference in the last place, which a tolerance would let
// through.
Bits bits_of(const ScatterInstance& s) {
  Bits b{};
  b.id = s.id;
  for (int i = 0; i < 3; ++i) {
    b.pos[i] = std::bit_cast<std::uint64_t>(s.position[i]);
    b.normal[i] = std::bit_cast<std::uint32_t>(s.normal[i]);
  }
  b.yaw = std::bit_cast<std::uint32_t>(s.yaw);
  b.scale = std::bit_cast<std::uint32_t>(s.scale);
  b.variant = std::bit_cast<std::uint32_t>(s.variant);
  return b;
}

// The order of the instances counts as well as their values. The size check leaves this helper on
// a mismatch, so want[i] stays in range, but the calling test carries on.
void expect_golden(const std::vector<ScatterInstance>& got, const std::vector<Bits>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(bits_of(got[i]), want[i]) << "instance " << i;
}

// Covers x from -30 to 50 and z from -30 to 20. Chunks are counted from the centre, not from a
// corner, so chunk 0,0 starts at x 10, z -5.
ScatterLayer flat_layer() {
  ScatterLayer l;
  l.kind = ScatterKind::Flat;
  l.center = {10.0, 2.0, -5.0};
  l.half_x = 40.0;
  l.half_z = 25.0;
  l.chunk = 8.0;
  l.seed = 42;
  l.per_chunk = 5;
  l.scale_min = 0.5f;
  l.scale_max = 1.5f;
  return l;
}

// The centre lies one radius below the origin, so the top of the sphere touches the origin.
ScatterLayer sphere_layer() {
  ScatterLayer l;
  l.kind = ScatterKind::Sphere;
  l.center = {0.0, -100.0, 0.0};
  l.radius = 100.0;
  l.chunk = 10.0;
  l.seed = 7;
  l.per_chunk = 4;
  l.scale_min = 1.0f;
  l.scale_max = 2.0f;
  return l;
}

// On a sphere, a holds row * 8 + face. The mask works for negative rows too: -13 is -2 * 8 + 3,
// and -13 & 7 gives 3.
std::int64_t face_of(ChunkKey k) { return k.a & 7; }

}  // namespace

TEST(Scatter, MixIsSplitMix64) {
  EXPECT_EQ(scatter_mix(0), 0xE220A8397B1DCDAFull);
  // The top 53 bits, as many as a double holds exactly, scaled by 2^-53 give a value from 0 up to
  // but not including 1.
  EXPECT_EQ(scatter_rand(0), static_cast<double>(0xE220A8397B1DCDAFull >> 11) * 0x1p-53);
}

// Goldens computed once from the placement algorithm with an independent
// emulation; the same settings and key must give these bits on every machine.
TEST(Scatter, FlatPlacementGolden) {
  // Chunk 1,-2 covers x 18 to 26 and z -21 to -13, and all five positions below fall inside it.
  // With no density grid, none of the five attempts is dropped.
  expect_golden(scatter_place(flat_layer(), {1, -2}),
                {
                    {0xec378a4572ceae68ull, {0x403450ccd0a8d3d4ull, 0x4000000000000000ull, 0xc02c6b3de425e562ull}, {0x00000000, 0x3f800000, 0x00000000}, 0x4074ffcf, 0x3f842c58, 0x3f233c6b},
                    {0x70321b1190696096ull, {0x403676188c9dbc86ull, 0x4000000000000000ull, 0xc033c4e37fd2abeaull}, {0x00000000, 0x3f800000, 0x00000000}, 0x3f8dbbd9, 0x3f659504, 0x3d4a04fc},
                    {0xff08f5758dc02ed6ull, {0x4033758f071c166cull, 0x4000000000000000ull, 0xc02fdba816805d9eull}, {0x00000000, 0x3f800000, 0x00000000}, 0x4070aee9, 0x3fb12a2c, 0x3f042038},
                    {0xd9941c9233d4c951ull, {0x403662e22d4ddd3aull, 0x4000000000000000ull, 0xc03007f6ec2c9ac6ull}, {0x00000000, 0x3f800000, 0x00000000}, 0x40bccea7, 0x3fba2c04, 0x3f05daf1},
                    {0x9fedb1272b249231ull, {0x40358e1418c53da4ull, 0x4000000000000000ull, 0xc02f92b00a514ea7ull}, {0x00000000, 0x3f800000, 0x00000000}, 0x40c554eb, 0x3f700ea2, 0x3ec0dd29},
                });
}

TEST(Scatter, FlatDensityGolden) {
  ScatterLayer l = flat_layer();
  // Six attempts against a 3 x 3 grid leave four props, so this golden also fixes which attempts
  // the density drops.
  l.per_chunk = 6;
  l.density_rows = 3;
  l.density = std::vector<float>{0.0f, 0.5f, 1.0f, 0.2f, 0.4f, 0.9f, 1.0f, 1.0f, 0.1f};
  expect_golden(scatter_place(l, {-3, 1}),
                {
                    {0x06f9d96b5eae5bc9ull, {0xc0220cb0ff92872cull, 0x4000000000000000ull, 0x400e3915be7a1338ull}, {0x00000000, 0x3f800000, 0x00000000}, 0x4068ac0e, 0x3f93b68d, 0x3f4c8da3},
                    {0x5cc00363c2d1b1eeull, {0xc021617740a3fdd8ull, 0x4000000000000000ull, 0x40193be99a19aa48ull}, {0x00000000, 0x3f800000, 0x00000000}, 0x4029ec56, 0x3f69b618, 0x3ca39da9},
                    {0xd7f8b4bd0e80c1baull, {0xc0268522da4ec660ull, 0x4000000000000000ull, 0x4019b828ae090184ull}, {0x00000000, 0x3f800000, 0x00000000}, 0x405b0baf, 0x3fbb9c56, 0x3f7876c3},
                    {0xe3cff432a629bf7eull, {0xc01adc69a4406510ull, 0x4000000000000000ull, 0x402404b42606443aull}, {0x00000000, 0x3f800000, 0x00000000}, 0x4063737d, 0x3f54a6d4, 0x3e24c888},
                });
}

TEST(Scatter, SpherePlacementGolden) {
  ScatterLayer l = sphere_layer();
  l.density_rows = 2;  // a 4 x 2 grid for a planet
  l.density = std::vector<float>(8, 0.9f);
  auto got = scatter_place(l, {-13, 4});  // face 3, row -2
  expect_golden(got,
                {
                    {0xcda402cf8a236653ull, {0xc02436a7716e207cull, 0xc067c646c3c6f648ull, 0x4044fdbac2aafbb1ull}, {0xbdcefc75, 0xbf66e6f1, 0x3ed6f2fe}, 0x4019dc11, 0x3f8f5ad1, 0x3d5d5dcb},
                    {0x48d6cf9f3e6eb771ull, {0xc028255a2a66965eull, 0xc067b4c672ca9f44ull, 0x4045508e174abdb4ull}, {0xbdf7410c, 0xbf658084, 0x3eda4320}, 0x40422ce1, 0x3f9a488e, 0x3f0897e1},
                    {0xec6da2702d563fe4ull, {0xc0292afc991635ffull, 0xc067fa2e9a6333faull, 0x4042c8358d94b118ull}, {0xbe00dc18, 0xbf6b0df8, 0x3ec05410}, 0x3fd3a4e7, 0x3f84b92c, 0x3e818cab},
                    {0x4a58eb49d597fbb9ull, {0xc02416b399e3347bull, 0xc067b9b5b8c2864eull, 0x40456a4ef66950efull}, {0xbdcdb544, 0xbf65e594, 0x3edb4ad7}, 0x3fa1cf4b, 0x3fa1393f, 0x3e4d7f86},
                });
  for (const auto& s : got) {
    EXPECT_NEAR(glm::length(s.position - l.center), l.radius, 1e-9);
    EXPECT_EQ(scatter_chunk_key(l, s.position), (ChunkKey{-13, 4}));  // props stay in their chunk
  }
}

// Removing a prop must not shift the random draws of the others: what is left has to equal the
// first result with that one entry erased.
TEST(Scatter, SeedChangesEveryIdAndRemovalTakesExactlyOneProp) {
  ScatterLayer l = flat_layer();
  auto base = scatter_place(l, {0, 0});
  ASSERT_EQ(base.size(), 5u);
  ScatterLayer other = l;
  other.seed = 43;
  std::set<std::uint64_t> ids;
  for (const auto& s : base) ids.insert(s.id);
  for (const auto& s : scatter_place(other, {0, 0})) EXPECT_FALSE(ids.contains(s.id));

  l.removed.insert(base[2].id);
  auto without = scatter_place(l, {0, 0});
  ASSERT_EQ(without.size(), 4u);
  base.erase(base.begin() + 2);
  EXPECT_EQ(without, base);

  // Scripts remove a prop by its low 32 bits read as signed, widened back.
  l.removed.clear();
  // Widening copies the sign bit upwards: low bits 0x90000000 become 0xFFFFFFFF90000000, which
  // need not be the full id. The removed set therefore has to match a prop by either form.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(base[0].id));
  l.removed.insert(static_cast<std::uint64_t>(static_cast<std::int64_t>(low)));
  auto by_script_id = scatter_place(l, {0, 0});
  ASSERT_EQ(by_script_id.size(), 4u);
  // The third prop was erased from base above, but that leaves the first two where they were, so
  // base[1] is still the second prop placed.
  EXPECT_EQ(by_script_id.front(), base[1]);
}

TEST(Scatter, NarrowRectangleDropsAttemptsOutsideIt) {
  ScatterLayer l = flat_layer();
  l.center = {0.0, 0.0, 0.0};
  // Chunk 0,0 covers x 0 to 8 and only 0 to 3 lies inside, so about 24 of the 64 attempts should
  // survive. Dropped attempts are not drawn again, which is why the count stays below 64.
  l.half_x = 3.0;  // less than one chunk of 8
  l.per_chunk = 64;
  auto props = scatter_place(l, {0, 0});
  EXPECT_GT(props.size(), 0u);
  EXPECT_LT(props.size(), 64u);
  for (const auto& s : props) EXPECT_LE(std::abs(s.position.x), 3.0);
  EXPECT_TRUE(scatter_place(l, {5, 0}).empty());  // far outside: every attempt dropped
}

TEST(Scatter, DensityGridExtremes) {
  ScatterLayer l = flat_layer();
  l.per_chunk = 32;
  // Taken before a density grid is set, as the full count that the cases compare with.
  const auto all = scatter_place(l, {0, 0});
  struct Case {
    const char* what;
    std::uint32_t rows;
    std::vector<float> grid;
    std::size_t expected;
  };
  const Case cases[] = {
      {"too short for its rows counts as full", 4, std::vector<float>(15, 0.0f), all.size()},
      {"all ones keeps everything", 4, std::vector<float>(16, 1.0f), all.size()},
      {"all zeros keeps nothing", 4, std::vector<float>(16, 0.0f), 0},
      {"no rows is a 1 x 1 grid", 0, std::vector<float>{0.0f}, 0},
  };
  for (const auto& c : cases) {
    l.density_rows = c.rows;
    l.density = c.grid;
    EXPECT_EQ(scatter_place(l, {0, 0}).size(), c.expected) << c.what;
  }
}

// With radius 100 and chunk 10, a face spans 20 rows and columns, numbered -10 to 9, so the lists
// include both outermost ones.
TEST(Scatter, SphereKeysRoundTripThroughChunkCentres) {
  ScatterLayer l = sphere_layer();
  for (std::int64_t face = 0; face < 6; ++face)
    for (std::int64_t row : {-10, -3, -2, 0, 2, 9})
      for (std::int64_t col : {-10, -1, 0, 4, 9}) {
        ChunkKey key{row * 8 + face, col};
        EXPECT_EQ(scatter_chunk_key(l, scatter_chunk_center(l, key)), key) << face << " " << row << " " << col;
      }
  // a = -13 is face 3, row -2.
  glm::dvec3 c = scatter_chunk_center(l, {-13, 0});
  // One chunk is 10 / 100 = 0.1 of face coordinate and the centre sits half a chunk in: row -2
  // gives -1.5 * 0.1 = -0.15, column 0 gives 0.05. Face 3 points down the y axis.
  glm::dvec3 p = glm::normalize(glm::dvec3(-0.15, -1.0, 0.05));
  EXPECT_NEAR(glm::length(c - (l.center + l.radius * p)), 0.0, 1e-9);
}

TEST(Scatter, FlatKeysAndCentres) {
  ScatterLayer l = flat_layer();
  EXPECT_EQ(scatter_chunk_key(l, {10.0, 0.0, -5.0}), (ChunkKey{0, 0}));
  // Just below the centre the quotient is a small negative number, and it must round down to -1.
  // Cutting towards zero would make chunk 0 twice as wide.
  EXPECT_EQ(scatter_chunk_key(l, {9.99, 0.0, -5.01}), (ChunkKey{-1, -1}));
  // x is 10 + (-1 + 0.5) * 8 = 6 and z is -5 + (2 + 0.5) * 8 = 15; y is the layer's own height.
  EXPECT_EQ(scatter_chunk_center(l, {-1, 2}), glm::dvec3(6.0, 2.0, 15.0));
  const double nan = std::nan("");
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so the key has to
  // turn NaN into 0 and clamp large values to the limit.
  EXPECT_EQ(scatter_chunk_key(l, {nan, 0.0, 1e300}), (ChunkKey{0, INT64_MAX}));
}

// The point is the centre of chunk 0,0, so the four side neighbours tie at distance 10 and the
// corners at about 14.1. Ties come in rising key order, which keeps the list the same on every
// run. Even a radius of 0 yields the neighbouring chunks.
TEST(Scatter, FlatRegionNearestFirst) {
  ScatterLayer l;
  l.center = {0.0, 0.0, 0.0};
  l.half_x = l.half_z = 20.0;
  l.chunk = 10.0;
  const std::vector<ChunkKey> expected{{0, 0},   {-1, 0}, {0, -1}, {0, 1},  {1, 0},
                                       {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  EXPECT_EQ(scatter_fill_region(l, {5.0, 0.0, 5.0}, 0.0), expected);
  // Higher above the layer than the search radius plus one chunk: nothing.
  EXPECT_TRUE(scatter_fill_region(l, {5.0, 25.0, 5.0}, 0.0).empty());
  // Height 25 equals the radius of 15 plus one chunk of 10, so it is exactly at the limit and
  // still counts.
  EXPECT_FALSE(scatter_fill_region(l, {5.0, 25.0, 5.0}, 15.0).empty());
  // Keys never reach further than one chunk beyond the rectangle.
  for (const auto& k : scatter_fill_region(l, {35.0, 0.0, 5.0}, 60.0)) {
    // Keys -2 to 1 lie inside the rectangle, and one chunk further gives -3 to 2.
    EXPECT_LE(std::abs(k.a), 3);
    EXPECT_LE(std::abs(k.b), 3);
  }
  // A chunk edge that is not a positive length would walk without end.
  l.chunk = 0.0;
  EXPECT_TRUE(scatter_fill_region(l, {5.0, 0.0, 5.0}, 10.0).empty());
}

TEST(Scatter, SphereRegionStaysOnThePointsFace) {
  ScatterLayer l = sphere_layer();
  glm::dvec3 dir = glm::normalize(glm::dvec3(1.0, 0.1, -0.99));  // face 0, near its edge with face 5
  glm::dvec3 point = l.center + (l.radius + 1.0) * dir;
  ChunkKey own = scatter_chunk_key(l, point);
  ASSERT_EQ(face_of(own), 0);
  auto keys = scatter_fill_region(l, point, 25.0);
  // Enough keys are required first, so that front() is valid and the checks below have something
  // to compare.
  ASSERT_GT(keys.size(), 4u);
  EXPECT_EQ(keys.front(), own);
  for (const auto& k : keys) EXPECT_EQ(face_of(k), 0);
  // Ordered by distance between chunk centres.
  glm::dvec3 from = scatter_chunk_center(l, own);
  for (std::size_t i = 1; i < keys.size(); ++i)
    EXPECT_LE(glm::length(scatter_chunk_center(l, keys[i - 1]) - from),
              glm::length(scatter_chunk_center(l, keys[i]) - from) + 1e-12);
}

// The last level of detail sets the reach: 30 then 0 costs nothing, while 0 then 12 costs a region
// of radius 12. The second number is chunks times per_chunk, here 5, so it counts attempts before
// density or removal drops some.
TEST(Scatter, Cost) {
  ScatterLayer l = flat_layer();
  EXPECT_EQ(scatter_cost(l), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  l.lod = {{30.0f}, {0.0f}};
  EXPECT_EQ(scatter_cost(l), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  l.lod = {{0.0f}, {12.0f}};
  auto chunks = scatter_fill_region(l, l.center, 12.0).size();
  ASSERT_GT(chunks, 0u);
  EXPECT_EQ(scatter_cost(l), (std::pair<std::uint64_t, std::uint64_t>{chunks, chunks * 5}));
  ScatterLayer s = sphere_layer();
  s.lod = {{20.0f}};
  // A sphere is measured from a point on its surface, not from its centre, which is a whole radius
  // away from every chunk.
  EXPECT_EQ(scatter_cost(s).first, scatter_fill_region(s, s.center + glm::dvec3(0, 100.0, 0), 20.0).size());
}
