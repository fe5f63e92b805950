#include "vexmora_field/mesher.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../tools/mesh_weld.hpp"

namespace {

using namespace vexmora_field;

using Sdf = std::function<float(float, float, float)>;

// Dense chunks over keys lo..hi on every axis holding the distance function,
// clamped to the band.
Field sdf_field(int lo, int hi, float v, const Sdf& sdf) {
  Field f(v, 99);
  const float b = f.band();
  for (int cz = lo; cz <= hi; ++cz)
    for (int cy = lo; cy <= hi; ++cy)
      for (int cx = lo; cx <= hi; ++cx) {
        DenseChunk& d = f.chunk_for_write({cx, cy, cz});
        for (int z = 0; z < 32; ++z)
          for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
              const float px = static_cast<float>(cx * 32 + x) * v, py = static_cast<float>(cy * 32 + y) * v,
                          pz = static_cast<float>(cz * 32 + z) * v;
              d.distances[voxel_index(Voxel(x, y, z))] = std::clamp(sdf(px, py, pz), -b, b);
            }
      }
  return f;
}

// The floor of height 10.25 over the 27 chunks around key (0, 0, 0).
Field floor_field() {
  return sdf_field(-1, 1, 1.0f, [](float, float y, float) { return y - 10.25f; });
}

float sphere(float x, float y, float z, float r) { return std::sqrt(x * x + y * y + z * z) - r; }

float torus(float x, float y, float z) {
  const float a = std::sqrt(x * x + z * z) - 9.0f;
  return std::sqrt(a * a + y * y) - 3.5f;
}

bool near3(Vec3 a, Vec3 b, float tol) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

void expect_consistent(const ChunkMesh& m) {
  ASSERT_EQ(m.positions.size(), m.normals.size());
  ASSERT_EQ(m.positions.size(), m.colours.size());
  ASSERT_EQ(m.indices.size() % 3, 0u);
  for (std::uint32_t i : m.indices) ASSERT_LT(i, m.positions.size());
  ASSERT_LE(m.skirt_triangle_count, m.indices.size() / 3);
}

// ---- neighbourhood -------------------------------------------------------

TEST(ChunkNeighbourhood, BlockSizeFollowsTheStride) {
  const Field empty(1.0f);
  struct Case {
    std::int32_t stride;
    int rel;
    std::uint64_t n;
    std::int32_t stored;
  };
  for (const Case c : {Case{1, -8, 49, 1}, Case{2, -10, 53, 2}, Case{4, -13, 59, 4}, Case{8, -23, 79, 8},
                       Case{0, -8, 49, 1}, Case{-3, -8, 49, 1}}) {
    const ChunkNeighbourhood h = gather_chunk_neighbourhood(empty, {0, 0, 0}, c.stride);
    EXPECT_EQ(h.origin, Voxel(c.rel)) << c.stride;
    EXPECT_EQ(h.n, c.n) << c.stride;
    EXPECT_EQ(h.stride, c.stored);
  }
  const ChunkNeighbourhood h = gather_chunk_neighbourhood(empty, {1, -1, 0}, 2);
  EXPECT_EQ(h.origin, Voxel(22, -42, -10));
  EXPECT_EQ(h.n, 53u);
}

TEST(ChunkNeighbourhood, EmptyFieldAndDenseMask) {
  Field f(0.5f);
  ChunkNeighbourhood h = gather_chunk_neighbourhood(f, {0, 0, 0}, 1);
  EXPECT_EQ(h.distances, std::vector<float>(49 * 49 * 49, 2.0f));
  EXPECT_EQ(h.colours, std::vector<std::uint32_t>(49 * 49 * 49, 0xff808080u));
  EXPECT_EQ(h.dense_mask, 0u);
  EXPECT_EQ(h.far_value, 2.0f);
  EXPECT_EQ(h.voxel_size, 0.5f);

  f.chunk_for_write({0, 0, 0});
  f.insert_chunk({-1, 0, 0}, FieldChunk(-2.0f));  // uniform neighbours set no bit
  EXPECT_EQ(gather_chunk_neighbourhood(f, {0, 0, 0}, 1).dense_mask, 8192u);
  f.chunk_for_write({1, 0, 0});
  EXPECT_EQ(gather_chunk_neighbourhood(f, {0, 0, 0}, 1).dense_mask, 8192u | 1u << 14);
  f.chunk_for_write({0, 0, -1});
  h = gather_chunk_neighbourhood(f, {0, 0, 0}, 1);
  EXPECT_EQ(h.dense_mask, 8192u | 1u << 14 | 1u << 4);
  // Block entry (8, 8, 8) is voxel (0, 0, 0); the uniform chunk reads its value
  // and the default colour.
  f.chunk_for_write({0, 0, 0}).distances[0] = -0.75f;
  h = gather_chunk_neighbourhood(f, {0, 0, 0}, 1);
  EXPECT_EQ(h.distances[(8 * 49 + 8) * 49 + 8], -0.75f);
  EXPECT_EQ(h.distances[(8 * 49 + 8) * 49 + 7], -2.0f);
  EXPECT_EQ(h.colours[(8 * 49 + 8) * 49 + 7], 0xff808080u);
}

TEST(ChunkNeighbourhood, SampleMatchesTheFieldInsideTheBlock) {
  const Field f = sdf_field(-1, 0, 0.5f, [](float x, float y, float z) {
    return std::sin(x * 0.7f) + std::cos(y * 1.3f) - z * 0.1f;
  });
  const ChunkNeighbourhood h = gather_chunk_neighbourhood(f, {0, 0, -1}, 2);
  std::uint32_t seed = 5;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  // The block spans voxels -10..42 (x, y) and -42..10 (z): points whose eight
  // corners lie in it agree exactly.
  for (int i = 0; i < 2000; ++i) {
    const Vec3 p((next() * 51.0f - 10.0f) * 0.5f, (next() * 51.0f - 10.0f) * 0.5f, (next() * 51.0f - 42.0f) * 0.5f);
    ASSERT_EQ(h.sample(p), f.sample(p)) << p.x << " " << p.y << " " << p.z;
  }
  // Lower corners one voxel before the block read the far value 4 v = 2,
  // where the field itself holds matter.
  const Vec3 p(-10.5f * 0.5f, 3.0f, 1.0f);
  const float upper = f.voxel_distance(Voxel(-10, 6, 2));
  EXPECT_NE(f.voxel_distance(Voxel(-11, 6, 2)), 2.0f);
  EXPECT_FLOAT_EQ(h.sample(p), (upper - 2.0f) * 0.5f + 2.0f);
}

// ---- cells ---------------------------------------------------------------

TEST(ChunkMesher, SimpleMasks) {
  int simple = 0;
  for (int m = 0; m < 256; ++m) simple += simple_cell_mask(static_cast<std::uint8_t>(m)) ? 1 : 0;
  EXPECT_EQ(simple, 126);
  EXPECT_TRUE(simple_cell_mask(1));
  EXPECT_TRUE(simple_cell_mask(254));
  EXPECT_FALSE(simple_cell_mask(6));
  EXPECT_FALSE(simple_cell_mask(129));
  EXPECT_FALSE(simple_cell_mask(0));
  EXPECT_FALSE(simple_cell_mask(255));
}

int id_of(const CellComponents& c, int q) { return static_cast<int>((c.word >> (2 * q)) & 3); }

TEST(ChunkMesher, AmbiguousFaceWithTwoDiagonalCorners) {
  // Corners 1 and 2 inside. Face z low's corner sum at or above 0: two
  // pieces, no split.
  CellComponents c = cell_components({1.0f, -0.5f, -0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
  EXPECT_EQ(c.vertex_count, 2);
  EXPECT_FALSE(c.split);
  for (int q : {0, 5, 9}) EXPECT_EQ(id_of(c, q), 0) << q;
  for (int q : {1, 4, 10}) EXPECT_EQ(id_of(c, q), 1) << q;
  // Below 0: one tube through the face, cut in two.
  c = cell_components({0.2f, -1.0f, -1.0f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f});
  EXPECT_EQ(c.vertex_count, 2);
  ASSERT_TRUE(c.split);
  for (int q : {5, 1, 10}) EXPECT_EQ(id_of(c, q), 0) << q;
  for (int q : {4, 0, 9}) EXPECT_EQ(id_of(c, q), 1) << q;
  EXPECT_EQ(c.cut, (std::array<std::uint8_t, 4>{10, 4, 9, 5}));
}

// A hand-made neighbourhood around key (0, 0, 0) at stride 1.
ChunkNeighbourhood hood_of(const Sdf& voxel_distance) {
  ChunkNeighbourhood h = gather_chunk_neighbourhood(Field(1.0f), {0, 0, 0}, 1);
  std::size_t i = 0;
  for (int z = 0; z < 49; ++z)
    for (int y = 0; y < 49; ++y)
      for (int x = 0; x < 49; ++x, ++i)
        h.distances[i] = voxel_distance(static_cast<float>(x - 8), static_cast<float>(y - 8), static_cast<float>(z - 8));
  return h;
}

TEST(ChunkMesher, CrossingClampAndZeroNormals) {
  // A value of exactly 0 is outside: -0.5 to 0 crosses at 0.99, -1e-13 to 0
  // (closer than 1e-12) halfway.
  for (const auto& [low, height] : {std::pair{-0.5f, 10.99f}, std::pair{-1e-13f, 10.5f}}) {
    const float l = low;
    const ChunkMesh m = mesh_field_chunk(hood_of([l](float, float y, float) { return y <= 10 ? l : 0.0f; }), false);
    ASSERT_FALSE(m.positions.empty());
    for (const Vec3& p : m.positions) EXPECT_FLOAT_EQ(p.y, height);
  }
  // Distances so large that both gradients overflow: the normal is (0, 1, 0).
  const ChunkMesh m = mesh_field_chunk(hood_of([](float, float y, float) { return y <= 10 ? -3e38f : 3e38f; }), false);
  ASSERT_FALSE(m.normals.empty());
  for (const Vec3& n : m.normals) EXPECT_EQ(n, Vec3(0, 1, 0));
}

// ---- whole chunks ----------------------------------------------------------

TEST(ChunkMesher, EmptyNeighbourhoodGivesAnEmptyMesh) {
  const Field f(2.0f);
  for (bool skirts : {false, true}) {
    const ChunkMesh m = mesh_chunk_job(f, {1, -2, 3}, 2, skirts);
    EXPECT_TRUE(m.positions.empty() && m.normals.empty() && m.colours.empty() && m.indices.empty());
    EXPECT_EQ(m.skirt_triangle_count, 0u);
    EXPECT_EQ(m.origin, Vec3(64, -128, 192));
  }
}

TEST(ChunkMesher, FlatFloorAtStrideOne) {
  const Field f = floor_field();
  const ChunkMesh m = mesh_chunk_job(f, {0, 0, 0}, 1, false);
  expect_consistent(m);
  ASSERT_EQ(m.positions.size(), 1089u);
  EXPECT_EQ(m.indices.size(), 2048u * 3);
  EXPECT_EQ(m.skirt_triangle_count, 0u);
  for (std::size_t i = 0; i < m.positions.size(); ++i) {
    const float x = static_cast<float>(static_cast<int>(i % 33) - 1), z = static_cast<float>(static_cast<int>(i / 33) - 1);
    ASSERT_EQ(m.positions[i], Vec3(x + 0.5f, 10.25f, z + 0.5f)) << i;
    ASSERT_EQ(m.normals[i], Vec3(0, 1, 0));
    ASSERT_EQ(m.colours[i], 0xff808080u);
  }
  // Each quad split along w0-w2: both triangles share their first vertex.
  for (std::size_t q = 0; q < m.indices.size(); q += 6) ASSERT_EQ(m.indices[q], m.indices[q + 3]);

  // Skirts: 128 open boundary edges, one lowered copy per boundary vertex,
  // 4.5 below (first matter at 0.5, then four voxels deeper).
  const ChunkMesh s = mesh_chunk_job(f, {0, 0, 0}, 1, true);
  expect_consistent(s);
  ASSERT_EQ(s.positions.size(), 1089u + 128u);
  EXPECT_EQ(s.skirt_triangle_count, 256u);
  EXPECT_EQ(s.indices.size(), (2048u + 256u) * 3);
  for (std::size_t i = 1089; i < s.positions.size(); ++i) ASSERT_EQ(s.positions[i].y, 10.25f - 4.5f);
  // Each skirt quad (b, a, sa, b, sa, sb) hangs straight below its edge.
  for (std::size_t t = 2048; t < s.indices.size() / 3; t += 2) {
    const std::uint32_t* q = &s.indices[3 * t];
    ASSERT_EQ(q[0], q[3]);
    EXPECT_EQ(s.positions[q[2]], s.positions[q[1]] - Vec3(0, 4.5f, 0));
    EXPECT_EQ(s.positions[q[5]], s.positions[q[0]] - Vec3(0, 4.5f, 0));
  }
}

TEST(ChunkMesher, FlatFloorAtStrideTwo) {
  const Field f = floor_field();
  const ChunkMesh m = mesh_chunk_job(f, {0, 0, 0}, 2, true);
  expect_consistent(m);
  const std::size_t surface = m.indices.size() / 3 - m.skirt_triangle_count;
  EXPECT_EQ(surface, 578u);
  std::vector<bool> used(m.positions.size(), false);
  for (std::size_t i = 0; i < surface * 3; ++i) used[m.indices[i]] = true;
  EXPECT_EQ(std::count(used.begin(), used.end(), true), 324);
  for (std::size_t i = 0; i < 324; ++i) {
    ASSERT_TRUE(used[i]);
    EXPECT_FLOAT_EQ(m.positions[i].y, 10.25f) << i;
    EXPECT_EQ(m.normals[i], Vec3(0, 1, 0));
  }
  // The extra cell layer on the high side: vertices reach x = 2 x 16 + 1.
  EXPECT_FLOAT_EQ(m.positions[17].x, 33.0f);
  EXPECT_EQ(m.skirt_triangle_count, 136u);
}

TEST(ChunkMesher, SkirtsOnlyUnderOpenBorderEdges) {
  const ChunkNeighbourhood air = gather_chunk_neighbourhood(Field(1.0f), {0, 0, 0}, 1);
  ChunkMesh m;
  m.positions = {{0, 5, 0}, {1, 5, 0}, {0, 5, 1}, {1, 5, 1}};
  m.normals.assign(4, Vec3(0, 1, 0));
  m.colours = {1, 2, 3, 4};
  m.indices = {0, 2, 1, 1, 2, 3};
  // Only the shared edge 1-2 is flagged: nothing to hang.
  add_chunk_skirts(m, air, std::vector<std::uint8_t>{0, 1, 1, 0});
  EXPECT_EQ(m.skirt_triangle_count, 0u);
  EXPECT_EQ(m.positions.size(), 4u);
  // Every vertex flagged: the four outer edges each get two triangles; each
  // vertex is lowered once, 0.25 below since the march meets no matter.
  add_chunk_skirts(m, air, std::vector<std::uint8_t>{1, 1, 1, 1});
  EXPECT_EQ(m.skirt_triangle_count, 8u);
  ASSERT_EQ(m.positions.size(), 8u);
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(m.positions[i].y, 4.75f);
  // The lowest edge key comes first: edge 1 -> 0 of the first triangle, whose
  // strip runs 0 -> 1 and lowers 1 (vertex 4, its colour) before 0.
  const std::vector<std::uint32_t> first(m.indices.begin() + 6, m.indices.begin() + 12);
  EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 1, 4, 0, 4, 5}));
  EXPECT_EQ(m.colours[4], 2u);
  EXPECT_EQ(m.colours[5], 1u);
}

// ---- topology --------------------------------------------------------------

struct Closed {
  weld::Topology topology;
  std::size_t disagreeing = 0;
};

Closed mesh_and_weld(const Field& f) {
  std::vector<ChunkMesh> meshes;
  for (const ChunkKey& key : f.dense_chunk_keys()) meshes.push_back(mesh_chunk_job(f, key, 1, false));
  Closed out;
  std::vector<const ChunkMesh*> list;
  for (const ChunkMesh& m : meshes) {
    list.push_back(&m);
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
      const Vec3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]], c = m.positions[m.indices[t + 2]];
      const Vec3 e1 = b - a, e2 = c - a;
      const Vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
      if (n.x * n.x + n.y * n.y + n.z * n.z <= 1e-12f) continue;
      if (!(m.triangle_agreement(m.indices[t], m.indices[t + 1], m.indices[t + 2]) > 0.0f)) ++out.disagreeing;
    }
  }
  out.topology = weld::topology(weld::weld_meshes(list, 1e-4f * f.voxel_size()));
  return out;
}

TEST(ChunkMesher, SphereAndTorusCloseAcrossChunks) {
  const Closed s = mesh_and_weld(sdf_field(-1, 0, 1.0f, [](float x, float y, float z) { return sphere(x, y, z, 11.3f); }));
  EXPECT_GT(s.topology.triangles, 1000u);
  EXPECT_EQ(s.topology.open, 0u);
  EXPECT_EQ(s.topology.euler(), 2);
  EXPECT_EQ(s.disagreeing, 0u);
  const Closed t = mesh_and_weld(sdf_field(-1, 0, 1.0f, torus));
  EXPECT_GT(t.topology.triangles, 1000u);
  EXPECT_EQ(t.topology.open, 0u);
  EXPECT_EQ(t.topology.euler(), 0);
  EXPECT_EQ(t.disagreeing, 0u);
}

TEST(ChunkMesher, NeighbouringBorderVerticesCoincide) {
  const Field f = sdf_field(-1, 0, 1.0f, [](float x, float y, float z) { return sphere(x, y, z, 11.3f); });
  const ChunkMesh low = mesh_chunk_job(f, {-1, 0, 0}, 1, false), high = mesh_chunk_job(f, {0, 0, 0}, 1, false);
  std::size_t shared = 0;
  for (const Vec3& p : high.positions) {
    const Vec3 w = p + high.origin;
    if (w.x >= 0.0f) continue;  // cell -1 of the high chunk is cell 31 of the low one
    ++shared;
    const bool found = std::any_of(low.positions.begin(), low.positions.end(),
                                   [&](const Vec3& q) { return near3(q + low.origin, w, 1e-4f); });
    EXPECT_TRUE(found) << w.x << " " << w.y << " " << w.z;
  }
  EXPECT_GT(shared, 20u);
}

TEST(ChunkMesher, CoarseVerticesReturnToTheSurface) {
  const Field f = sdf_field(-2, 1, 1.0f, [](float x, float y, float z) { return sphere(x, y, z, 40.0f); });
  for (std::int32_t stride : {2, 4, 8}) {
    float worst = 0.0f;
    for (const ChunkKey& key : f.dense_chunk_keys()) {
      const ChunkMesh m = mesh_chunk_job(f, key, stride, true);
      expect_consistent(m);
      const std::size_t surface = (m.indices.size() / 3 - m.skirt_triangle_count) * 3;
      for (std::size_t i = 0; i < surface; ++i)
        worst = std::max(worst, std::fabs(f.sample(m.positions[m.indices[i]] + m.origin)));
    }
    EXPECT_LE(worst, 0.5f) << "stride " << stride;
  }
}

// Bit for bit, not within a tolerance: the two forms must mesh the same voxels.
void expect_same_mesh(const ChunkMesh& a, const ChunkMesh& b) {
  EXPECT_EQ(a.origin, b.origin);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.normals, b.normals);
  EXPECT_EQ(a.colours, b.colours);
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(a.skirt_triangle_count, b.skirt_triangle_count);
}

TEST(SharedChunkNeighbourhood, MeshesAsTheGatheredOneAtEveryStride) {
  Field f = sdf_field(-2, 1, 1.0f, [](float x, float y, float z) { return sphere(x, y, z, 40.0f); });
  f.insert_chunk({2, 0, 0}, FieldChunk(-4.0f));  // a uniform neighbour
  for (std::int32_t stride : {0, 1, 2, 4, 8, 16})
    for (const ChunkKey key : {ChunkKey{0, 0, 0}, ChunkKey{1, 0, 0}, ChunkKey{-2, 1, -1}, ChunkKey{3, 3, 3}}) {
      const SharedChunkNeighbourhood shared = share_chunk_neighbourhood(f, key, stride);
      const ChunkNeighbourhood gathered = gather_chunk_neighbourhood(f, key, stride);
      const ChunkNeighbourhood copied = shared.gather();
      EXPECT_EQ(copied.distances, gathered.distances);
      EXPECT_EQ(copied.colours, gathered.colours);
      EXPECT_EQ(copied.n, gathered.n);
      EXPECT_EQ(copied.origin, gathered.origin);
      EXPECT_EQ(copied.dense_mask, gathered.dense_mask);
      EXPECT_EQ(copied.stride, gathered.stride);
      for (bool skirts : {false, true}) {
        SCOPED_TRACE(testing::Message() << "stride " << stride << " key " << key.x << "," << key.y << "," << key.z
                                        << " skirts " << skirts);
        expect_same_mesh(mesh_field_chunk(shared, skirts), mesh_chunk_job(f, key, stride, skirts));
      }
    }
}

// A job meshed on another thread while the field is sculpted, repainted and
// has chunks replaced gives the mesh of the field as it was when the job was
// taken; the edits themselves land in the field.
TEST(SharedChunkNeighbourhood, AJobSeesTheFieldAsItWasWhenSent) {
  const ChunkKey key{0, 1, 0};
  for (std::int32_t stride : {1, 4}) {
    Field f = sdf_field(-2, 1, 1.0f, [](float x, float y, float z) { return sphere(x, y, z, 40.0f); });
    const ChunkMesh unedited = mesh_chunk_job(f, key, stride, true);
    ASSERT_FALSE(unedited.positions.empty());
    const SharedChunkNeighbourhood job = share_chunk_neighbourhood(f, key, stride);
    ChunkMesh during;
    std::thread worker([&] { during = mesh_field_chunk(job, true); });
    for (int i = 0; i < 8; ++i) {
      const Vec3 at(static_cast<float>(i * 4 - 16), 38.0f, static_cast<float>(i % 3) * 5.0f);
      f.sculpt(SculptKind::Raise, at, 6.0f, 1.0f, 1.0f, Falloff::Smoothstep);
      f.paint_color(at, 6.0f, 1.0f, Vec3(1.0f, 0.0f, 0.0f), 1.0f, Falloff::Linear);
    }
    f.insert_chunk({1, 1, 0}, FieldChunk(-4.0f));
    worker.join();
    expect_same_mesh(during, unedited);
    const ChunkMesh after = mesh_field_chunk(job, true);  // still the old field once the edits are done
    expect_same_mesh(after, unedited);
    EXPECT_NE(mesh_chunk_job(f, key, stride, true).positions, unedited.positions) << "the edits reached the field";
  }
}

TEST(ChunkMesher, NavMeshesAreSortedAndSkipEmptyChunks) {
  Field f = floor_field();
  f.chunk_for_write({5, 5, 5});  // dense, all air: no triangles
  const auto meshes = mesh_field_for_nav(f, 1);
  std::size_t floor = 0;
  for (std::size_t i = 1; i < meshes.size(); ++i) EXPECT_LT(meshes[i - 1].first, meshes[i].first);
  for (const auto& [key, m] : meshes) {
    floor += key.y == 0 ? 1 : 0;
    EXPECT_NE(key, (ChunkKey{5, 5, 5}));
    EXPECT_EQ(m.skirt_triangle_count, 0u);
  }
  EXPECT_EQ(floor, 9u);
  Field air(1.0f);
  air.chunk_for_write({0, 0, 0});
  EXPECT_TRUE(mesh_field_for_nav(air, 1).empty());
}

}  // namespace
