// The raster's uploads on Mesa's software renderer, read back.
#include <gtest/gtest.h>

#include <cstring>

#include "support/render_fixture.hpp"
#include "vexmora_render/raster.hpp"

using namespace vexmora_render;
using namespace vx_gpu;

namespace {
// Uploads textures and skin data through the raster's own functions, then reads the GPU copies
// back and compares them with the bytes expected. Texture levels go through a small draw into a
// copyable target and then a buffer, while the skin stores are read directly. The tests share the
// raster, which SetUp makes anew for each of them.
struct Uploads : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so this one has to stop by
    // itself before it uses the device.
    if (IsSkipped()) return;
    raster = create_raster_tables(gpu);
  }

  // Reads one mip level of an Rgba8UnormSrgb texture through its Rgba8Unorm
  // view: a full-screen draw that loads each texel into a copyable target.
  std::vector<std::uint8_t> read_level(const Texture& texture, std::uint32_t level, std::uint32_t w,
                                       std::uint32_t h) {
    // The three vertices land at (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
    // target. Each fragment loads the texel at its own pixel, with no filtering.
    static constexpr const char* kWgsl = R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let x = f32((i << 1u) & 2u);
  let y = f32(i & 2u);
  return vec4<f32>(x * 2.0 - 1.0, y * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
  return textureLoad(src, vec2<i32>(p.xy), 0);
}
)";
    ShaderModule module = gpu.device.create_shader_module({"read-level", kWgsl});
    BindGroupLayout layout = gpu.device.create_bind_group_layout(
        {"read-level", {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT)}});
    RenderPipelineDescriptor pd;
    pd.label = "read-level";
    pd.layout = gpu.device.create_pipeline_layout({"read-level", {layout}});
    pd.vertex.module = module;
    pd.vertex.entry_point = "vs";
    FragmentState fs;
    fs.module = module;
    fs.entry_point = "fs";
    fs.targets = {ColorTargetState{TextureFormat::Rgba8Unorm, std::nullopt, ColorWrites::ALL}};
    pd.fragment = fs;
    RenderPipeline pipeline = gpu.device.create_render_pipeline(pd);

    TextureViewDescriptor vd;
    // An sRGB view would decode the colours to linear on load, and the Unorm target would then
    // hold other bytes than the texture does.
    vd.format = TextureFormat::Rgba8Unorm;
    // The view starts at the wanted level, so level 0 in the shader means this one.
    vd.base_mip_level = level;
    vd.mip_level_count = 1;
    BindGroup group = gpu.device.create_bind_group({"read-level", layout, {BindGroupEntry::of(0, texture.create_view(vd))}});
    Texture target = gpu.device.create_texture({"read-level", {w, h, 1}, 1, 1, TextureDimension::D2,
                                                TextureFormat::Rgba8Unorm,
                                                TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    // WebGPU wants the rows of a texture-to-buffer copy aligned to 256 bytes. A row 2 texels wide
    // has 8 bytes and takes 256; one of 256 texels has 1024 and needs no padding.
    const std::uint32_t pitch = (w * 4 + 255) / 256 * 256;
    Buffer out = gpu.device.create_buffer(
        {"read-level", std::uint64_t{pitch} * h, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder enc = gpu.device.create_command_encoder("read-level");
    {
      // The pass lives in its own block so that it is over before the encoder records the copy.
      RenderPass pass = enc.begin_render_pass({"read-level", {RenderPassColorAttachment{target.create_view(), {}, {}}}, {}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group);
      pass.draw(3);
    }
    enc.copy_texture_to_buffer({target, 0, {}, TextureAspect::All}, {out, {0, pitch, h}}, {w, h, 1});
    gpu.queue.submit(enc.finish());
    const auto padded = read_buffer(out);
    std::vector<std::uint8_t> pixels;
    // Strips the padding from each row. A read-back that came up short gives an empty result,
    // which fails the comparison instead of reading past the end.
    for (std::uint32_t y = 0; y < h && padded.size() >= std::size_t{pitch} * h; ++y)
      pixels.insert(pixels.end(), padded.begin() + std::size_t{y} * pitch, padded.begin() + std::size_t{y} * pitch + w * 4);
    return pixels;
  }
  Raster raster;
};
}  // namespace

TEST_F(Uploads, MipChainReadsBackByteExact) {
  std::vector<std::uint8_t> image(256 * 64 * 4);
  std::uint32_t state = 12345;
  for (auto& b : image) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(state >> 24);
  }
  const std::uint32_t id = add_texture(raster, gpu, {256, 64, image}, vexmora_render::FilterMode::SmoothMipmaps, WrapMode::Repeat);
  const Texture& texture = raster.textures[id].texture;
  // The longer side sets the count: 256 halves to 1 in eight steps, which makes nine levels with
  // the base. The shorter side reaches 1 at level 6 and stays there.
  ASSERT_EQ(texture.mip_level_count(), 9u);
  const auto chain = build_mip_chain({256, 64, image});
  ASSERT_EQ(chain.size(), 8u);
  EXPECT_EQ(read_level(texture, 0, 256, 64), image);
  for (std::uint32_t level = 1; level < 9; ++level) {
    // The chain leaves out the base image, so level 1 is at index 0.
    const MipLevel& want = chain[level - 1];
    EXPECT_EQ(read_level(texture, level, want.width, want.height), want.pixels) << "level " << level;
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(Uploads, GrownSkinStoresKeepTheirEntries) {
  const std::vector<std::array<std::uint16_t, 4>> first{{1, 2, 3, 4}};
  const std::vector<std::array<float, 4>> first_w{{0.5f, 0.25f, 0.125f, 0.125f}};
  ASSERT_EQ(upload_skinned_model(raster, gpu, first, first_w), 1u);
  // The joint 65535 is the largest 16-bit value and must come through the widening to 32 bits
  // unchanged.
  const std::vector<std::array<std::uint16_t, 4>> more(20, {9, 9, 9, 65535});
  const std::vector<std::array<float, 4>> more_w(20, {1, 0, 0, 0});
  // The second model starts at entry 2, right after the single entry of the first.
  ASSERT_EQ(upload_skinned_model(raster, gpu, more, more_w), 2u);
  EXPECT_EQ(raster.skin_joints.size(), 512u);  // 22 entries x 16 bytes, to the next power of two

  const auto joints = read_store(raster.skin_joints);
  const auto weights = read_store(raster.skin_weights);
  ASSERT_EQ(joints.size(), 512u);
  std::uint32_t j[8];
  // Skips entry 0, 16 bytes, then takes two entries: the whole first model and the start of the
  // second. This shows that growing the store kept the old data and put the new data behind it.
  std::memcpy(j, joints.data() + 16, sizeof j);
  EXPECT_EQ((std::vector<std::uint32_t>(j, j + 8)), (std::vector<std::uint32_t>{1, 2, 3, 4, 9, 9, 9, 65535}));
  float w[4];
  std::memcpy(w, weights.data() + 16, sizeof w);
  EXPECT_EQ((std::vector<float>(w, w + 4)), (std::vector<float>{0.5f, 0.25f, 0.125f, 0.125f}));
  EXPECT_TRUE(errors.empty()) << all_errors();
}
