// Rebinding an imported mesh's own texture for another sampler.
#include <gtest/gtest.h>

#include "support/render_fixture.hpp"
#include "vexmora_render/raster.hpp"

using namespace vexmora_render;

namespace {
// Uploads a mesh with a 4 x 4 texture of its own and one without, asks for new sampler modes on
// both, and checks that just the first gets another binding. An index outside the table must
// change nothing. SetUp builds the raster tables anew, so the two uploads are their sole meshes.
struct MeshSampler : render_test::GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    // A skip inside the base SetUp returns from that function alone, so it is tested here before
    // gpu is used.
    if (IsSkipped()) return;
    raster = create_raster_tables(gpu);
  }
  Raster raster;
};
}  // namespace

TEST_F(MeshSampler, OnlyMeshesWithTheirOwnTextureAreRebound) {
  const MeshData cube = make_cube_mesh(0.5f);
  std::vector<std::uint8_t> px(4 * 4 * 4, 90);
  const std::uint32_t textured = upload_model_mesh(raster, gpu, cube, Rgba8Image{4, 4, px});
  const std::uint32_t plain = upload_model_mesh(raster, gpu, cube, std::nullopt);
  const auto textured_before = raster.meshes[textured].binding.impl;
  const auto plain_before = raster.meshes[plain].binding.impl;

  set_mesh_sampler(raster, gpu, textured, vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Repeat);
  set_mesh_sampler(raster, gpu, plain, vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Repeat);
  set_mesh_sampler(raster, gpu, 99, vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Repeat);  // outside the table

  EXPECT_NE(raster.meshes[textured].binding.impl, textured_before);
  EXPECT_TRUE(raster.meshes[textured].binding);
  EXPECT_EQ(raster.meshes[plain].binding.impl, plain_before);
  // Index 99 neither failed nor grew the table.
  EXPECT_EQ(raster.meshes.size(), 2u);
  // The sampler of the new modes is in the raster's cache for later binds.
  EXPECT_TRUE(raster.samplers.contains({vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Repeat}));
  EXPECT_TRUE(errors.empty()) << all_errors();
}
