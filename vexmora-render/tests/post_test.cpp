// The post chain's finish on Mesa's software renderer: the scene target is
// cleared to a known colour, the chain runs into a linear 8-bit target and
// the pixels are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/post.hpp"

using namespace vexmora_render;
using namespace vx_gpu;

namespace {
constexpr std::uint32_t kSide = 64;

struct PostFinish : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    if (IsSkipped()) return;
    gpu.view_format = TextureFormat::Rgba8Unorm;  // read back as stored, no sRGB encoding
    stack = create_post_resources(gpu, kSide, kSide);
    output = gpu.device.create_texture({"out", {kSide, kSide, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                        TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    output_view = output.create_view();
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  // Fills the scene target with `c` and runs the chain; the output's RGBA bytes.
  std::vector<std::uint8_t> finish(Color c, const PostSettings& settings, std::uint32_t* passes = nullptr,
                                   const PostCameraInput* camera = nullptr, const PostShaderSet* shaders = nullptr) {
    CommandEncoder enc = gpu.device.create_command_encoder("fill");
    {
      RenderPassDescriptor d;
      d.color_attachments.push_back(RenderPassColorAttachment{stack.targets[0].view, {LoadOp::Clear, StoreOp::Store}, c});
      enc.begin_render_pass(d).end();
    }
    gpu.queue.submit(enc.finish());
    const std::uint32_t n = run_post_chain(stack, gpu, settings, camera, output_view, shaders);
    if (passes) *passes = n;
    Buffer b = gpu.device.create_buffer(
        {"readback", std::uint64_t{kSide} * kSide * 4, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder copy = gpu.device.create_command_encoder("readback");
    copy.copy_texture_to_buffer({output, 0, {}, TextureAspect::All}, {b, {0, kSide * 4, kSide}}, {kSide, kSide, 1});
    gpu.queue.submit(copy.finish());
    return read_buffer(b);
  }
  static std::array<int, 3> at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * kSide + x) * 4;
    return {px[i], px[i + 1], px[i + 2]};
  }
  // A scene depth cleared to `depth` everywhere.
  vx_gpu::TextureView depth_of(float depth) {
    Texture t = gpu.device.create_texture({"depth", {kSide, kSide, 1}, 1, 1, TextureDimension::D2,
                                           TextureFormat::Depth32Float,
                                           TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
    depth_views.push_back(t.create_view());
    CommandEncoder enc = gpu.device.create_command_encoder("depth");
    RenderPassDescriptor d;
    d.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth_views.back(), Operations{}, depth};
    enc.begin_render_pass(d).end();
    gpu.queue.submit(enc.finish());
    return depth_views.back();
  }
  // A depth of rolling bumps around 0.98, at the far plane where `sky` holds
  // of the pixel's position `pos`.
  Texture bumps_depth(const std::string& sky) {
    Texture depth = gpu.device.create_texture({"bumps", {kSide, kSide, 1}, 1, 1, TextureDimension::D2,
                                               TextureFormat::Depth32Float,
                                               TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
    const TextureView depth_view = depth.create_view();
    const ShaderModule m = gpu.device.create_shader_module({"bumps", R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u), 0.0, 1.0);
}
@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @builtin(frag_depth) f32 {
  if ()" + sky + R"() { return 1.0; }
  return 0.97 + 0.02 * sin(pos.x * 0.7) * cos(pos.y * 0.5);
}
)"});
    RenderPipelineDescriptor d;
    d.label = "bumps";
    d.layout = gpu.device.create_pipeline_layout({"bumps", {}});
    d.vertex = {m, "vs", {}, {}};
    d.fragment = FragmentState{m, "fs", {}, {}};
    d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Always};
    const RenderPipeline bumps = gpu.device.create_render_pipeline(d);
    CommandEncoder enc = gpu.device.create_command_encoder("bumps");
    {
      RenderPassDescriptor rp;
      rp.depth_stencil_attachment =
          RenderPassDepthStencilAttachment{depth_view, Operations{LoadOp::Clear, StoreOp::Store}, 1.0f};
      RenderPass pass = enc.begin_render_pass(rp);
      pass.set_pipeline(bumps);
      pass.draw(3, 1);
    }
    gpu.queue.submit(enc.finish());
    return depth;
  }
  std::vector<vx_gpu::TextureView> depth_views;

  static PostSettings with(auto&& change) {
    PostSettings s;
    s.on = true;
    change(s.values);
    return s;
  }

  PostStack stack;
  Texture output;
  TextureView output_view;
};

TEST_F(PostFinish, WithoutAPostProcessNodeOnePassClipsAndDropsNegatives) {
  std::uint32_t passes = 0;
  const auto px = finish({-1.0, 0.25, 2.0, 1.0}, PostSettings{}, &passes);
  EXPECT_EQ(passes, 1u);
  for (auto [x, y] : {std::pair{0u, 0u}, {31u, 17u}, {63u, 63u}}) {
    const auto c = at(px, x, y);
    EXPECT_EQ(c[0], 0);
    EXPECT_NEAR(c[1], 64, 1);
    EXPECT_EQ(c[2], 255);
  }
}

TEST_F(PostFinish, TonemapModes) {
  const auto reinhard = with([](auto& v) { v.tonemap = 1; });
  EXPECT_NEAR(at(finish({1.0, 1.0, 1.0, 1.0}, reinhard), 10, 10)[0], 128, 1);
  // On a neutral grey the AgX-style curve is Reinhard.
  const auto agx = with([](auto& v) { v.tonemap = 3; });
  for (double grey : {0.6, 2.0}) {
    const auto a = at(finish({grey, grey, grey, 1.0}, reinhard), 5, 5);
    const auto b = at(finish({grey, grey, grey, 1.0}, agx), 5, 5);
    EXPECT_EQ(a, b) << grey;
  }
  // A saturated colour above 1 moves towards white.
  const auto sat = at(finish({4.0, 0.5, 0.5, 1.0}, agx), 5, 5);
  const auto plain = at(finish({4.0, 0.5, 0.5, 1.0}, reinhard), 5, 5);
  EXPECT_GT(sat[1], plain[1]);
}

TEST_F(PostFinish, VignetteDarkensTheCornersOnly) {
  const auto px = finish({0.5, 0.5, 0.5, 1.0}, with([](auto& v) {
                           v.vignette = true;
                           v.vignette_strength = 0.5f;
                           v.vignette_radius = 0.7f;
                         }));
  EXPECT_NEAR(at(px, 32, 32)[0], 128, 1);
  EXPECT_NEAR(at(px, 32, 8)[0], 128, 1);
  EXPECT_LT(at(px, 0, 0)[0], 80);
  EXPECT_LT(at(px, 63, 63)[0], 80);
}

TEST_F(PostFinish, GrainSizeTwoGivesTwoByTwoCells) {
  const auto px = finish({0.5, 0.5, 0.5, 1.0}, with([](auto& v) {
                           v.grain = 1.0f;
                           v.grain_size = 2.0f;
                         }));
  int differing = 0;
  for (std::uint32_t y = 0; y < kSide; y += 2)
    for (std::uint32_t x = 0; x < kSide; x += 2) {
      const auto c = at(px, x, y);
      EXPECT_EQ(at(px, x + 1, y), c);
      EXPECT_EQ(at(px, x, y + 1), c);
      EXPECT_EQ(at(px, x + 1, y + 1), c);
      if (x > 0 && at(px, x - 2, y) != c) ++differing;
    }
  EXPECT_GT(differing, 100) << "neighbouring cells get their own noise";
}

// The finish pipeline leaves out the stages its parameters turn off; drawn
// instead with every stage compiled in (each still gated by its parameters),
// the picture must be the same byte for byte.
TEST_F(PostFinish, LeavingOutTheStagesThatAreOffChangesNoPixel) {
  const Color scene{1.7, 0.4, 0.05, 1.0};
  auto filtered = [](std::uint32_t mode, bool simulate) {
    PostSettings s;
    s.color_filter = mode;
    s.color_filter_strength = 0.8f;
    s.color_filter_simulate = simulate;
    return s;
  };
  const std::vector<std::pair<const char*, PostSettings>> cases = {
      {"nothing", PostSettings{}},
      {"reinhard", with([](auto& v) { v.tonemap = 1; })},
      {"aces", with([](auto& v) { v.tonemap = 2; })},
      {"agx", with([](auto& v) { v.tonemap = 3; })},
      {"vignette", with([](auto& v) { v.vignette = true; v.vignette_strength = 0.6f; v.vignette_radius = 0.5f; })},
      {"grain", with([](auto& v) { v.grain = 0.7f; v.grain_size = 1.5f; })},
      {"simulated filter", filtered(1, true)},
      {"corrected filter", filtered(3, false)},
      {"zero-strength filter", [&] { PostSettings s = filtered(2, false); s.color_filter_strength = 0.0f; return s; }()},
      {"everything", [&] {
         PostSettings s = filtered(2, false);
         s.on = true;
         s.values.tonemap = 2;
         s.values.vignette = true;
         s.values.grain = 0.5f;
         s.time = 3.25f;
         return s;
       }()},
  };
  for (const auto& [name, settings] : cases) {
    const std::vector<std::uint8_t> chosen = finish(scene, settings);
    // The parameters of that run are still in the buffer: draw them again
    // with every stage present.
    const std::uint32_t full = (finish_variant(finish_params(settings, {}, 1.0f)) & 3u) | 4u | 8u | 16u;
    draw_post_pass(gpu, stack.finish[full].get(), stack.targets[0].group, output_view, false);
    Buffer b = gpu.device.create_buffer(
        {"readback", std::uint64_t{kSide} * kSide * 4, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder copy = gpu.device.create_command_encoder("readback");
    copy.copy_texture_to_buffer({output, 0, {}, TextureAspect::All}, {b, {0, kSide * 4, kSide}}, {kSide, kSide, 1});
    gpu.queue.submit(copy.finish());
    EXPECT_EQ(read_buffer(b), chosen) << name;
  }
  EXPECT_EQ(finish_variant(finish_params(PostSettings{}, {}, 1.0f)), 0u) << "no stage at all without a post node";
}

// The scene target comes with the stack; the effects' targets come when
// asked for, at the stack's size, the occlusion pair full size for retro.
TEST_F(PostFinish, EffectTargetsAreMadeOnFirstUseAtTheStacksSize) {
  for (std::size_t i = 1; i < kPostTargets; ++i) EXPECT_FALSE(stack.targets[i].texture) << i;
  EXPECT_EQ(post_target(stack, gpu, 5).width, kSide / 2);
  EXPECT_EQ(post_target(stack, gpu, 6).height, kSide / 2);
  const vx_gpu::Texture made = stack.targets[5].texture;
  EXPECT_EQ(post_target(stack, gpu, 5).texture, made) << "made once";
  PostStack full = create_post_resources(gpu, kSide, 40, true);
  EXPECT_TRUE(full.ssao_full_res);
  for (std::size_t i : {0u, 1u, 2u, 5u, 6u})
    EXPECT_EQ(std::pair(post_target(full, gpu, i).width, full.targets[i].height), std::pair(kSide, 40u)) << i;
  EXPECT_EQ(post_target(full, gpu, 3).width, kSide / 2);
  EXPECT_EQ(post_target(full, gpu, 4).texture.format(), gpu.scene_format);
  resize_post_targets(full, gpu, 8, 6);
  EXPECT_FALSE(full.targets[5].texture) << "let go with the old size";
  EXPECT_EQ(std::pair(full.targets[0].width, full.targets[0].height), std::pair(8u, 6u));
  EXPECT_EQ(post_target(full, gpu, 5).width, 8u);
}

}  // namespace

namespace post_effects_gpu_test {
using vexmora_core::math::Mat4;

// A perspective camera whose depth runs 0..1 from near to far.
PostCameraInput camera_over(const TextureView& depth) {
  PostCameraInput c;
  c.depth = &depth;
  c.proj = glm::perspectiveRH_ZO(1.0f, 1.0f, 0.1f, 100.0f);
  c.inv_proj = glm::inverse(c.proj);
  return c;
}

// A 2D level's camera: orthographic, 20 high, from -10000 to 10000.
PostCameraInput flat_camera_over(const TextureView& depth, float nearest) {
  PostCameraInput c;
  c.depth = &depth;
  CameraInput cam;
  cam.projection = kOrthographic;
  cam.vertical_extent = 20.0f, cam.near = -10000.0f, cam.far = 10000.0f;
  c.proj = camera_projection(cam, 1.0f);
  c.inv_proj = glm::inverse(c.proj);
  c.nearest = nearest;
  return c;
}

// The occlusion radius spans under 2 pixels when every surface is far
// enough: the occlusion is all ones, known from the nearest surface alone.
// At 64 pixels high a radius r spans r * 1.6 pixels at distance 1.
TEST_F(PostFinish, OcclusionOfFarSurfacesIsKnownToBeOnes) {
  const TextureView depth = depth_of(0.5f);
  struct Case {
    const char* name;
    float radius, nearest;
    bool fog_unbounded, identity;
  };
  for (const Case& c : {Case{"far", 0.5f, 10.0f, false, true}, Case{"unknown distance", 0.5f, 0.0f, false, false},
                        Case{"close", 0.5f, 0.9f, false, false}, Case{"wide radius", 5.0f, 10.0f, false, true},
                        Case{"wider radius", 7.0f, 10.0f, false, false},
                        Case{"fog from infinity", 0.5f, 10.0f, true, false}}) {
    PostSettings s = with([&](auto& v) { v.ao_radius = c.radius; });
    s.ao = true;
    PostCameraInput camera = flat_camera_over(depth, c.nearest);
    if (c.fog_unbounded) camera.fog = vexmora_core::math::Vec4(INFINITY, 10.0f, 1.0f, 0.0f);
    EXPECT_EQ(occlusion_is_identity(s, camera), c.identity) << c.name;
  }
  PostCameraInput no_depth;
  no_depth.nearest = 10.0f;
  EXPECT_FALSE(occlusion_is_identity(PostSettings{}, no_depth));
}

// Known ones, the chain copies once instead of shading, blurring and
// applying the occlusion: the picture is the same byte for byte.
TEST_F(PostFinish, OcclusionKnownToBeOnesLeavesThePictureAsTheShadedChain) {
  // A surface 10 units in front of the camera everywhere: depth (d + 10000) / 20000.
  const TextureView depth = depth_of((10.0f + 10000.0f) / 20000.0f);
  PostSettings s = with([](auto& v) { v.ao_strength = 1.0f; });
  s.ao = true;
  std::uint32_t shaded_passes = 0, copied_passes = 0;
  const PostCameraInput unknown = flat_camera_over(depth, 0.0f), known = flat_camera_over(depth, 10.0f);
  const auto shaded = finish({0.3, 0.6, 0.9, 1.0}, s, &shaded_passes, &unknown);
  const auto copied = finish({0.3, 0.6, 0.9, 1.0}, s, &copied_passes, &known);
  EXPECT_EQ(shaded_passes, 5u);
  EXPECT_EQ(copied_passes, 2u);
  EXPECT_EQ(shaded, copied);
}

TEST_F(PostFinish, ContrastTwoKeepsMiddleGrey) {
  const auto px = finish({0.18, 0.18, 0.18, 1.0}, with([](auto& v) { v.contrast = 2.0f; }));
  EXPECT_NEAR(at(px, 20, 20)[0], 46, 1);  // 0.18 of 255
  const auto brighter = finish({0.3, 0.3, 0.3, 1.0}, with([](auto& v) { v.contrast = 2.0f; }));
  EXPECT_NEAR(at(brighter, 20, 20)[0], 107, 2) << "0.42 away from grey";
}

// Occlusion of the sky and of an open face towards the camera is none at
// all: the picture comes through unchanged.
TEST_F(PostFinish, OcclusionLeavesSkyAndOpenFacesAlone) {
  PostSettings s = with([](auto&) {});
  s.ao = true;
  s.values.ao_strength = 1.0f;
  for (float d : {1.0f, 0.98f}) {
    const TextureView depth = depth_of(d);
    const PostCameraInput camera = camera_over(depth);
    std::uint32_t passes = 0;
    const auto px = finish({0.5, 0.5, 0.5, 1.0}, s, &passes, &camera);
    EXPECT_EQ(passes, 5u);
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 31u}, {63u, 10u}}) EXPECT_NEAR(at(px, x, y)[0], 128, 1) << d;
  }
}

// A depth that holds the far plane alone: the occlusion is filled with ones
// instead of shaded and blurred, at either size, and the occlusion target and
// the picture are what the shaded chain gives, byte for byte.
TEST_F(PostFinish, OcclusionOfAFarOnlyDepthIsFilledAsTheShaderWouldDrawIt) {
  PostSettings s = with([](auto& v) { v.ao_strength = 1.0f, v.ao_radius = 0.3f; });
  s.ao = true;
  const TextureView depth = depth_of(1.0f);
  auto occlusion = [&](PostStack& st) {
    Texture out = gpu.device.create_texture({"read", {kSide, kSide, 1}, 1, 1, TextureDimension::D2, gpu.scene_format,
                                             TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    draw_post_pass(gpu, st.copy.get(), st.targets[5].group, out.create_view(), true);
    const std::uint64_t row = std::uint64_t{kSide} * 8;
    Buffer b = gpu.device.create_buffer({"readback", row * kSide, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder copy = gpu.device.create_command_encoder("readback");
    copy.copy_texture_to_buffer({out, 0, {}, TextureAspect::All}, {b, {0, std::uint32_t(row), kSide}}, {kSide, kSide, 1});
    gpu.queue.submit(copy.finish());
    return read_buffer(b);
  };
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full size" : "half size");
    std::vector<std::uint8_t> pictures[2], filled[2];
    for (const bool far_only : {false, true}) {
      stack = create_post_resources(gpu, kSide, kSide, full);
      PostCameraInput camera = camera_over(depth);
      camera.far_only = far_only;
      pictures[far_only] = finish({0.3, 0.6, 0.9, 1.0}, s, nullptr, &camera);
      filled[far_only] = occlusion(stack);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_EQ(filled[0], filled[1]);
    // One as a half float.
    EXPECT_EQ(filled[1][0] | filled[1][1] << 8, 0x3C00);
  }
}

// A frame whose occlusion is known without shading (all sky, or every
// surface too far off) builds the pipelines the first frame that shows a
// near surface will shade it with, so that frame does not pay for them; the
// mask only where the occlusion target is smaller than the scene depth.
TEST_F(PostFinish, AFrameWithNothingToOccludeReadiesTheOcclusionsPipelines) {
  PostSettings s = with([](auto& v) { v.ao_strength = 1.0f; });
  s.ao = true;
  const TextureView sky = depth_of(1.0f), far_surface = depth_of((10.0f + 10000.0f) / 20000.0f);
  struct Case {
    const char* name;
    bool full, far_only;
  };
  for (const Case& c : {Case{"sky, half size", false, true}, Case{"sky, full size", true, true},
                        Case{"far surface, half size", false, false}, Case{"far surface, full size", true, false}}) {
    SCOPED_TRACE(c.name);
    stack = create_post_resources(gpu, kSide, kSide, c.full);
    PostCameraInput camera = c.far_only ? camera_over(sky) : flat_camera_over(far_surface, 10.0f);
    camera.far_only = c.far_only;
    (void)finish({0.3, 0.6, 0.9, 1.0}, s, nullptr, &camera);
    EXPECT_TRUE(stack.occlusion.built());
    EXPECT_TRUE(stack.occlusion_blur.built());
    EXPECT_TRUE((c.full ? stack.occlusion_apply_blur : stack.occlusion_apply).built());
    EXPECT_EQ(stack.occlusion_mask.built(), !c.full);
  }
}

// The occlusion leaves sky pixels to a depth test instead of its shader, at
// full size against the scene depth and at half size against a depth of its
// own: the blurred occlusion must be what the shader drawn on every pixel
// gives, over bumps whose valleys are occluded and a band of sky.
TEST_F(PostFinish, OcclusionSkippingTheSkyMatchesTheShaderOnEveryPixel) {
  Texture depth = bumps_depth("pos.x > 40.0 || pos.y < 7.0");
  const TextureView depth_view = depth.create_view();
  const PostCameraInput camera = camera_over(depth_view);
  PostSettings s = with([](auto& v) { v.ao_strength = 1.0f, v.ao_radius = 0.3f; });
  s.ao = true;
  const ShaderModule ssao = gpu.device.create_shader_module({"ssao", std::string(ssao_shader_text())});
  // What a target of the chain holds, copied into one that can be read back.
  auto read = [&](PostStack& st, const BindGroup& group) {
    Texture out = gpu.device.create_texture({"read", {kSide, kSide, 1}, 1, 1, TextureDimension::D2, gpu.scene_format,
                                             TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    draw_post_pass(gpu, st.copy.get(), group, out.create_view(), true);
    const std::uint64_t row = std::uint64_t{kSide} * 8;
    Buffer b = gpu.device.create_buffer({"readback", row * kSide, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder copy = gpu.device.create_command_encoder("readback");
    copy.copy_texture_to_buffer({out, 0, {}, TextureAspect::All}, {b, {0, std::uint32_t(row), kSide}}, {kSide, kSide, 1});
    gpu.queue.submit(copy.finish());
    return read_buffer(b);
  };
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full size" : "half size");
    PostStack st = create_post_resources(gpu, kSide, kSide, full);
    const std::vector<PostPass> plan = plan_post_chain(s, true, full, kSide, kSide, {}, 0);
    ASSERT_EQ(plan[1].kind, PostPassKind::OcclusionBlur);
    run_post_chain(st, gpu, s, &camera, output_view);
    const auto chain = read(st, post_target(st, gpu, 6).group);  // the first blur of the occlusion
    // The reference: the shader on every pixel, then the same blur.
    const PostTarget& ao = post_target(st, gpu, 5);
    RenderPipelineDescriptor d;
    d.label = "ssao-every-pixel";
    d.layout = gpu.device.create_pipeline_layout({"ssao", {st.ssao_layout}});
    d.vertex = {ssao, "vs", {}, {}};
    d.fragment = FragmentState{ssao, "fs_ssao", {}, {ColorTargetState{TextureFormat::R8Unorm, {}, ColorWrites::ALL}}};
    const RenderPipeline every = gpu.device.create_render_pipeline(d);
    const BindGroup group = gpu.device.create_bind_group(
        {"ssao", st.ssao_layout, {BindGroupEntry::of(0, depth_view), BindGroupEntry::of(1, st.ssao_params)}});
    auto r8 = [&] {
      Texture t = gpu.device.create_texture({"ref", {ao.width, ao.height, 1}, 1, 1, TextureDimension::D2,
                                             TextureFormat::R8Unorm,
                                             TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING, {}});
      const TextureView v = t.create_view();
      return std::pair(v, gpu.device.create_bind_group(
                              {"ref", st.layout,
                               {BindGroupEntry::of(0, v), BindGroupEntry::of(1, st.sampler), BindGroupEntry::of(2, st.params)}}));
    };
    const auto [raw, raw_group] = r8();
    const auto [blurred, blurred_group] = r8();
    draw_post_pass(gpu, every, group, raw, true);  // the chain left its parameters written
    gpu.queue.write_buffer(st.params, 0, std::span(reinterpret_cast<const std::uint8_t*>(&plan[1].params), sizeof(PostParams)));
    draw_post_pass(gpu, st.occlusion_blur.get(), raw_group, blurred, true);
    const auto reference = read(st, blurred_group);
    EXPECT_EQ(chain, reference);
    // Both kinds of pixel are there: occluded ones and untouched ones (red
    // of each Rgba16Float texel, 1.0 being 0x3c00).
    int open = 0, occluded = 0;
    for (std::size_t i = 0; i + 1 < reference.size(); i += 8)
      (reference[i] == 0x00 && reference[i + 1] == 0x3c ? open : occluded) += 1;
    EXPECT_GT(open, 0);
    EXPECT_GT(occluded, 0);
  }
}

// The occlusion's sixteen taps are written out one by one: the same module
// with them folded back into a loop draws the same bytes over bumps with a
// band of sky, so no tap is missing, repeated or out of order.
TEST_F(PostFinish, OcclusionTapsWrittenOutMatchTheirLoop) {
  Texture depth = bumps_depth("pos.x > 40.0 || pos.y < 7.0");
  const TextureView depth_view = depth.create_view();
  const PostCameraInput camera = camera_over(depth_view);
  PostSettings s = with([](auto& v) { v.ao_strength = 1.0f, v.ao_radius = 0.3f; });
  s.ao = true;
  const SsaoParams params = ssao_params_of(s, camera);
  gpu.queue.write_buffer(stack.ssao_params, 0, std::span(reinterpret_cast<const std::uint8_t*>(&params), sizeof params));
  const BindGroup group = gpu.device.create_bind_group(
      {"ssao", stack.ssao_layout, {BindGroupEntry::of(0, depth_view), BindGroupEntry::of(1, stack.ssao_params)}});

  const std::string written(ssao_shader_text());
  const std::string first = "  occ = ssao_tap(occ, 0u, ";
  const std::string last = "  occ = ssao_tap(occ, 15u, c, t, b, n, r, bias, ang0, rj);\n";
  const std::size_t from = written.find(first), to = written.find(last);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::string looped = written;
  looped.replace(from, to + last.size() - from,
                 "  for (var i = 0u; i < 16u; i = i + 1u) { occ = ssao_tap(occ, i, c, t, b, n, r, bias, ang0, rj); }\n");

  constexpr std::uint32_t kRow = 256;
  auto draw = [&](const std::string& text) {
    const ShaderModule m = gpu.device.create_shader_module({"ssao", text});
    RenderPipelineDescriptor d;
    d.label = "ssao-every-pixel";
    d.layout = gpu.device.create_pipeline_layout({"ssao", {stack.ssao_layout}});
    d.vertex = {m, "vs", {}, {}};
    d.fragment = FragmentState{m, "fs_ssao", {}, {ColorTargetState{TextureFormat::R8Unorm, {}, ColorWrites::ALL}}};
    Texture t = gpu.device.create_texture({"ao", {kSide, kSide, 1}, 1, 1, TextureDimension::D2, TextureFormat::R8Unorm,
                                           TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    draw_post_pass(gpu, gpu.device.create_render_pipeline(d), group, t.create_view(), true);
    Buffer b = gpu.device.create_buffer({"readback", std::uint64_t{kRow} * kSide, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder copy = gpu.device.create_command_encoder("readback");
    copy.copy_texture_to_buffer({t, 0, {}, TextureAspect::All}, {b, {0, kRow, kSide}}, {kSide, kSide, 1});
    gpu.queue.submit(copy.finish());
    return read_buffer(b);
  };
  const std::vector<std::uint8_t> a = draw(written), b = draw(looped);
  EXPECT_EQ(a, b);
  // Occluded pixels and untouched ones are both there.
  int open = 0, occluded = 0;
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x) (a[std::size_t{y} * kRow + x] == 255 ? open : occluded) += 1;
  EXPECT_GT(open, 0);
  EXPECT_GT(occluded, 0);
}

// The occlusion blur reads texels where the filtered blur sampled its taps:
// over a noisy factor, edges included, both directions and both step sizes
// give the filtered 9-tap Gaussian (drawn by the bloom blur into a float
// target) to within one 8-bit step.
TEST_F(PostFinish, OcclusionBlurByTexelsMatchesTheFilteredBlur) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full size, half steps" : "half size, whole steps");
    PostStack st = create_post_resources(gpu, kSide, kSide, full);
    const std::uint32_t side = full ? kSide : kSide / 2;
    auto texture = [&](TextureFormat format) {
      Texture t = gpu.device.create_texture({"blur-test", {side, side, 1}, 1, 1, TextureDimension::D2, format,
                                             TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING |
                                                 TextureUsages::COPY_SRC | TextureUsages::COPY_DST,
                                             {}});
      return t;
    };
    Texture noise = texture(TextureFormat::R8Unorm);
    std::vector<std::uint8_t> texels(std::size_t{side} * side);
    std::uint32_t h = 12345;
    for (auto& t : texels) {
      h = h * 1664525u + 1013904223u;
      t = static_cast<std::uint8_t>(h >> 24);
    }
    gpu.queue.write_texture({noise, 0, {}, TextureAspect::All}, texels, {0, side, side}, {side, side, 1});
    const BindGroup noise_group = gpu.device.create_bind_group(
        {"noise", st.layout,
         {BindGroupEntry::of(0, noise.create_view()), BindGroupEntry::of(1, st.sampler), BindGroupEntry::of(2, st.params)}});
    PostSettings s = with([](auto&) {});
    s.ao = true;
    const std::vector<PostPass> plan = plan_post_chain(s, true, full, kSide, kSide, {}, 0);
    ASSERT_GE(plan.size(), 3u);
    for (const std::size_t pass : {std::size_t{1}, std::size_t{2}}) {
      SCOPED_TRACE(pass == 1 ? "across" : "down");
      ASSERT_EQ(plan[pass].kind, PostPassKind::OcclusionBlur);
      gpu.queue.write_buffer(st.params, 0,
                             std::span(reinterpret_cast<const std::uint8_t*>(&plan[pass].params), sizeof(PostParams)));
      Texture blurred = texture(TextureFormat::R8Unorm), filtered = texture(TextureFormat::Rgba16Float);
      draw_post_pass(gpu, st.occlusion_blur.get(), noise_group, blurred.create_view(), true);
      draw_post_pass(gpu, st.blur.get(), noise_group, filtered.create_view(), true);
      std::vector<std::uint8_t> got(texels.size()), want(texels.size() * 8);
      ASSERT_TRUE(gpu.queue.read_texture({blurred, 0, {}, TextureAspect::All}, got, {0, side, side}, {side, side, 1}));
      ASSERT_TRUE(gpu.queue.read_texture({filtered, 0, {}, TextureAspect::All}, want, {0, side * 8, side}, {side, side, 1}));
      float worst = 0.0f;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const float reference = render_test::half_to_float(static_cast<std::uint16_t>(want[i * 8] | want[i * 8 + 1] << 8));
        worst = std::max(worst, std::abs(got[i] - reference * 255.0f));
      }
      EXPECT_LE(worst, 1.0f);
    }
  }
}

// At full size the apply blurs the occlusion down itself: over bumps whose
// valleys are occluded, the picture is the one the vertical blur pass and
// the plain apply give, to within one 8-bit step.
TEST_F(PostFinish, FullSizeApplyWithItsOwnBlurMatchesTheBlurPassAndApply) {
  Texture depth = bumps_depth("pos.y < 7.0");
  const TextureView depth_view = depth.create_view();
  const PostCameraInput camera = camera_over(depth_view);
  PostSettings s = with([](auto& v) { v.ao_strength = 1.0f, v.ao_radius = 0.3f; });
  s.ao = true;
  stack = create_post_resources(gpu, kSide, kSide, true);
  const auto chain = finish({0.8, 0.5, 0.3, 1.0}, s, nullptr, &camera);
  // The reference from what the chain left: B (the horizontal blur) blurred
  // down into A, the plain apply into target 1, the finish from there.
  const std::vector<PostPass> plan = plan_post_chain(s, true, true, kSide, kSide, {}, 0);
  ASSERT_EQ(plan[2].kind, PostPassKind::OcclusionBlur);
  gpu.queue.write_buffer(stack.params, 0, std::span(reinterpret_cast<const std::uint8_t*>(&plan[2].params), sizeof(PostParams)));
  draw_post_pass(gpu, stack.occlusion_blur.get(), post_target(stack, gpu, 6).group, post_target(stack, gpu, 5).view, true);
  const PostParams zero{};
  gpu.queue.write_buffer(stack.params, 0, std::span(reinterpret_cast<const std::uint8_t*>(&zero), sizeof(PostParams)));
  draw_post_pass(gpu, stack.occlusion_apply.get(), stack.targets[0].group, post_target(stack, gpu, 1).view, true,
                 &stack.ao_group);
  gpu.queue.write_buffer(stack.params, 0,
                         std::span(reinterpret_cast<const std::uint8_t*>(&plan.back().params), sizeof(PostParams)));
  draw_post_finish(stack, gpu, plan.back().params, post_target(stack, gpu, 1).group, output_view);
  std::vector<std::uint8_t> reference(chain.size());
  ASSERT_TRUE(gpu.queue.read_texture({output, 0, {}, TextureAspect::All}, reference, {0, kSide * 4, kSide},
                                     {kSide, kSide, 1}));
  int worst = 0, darker = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) worst = std::max(worst, std::abs(int(chain[i]) - int(reference[i])));
  for (std::size_t i = 0; i < chain.size(); i += 4) darker += reference[i] < 200;
  EXPECT_LE(worst, 1);
  EXPECT_GT(darker, 0) << "some of the picture is occluded";
}

// Every effect drawn once on the software renderer: each pipeline builds,
// binds and draws without a GPU error, and a flat picture stays flat where
// nothing moves or blurs it.
TEST_F(PostFinish, EveryEffectDraws) {
  const TextureView depth = depth_of(0.97f);
  PostCameraInput camera = camera_over(depth);
  PostSettings s = with([](auto& v) {
    v.bloom = true, v.dof_focus = 2.0f, v.dof_max_blur = 6.0f, v.dof_blades = 6, v.dof_highlight = 1.0f;
    v.motion_blur = 0.5f, v.denoise = 0.5f, v.sharpen = 0.5f, v.aberration = 1.0f;
  });
  s.ao = true;
  s.inv_view_proj = camera.inv_proj;
  s.prev_view_proj = camera.proj;
  PostShaderSet set = create_post_shader_set(gpu);
  const std::string module = post_host_text() +
                             "\n@fragment\nfn fs_vxsl_post(in: VsOut) -> @location(0) vec4<f32> {\n"
                             "    return vec4<f32>(vxsl_post_color(in.uv).rgb, 1.0);\n}\n";
  build_post_shader_pipeline(set, gpu, module);
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries = {{0, {}}};
  update_post_shader_params(set, gpu, entries);
  std::uint32_t passes = 0;
  const auto px = finish({0.4, 0.2, 0.1, 1.0}, s, &passes, &camera, &set);
  EXPECT_EQ(passes, 16u);
  // Dark picture: no bloom; flat: sharpen, denoise and blur keep it.
  EXPECT_NEAR(at(px, 32, 32)[0], 102, 2);
  EXPECT_NEAR(at(px, 32, 32)[1], 51, 2);
}

// The screen shaders' depth helpers where nothing was drawn.
TEST_F(PostFinish, ScreenShaderDepthHelpersAtTheSky) {
  PostShaderSet set = create_post_shader_set(gpu);
  const std::string module = post_host_text() +
                             "\n@fragment\nfn fs_vxsl_post(in: VsOut) -> @location(0) vec4<f32> {\n"
                             "    let n = vxsl_post_normal(in.uv);\n"
                             "    return vec4<f32>(vxsl_post_depth(in.uv) * 1.0e-6, n.x * 0.5 + 0.5, n.z, 1.0);\n}\n";
  build_post_shader_pipeline(set, gpu, module);
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries = {{0, {}}};
  update_post_shader_params(set, gpu, entries);
  const TextureView sky = depth_of(1.0f);
  const PostCameraInput camera = camera_over(sky);
  for (const PostCameraInput* c : {&camera, static_cast<const PostCameraInput*>(nullptr)}) {
    const auto px = finish({0.0, 0.0, 0.0, 1.0}, PostSettings{}, nullptr, c, &set);
    EXPECT_EQ(at(px, 10, 50), (std::array<int, 3>{255, 128, 255})) << (c ? "camera" : "far fallback");
  }
}

// Barrel distortion pushes the corners out of the picture: black there, the
// centre kept.
TEST_F(PostFinish, LensDistortionBlackensTheCorners) {
  const auto px = finish({0.5, 0.5, 0.5, 1.0}, with([](auto& v) { v.distortion = 0.5f; }));
  EXPECT_EQ(at(px, 0, 0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(at(px, 63, 63), (std::array<int, 3>{0, 0, 0}));
  EXPECT_NEAR(at(px, 32, 32)[0], 128, 1);
}

// A still camera moves no pixel: motion blur changes nothing.
TEST_F(PostFinish, StillCameraMotionBlurChangesNothing) {
  const TextureView depth = depth_of(0.9f);
  PostCameraInput camera = camera_over(depth);
  PostSettings s = with([](auto& v) { v.motion_blur = 0.5f; });
  s.inv_view_proj = camera.inv_proj;
  s.prev_view_proj = camera.proj;
  std::uint32_t passes = 0;
  EXPECT_EQ(finish({0.3, 0.6, 0.9, 1.0}, s, &passes, &camera), finish({0.3, 0.6, 0.9, 1.0}, PostSettings{}));
  EXPECT_EQ(passes, 2u);
}

}  // namespace post_effects_gpu_test
