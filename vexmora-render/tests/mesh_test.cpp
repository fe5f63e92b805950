#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vexmora_render/mesh.hpp"

using namespace vexmora_render;
using vexmora_core::math::Vec3;

namespace {
Vec3 pos(const MeshVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
Vec3 nrm(const MeshVertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

// Every non-degenerate triangle faces the side its vertex normals point to.
void expect_outward(const MeshData& m, const std::string& name) {
  ASSERT_EQ(m.indices.size() % 3, 0u) << name;
  for (std::uint32_t i : m.indices) ASSERT_LT(i, m.vertices.size()) << name;
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const MeshVertex &a = m.vertices[m.indices[t]], &b = m.vertices[m.indices[t + 1]],
                     &c = m.vertices[m.indices[t + 2]];
    const Vec3 n = glm::cross(pos(b) - pos(a), pos(c) - pos(a));
    if (glm::dot(n, n) <= 1e-12f) continue;
    EXPECT_GT(glm::dot(n, nrm(a) + nrm(b) + nrm(c)), 0.0f) << name << " triangle " << t / 3;
  }
}

Vec3 extent(const MeshData& m) {
  Vec3 lo(1e9f), hi(-1e9f);
  for (const auto& v : m.vertices) {
    lo = glm::min(lo, pos(v));
    hi = glm::max(hi, pos(v));
  }
  return hi - lo;
}
}  // namespace

TEST(BuiltinMeshes, CountsWindingAndSize) {
  struct Case {
    const char* name;
    MeshData mesh;
    std::size_t vertices, indices;
    Vec3 size;
  };
  const Case cases[] = {
      {"sphere", make_sphere_mesh(0.5f, 24, 36), 925, 5184, {1, 1, 1}},
      {"cube", make_cube_mesh(0.5f), 24, 36, {1, 1, 1}},
      {"capsule", make_capsule_mesh(0.35f, 0.4f, 16, 24), 850, 4752, {0.7f, 1.5f, 0.7f}},
      {"pyramid", make_pyramid_mesh(0.5f, 1.0f), 16, 18, {1, 1, 1}},
      {"cone", make_cone_mesh(0.5f, 1.0f, 32), 130, 192, {1, 1, 1}},
      {"cylinder", make_cylinder_mesh(0.5f, 0.5f, 32), 134, 384, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mesh.vertices.size(), c.vertices) << c.name;
    EXPECT_EQ(c.mesh.indices.size(), c.indices) << c.name;
    EXPECT_FALSE(c.mesh.colors) << c.name;
    expect_outward(c.mesh, c.name);
    const Vec3 e = extent(c.mesh);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(e[k], c.size[k], 1e-5f) << c.name << " axis " << k;
  }
}

TEST(BuiltinMeshes, ClampsAndDegenerateShapes) {
  // One ring and two segments are raised to two and three.
  const MeshData sphere = make_sphere_mesh(1.0f, 1, 2);
  EXPECT_EQ(sphere.vertices.size(), 12u);
  EXPECT_EQ(sphere.indices.size(), 36u);
  expect_outward(sphere, "small sphere");
  // The pole triangles are degenerate and keep their generated order.
  EXPECT_EQ((std::vector<std::uint32_t>(sphere.indices.begin(), sphere.indices.begin() + 3)),
            (std::vector<std::uint32_t>{0, 4, 1}));

  const MeshData plane = make_plane_mesh(1.0f);
  EXPECT_EQ(plane.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));

  // A capsule with no straight part is a sphere of two hemispheres.
  const MeshData round = make_capsule_mesh(0.5f, -1.0f, 2, 3);
  EXPECT_NEAR(extent(round).y, 1.0f, 1e-6f);
  expect_outward(round, "round capsule");

  // A negative half-height is a flat disc.
  EXPECT_NEAR(extent(make_cylinder_mesh(0.5f, -2.0f, 8)).y, 0.0f, 0.0f);

  // A flat cone has no division by zero; its side normals point almost straight up.
  const MeshData flat = make_cone_mesh(0.5f, 0.0f, 8);
  for (const auto& v : flat.vertices) ASSERT_TRUE(std::isfinite(v.normal[0]) && std::isfinite(v.normal[1]));
  EXPECT_GT(flat.vertices[0].normal[1], 0.999f);
}

namespace {
MeshData one_tile(std::uint32_t cell) {
  const std::uint32_t cells[] = {cell};
  return make_tilemap_mesh(1, 1, 1.0f, 4, 2, {0.0f, 0.0f}, cells);
}
}  // namespace

TEST(TileMapMesh, CellsSheetFlipAndRotation) {
  const std::uint32_t empty[] = {EMPTY_TILE, EMPTY_TILE, EMPTY_TILE, EMPTY_TILE};
  const MeshData none = make_tilemap_mesh(2, 2, 1.0f, 4, 2, {0.1f, 0.1f}, empty);
  EXPECT_TRUE(none.vertices.empty());
  EXPECT_TRUE(none.indices.empty());

  // Tile 5 of a 4 x 2 sheet: column 1, row 1 -> u 0.25..0.5, v 0.5..1.
  const MeshData tile = one_tile(5);
  ASSERT_EQ(tile.vertices.size(), 4u);
  EXPECT_FLOAT_EQ(tile.vertices[0].uv[0], 0.25f);  // bottom-left
  EXPECT_FLOAT_EQ(tile.vertices[0].uv[1], 1.0f);
  EXPECT_FLOAT_EQ(tile.vertices[2].uv[0], 0.5f);  // top-right
  EXPECT_FLOAT_EQ(tile.vertices[2].uv[1], 0.5f);
  expect_outward(tile, "tile");
  // The flip bit swaps the u edges: the left edge takes the tile's right u.
  const MeshData flipped = one_tile(5 | 0x80000000u);
  EXPECT_FLOAT_EQ(flipped.vertices[0].uv[0], 0.5f);
  EXPECT_FLOAT_EQ(flipped.vertices[1].uv[0], 0.25f);
  EXPECT_FLOAT_EQ(flipped.vertices[0].uv[1], 1.0f);

  // Quarter turns cycle the corners' UVs through all four orientations.
  const MeshData q0 = one_tile(5);
  for (std::uint32_t q = 0; q < 4; ++q) {
    const MeshData turned = one_tile(5 | (q << 29));
    for (int corner = 0; corner < 4; ++corner) {
      const MeshVertex& want = q0.vertices[(corner + q) % 4];
      EXPECT_FLOAT_EQ(turned.vertices[corner].uv[0], want.uv[0]) << "q " << q << " corner " << corner;
      EXPECT_FLOAT_EQ(turned.vertices[corner].uv[1], want.uv[1]) << "q " << q << " corner " << corner;
    }
  }

  // A tile index past the sheet draws nothing; the inset keeps UVs half a texel in.
  EXPECT_TRUE(one_tile(8).vertices.empty());
  const std::uint32_t first[] = {0};
  const MeshData inset = make_tilemap_mesh(1, 1, 1.0f, 4, 2, {0.1f, 0.2f}, first);
  EXPECT_FLOAT_EQ(inset.vertices[0].uv[0], 0.05f);
  EXPECT_FLOAT_EQ(inset.vertices[0].uv[1], 0.4f);
}

TEST(TileMapMesh, PlacesCellsAndVisitsOnlyTheListedOnes) {
  // 3 x 2 map of 2-unit tiles: cell (row 1, column 2) spans x 1..3, y -2..0.
  const std::uint32_t cells[] = {EMPTY_TILE, EMPTY_TILE, EMPTY_TILE, EMPTY_TILE, EMPTY_TILE, 0};
  const MeshData m = make_tilemap_mesh(3, 2, 2.0f, 1, 1, {0.0f, 0.0f}, cells);
  ASSERT_EQ(m.vertices.size(), 4u);
  EXPECT_EQ(pos(m.vertices[0]), Vec3(1, -2, 0));
  EXPECT_EQ(pos(m.vertices[2]), Vec3(3, 0, 0));

  // A script's 100000 x 100000 map of four cells makes four quads at once.
  const std::uint32_t four[] = {0, 0, 0, 0};
  const MeshData big = make_tilemap_mesh(100000, 100000, 1.0f, 1, 1, {0.0f, 0.0f}, four);
  EXPECT_EQ(big.vertices.size(), 16u);
  EXPECT_EQ(pos(big.vertices[0]), Vec3(-50000, 49999, 0));
  // Cells past the map's end are not drawn.
  EXPECT_EQ(make_tilemap_mesh(1, 1, 1.0f, 1, 1, {0.0f, 0.0f}, four).vertices.size(), 4u);
  EXPECT_TRUE(make_tilemap_mesh(0, 5, 1.0f, 1, 1, {0.0f, 0.0f}, four).vertices.empty());
}
