// Custom ui-stage shaders in the game-UI pass: slots handed out and
// replaced, parameter blocks of at least one vector, the blend a custom run
// always uses, and the black backdrop of world panels (Mesa's software
// renderer for the pictures).
#include <gtest/gtest.h>

#include <vector>

#include "support/gl_device.hpp"
#include "support/models_harness.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_shader/transpile.hpp"

namespace ui_shaders_test {

namespace vr = vexmora_render;

// What the UI host lacks of the field globals the support library reads:
// no occlusion there.
constexpr std::string_view kUiFieldShim = R"(
struct UiFieldShim {
    params: vec4<f32>,
    ao_params: vec4<f32>,
}
var<private> G: UiFieldShim;
fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }
)";

// The generated text of a ui shader body, with the support library the
// generated code calls (and its shim) in front of it.
std::string ui_shader_module(const std::string& body) {
  auto compiled = vexmora_shader::vxsl_compile_ui("shader S {\n  stage ui\n" + body + "\n}\n");
  if (!compiled) {
    ADD_FAILURE() << compiled.error();
    return {};
  }
  return std::string(kUiFieldShim) + std::string(vexmora_shader::vxsl_support_prelude()) + "\n" + compiled->wgsl;
}

TEST(UiShaders, SlotsAreAppendedOrReplacedInPlace) {
  vr::Gpu gpu = vexmora_editor::test_support::noop_gpu();
  vr::UiRenderer ui = vr::create_ui_pipeline(gpu);
  const std::string wgsl = ui_shader_module("  output color = vec3(1, 0, 0)");
  EXPECT_EQ(vr::install_vxsl_ui_shader(ui, gpu, wgsl, std::nullopt), 0u);
  EXPECT_EQ(vr::install_vxsl_ui_shader(ui, gpu, wgsl, std::nullopt), 1u);
  EXPECT_EQ(vr::install_vxsl_ui_shader(ui, gpu, wgsl, 0u), 0u);
  EXPECT_EQ(ui.custom_pipelines.size(), 2u);

  // No uniforms still packs one (padding) vector.
  const auto bytes = vexmora_shader::vxsl_pack_uniforms({}, [](std::string_view) { return std::nullopt; });
  EXPECT_EQ(bytes.size(), 16u);
  EXPECT_EQ(vr::install_vxsl_ui_params(ui, gpu, bytes, std::nullopt), 0u);
  EXPECT_EQ(ui.param_blocks[0].buffer.size(), 16u);
  EXPECT_EQ(vr::install_vxsl_ui_params(ui, gpu, {}, std::nullopt), 1u);
  EXPECT_EQ(ui.param_blocks[1].buffer.size(), 16u);
  const std::vector<std::uint8_t> two(32, 0);
  EXPECT_EQ(vr::install_vxsl_ui_params(ui, gpu, two, 1u), 1u);
  EXPECT_EQ(ui.param_blocks.size(), 2u);
  EXPECT_EQ(ui.param_blocks[1].buffer.size(), 32u);
}

constexpr std::uint32_t kSide = 64;

class UiShadersGl : public vexmora_editor::test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (IsSkipped()) return;
    ui.emplace(vr::create_ui_pipeline(*gpu));
  }

  vx_gpu::Texture target(vx_gpu::TextureFormat format, vx_gpu::Color clear) {
    vx_gpu::Texture t = gpu->device.create_texture(
        {"ui-shader-target", {kSide, kSide, 1}, 1, 1, vx_gpu::TextureDimension::D2, format,
         vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC |
             vx_gpu::TextureUsages::TEXTURE_BINDING,
         {}});
    vx_gpu::CommandEncoder enc = gpu->device.create_command_encoder("clear");
    vx_gpu::RenderPassDescriptor desc;
    desc.label = "clear";
    desc.color_attachments.push_back(
        vx_gpu::RenderPassColorAttachment{t.create_view(), {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, clear});
    enc.begin_render_pass(desc).end();
    gpu->queue.submit(enc.finish());
    return t;
  }
  // The texel at the centre, as raw bytes.
  std::vector<std::uint8_t> centre(const vx_gpu::Texture& t, std::uint32_t texel_bytes) {
    const std::vector<std::uint8_t> all = read_texels(t, kSide, texel_bytes);
    const std::size_t at = (std::size_t{kSide / 2} * kSide + kSide / 2) * texel_bytes;
    return std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + texel_bytes);
  }
  // One instance over the whole target, in a custom run marked with `blend`.
  static std::pair<std::vector<vr::UiInstance>, std::vector<vr::UiBatch>> custom_run(std::uint32_t slot,
                                                                                      std::uint8_t blend) {
    vr::UiInstance i;
    i.rect = {0, 0, float(kSide), float(kSide)};
    i.color = {1, 1, 1, 1};
    i.uv_rect = {0, 0, 1, 1};
    i.xform = {0, 1, 1, 0};
    i.fx = {0, 1, 0.5f, 0.5f};
    vr::UiBatch b;
    b.flags = 1;
    b.shader_slot = slot;
    b.param_slot = 0;
    b.blend = blend;
    b.first = 0;
    b.end = 1;
    return {{i}, {b}};
  }

  std::optional<vr::UiRenderer> ui;
};

TEST_F(UiShadersGl, ACustomRunMarkedAdditiveBlendsNormally) {
  const std::uint32_t slot =
      vr::install_vxsl_ui_shader(*ui, *gpu, ui_shader_module("  output color = vec3(1, 0, 0)"), std::nullopt);
  vr::install_vxsl_ui_params(*ui, *gpu, {}, std::nullopt);
  const vx_gpu::Texture t = target(gpu->view_format, {0.5, 0.5, 0.5, 1});
  const auto [instances, batches] = custom_run(slot, 1);
  vr::draw_ui_pass(*ui, *gpu, t.create_view(), float(kSide), float(kSide), instances, batches, {});
  const auto px = centre(t, 4);
  EXPECT_GT(px[0], 240);  // red in either blend
  EXPECT_LT(px[1], 10);   // an additive blend would keep the grey
  EXPECT_LT(px[2], 10);
}

// With no custom shader yet the capture is put off; one installed before
// the screen pass still samples the frame as it was captured.
TEST_F(UiShadersGl, AShaderInstalledAfterTheCaptureSamplesTheCapturedFrame) {
  const vx_gpu::Texture white = target(gpu->view_format, {1, 1, 1, 1});
  vx_gpu::CommandEncoder enc = gpu->device.create_command_encoder("ui-backdrop");
  vr::capture_ui_backdrop(*ui, *gpu, enc, white.create_view(), kSide, kSide);
  gpu->queue.submit(enc.finish());
  const std::uint32_t slot =
      vr::install_vxsl_ui_shader(*ui, *gpu, ui_shader_module("  output color = backdrop()"), std::nullopt);
  vr::install_vxsl_ui_params(*ui, *gpu, {}, std::nullopt);
  const vx_gpu::Texture t = target(gpu->view_format, {0.5, 0.5, 0.5, 1});
  const auto [instances, batches] = custom_run(slot, 0);
  vr::draw_ui_pass(*ui, *gpu, t.create_view(), float(kSide), float(kSide), instances, batches, {});
  const auto px = centre(t, 4);
  for (int c = 0; c < 3; ++c) EXPECT_GT(px[static_cast<std::size_t>(c)], 240) << "channel " << c;
}

TEST_F(UiShadersGl, AWorldPanelSamplesABlackBackdrop) {
  const std::uint32_t slot =
      vr::install_vxsl_ui_shader(*ui, *gpu, ui_shader_module("  output color = backdrop()"), std::nullopt);
  vr::install_vxsl_ui_params(*ui, *gpu, {}, std::nullopt);
  // A white screen captured: the screen pass would now sample white.
  const vx_gpu::Texture white = target(gpu->view_format, {1, 1, 1, 1});
  vx_gpu::CommandEncoder enc = gpu->device.create_command_encoder("ui-backdrop");
  vr::capture_ui_backdrop(*ui, *gpu, enc, white.create_view(), kSide, kSide);
  gpu->queue.submit(enc.finish());
  ASSERT_TRUE(ui->backdrop_valid);

  const vx_gpu::Texture scene = target(gpu->scene_format, {0.5, 0.5, 0.5, 1});
  const vr::DepthTarget depth = vr::create_depth_target(gpu->device, kSide, kSide);
  {
    vx_gpu::CommandEncoder clear = gpu->device.create_command_encoder("clear-depth");
    vx_gpu::RenderPassDescriptor desc;
    desc.label = "clear-depth";
    desc.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
        depth.view, vx_gpu::Operations{vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, 1.0f};
    clear.begin_render_pass(desc).end();
    gpu->queue.submit(clear.finish());
  }
  // The panel covers clip space at depth 0.5 with an identity camera.
  std::array<float, 16> identity{};
  for (int i = 0; i < 4; ++i) identity[static_cast<std::size_t>(i * 5)] = 1.0f;
  vr::UiPlane plane;
  plane.origin = {-1, 1, 0.5f};
  plane.right = {2.0f / kSide, 0, 0};
  plane.down = {0, -2.0f / kSide, 0};
  const auto [instances, batches] = custom_run(slot, 0);
  vr::draw_ui_world(*ui, *gpu, scene.create_view(), depth.view, identity, plane, instances, batches, {});
  const auto px = centre(scene, 8);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(px[static_cast<std::size_t>(c * 2 + 1)] & 0x7F, 0) << "channel " << c;
}

}  // namespace ui_shaders_test
