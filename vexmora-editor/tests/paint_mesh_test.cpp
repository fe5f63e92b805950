// Paint meshes and their atlas layout: source keys and the cache, the
// position fingerprint, and the layout's sizes, placement, order and
// density retries.
#include <gtest/gtest.h>

#include <cmath>

#include "support/model_files.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/matter.hpp"
#include "world/paint_mesh.hpp"

using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using vexmora_core::matter::Matter;
using vexmora_render::MeshVertex;
using world::PaintMeshPart;

namespace paint_mesh_test {

MeshVertex at(float x, float y, float z) { return MeshVertex{{x, y, z}, {0, 0, 1}, {0, 0}}; }

// One part of separate triangles, corners given three by three.
PaintMeshPart triangles(std::vector<MeshVertex> corners) {
  PaintMeshPart part;
  part.vertices = std::move(corners);
  for (std::uint32_t i = 0; i < part.vertices.size(); ++i) part.indices.push_back(i);
  return part;
}

// The atlas texels a triangle's corners fall in: (min x, min y, max x, max y).
std::array<float, 4> texel_box(const world::AtlasTriangle& t, std::uint32_t side) {
  std::array<float, 4> box{1e9f, 1e9f, -1e9f, -1e9f};
  for (int i = 0; i < 3; ++i) {
    box[0] = std::min(box[0], t.atlas_uv[2 * i] * side);
    box[1] = std::min(box[1], t.atlas_uv[2 * i + 1] * side);
    box[2] = std::max(box[2], t.atlas_uv[2 * i] * side);
    box[3] = std::max(box[3], t.atlas_uv[2 * i + 1] * side);
  }
  return box;
}

TEST(PaintFingerprint, KnownValuesAndTheRoundingStep) {
  const std::vector<MeshVertex> none;
  EXPECT_EQ(world::position_fingerprint(none), 0xcbf29ce484222325ull);
  const std::vector<MeshVertex> origin{at(0, 0, 0)};
  EXPECT_EQ(world::position_fingerprint(origin), 0x81d23fd7003c2304ull);
  std::vector<MeshVertex> three{at(1, 0, 0), at(0, 1, 0), at(0, 0, 1)};
  const std::uint64_t base = world::position_fingerprint(three);
  EXPECT_EQ(base, 0x0059b2088e10bd5aull);
  three[1].position[1] = 1.0f + 1.0f / 4096;  // under half a step: the same multiple of 1/1024
  EXPECT_EQ(world::position_fingerprint(three), base);
  three[1].position[1] = 1.0f + 1.0f / 1024;  // the next multiple
  EXPECT_NE(world::position_fingerprint(three), base);
  // Beyond the 64-bit range and NaN do not trap.
  three[1].position[1] = 1e30f;
  three[2].position[0] = std::nanf("");
  EXPECT_NE(world::position_fingerprint(three), base);
}

TEST(PaintAtlas, OneUnitTriangleFillsItsRectangleInsideTheBorder) {
  const auto atlas = world::layout_paint_atlas(triangles({at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)}));
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->size, 128u);
  EXPECT_EQ(atlas->indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(atlas->source_vertex, (std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_EQ(atlas->triangles.size(), 1u);
  // D = 22: a 26 x 26 rectangle at (0, 0), the corners 2 texels in.
  const auto box = texel_box(atlas->triangles[0], 128);
  EXPECT_FLOAT_EQ(box[0], 2.0f);
  EXPECT_FLOAT_EQ(box[1], 2.0f);
  EXPECT_FLOAT_EQ(box[2], 24.0f);
  EXPECT_FLOAT_EQ(box[3], 24.0f);
  // Vertices copy position and normal; u v are the atlas coordinates.
  EXPECT_EQ(atlas->vertices[1].position[0], 1.0f);
  EXPECT_EQ(atlas->vertices[1].uv[0], atlas->triangles[0].atlas_uv[2]);
  EXPECT_FALSE(atlas->file_vertex);
}

TEST(PaintAtlas, TinyTrianglesTakeFiveByFiveAndEqualHeightsKeepTheirOrder) {
  // Three tiny triangles (rectangles 5 x 5) and a unit one (D = 44 for four
  // triangles: 48 x 48): sorted by height the unit one comes first, the tiny
  // ones follow it on the shelf in their own order.
  const float e = 1e-4f;
  const auto atlas = world::layout_paint_atlas(triangles({at(5, 0, 0), at(5 + e, 0, 0), at(5, e, 0),  //
                                                          at(0, 0, 0), at(1, 0, 0), at(0, 1, 0),      //
                                                          at(7, 0, 0), at(7 + e, 0, 0), at(7, e, 0),  //
                                                          at(9, 0, 0), at(9 + e, 0, 0), at(9, e, 0)}));
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->size, 128u);
  const float starts[] = {48, 0, 53, 58};
  for (std::size_t t = 0; t < 4; ++t) {
    const auto box = texel_box(atlas->triangles[t], 128);
    EXPECT_NEAR(box[0], starts[t] + 2, 1e-3) << t;
    EXPECT_NEAR(box[1], 2, 1e-3) << t;
    EXPECT_LE(box[2], starts[t] + (t == 1 ? 46 : 3) + 1e-3) << t;
  }
  EXPECT_EQ(atlas->indices.size(), 12u);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(atlas->indices[i], i);
}

TEST(PaintAtlas, APartTooWideForTheLargestSideIsRetriedAtLowerDensity) {
  // 500 long thin triangles: at the first density each rectangle is a whole
  // 2048-texel row of height 5, and 500 rows do not fit. Four retries at
  // 0.8 x bring them to 905 wide, two to a row.
  std::vector<MeshVertex> corners;
  for (int t = 0; t < 500; ++t) {
    corners.push_back(at(0, float(t), 0));
    corners.push_back(at(0.1f, float(t), 0));
    corners.push_back(at(0.05f, float(t) + 1e-7f, 0));
  }
  const auto atlas = world::layout_paint_atlas(triangles(corners));
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->size, 2048u);
  const auto box = texel_box(atlas->triangles[0], 2048);
  EXPECT_NEAR(box[2] - box[0], 901.0f, 0.5f);
  EXPECT_EQ(atlas->vertices.size(), 1500u);
}

TEST(PaintAtlas, PartsWithoutALayout) {
  EXPECT_FALSE(world::layout_paint_atlas(triangles({at(0, 0, 0), at(1, 0, 0)})));
  PaintMeshPart stray = triangles({at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)});
  stray.indices[2] = 3;  // past the vertices
  EXPECT_FALSE(world::layout_paint_atlas(stray));
  // A degenerate triangle is still laid out, at the smallest size.
  const auto flat = world::layout_paint_atlas(triangles({at(1, 1, 1), at(1, 1, 1), at(1, 1, 1)}));
  ASSERT_TRUE(flat);
  for (float c : flat->triangles[0].atlas_uv) EXPECT_NEAR(c, 2.0f / 128, 1e-6);
  // The file's vertex numbers follow the source vertices.
  PaintMeshPart numbered = triangles({at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)});
  numbered.indices = {2, 1, 0};
  numbered.file_vertex = std::vector<std::uint32_t>{7, 8};
  const auto atlas = world::layout_paint_atlas(numbered);
  ASSERT_TRUE(atlas);
  EXPECT_EQ(atlas->source_vertex, (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(*atlas->file_vertex, (std::vector<std::uint32_t>{0xFFFFFFFFu, 8, 7}));

  world::PaintMeshCache cache;
  cache["k"] = {numbered};
  EXPECT_TRUE(world::build_paint_atlas(cache, "k", 0));
  EXPECT_FALSE(world::build_paint_atlas(cache, "k", 1));
  EXPECT_FALSE(world::build_paint_atlas(cache, "other", 0));
}

struct PaintMeshes : testing::Test {
  void SetUp() override {
    dir = fresh_test_dir("paint_mesh_");
    std::filesystem::create_directories(dir);
    e = models_editor(dir, true);
  }
  std::uint32_t node(Matter matter) {
    auto& w = e->world.entities;
    const auto ent = w.spawn();
    w.insert(ent.index, ent.generation, std::move(matter));
    return ent.index;
  }
  world::PaintMeshCache& cache() { return world::paint_tables(*e).paint_mesh_cache; }
  std::filesystem::path dir;
  std::unique_ptr<app::Editor> e;
};

TEST_F(PaintMeshes, PrimitivesAndModelsAreKeyedAndCachedOnce) {
  const auto sphere = node(Matter(Matter::Primitive{Matter::Shape::Sphere, {1, 1, 1}}));
  EXPECT_EQ(world::ensure_paint_mesh(*e, sphere), "@prim/1");
  ASSERT_EQ(cache().at("@prim/1").size(), 1u);
  EXPECT_EQ(cache().at("@prim/1")[0].vertices.size(), vexmora_render::make_sphere_mesh(0.85f, 24, 36).vertices.size());

  // A model that does not import leaves an empty entry, and is not imported
  // again even once the file is mended.
  write_file(dir / "models" / "bad.gltf", "{ not a model");
  const auto model = node(Matter(Matter::Mesh{"models/bad.gltf"}));
  EXPECT_EQ(world::ensure_paint_mesh(*e, model), std::nullopt);
  EXPECT_TRUE(cache().at("models/bad.gltf").empty());
  write_file(dir / "models" / "bad.gltf", triangle_gltf());
  EXPECT_EQ(world::ensure_paint_mesh(*e, model), std::nullopt);

  write_file(dir / "models" / "tri.gltf", triangle_gltf());
  const auto tri = node(Matter(Matter::Mesh{"models/tri.gltf"}));
  EXPECT_EQ(world::ensure_paint_mesh(*e, tri), "models/tri.gltf");
  ASSERT_EQ(cache().at("models/tri.gltf").size(), 1u);
  EXPECT_EQ(cache().at("models/tri.gltf")[0].indices.size(), 3u);

  // Kinds without paint geometry leave the cache alone.
  const std::size_t held = cache().size();
  EXPECT_EQ(world::ensure_paint_mesh(*e, node(Matter(Matter::Empty{}))), std::nullopt);
  EXPECT_EQ(world::ensure_paint_mesh(*e, 9999), std::nullopt);
  EXPECT_EQ(cache().size(), held);
}

}  // namespace paint_mesh_test
