/*
 * Checks the volume that mesh_to_sdf builds from a triangle mesh: its size, placement, colours and
 * unsigned distances. Small hand-made meshes go in, and the grid that comes back is compared
 * either with fixed numbers or, voxel by voxel, with an exact distance computed here by brute
 * force. Odd inputs such as no triangles, a bad index or a tiny resolution are covered as well.
 */
#include "vexmora_field/mesh2sdf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace mesh2sdf_test {

using vexmora_field::TerrainVolume;
using vexmora_field::Vec3;

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> indices;
};

Mesh unit_cube() {
  Mesh m;
  // The bits of the corner number are its coordinates: bit 0 is x, bit 1 is y and bit 2 is z, so
  // corner 5 is (1, 0, 1).
  for (int i = 0; i < 8; ++i) m.positions.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
  // Two triangles per face, in the order z = 0, z = 1, y = 0, y = 1, x = 0, x = 1, wound so that
  // the normals point outwards.
  m.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return m;
}

float segment_distance(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = b - a;
  // Clamping the projection keeps the nearest point between the ends. The two ends must differ, or
  // this divides by zero.
  const float t = std::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
  return glm::length(p - (a + ab * t));
}

// Distance from p to the triangle the plain way: to the plane when the foot
// lies inside, else to the nearest edge.
float brute_distance(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
  // The triangle must have area, since a zero cross product can't be normalized.
  const Vec3 n = glm::normalize(glm::cross(b - a, c - a));
  const float height = glm::dot(p - a, n);
  const Vec3 foot = p - n * height;
  // The normal comes from the same vertex order as the edges, so the test holds for either
  // winding; a foot exactly on an edge counts as inside.
  const bool inside = glm::dot(glm::cross(b - a, foot - a), n) >= 0.0f &&
                      glm::dot(glm::cross(c - b, foot - b), n) >= 0.0f &&
                      glm::dot(glm::cross(a - c, foot - c), n) >= 0.0f;
  if (inside) return std::fabs(height);
  return std::min({segment_distance(p, a, b), segment_distance(p, b, c), segment_distance(p, c, a)});
}

TEST(MeshToSdf, DegenerateInputs) {
  const TerrainVolume none = vexmora_field::mesh_to_sdf({}, {}, 128);
  EXPECT_EQ(none.nx * none.ny * none.nz, 1u);
  EXPECT_EQ(none.distances, std::vector<float>{1e9f});
  EXPECT_EQ(none.colours, std::vector<std::uint32_t>{0xffffffffu});
  EXPECT_EQ(none.half, Vec3(1.0f));

  const Mesh cube = unit_cube();
  const std::vector<std::uint32_t> two = {0, 1};
  const TerrainVolume open = vexmora_field::mesh_to_sdf(cube.positions, two, 8);
  // Without this check an empty volume would pass the loop below unnoticed.
  ASSERT_FALSE(open.distances.empty());
  for (float d : open.distances) ASSERT_EQ(d, std::numeric_limits<float>::infinity());

  // A triangle naming a missing vertex is skipped; the rest stands.
  Mesh bad = cube;
  bad.indices.insert(bad.indices.end(), {0, 1, 99});
  EXPECT_EQ(vexmora_field::mesh_to_sdf(bad.positions, bad.indices, 8).distances,
            vexmora_field::mesh_to_sdf(cube.positions, cube.indices, 8).distances);
  // Resolutions below 4 count as 4.
  EXPECT_EQ(vexmora_field::mesh_to_sdf(cube.positions, cube.indices, 1).nx, 8u);
}

TEST(MeshToSdf, UnitCubeAtFullResolution) {
  const Mesh cube = unit_cube();
  const TerrainVolume v = vexmora_field::mesh_to_sdf(cube.positions, cube.indices, 128);
  // The grid has four voxels more than the resolution: 128 + 4 = 132. With voxels of 1/128 the
  // half size is 132 / 256 = 0.515625.
  EXPECT_EQ(v.nx, 132u);
  EXPECT_EQ(v.ny, 132u);
  EXPECT_EQ(v.nz, 132u);
  EXPECT_EQ(v.half, Vec3(0.515625f));
  EXPECT_EQ(v.centre, Vec3(0.5f));
  EXPECT_EQ(v.colours.size(), v.distances.size());
}

TEST(MeshToSdf, DistancesStayWithinTheChamferBoundsOfTheTrueOnes) {
  Mesh tilted;
  tilted.positions = {{0.0f, 0.0f, 0.0f}, {2.0f, 0.3f, 0.1f}, {0.4f, 1.7f, 0.9f}, {1.1f, 0.2f, 1.6f}};
  tilted.indices = {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0};
  Mesh flat;
  flat.positions = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f}};
  flat.indices = {0, 1, 2};
  for (const Mesh* mesh : {&tilted, &flat}) {
    const TerrainVolume v = vexmora_field::mesh_to_sdf(mesh->positions, mesh->indices, 20);
    const float h = 2.0f * v.half.x / float(v.nx);
    if (mesh == &flat) {
      // The triangle has no thickness along z, so only the four extra voxels remain.
      EXPECT_EQ(v.nz, 4u);
    }
    for (std::uint32_t k = 0; k < v.nz; ++k)
      for (std::uint32_t j = 0; j < v.ny; ++j)
        for (std::uint32_t i = 0; i < v.nx; ++i) {
          // Voxel centres lie half a step in from the lower corner of the volume; the step taken
          // from x serves all three axes.
          const Vec3 p = v.centre - v.half + (Vec3(float(i), float(j), float(k)) + 0.5f) * h;
          float truth = std::numeric_limits<float>::infinity();
          for (std::size_t t = 0; t < mesh->indices.size(); t += 3)
            truth = std::min(truth, brute_distance(p, mesh->positions[mesh->indices[t]],
                                                   mesh->positions[mesh->indices[t + 1]],
                                                   mesh->positions[mesh->indices[t + 2]]));
          const float d = v.distances[i + v.nx * (j + v.ny * k)];
          // With h = 0.05 and a true distance of 0.2, the stored value must lie between 0.159 and
          // about 0.275. On the surface itself it may drop to -h/2, so small negative values are
          // valid.
          ASSERT_GE(d, 0.92f * truth - h / 2 - 1e-5f) << i << " " << j << " " << k;
          ASSERT_LE(d, 0.92f * (1.13f * truth + 2.0f * h) - h / 2 + 1e-5f) << i << " " << j << " " << k;
        }
  }
}

}  // namespace mesh2sdf_test
