// The game-UI pass on Mesa's software renderer: rounded shapes, colour
// conversion, the four blend modes and image runs without a texture, read
// back from an sRGB target like the frame's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/ui_fixture.hpp"

namespace ui_pass_gpu_test {

using vexmora_render::UiBatch;
using vexmora_render::UiInstance;

constexpr std::uint32_t kW = 256, kH = 160;

float srgb_byte_to_linear(std::uint8_t b) {
  const float c = float(b) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

UiInstance plain_shape(float x, float y, float w, float h, float radius, std::array<float, 4> color) {
  UiInstance i;
  i.rect = {x, y, w, h};
  i.color = color;
  i.radius = {radius, radius, radius, radius};
  i.uv_rect = {0, 0, 1, 1};
  i.xform = {0, 1, 1, 0};
  i.fx = {0, 1, 0.5f, 0.5f};
  return i;
}

// A black-to-white gradient of the given kind, angle, mid point and extent.
UiInstance gradient_shape(float x, float y, float w, float h, std::array<float, 4> cfg) {
  UiInstance i = plain_shape(x, y, w, h, 0, {0, 0, 0, 1});
  i.grad_to = {1, 1, 1, 1};
  i.grad_cfg = cfg;
  return i;
}

class UiPass : public ui_test::UiGlTest {
 protected:
  void SetUp() override {
    ui_test::UiGlTest::SetUp();
    if (IsSkipped()) return;
    target = gpu.device.create_texture({"ui-test-target", {kW, kH, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                        gpu.view_format,
                                        vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
    view = target.create_view();
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  void clear(vx_gpu::Color c) {
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("clear");
    vx_gpu::RenderPassDescriptor desc;
    desc.label = "clear";
    desc.color_attachments.push_back(
        vx_gpu::RenderPassColorAttachment{view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, c});
    enc.begin_render_pass(desc).end();
    gpu.queue.submit(enc.finish());
  }
  void draw(const std::vector<UiInstance>& instances, const std::vector<UiBatch>& batches) {
    vexmora_render::draw_ui_pass(*ui, gpu, view, float(kW), float(kH), instances, batches, {});
  }
  // Every quad in one run, drawn with the white pixel.
  void draw_run(const std::vector<UiInstance>& instances) {
    draw(instances,
         {UiBatch{0, 0, 0, vexmora_render::kUiTextureWhite, 0, 0, static_cast<std::uint32_t>(instances.size()), 0}});
  }
  // RGBA bytes, row by row.
  std::vector<std::uint8_t> pixels() {
    const std::uint32_t pitch = kW * 4;
    vx_gpu::Buffer b = gpu.device.create_buffer(
        {"readback", std::uint64_t{pitch} * kH, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({target, 0, {}, vx_gpu::TextureAspect::All}, {b, {0, pitch, kH}}, {kW, kH, 1});
    gpu.queue.submit(enc.finish());
    return read_buffer(b);
  }
  static const std::uint8_t* at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y) {
    return px.data() + (std::size_t{y} * kW + x) * 4;
  }

  vx_gpu::Texture target;
  vx_gpu::TextureView view;
};

TEST_F(UiPass, RoundedCornersKeepTheBackgroundAndGreyLandsAsAuthored) {
  clear({0, 0, 0, 1});
  std::vector<UiInstance> inst = {plain_shape(10, 10, 200, 100, 20, {0.5f, 0.5f, 0.5f, 1}),
                                  plain_shape(220, 10, 30, 100, 50, {1, 1, 1, 1})};
  // A 100 x 40 capsule: radius 50 is limited to 20.
  inst.push_back(plain_shape(20, 115, 100, 40, 50, {1, 1, 1, 1}));
  draw(inst, {UiBatch{0, 0, 0, vexmora_render::kUiTextureWhite, 0, 0, 3, 0}});
  const auto px = pixels();
  EXPECT_EQ(at(px, 10, 10)[0], 0);           // the corner keeps the background
  EXPECT_NEAR(at(px, 110, 40)[0], 128, 1);   // the centre is the fill
  EXPECT_NEAR(at(px, 60, 50)[0], 128, 1);
  EXPECT_EQ(at(px, 21, 116)[0], 0);          // outside the capsule's cap
  EXPECT_EQ(at(px, 21, 135)[0], 255);        // inside at the cap's widest
  EXPECT_EQ(at(px, 40, 116)[0], 255);        // just inside where the cap ends
  EXPECT_EQ(at(px, 118, 135)[0], 255);
  EXPECT_EQ(at(px, 119, 116)[0], 0);
}

TEST_F(UiPass, GradientsBordersClipsTransformsAndSoftEdges) {
  clear({0, 0, 0, 1});
  const std::array<float, 4> black{0, 0, 0, 1}, white{1, 1, 1, 1};
  std::vector<UiInstance> inst;
  // Linear gradients black to white: angle 0 left to right, pi/2 downwards.
  inst.push_back(gradient_shape(0, 0, 100, 20, {1, 0, 0.5f, 1}));
  inst.push_back(gradient_shape(110, 0, 20, 60, {1, 1.5707964f, 0.5f, 1}));
  // A left border alone is a straight bar.
  UiInstance bar = plain_shape(140, 0, 40, 20, 0, black);
  bar.border = {4, 0, 0, 0};
  bar.border_color = white;
  inst.push_back(bar);
  // Clipped to its left half.
  UiInstance clipped = plain_shape(190, 0, 60, 20, 0, white);
  clipped.clip = {190, 0, 30, 20};
  inst.push_back(clipped);
  // Turned a quarter about its centre (70, 70): a vertical bar.
  UiInstance turned = plain_shape(20, 60, 100, 20, 0, white);
  turned.xform = {1.5707964f, 1, 1, 0};
  inst.push_back(turned);
  // A drop shadow whose quad was grown by 10 around a 20 x 20 shape.
  UiInstance shadow = plain_shape(140, 40, 40, 40, 0, white);
  shadow.params = {0, 2, 0, 0};
  shadow.inset = {0, 0, 10, 0};
  inst.push_back(shadow);
  // An inset shadow pushed down by 2: darkest (most covered) at the top.
  UiInstance well = plain_shape(190, 40, 50, 50, 0, white);
  well.params = {4, 3, 0, 0};
  well.inset = {0, 2, 0, 0};
  inst.push_back(well);
  draw_run(inst);
  const auto px = pixels();
  auto red = [&](std::uint32_t x, std::uint32_t y) { return int(at(px, x, y)[0]); };
  EXPECT_LT(red(1, 10), 40);
  EXPECT_NEAR(red(50, 10), 188, 4);  // half-way: linear 0.5
  EXPECT_GT(red(98, 10), 245);
  EXPECT_LT(red(120, 0), 40);
  EXPECT_GT(red(120, 58), 245);
  EXPECT_EQ(red(141, 10), 255);
  EXPECT_EQ(red(150, 10), 0);
  EXPECT_EQ(red(178, 10), 0);
  EXPECT_EQ(red(160, 1), 0);
  EXPECT_EQ(red(200, 10), 255);
  EXPECT_EQ(red(240, 10), 0);
  EXPECT_EQ(red(70, 30), 255);
  EXPECT_EQ(red(70, 110), 255);
  EXPECT_EQ(red(30, 70), 0);
  EXPECT_EQ(red(160, 60), 255);
  EXPECT_EQ(red(143, 60), 0);
  EXPECT_GT(red(215, 41), red(215, 88) + 50);
}

// Each corner takes its own radius, in the stored order; equal borders follow
// the curve; the gradient's mid point and the radial extent move the stops;
// a pivot at the top-left turns the element about that corner; a clip radius
// is held to half the clip's shorter side.
TEST_F(UiPass, CornersPivotsClipRadiiAndGradientStops) {
  clear({0, 0, 0, 1});
  const std::array<float, 4> black{0, 0, 0, 1}, white{1, 1, 1, 1};
  std::vector<UiInstance> inst;
  UiInstance top = plain_shape(10, 10, 60, 40, 0, white);
  top.radius = {12, 12, 0, 0};
  inst.push_back(top);
  UiInstance bottom_right = plain_shape(80, 10, 60, 40, 0, white);
  bottom_right.radius = {0, 0, 12, 0};
  inst.push_back(bottom_right);
  inst.push_back(gradient_shape(150, 10, 100, 20, {1, 0, 0.25f, 1}));
  inst.push_back(gradient_shape(10, 60, 80, 40, {2, 0, 0.5f, 1}));
  UiInstance turned = plain_shape(150, 40, 60, 10, 0, white);
  turned.xform = {1.5707964f, 1, 1, 0};
  turned.fx = {0, 1, 0, 0};
  inst.push_back(turned);
  UiInstance framed = plain_shape(100, 60, 40, 40, 10, black);
  framed.border = {2, 2, 2, 2};
  framed.border_color = white;
  inst.push_back(framed);
  UiInstance clipped = plain_shape(10, 110, 40, 20, 0, white);
  clipped.clip = {10, 110, 40, 20};
  clipped.params = {0, 0, 100, 0};
  inst.push_back(clipped);
  draw_run(inst);
  const auto px = pixels();
  auto red = [&](std::uint32_t x, std::uint32_t y) { return int(at(px, x, y)[0]); };
  struct Probe {
    std::uint32_t x, y;
    int want;
    const char* what;
  };
  const Probe probes[] = {
      {10, 10, 0, "top-left rounded"},       {69, 10, 0, "top-right rounded"},
      {10, 49, 255, "bottom-left square"},   {69, 49, 255, "bottom-right square"},
      {80, 10, 255, "top-left square"},      {139, 10, 255, "top-right square"},
      {80, 49, 255, "bottom-left square"},   {139, 49, 0, "bottom-right rounded"},
      {89, 60, 255, "radial: a corner stays at the far stop"},
      {145, 45, 255, "turned about its top-left corner"},
      {145, 90, 255, "turned about its top-left corner"},
      {155, 42, 0, "nothing left where it lay unturned"},
      {180, 60, 0, "nor where a turn about its centre would put it"},
      {103, 63, 255, "equal borders follow the corner"},
      {106, 66, 0, "inside the border at the corner"},
      {101, 80, 255, "the straight left border"},
      {10, 110, 0, "the clip's corner is cut"},
      {11, 120, 255, "the clip's radius is held to 10"},
      {48, 120, 255, "the clip's radius is held to 10"},
  };
  for (const Probe& p : probes) EXPECT_EQ(red(p.x, p.y), p.want) << p.what << " at " << p.x << ", " << p.y;
  // A quarter of the way along, the half-way mix (linear 0.5).
  EXPECT_NEAR(red(175, 20), 188, 4);
  // The radial far stop is reached at the middle of each edge.
  EXPECT_GT(red(89, 79), 250);
  EXPECT_GT(red(49, 60), 250);
  EXPECT_LT(red(49, 79), 60);
}

// The integer hash of the shader, for the grain's cells.
float ui_hash21(std::uint32_t x, std::uint32_t y) {
  std::uint32_t n = (x * 1597334673u) ^ (y * 3812015801u);
  n = (n ^ (n >> 15)) * 2246822519u;
  n = (n ^ (n >> 13)) * 3266489917u;
  n = n ^ (n >> 16);
  return float(n) / 4294967295.0f;
}

std::uint8_t linear_to_srgb_byte(float c) {
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0f, 1.0f) * 255.0f));
}

// Grain adds the hash of the pixel's cell: a cell below one pixel counts as
// one, and a coarse cell keeps its value across its pixels.
TEST_F(UiPass, GrainFollowsItsCells) {
  clear({0, 0, 0, 1});
  UiInstance fine = plain_shape(0, 0, 16, 8, 0, {0.5f, 0.5f, 0.5f, 1});
  fine.fx = {0.4f, 0.5f, 0.5f, 0.5f};
  UiInstance coarse = plain_shape(32, 0, 16, 8, 0, {0.5f, 0.5f, 0.5f, 1});
  coarse.fx = {0.4f, 4, 0.5f, 0.5f};
  UiInstance none = plain_shape(64, 0, 16, 8, 0, {0.5f, 0.5f, 0.5f, 1});
  none.fx = {0, 4, 0.5f, 0.5f};
  draw_run({fine, coarse, none});
  const auto px = pixels();
  const float grey = std::pow((0.5f + 0.055f) / 1.055f, 2.4f);
  const auto grained = [&](std::uint32_t cx, std::uint32_t cy) {
    return int(linear_to_srgb_byte(std::clamp(grey + (ui_hash21(cx, cy) - 0.5f) * 0.4f, 0.0f, 1.0f)));
  };
  int varied = 0;
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      EXPECT_NEAR(at(px, x, y)[0], grained(x, y), 1) << "fine grain at " << x << ", " << y;
      EXPECT_NEAR(at(px, 32 + x, y)[0], grained((32 + x) / 4, y / 4), 1) << "coarse grain at " << x << ", " << y;
      EXPECT_NEAR(at(px, 64 + x, y)[0], 128, 1) << "no grain";
      varied += at(px, x, y)[0] != at(px, 0, 0)[0];
    }
  EXPECT_GT(varied, 32);
}

TEST(UiParts, EachQuadAsksForThePartsItsKindTakes) {
  using namespace vexmora_render;
  auto quad = [](float kind) {
    UiInstance q;
    q.params = {0, kind, 0, 0};
    return q;
  };
  UiInstance clipped = quad(0), gradient = quad(0), grain = quad(0), border = quad(0), glyph_with_rect_parts = quad(1);
  clipped.clip = {0, 0, 4, 4};
  gradient.grad_cfg = {2, 0, 0.5f, 1};
  grain.fx = {0.1f, 1, 0, 0};
  border.border = {0, 0, 0, 1};
  glyph_with_rect_parts.grad_cfg = gradient.grad_cfg, glyph_with_rect_parts.border = {1, 1, 1, 1};
  struct Case {
    std::vector<UiInstance> run;
    std::uint32_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {{quad(0)}, 0},
      {{quad(3)}, kUiPartInset},
      {{quad(2)}, kUiPartShadow},
      {{glyph_with_rect_parts}, kUiPartGlyph},
      {{clipped}, kUiPartClip},
      {{gradient, grain}, kUiPartGradient | kUiPartGrain},
      {{border, quad(2), quad(3)}, kUiPartBorder | kUiPartShadow | kUiPartInset},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ui_parts(cases[i].run, kUiTextureWhite), cases[i].want) << "case " << i;
    EXPECT_EQ(ui_parts(cases[i].run, kUiTextureAtlas), cases[i].want | kUiPartTexture) << "case " << i;
  }
}

// Each run drawn by the pipeline of its own parts writes the bytes the
// pipeline with every part writes.
TEST_F(UiPass, RunsOfFewerPartsDrawWhatEveryPartDraws) {
  const std::array<float, 4> grey{0.4f, 0.5f, 0.6f, 0.8f}, white{1, 1, 1, 1};
  std::vector<UiInstance> inst;
  std::vector<UiBatch> batches;
  auto run = [&](std::vector<UiInstance> quads, std::uint32_t texture_kind = vexmora_render::kUiTextureWhite) {
    const auto first = static_cast<std::uint32_t>(inst.size());
    inst.insert(inst.end(), quads.begin(), quads.end());
    batches.push_back(UiBatch{0, 0, 0, texture_kind, 0, first, static_cast<std::uint32_t>(inst.size()), 0});
  };
  run({plain_shape(4, 4, 60, 30, 8, grey)});
  UiInstance gradient = plain_shape(70, 4, 60, 30, 4, grey);
  gradient.grad_to = white;
  gradient.grad_cfg = {3, 0.3f, 0.4f, 1};
  UiInstance grain = plain_shape(140, 4, 60, 30, 0, grey);
  grain.fx = {0.3f, 2, 0.5f, 0.5f};
  run({gradient, grain});
  UiInstance framed = plain_shape(4, 40, 60, 30, 6, grey);
  framed.border = {2, 2, 2, 2};
  framed.border_color = white;
  UiInstance bar = plain_shape(70, 40, 60, 30, 0, grey);
  bar.border = {0, 3, 0, 1};
  bar.border_color = white;
  run({framed, bar});
  UiInstance clipped = plain_shape(140, 40, 60, 30, 5, white);
  clipped.clip = {150, 45, 30, 15};
  clipped.params = {0, 0, 4, 0};
  run({clipped});
  UiInstance shadow = plain_shape(4, 80, 60, 40, 6, grey);
  shadow.params = {6, 2, 0, 0};
  shadow.inset = {0, 0, 8, 0};
  UiInstance well = plain_shape(70, 80, 60, 40, 6, white);
  well.params = {4, 3, 0, 0};
  well.inset = {1, 2, 3, 0};
  run({shadow});
  run({well});
  UiInstance glyph = plain_shape(140, 80, 40, 40, 0, white);
  glyph.params = {0, 1, 0, 0};
  glyph.uv_rect = {0, 0, 16 / 1024.0f, 16 / 1024.0f};
  run({glyph}, vexmora_render::kUiTextureAtlas);
  // Every kind in one run.
  std::vector<UiInstance> all = {gradient, framed, clipped, shadow, well};
  for (UiInstance& q : all) q.rect[0] += 2;
  run(all);

  clear({0.1, 0.2, 0.3, 1});
  draw(inst, batches);
  const auto parts = pixels();
  EXPECT_GT(ui->part_pipelines.size(), 4u);
  ui->make_part_pipeline = nullptr;
  clear({0.1, 0.2, 0.3, 1});
  draw(inst, batches);
  const auto every = pixels();
  ASSERT_EQ(parts.size(), every.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) differing += parts[i] != every[i];
  EXPECT_EQ(differing, 0u);
}

TEST_F(UiPass, BlendModesOverAHalfTransparentBackground) {
  // Four squares side by side, one per mode, over linear (0.25, 0.25, 0.25, 0.5).
  clear({0.25, 0.25, 0.25, 0.5});
  std::vector<UiInstance> inst;
  std::vector<UiBatch> batches;
  for (std::uint32_t mode = 0; mode < 4; ++mode) {
    inst.push_back(plain_shape(float(mode) * 40 + 4, 4, 32, 32, 0, {0.5f, 0.5f, 0.5f, 0.5f}));
    batches.push_back(UiBatch{0, 0, 0, vexmora_render::kUiTextureWhite, 0, mode, mode + 1, std::uint8_t(mode)});
  }
  draw(inst, batches);
  EXPECT_EQ(ui->last_pipeline_sets, 4u);
  const auto px = pixels();
  const float expect_rgb[4] = {0.232f, 0.357f, 0.1785f, 0.3035f};
  const int expect_alpha[4] = {191, 128, 128, 128};
  for (std::uint32_t mode = 0; mode < 4; ++mode) {
    const std::uint8_t* p = at(px, mode * 40 + 20, 20);
    EXPECT_NEAR(srgb_byte_to_linear(p[0]), expect_rgb[mode], 0.006f) << mode;
    EXPECT_NEAR(p[3], expect_alpha[mode], 1) << mode;
  }
}

TEST_F(UiPass, ImageRunsBeyondTheTableDrawWhiteAndAnEmptyListDrawsNothing) {
  clear({0, 0, 0, 1});
  draw({}, {});
  EXPECT_EQ(at(pixels(), 5, 5)[0], 0);
  std::vector<UiInstance> inst = {plain_shape(0, 0, 64, 64, 0, {1, 1, 1, 1})};
  draw(inst, {UiBatch{0, 0, 0, vexmora_render::kUiTextureImage, 7, 0, 1, 0}});
  const auto px = pixels();
  EXPECT_EQ(at(px, 32, 32)[0], 255);
  EXPECT_EQ(at(px, 100, 32)[0], 0);
}

TEST_F(UiPass, TextDrawsFromTheAtlas) {
  clear({0, 0, 0, 1});
  vexmora_ui::UiDrawList list;
  list.text_runs.push_back(ui_test::text_run("Il", 40, {10, 10, 200, 60}));
  vexmora_render::begin_ui_frame(*ui);
  const auto built = build(list);
  ASSERT_EQ(built.instances.size(), 2u);
  draw(built.instances, built.batches);
  const auto px = pixels();
  // The "I" stem is solid white across its middle; left of it stays black.
  const UiInstance& stem = built.instances[0];
  const auto cx = static_cast<std::uint32_t>(stem.rect[0] + stem.rect[2] * 0.5f);
  const auto cy = static_cast<std::uint32_t>(stem.rect[1] + stem.rect[3] * 0.5f);
  EXPECT_GT(at(px, cx, cy)[0], 200);
  EXPECT_EQ(at(px, 2, cy)[0], 0);
}

TEST_F(UiPass, WorldPanelsLieOnTheirPlaneAndAreHiddenBehindTheScene) {
  // A 64 x 64 scene whose depth is 0.5 everywhere; the identity projection
  // makes world space clip space.
  constexpr std::uint32_t kS = 64;
  const vx_gpu::Texture color = gpu.device.create_texture(
      {"scene-color", {kS, kS, 1}, 1, 1, vx_gpu::TextureDimension::D2, gpu.scene_format,
       vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
  const vx_gpu::TextureView color_view = color.create_view();
  const vexmora_render::DepthTarget depth = vexmora_render::create_depth_target(gpu.device, kS, kS);
  {
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("scene");
    vx_gpu::RenderPassDescriptor desc;
    desc.label = "scene";
    desc.color_attachments.push_back(vx_gpu::RenderPassColorAttachment{
        color_view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, vx_gpu::Color{0, 0, 0, 1}});
    desc.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
        depth.view, vx_gpu::Operations{vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, 0.5f};
    enc.begin_render_pass(desc).end();
    gpu.queue.submit(enc.finish());
  }
  const std::array<float, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // One design unit is one pixel; the top half in front of the scene, the
  // bottom half behind it.
  const std::vector<UiInstance> top = {plain_shape(0, 0, 64, 32, 0, {1, 1, 1, 1})};
  const std::vector<UiInstance> bottom = {plain_shape(0, 32, 64, 32, 0, {1, 1, 1, 1})};
  const std::vector<UiBatch> one = {UiBatch{0, 0, 0, vexmora_render::kUiTextureWhite, 0, 0, 1, 0}};
  vexmora_render::UiPlane near_plane{{-1, 1, 0.25f}, {2.0f / kS, 0, 0}, {0, -2.0f / kS, 0}};
  vexmora_render::UiPlane far_plane = near_plane;
  far_plane.origin[2] = 0.75f;
  vexmora_render::draw_ui_world(*ui, gpu, color_view, depth.view, identity, near_plane, top, one, {});
  vexmora_render::draw_ui_world(*ui, gpu, color_view, depth.view, identity, far_plane, bottom, one, {});

  const std::uint32_t pitch = kS * 8;
  vx_gpu::Buffer b = gpu.device.create_buffer(
      {"readback", std::uint64_t{pitch} * kS, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
  vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("readback");
  enc.copy_texture_to_buffer({color, 0, {}, vx_gpu::TextureAspect::All}, {b, {0, pitch, kS}}, {kS, kS, 1});
  gpu.queue.submit(enc.finish());
  const auto bytes = read_buffer(b);
  auto red = [&](std::uint32_t x, std::uint32_t y) {
    std::uint16_t h = 0;
    std::memcpy(&h, bytes.data() + std::size_t{y} * pitch + x * 8, 2);
    return render_test::half_to_float(h);
  };
  EXPECT_FLOAT_EQ(red(32, 16), 1.0f);  // in front: drawn, linear white
  EXPECT_FLOAT_EQ(red(32, 48), 0.0f);  // behind the scene's depth
}

}  // namespace ui_pass_gpu_test
