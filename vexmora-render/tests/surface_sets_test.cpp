// Surface sets (one texture id per base and surface-map combination) and the
// raster's copy of the terrain palette.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shader_rig.hpp"
#include "support/render_fixture.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"

namespace surface_sets_test {
namespace vr = vexmora_render;
using Id = std::optional<std::uint32_t>;

struct SurfaceSets : render_test::GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped()) return;
    raster = vr::create_raster_tables(gpu);
  }
  std::uint32_t texture(std::uint8_t value, vr::FilterMode filter = vr::FilterMode::Smooth) {
    const std::vector<std::uint8_t> px(4 * 4 * 4, value);
    return vr::add_texture(raster, gpu, {4, 4, px}, filter, vr::WrapMode::Repeat);
  }
  vr::Raster raster;
};

TEST_F(SurfaceSets, OneSetPerDistinctKeyAndThePlainTextureWithoutMaps) {
  const std::uint32_t base = texture(200), other = texture(100), n = texture(128), r = texture(60), m = texture(30);
  const std::size_t plain = raster.textures.size();

  // A base without maps is its own surface: no set, no cache entry.
  EXPECT_EQ(vr::surface_set_for(raster, gpu, true, base, {}, {}, {}, {}), base);
  EXPECT_TRUE(raster.surface_sets.empty());

  struct Case {
    const char* what;
    bool has_base;
    std::uint32_t base;
    Id normal, roughness, metallic, occlusion;
  };
  const Case cases[] = {
      {"nothing at all", false, 0, {}, {}, {}, {}},
      {"base with a normal map", true, base, n, {}, {}, {}},
      {"another base, same map", true, other, n, {}, {}, {}},
      {"roughness and metallic", true, base, n, r, m, {}},
      {"the same ids in swapped roles", true, base, n, m, r, {}},
      {"a base one past the table", true, 99, n, {}, {}, {}},
  };
  std::vector<std::uint32_t> ids;
  for (const Case& c : cases) {
    const std::uint32_t id =
        vr::surface_set_for(raster, gpu, c.has_base, c.base, c.normal, c.roughness, c.metallic, c.occlusion);
    EXPECT_GE(id, plain) << c.what;
    for (std::uint32_t seen : ids) EXPECT_NE(id, seen) << c.what << " shares a set";
    ids.push_back(id);
    // Asked again, the cache answers with the same id and builds nothing.
    const std::size_t size = raster.textures.size();
    EXPECT_EQ(vr::surface_set_for(raster, gpu, c.has_base, c.base, c.normal, c.roughness, c.metallic, c.occlusion),
              id)
        << c.what;
    EXPECT_EQ(raster.textures.size(), size) << c.what;
  }
  EXPECT_EQ(raster.surface_sets.size(), std::size(cases));

  // A set stands for its base texture: same image, size and modes.
  const vr::TextureEntry& with_base = raster.textures[ids[1]];
  EXPECT_TRUE(with_base.texture == raster.textures[base].texture);
  EXPECT_EQ(with_base.filter, vr::FilterMode::Smooth);
  EXPECT_EQ(with_base.width, 4u);
  EXPECT_EQ(with_base.linear_view.format(), vx_gpu::TextureFormat::Rgba8Unorm);
  // Without a usable base the set stands for the white texture.
  for (std::size_t i : {std::size_t{0}, std::size_t{5}}) {
    EXPECT_TRUE(raster.textures[ids[i]].texture == raster.white) << cases[i].what;
    EXPECT_EQ(raster.textures[ids[i]].width, 1u);
    EXPECT_EQ(raster.textures[ids[i]].filter, vr::FilterMode::Pixelated);
  }
  // Releasing the base later leaves the set's own reference alone.
  vr::release_texture(raster, gpu, base);
  EXPECT_TRUE(raster.textures[ids[1]].texture);
  EXPECT_EQ(raster.textures[ids[1]].width, 4u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(SurfaceSets, PaletteSyncRebindsGroupZeroAndKeepsTheMask) {
  vr::Raster full = vr::create_raster_pipelines(gpu);
  const auto before = full.globals_group.impl;
  const std::vector<std::uint8_t> px(256 * 256 * 4, 40);
  const vr::Rgba8Image images[] = {{256, 256, px}, {256, 256, px}, {256, 256, px}};
  vr::sync_terrain_palette(full, gpu, images, 0b101);
  EXPECT_EQ(full.terrain_nearest_mask, 0b101u);
  EXPECT_TRUE(full.terrain_palette_made);
  EXPECT_NE(full.globals_group.impl, before);
  EXPECT_EQ(full.terrain_palette.size().depth_or_array_layers, 32u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// On the software renderer: a normal map uploaded as sRGB reads its stored
// value through the set, while the same texture as base colour is decoded.
struct SurfaceSetsGpu : render_test::GlGpuTest {};

TEST_F(SurfaceSetsGpu, MapsReadTheirLinearView) {
  vr::Raster raster = vr::create_raster_tables(gpu);
  vr::Raymarcher raymarcher = vr::create_raymarcher(gpu);
  const std::vector<std::uint8_t> px = {128, 128, 128, 255};
  const std::uint32_t tex = vr::add_texture(raster, gpu, {1, 1, px}, vr::FilterMode::Pixelated, vr::WrapMode::Repeat);
  const std::uint32_t set = vr::surface_set_for(raster, gpu, true, tex, tex, {}, {}, {});
  const std::string code = R"(
@group(1) @binding(0) var set_base: texture_2d<f32>;
@group(1) @binding(1) var set_base_samp: sampler;
@group(1) @binding(2) var set_normal: texture_2d<f32>;
@group(1) @binding(3) var set_normal_samp: sampler;
fn rig_case(i: u32) -> vec4<f32> {
  let uv = vec2<f32>(0.5, 0.5) + cases[i].xy;
  return vec4<f32>(textureSampleLevel(set_base, set_base_samp, uv, 0.0).x,
                   textureSampleLevel(set_normal, set_normal_samp, uv, 0.0).x, 0.0, 1.0);
}
)";
  const std::vector<vexmora_core::math::Vec4> cases = {vexmora_core::math::Vec4(0.0f)};
  const auto out = render_test::run_rig(gpu, raymarcher, render_test::rig_module(code), cases, 1, std::nullopt,
                                        render_test::RigGroup{raster.surface_layout, raster.textures[set].binding});
  ASSERT_EQ(out.size(), 1u) << all_errors();
  EXPECT_NEAR(out[0].x, 0.216f, 0.003f) << "base colour is sRGB-decoded";
  EXPECT_NEAR(out[0].y, 0.502f, 0.003f) << "the normal map reads its stored value";
  EXPECT_TRUE(errors.empty()) << all_errors();
}

}  // namespace surface_sets_test
