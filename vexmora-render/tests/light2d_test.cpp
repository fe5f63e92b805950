// The 2D lighting pass: when it runs, the record it completes, its batching
// and buffers, and the lit colours on Mesa's software renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>

#include "support/render_fixture.hpp"
#include "vexmora_render/light2d.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_render/raster.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace light2d_test {
using namespace vexmora_render;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

FlatSurfaceEntry flat_item(std::uint32_t mesh, std::optional<std::uint32_t> texture = std::nullopt, float x = 0.0f,
                           float casts = 0.0f) {
  FlatSurfaceEntry e;
  e.mesh = mesh;
  e.texture = texture;
  e.model = glm::translate(Mat4(1.0f), Vec3(x, 0.0f, 0.0f));
  e.info = Vec4(0.0f, casts, 0.0f, 0.0f);
  return e;
}

Lights white_lights() {
  Lights l;
  l.ambient = Vec4(1.0f, 1.0f, 1.0f, 0.0f);
  return l;
}

TEST(Light2dPass, RunsOnlyWhenSomethingCanChange) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::size_t items;
    Vec4 ambient;
    float count;
    std::array<std::uint32_t, 4> mask;
    bool runs;
  };
  const Case cases[] = {
      {"no items", 0, Vec4(0.5f), 1, {1, 0, 0, 0}, false},
      {"white, no light", 3, Vec4(1, 1, 1, 0), 0, {~0u, ~0u, 0, 0}, false},
      {"white, empty mask", 3, Vec4(1, 1, 1, 0), 1, {0, 0, 0, 0}, false},
      {"white, only ranks past 63", 3, Vec4(1, 1, 1, 0), 1, {0, 0, ~0u, ~0u}, false},
      {"white, negative count", 3, Vec4(1, 1, 1, 0), -2, {1, 0, 0, 0}, false},
      {"white, a light on rank 40", 3, Vec4(1, 1, 1, 0), 1.9f, {0, 1u << 8, 0, 0}, true},
      {"dim ambient", 1, Vec4(0.5f, 1, 1, 0), 0, {0, 0, 0, 0}, true},
      {"ambient w is not read", 1, Vec4(1, 1, 1, 7), 0, {0, 0, 0, 0}, false},
      {"NaN ambient", 1, Vec4(1, kNaN, 1, 0), 0, {0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    Lights l;
    l.ambient = c.ambient;
    l.count.x = c.count;
    l.mask[0] = c.mask;
    EXPECT_EQ(light2d_pass_needed(l, c.items), c.runs) << c.name;
  }
  // Lights past the count are not looked at.
  Lights l = white_lights();
  l.count.x = 1;
  l.mask[1] = {1, 0, 0, 0};
  EXPECT_FALSE(light2d_pass_needed(l, 1));
}

TEST(Light2dPass, CompletesTheRecordAndMarchesOnlyWhenSomethingCasts) {
  const Mat4 vp = glm::scale(Mat4(1.0f), Vec3(2.0f));
  Lights l = white_lights();
  l.count = Vec4(3, 1, 99, 0);
  const std::vector<FlatSurfaceEntry> plain{flat_item(0), flat_item(1)};
  const Lights a = complete_light2d_lights(l, 0, 720, vp, plain);
  EXPECT_EQ(a.viewport, Vec4(1, 720, 0, 0));
  EXPECT_EQ(a.view_proj, vp);
  EXPECT_EQ(a.count, Vec4(3, 1, 0, 0));
  const std::vector<FlatSurfaceEntry> casting{flat_item(0), flat_item(1, std::nullopt, 0, 1.0f)};
  EXPECT_EQ(complete_light2d_lights(l, 1280, 720, vp, casting).count.z, 28.0f);
  const std::vector<FlatSurfaceEntry> half{flat_item(0, std::nullopt, 0, 0.5f)};
  EXPECT_EQ(complete_light2d_lights(l, 1280, 720, vp, half).count.z, 0.0f) << "casts only above 0.5";
}

// The 16 x 16 views the rectangle and GPU tests use: the plane z = 0 fills
// the view's [-1, 1] square, 8 pixels a unit, seen straight down by an
// orthographic camera or by a 90-degree perspective one from z = 1.
Mat4 ortho_view() {
  return glm::orthoRH_ZO(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f) * glm::translate(Mat4(1.0f), Vec3(0, 0, -5));
}
Mat4 perspective_view() {
  return glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 0.1f, 10.0f) * glm::translate(Mat4(1.0f), Vec3(0, 0, -1));
}

TEST(Light2dPass, ALightsRectangleHoldsThePixelsItsRangeReaches) {
  struct Case {
    const char* what;
    Mat4 view;
    Vec4 pos;
    std::array<std::uint32_t, 4> mask;
    float count;
    Light2dRect want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::array<std::uint32_t, 4> all{~0u, ~0u, 0u, 0u};
  const Case cases[] = {
      // 0.25 either side of the centre is pixels 6 to 10, two to spare each way.
      {"a small light at the centre", ortho_view(), Vec4(0, 0, 1, 0.25f), all, 1, {4, 4, 8, 8}},
      {"row 0 at the top", ortho_view(), Vec4(-0.5f, 0.5f, 1, 0.25f), all, 1, {0, 0, 8, 8}},
      {"seen in perspective", perspective_view(), Vec4(0, 0, 0, 0.25f), all, 1, {3, 3, 10, 10}},
      {"a range past the view", ortho_view(), Vec4(0, 0, 1, 5.0f), all, 1, {0, 0, 16, 16}},
      {"wholly outside the view", ortho_view(), Vec4(4, 0, 1, 0.5f), all, 1, {}},
      {"past the count", ortho_view(), Vec4(0, 0, 1, 0.25f), all, 0, {}},
      {"a mask naming no rank 0 to 63", ortho_view(), Vec4(0, 0, 1, 0.25f), {0, 0, ~0u, ~0u}, 1, {}},
      {"partly behind the camera", perspective_view(), Vec4(0, 0, 0.5f, 1.0f), all, 1, {0, 0, 16, 16}},
      {"a position that is not a number", ortho_view(), Vec4(nan, 0, 1, 0.25f), all, 1, {0, 0, 16, 16}},
      {"a range that is not finite", ortho_view(), Vec4(0, 0, 1, INFINITY), all, 1, {0, 0, 16, 16}},
  };
  for (const Case& c : cases) {
    Lights l = white_lights();
    l.count.x = c.count;
    l.pos[0] = c.pos;
    l.mask[0] = c.mask;
    const Lights full = complete_light2d_lights(l, 16, 16, c.view, {});
    const Light2dRect got = light2d_light_rect(full, 0, 16, 16);
    EXPECT_EQ(got, c.want) << c.what << ": " << got.x << ", " << got.y << ", " << got.width << " x " << got.height;
  }
}

TEST(Light2dPass, ATilesBitsNameTheLightsWhoseRectanglesMeetIt) {
  // A 40 x 20 view is three tiles by two, the last column and row partial.
  // Light 0 covers pixels 4 to 11 (tile 0 only), light 2 pixels 12 to 19
  // (across the first tile edge both ways), light 1 the whole view, light 3
  // nothing (no rank), light 4 lies outside the view.
  Lights l = white_lights();
  l.count.x = 5;
  const std::array<std::uint32_t, 4> all{~0u, ~0u, 0u, 0u};
  // World x and -y are the view's pixels.
  const Mat4 view = glm::orthoRH_ZO(0.0f, 40.0f, -20.0f, 0.0f, 0.1f, 10.0f) * glm::translate(Mat4(1.0f), Vec3(0, 0, -5));
  l.pos[0] = Vec4(8, -8, 1, 2);
  l.pos[1] = Vec4(20, -10, 1, 100);
  l.pos[2] = Vec4(16, -16, 1, 2);
  l.pos[3] = Vec4(20, -10, 1, 100);
  l.pos[4] = Vec4(500, -10, 1, 2);
  for (std::uint32_t i = 0; i < 5; ++i) l.mask[i] = i == 3 ? std::array<std::uint32_t, 4>{} : all;
  const Lights full = complete_light2d_lights(l, 40, 20, view, {});
  ASSERT_EQ(light2d_light_rect(full, 0, 40, 20), (Light2dRect{4, 4, 8, 8}));
  ASSERT_EQ(light2d_light_rect(full, 2, 40, 20), (Light2dRect{12, 12, 8, 8}));
  // One column and row more than the view's: a larger G-buffer's tiles past
  // the view name no light.
  const std::vector<float> got = light2d_tile_lights(full, 40, 20, 4, 3);
  const std::vector<float> want = {0b111, 0b110, 0b010, 0,  //
                                   0b110, 0b110, 0b010, 0,  //
                                   0,     0,     0,     0};
  EXPECT_EQ(got, want);
}

TEST(Light2dPass, ATileOnlyInTheCornersOfALightsSquareNamesItNot) {
  // A 64 x 64 view of four tiles by four, world x and -y its pixels, the
  // surfaces anywhere between the near and far planes (z -4.9 to 4.9).
  const Mat4 view = glm::orthoRH_ZO(0.0f, 64.0f, -64.0f, 0.0f, 0.1f, 10.0f) * glm::translate(Mat4(1.0f), Vec3(0, 0, -5));
  const std::array<std::uint32_t, 4> all{~0u, ~0u, 0u, 0u};
  struct Case {
    const char* what;
    Vec4 pos;
    bool unprojects;
    std::vector<float> want;
  };
  // Range 20 around the view's centre: the corner tiles' nearest pixels lie
  // 22.6 away. A light high above every surface reaches none of them.
  const std::vector<float> circle = {0, 1, 1, 0,  //
                                     1, 1, 1, 1,  //
                                     1, 1, 1, 1,  //
                                     0, 1, 1, 0};
  const Case cases[] = {
      {"the corners out of range", Vec4(32, -32, 1, 20), true, circle},
      {"a light above the surfaces", Vec4(32, -32, 30, 20), true, std::vector<float>(16, 0.0f)},
      {"no way to unproject the tiles", Vec4(32, -32, 1, 20), false, std::vector<float>(16, 1.0f)},
  };
  for (const Case& c : cases) {
    Lights l = white_lights();
    l.count.x = 1;
    l.pos[0] = c.pos;
    l.mask[0] = all;
    if (c.unprojects) l.inv_view_proj = glm::inverse(view);
    const Lights full = complete_light2d_lights(l, 64, 64, view, {});
    // The light's square meets every tile.
    ASSERT_EQ(light2d_light_rect(full, 0, 64, 64), (Light2dRect{10, 10, 44, 44})) << c.what;
    EXPECT_EQ(light2d_tile_lights(full, 64, 64, 4, 4), c.want) << c.what;
  }
}

TEST(Light2dPass, BatchesByMeshAndTextureInOrderOfFirstAppearance) {
  // Texture 0 and no texture are different keys; order within a key is kept.
  const std::vector<FlatSurfaceEntry> items{flat_item(1, std::nullopt, 0), flat_item(2, 0u, 1),
                                            flat_item(1, 0u, 2),           flat_item(1, std::nullopt, 3),
                                            flat_item(2, 0u, 4),           flat_item(1, 5u, 5)};
  std::vector<Light2dInstance> instances;
  const auto batches = batch_light2d_items(items, instances);
  struct Want {
    std::uint32_t mesh;
    std::optional<std::uint32_t> texture;
    std::uint32_t first, count;
  };
  const Want want[] = {{1, std::nullopt, 0, 2}, {2, 0u, 2, 2}, {1, 0u, 4, 1}, {1, 5u, 5, 1}};
  ASSERT_EQ(batches.size(), std::size(want));
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i].mesh, want[i].mesh) << i;
    EXPECT_EQ(batches[i].texture, want[i].texture) << i;
    EXPECT_EQ(batches[i].first_instance, want[i].first) << i;
    EXPECT_EQ(batches[i].instance_count, want[i].count) << i;
  }
  std::vector<float> xs;
  for (const auto& inst : instances) xs.push_back(inst.model[3].x);
  EXPECT_EQ(xs, (std::vector<float>{0, 3, 1, 4, 2, 5}));
}

TEST(Light2dPass, SurfaceNumbersFollowTheDrawingOrder) {
  // Node numbers 900, 7, 900, 0 and 40 over two batches: the quad batch
  // (900, 900, 40) is drawn before the tile batch (7, 0); a node's items keep
  // one number and an item without a surface keeps 0.
  std::vector<FlatSurfaceEntry> items{flat_item(1), flat_item(2), flat_item(1), flat_item(2), flat_item(1)};
  const float nodes[] = {900.0f, 7.0f, 900.0f, 0.0f, 40.0f};
  for (std::size_t i = 0; i < items.size(); ++i) items[i].info.w = nodes[i];
  std::vector<Light2dInstance> instances;
  batch_light2d_items(items, instances);
  std::vector<float> numbers;
  for (const auto& inst : instances) numbers.push_back(inst.info.w);
  EXPECT_EQ(numbers, (std::vector<float>{1, 1, 2, 3, 0}));
}

TEST(Light2dPass, ManyInterleavedItemsAppendEveryFieldInBatchOrder) {
  // 600 items over three meshes and three texture bindings whose periods
  // differ, so consecutive items mostly change batch, appended after two
  // instances the vector held; one in three names a surface.
  std::vector<FlatSurfaceEntry> items;
  for (std::uint32_t i = 0; i < 600; ++i) {
    const std::uint32_t t = i % 5 % 3;
    FlatSurfaceEntry e = flat_item(i % 3, t == 0 ? std::nullopt : std::optional<std::uint32_t>(t - 1), float(i));
    e.tint = Vec4(float(i), 1.0f, 2.0f, 3.0f);
    e.tile = Vec4(4.0f, 5.0f, 6.0f, float(i));
    e.info = Vec4(float(i % 64), float(i % 2), 0.5f, i % 3 == 0 ? float(1000 - i % 7) : 0.0f);
    items.push_back(e);
  }
  std::vector<Light2dInstance> instances(2);
  const auto batches = batch_light2d_items(items, instances);

  // Every key in order of first appearance, its items in their order.
  std::vector<std::size_t> want;
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> keys;
  for (const FlatSurfaceEntry& e : items)
    if (std::find(keys.begin(), keys.end(), std::pair(e.mesh, e.texture)) == keys.end())
      keys.emplace_back(e.mesh, e.texture);
  ASSERT_EQ(batches.size(), keys.size());
  for (std::size_t b = 0; b < keys.size(); ++b) {
    EXPECT_EQ(batches[b].mesh, keys[b].first) << b;
    EXPECT_EQ(batches[b].texture, keys[b].second) << b;
    EXPECT_EQ(batches[b].first_instance, 2 + want.size()) << b;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (std::pair(items[i].mesh, items[i].texture) == keys[b]) want.push_back(i);
    EXPECT_EQ(batches[b].instance_count, 2 + want.size() - batches[b].first_instance) << b;
  }
  ASSERT_EQ(instances.size(), 2 + items.size());
  EXPECT_EQ(instances[1].model, Mat4(1.0f));
  std::vector<float> numbers_seen;
  for (std::size_t k = 0; k < want.size(); ++k) {
    const FlatSurfaceEntry& e = items[want[k]];
    const Light2dInstance& got = instances[2 + k];
    ASSERT_EQ(got.model, e.model) << k;
    ASSERT_EQ(got.tint, e.tint) << k;
    ASSERT_EQ(got.tile, e.tile) << k;
    ASSERT_EQ(Vec3(got.info), Vec3(e.info)) << k;
    // Seven node numbers, numbered 1 .. 7 as first drawn.
    if (e.info.w == 0.0f) {
      EXPECT_EQ(got.info.w, 0.0f) << k;
      continue;
    }
    const auto at = std::find(numbers_seen.begin(), numbers_seen.end(), e.info.w);
    if (at == numbers_seen.end()) numbers_seen.push_back(e.info.w);
    EXPECT_EQ(got.info.w, float(std::find(numbers_seen.begin(), numbers_seen.end(), e.info.w) - numbers_seen.begin() + 1))
        << k;
  }
  EXPECT_EQ(numbers_seen.size(), 7u);
}

TEST(Light2dPass, GbufferOnlyGrowsToThePerAxisMaxima) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(light2d_gbuffer_size(std::nullopt, 640, 360), (Size{640, 360}));
  EXPECT_EQ(light2d_gbuffer_size(Size{640, 360}, 320, 200), (Size{640, 360}));
  EXPECT_EQ(light2d_gbuffer_size(Size{640, 360}, 320, 400), (Size{640, 400}));
  EXPECT_EQ(light2d_gbuffer_size(Size{640, 360}, 800, 100), (Size{800, 360}));
}

TEST(Light2dPass, HostRecordsMatchTheShaderLayout) {
  auto compiled = vx_wgsl::compile(light2d_shader_text());
  ASSERT_TRUE(compiled) << compiled.error().message;
  const vx_wgsl::BindingInfo* fill = compiled->reflection.binding(0, 0);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->name, "fill");
  EXPECT_EQ(fill->min_binding_size, 64u);
  // The two stages share group 0's first slot, and the reflection keeps the
  // first variable of a slot: moved aside, the fill uniform leaves it to
  // the accumulation stage's record.
  std::string text(light2d_shader_text());
  const std::string fill_decl = "@group(0) @binding(0) var<uniform> fill";
  const std::size_t at = text.find(fill_decl);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, fill_decl.size(), "@group(3) @binding(0) var<uniform> fill");
  auto moved = vx_wgsl::compile(text);
  ASSERT_TRUE(moved) << moved.error().message;
  const vx_wgsl::BindingInfo* lights = moved->reflection.binding(0, 0);
  ASSERT_NE(lights, nullptr);
  EXPECT_EQ(lights->name, "lights");
  ASSERT_NE(lights->type->strct, nullptr);
  EXPECT_EQ(lights->type->strct->size, sizeof(Lights));
  const std::pair<const char*, std::size_t> fields[] = {
      {"count", offsetof(Lights, count)},       {"ambient", offsetof(Lights, ambient)},
      {"inv_view_proj", offsetof(Lights, inv_view_proj)}, {"view_proj", offsetof(Lights, view_proj)},
      {"viewport", offsetof(Lights, viewport)}, {"pos", offsetof(Lights, pos)},
      {"color", offsetof(Lights, color)},       {"falloff", offsetof(Lights, falloff)},
      {"mask", offsetof(Lights, mask)},
  };
  const auto& members = lights->type->strct->members;
  ASSERT_EQ(members.size(), std::size(fields));
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, fields[i].first);
    EXPECT_EQ(members[i].offset, fields[i].second) << fields[i].first;
  }

  // Fill instance attribute 3 + k is the lane at offset 16 k.
  const std::pair<const char*, std::size_t> lanes[] = {
      {"m0", offsetof(Light2dInstance, model)},          {"m1", offsetof(Light2dInstance, model) + 16},
      {"m2", offsetof(Light2dInstance, model) + 32},     {"m3", offsetof(Light2dInstance, model) + 48},
      {"tint", offsetof(Light2dInstance, tint)},         {"info", offsetof(Light2dInstance, info)},
      {"tile", offsetof(Light2dInstance, tile)},
  };
  const vx_wgsl::EntryPointInfo* vs = compiled->reflection.entry_point("vs_fill");
  ASSERT_NE(vs, nullptr);
  ASSERT_EQ(vs->inputs.size(), 3 + std::size(lanes));
  for (const auto& in : vs->inputs) {
    if (in.location < 3) continue;
    const auto& lane = lanes[in.location - 3];
    EXPECT_EQ(in.name, lane.first);
    EXPECT_EQ(lane.second, (in.location - 3) * 16u) << lane.first;
  }
}

// ---- on the software renderer ---------------------------------------------------

constexpr std::uint32_t kSide = 16;
// The centre pixel (8, 8) of the 16 x 16 view sees this point of the plane z = 0.
constexpr float kCentre = 1.0f / 16.0f;

struct Light2dGpu : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    if (IsSkipped()) return;
    raster = create_raster_pipelines(gpu);
    plane = upload_model_mesh(raster, gpu, make_plane_mesh(4.0f), std::optional<Rgba8Image>{});
    ASSERT_EQ(all_errors(), "");
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  struct Frame {
    vx_gpu::Texture color;
    vx_gpu::TextureView color_view;
    vx_gpu::Texture depth;
    vx_gpu::TextureView depth_view;
  };
  // A frame filled with one colour, its depth cleared to 1.
  Frame frame(Vec4 fill, std::uint32_t side = kSide) {
    Frame f;
    f.color = gpu.device.create_texture({"frame", {side, side, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                         vx_gpu::TextureFormat::Rgba16Float,
                                         vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC |
                                             vx_gpu::TextureUsages::COPY_DST,
                                         {}});
    f.color_view = f.color.create_view();
    f.depth = gpu.device.create_texture({"frame-depth", {side, side, 1}, 1, 1, vx_gpu::TextureDimension::D2,
                                         vx_gpu::TextureFormat::Depth32Float, vx_gpu::TextureUsages::RENDER_ATTACHMENT,
                                         {}});
    f.depth_view = f.depth.create_view();
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("frame");
    vx_gpu::RenderPassDescriptor desc;
    desc.color_attachments.push_back(vx_gpu::RenderPassColorAttachment{
        f.color_view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, vx_gpu::Color{fill.x, fill.y, fill.z, fill.w}});
    desc.depth_stencil_attachment =
        vx_gpu::RenderPassDepthStencilAttachment{f.depth_view, vx_gpu::Operations{}, 1.0f};
    encoder_pass_end(enc, desc);
    gpu.queue.submit(enc.finish());
    return f;
  }
  static void encoder_pass_end(vx_gpu::CommandEncoder& enc, const vx_gpu::RenderPassDescriptor& desc) {
    vx_gpu::RenderPass pass = enc.begin_render_pass(desc);
    pass.end();
  }
  // The frame's texels, rows `pitch` bytes apart.
  std::vector<std::uint8_t> frame_bytes(const Frame& f, std::uint32_t side, std::uint32_t pitch) {
    vx_gpu::Buffer b = gpu.device.create_buffer({"readback", std::uint64_t{pitch} * side,
                                                 vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({f.color, 0, {}, vx_gpu::TextureAspect::All}, {b, {0, pitch, side}}, {side, side, 1});
    gpu.queue.submit(enc.finish());
    return read_buffer(b);
  }
  Vec4 centre(const Frame& f) {
    const std::uint32_t pitch = 256;
    const std::vector<std::uint8_t> bytes = frame_bytes(f, kSide, pitch);
    std::array<std::uint16_t, 4> h{};
    std::memcpy(h.data(), bytes.data() + 8 * pitch + 8 * 8, 8);
    return Vec4(render_test::half_to_float(h[0]), render_test::half_to_float(h[1]),
                render_test::half_to_float(h[2]), render_test::half_to_float(h[3]));
  }
  std::vector<Vec4> all_pixels(const Frame& f) {
    const std::uint32_t pitch = 256;
    const std::vector<std::uint8_t> bytes = frame_bytes(f, kSide, pitch);
    std::vector<Vec4> out;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        std::array<std::uint16_t, 4> h{};
        std::memcpy(h.data(), bytes.data() + y * pitch + x * 8, 8);
        out.emplace_back(render_test::half_to_float(h[0]), render_test::half_to_float(h[1]),
                         render_test::half_to_float(h[2]), render_test::half_to_float(h[3]));
      }
    return out;
  }
  // Looks down -z at the plane z = 0, which fills the view's [-1, 1] square.
  static Mat4 view_proj() {
    return glm::orthoRH_ZO(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f) * glm::translate(Mat4(1.0f), Vec3(0, 0, -5));
  }
  Lights lights(Vec4 ambient) const {
    Lights l;
    l.ambient = ambient;
    l.inv_view_proj = glm::inverse(view_proj());
    return l;
  }
  FlatSurfaceEntry sprite(Vec4 tint, float rank = 0.0f) const {
    FlatSurfaceEntry e = flat_item(plane);
    e.tint = tint;
    e.info.x = rank;
    return e;
  }
  void draw(const Frame& f, const Lights& l, const std::vector<FlatSurfaceEntry>& items, std::uint32_t side = kSide) {
    draw_light2d_pass(raster, gpu, f.color_view, f.depth_view, side, side, view_proj(), l, items);
  }

  Raster raster;
  std::uint32_t plane = 0;
};

void expect_rgba(Vec4 got, Vec4 want, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 2e-3f) << what << " channel " << i;
}

TEST_F(Light2dGpu, AmbientScalesTheSurfaceAndKeepsTheTargetsAlpha) {
  // An opaque white sprite the raster left white ends at the ambient.
  Frame f = frame(Vec4(1, 1, 1, 0.75f));
  draw(f, lights(Vec4(0.5f, 0.5f, 0.5f, 0)), {sprite(Vec4(1))});
  expect_rgba(centre(f), Vec4(0.5f, 0.5f, 0.5f, 0.75f), "opaque white");

  // Colour C at opacity 0.5 over black, left at 0.5 C, ends at 0.25 C.
  const Vec3 c(0.8f, 0.4f, 0.2f);
  Frame t = frame(Vec4(0.5f * c, 0.5f));
  draw(t, lights(Vec4(0.5f, 0.5f, 0.5f, 0)), {sprite(Vec4(c, 0.5f))});
  expect_rgba(centre(t), Vec4(0.25f * c, 0.5f), "translucent");

  // A warm light brightens red while the dim ambient darkens blue.
  Frame w = frame(Vec4(1));
  Lights warm = lights(Vec4(0.5f, 0.5f, 0.5f, 0));
  warm.count.x = 1;
  warm.pos[0] = Vec4(kCentre, -kCentre, 1.0f, 1e6f);
  warm.color[0] = Vec4(1.0f, 0.25f, 0.0f, 0);
  warm.falloff[0] = Vec4(1e6f, 2, 0, 0);
  warm.mask[0] = {~0u, ~0u, 0, 0};
  draw(w, warm, {sprite(Vec4(1))});
  expect_rgba(centre(w), Vec4(1.5f, 0.75f, 0.5f, 1.0f), "warm light");
}

TEST_F(Light2dGpu, FalloffRangeInnerRadiusExponentAndRankMasks) {
  // The light hangs 1.5 above the centre pixel's point of the plane.
  struct Case {
    const char* name;
    float range, inner, exponent;
    float rank;
    std::array<std::uint32_t, 4> mask;
    float want;
  };
  const Case cases[] = {
      {"exponent 2 squares", 3.0f, 0.0f, 2.0f, 0, {1, 0, 0, 0}, 0.25f},
      {"exponent 1", 3.0f, 0.0f, 1.0f, 0, {1, 0, 0, 0}, 0.5f},
      {"exponent 3 uses pow", 3.0f, 0.0f, 3.0f, 0, {1, 0, 0, 0}, 0.125f},
      {"exponent below 0.01 acts as 0.01", 3.0f, 0.0f, 0.0f, 0, {1, 0, 0, 0}, std::pow(0.5f, 0.01f)},
      {"inner radius past the range", 3.0f, 5.0f, 2.0f, 0, {1, 0, 0, 0}, 1.0f},
      {"inner radius inside", 3.0f, 1.5f, 2.0f, 0, {1, 0, 0, 0}, 1.0f},
      {"zero range", 0.0f, 0.0f, 2.0f, 0, {1, 0, 0, 0}, 0.0f},
      {"rank 40 is bit 8 of word 1", 3.0f, 0.0f, 2.0f, 40, {0, 1u << 8, 0, 0}, 0.25f},
      {"rank 40 is not bit 9", 3.0f, 0.0f, 2.0f, 40, {0, 1u << 9, 0, 0}, 0.0f},
      {"rank 40 is not bit 8 of word 0", 3.0f, 0.0f, 2.0f, 40, {1u << 8, 0, 0, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    Frame f = frame(Vec4(1));
    Lights l = lights(Vec4(0, 0, 0, 0));
    l.count.x = 1;
    l.pos[0] = Vec4(kCentre, -kCentre, 1.5f, c.range);
    l.color[0] = Vec4(1, 1, 1, 0);
    l.falloff[0] = Vec4(c.inner, c.exponent, 1, 0);
    l.mask[0] = c.mask;
    draw(f, l, {sprite(Vec4(1), c.rank)});
    const float got = centre(f).x;
    EXPECT_NEAR(got, c.want, 2e-3f) << c.name;
  }
}

TEST_F(Light2dGpu, ALightLightsEveryPixelOfItsRangeAndNoOther) {
  // Two lights near opposite corners, each reaching part of the view, over
  // a white sprite on black ambient: every pixel ends at the sum of the
  // lights' falloffs at its point of the plane, whichever camera looks.
  const Vec4 lamps[2] = {Vec4(-0.45f, 0.4f, 0.2f, 0.7f), Vec4(0.6f, -0.55f, 0.1f, 0.5f)};
  for (const Mat4& vp : {ortho_view(), perspective_view()}) {
    Frame f = frame(Vec4(1));
    Lights l = lights(Vec4(0, 0, 0, 0));
    l.inv_view_proj = glm::inverse(vp);
    l.count.x = 2;
    for (int i = 0; i < 2; ++i) {
      l.pos[i] = lamps[i];
      l.color[i] = Vec4(1, 1, 1, 0);
      l.falloff[i] = Vec4(0, 2, 0, 0);
      l.mask[i] = {~0u, ~0u, 0, 0};
    }
    const std::vector<FlatSurfaceEntry> items{sprite(Vec4(1))};
    draw_light2d_pass(raster, gpu, f.color_view, f.depth_view, kSide, kSide, vp, l, items);
    const std::vector<Vec4> got = all_pixels(f);
    int lit = 0;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const Vec3 at((float(x) + 0.5f) / 8.0f - 1.0f, 1.0f - (float(y) + 0.5f) / 8.0f, 0.0f);
        float want = 0.0f;
        for (const Vec4& lamp : lamps) {
          const float ramp = std::clamp((lamp.w - glm::distance(Vec3(lamp), at)) / lamp.w, 0.0f, 1.0f);
          want += ramp * ramp;
        }
        lit += want > 0.0f;
        EXPECT_NEAR(got[y * kSide + x].x, want, 3e-3f) << "pixel " << x << ", " << y;
      }
    EXPECT_GT(lit, 20) << "the lamps reach part of the view";
    EXPECT_LT(lit, 200) << "and not all of it";
  }
}

TEST_F(Light2dGpu, AWallOfCastersShadowsEveryPixelBehindItWhereverItLiesOnTheTiles) {
  // A wall the full height of the view, on a rank above the floor, between
  // a light at the left edge and the right half of a black-ambient view:
  // every floor pixel past the wall is dark, every one before it lit. The
  // wall lies on a tile edge, inside a tile and across one; the larger view
  // takes walks long enough to be walked step by step.
  struct Case {
    const char* name;
    std::uint32_t side;
    float centre_px;  // the wall's centre, in pixels from the left
  };
  const Case cases[] = {
      {"on a tile edge", 64, 32.0f},
      {"inside a tile", 64, 40.0f},
      {"across a tile edge", 64, 47.0f},
      {"long walks", 320, 170.0f},
  };
  for (const Case& c : cases) {
    const float px = 2.0f / float(c.side);
    // Wide enough that no step of the walk can pass over it.
    const float width_px = 4.0f * float(c.side) / 64.0f;
    const float x = -1.0f + c.centre_px * px;
    FlatSurfaceEntry floor = sprite(Vec4(1));
    floor.info.w = 1;
    FlatSurfaceEntry wall = sprite(Vec4(1), 1.0f);
    wall.model = glm::translate(Mat4(1.0f), Vec3(x, 0.0f, 0.01f)) *
                 glm::scale(Mat4(1.0f), Vec3(width_px * px / 8.0f, 1.0f, 1.0f));
    wall.info.y = 1;
    wall.info.w = 2;
    Lights l = lights(Vec4(0, 0, 0, 0));
    l.count.x = 1;
    l.pos[0] = Vec4(-1.0f + 0.5f * px, 0.0f, 0.5f, 1e6f);
    l.color[0] = Vec4(1, 1, 1, 0);
    l.falloff[0] = Vec4(1e6f, 2, 1, 0);
    l.mask[0] = {~0u, ~0u, 0, 0};
    Frame f = frame(Vec4(1), c.side);
    draw(f, l, {floor, wall}, c.side);
    const std::uint32_t pitch = c.side * 8;
    const std::vector<std::uint8_t> bytes = frame_bytes(f, c.side, pitch);
    const float left = c.centre_px - 0.5f * width_px, right = c.centre_px + 0.5f * width_px;
    int dark = 0, lit = 0, wrong = 0;
    for (std::uint32_t y = 0; y < c.side; ++y)
      for (std::uint32_t xp = 0; xp < c.side; ++xp) {
        const float mid = float(xp) + 0.5f;
        // The wall's own face, and a pixel either side of its edges, can go either way.
        if (mid > left - 1.0f && mid < right + 1.0f) continue;
        std::uint16_t h = 0;
        std::memcpy(&h, bytes.data() + y * pitch + xp * 8, 2);
        const float red = render_test::half_to_float(h);
        const bool behind = mid > right;
        (behind ? dark : lit) += 1;
        if (behind ? red != 0.0f : red < 0.99f) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.name;
    EXPECT_GT(dark, 0) << c.name;
    EXPECT_GT(lit, 0) << c.name;
  }
}

TEST_F(Light2dGpu, PostsScatteredOverTheFloorShadowItAsAStepByStepWalkWould) {
  // Square casting posts on a rank above the floor, near the light and far
  // from it, on tile edges and inside tiles, with open floor between them
  // where the walk leaps: every floor pixel is dark exactly where a walk
  // testing each of its samples, worked out here, meets a post.
  constexpr std::uint32_t side = 128;
  constexpr float px = 2.0f / float(side);
  struct Post {
    int cx, cy, size;  // centre and side in pixels, even sizes on whole pixels
  };
  const Post posts[] = {{70, 60, 4}, {32, 32, 6}, {100, 20, 8}, {16, 112, 4}, {96, 96, 10}, {64, 100, 2}, {112, 64, 6}};
  std::vector<FlatSurfaceEntry> items;
  FlatSurfaceEntry floor = sprite(Vec4(1));
  floor.info.w = 1;
  items.push_back(floor);
  for (const Post& p : posts) {
    FlatSurfaceEntry post = sprite(Vec4(1), 1.0f);
    post.model = glm::translate(Mat4(1.0f), Vec3(-1.0f + float(p.cx) * px, 1.0f - float(p.cy) * px, 0.01f)) *
                 glm::scale(Mat4(1.0f), Vec3(float(p.size) * px / 8.0f, float(p.size) * px / 8.0f, 1.0f));
    post.info.y = 1;
    post.info.w = 2;
    items.push_back(post);
  }
  const auto on_post = [&](int x, int y) {
    for (const Post& p : posts)
      if (2 * x + 1 > 2 * p.cx - p.size && 2 * x + 1 < 2 * p.cx + p.size && 2 * y + 1 > 2 * p.cy - p.size &&
          2 * y + 1 < 2 * p.cy + p.size)
        return true;
    return false;
  };
  // The light over pixel (60.5, 58.5), and off the view's left edge, where
  // the samples past the edge are held at it; each reaching the whole view.
  const std::pair<float, float> light_pixels[] = {{60.5f, 58.5f}, {-30.5f, 70.5f}};
  for (const auto& [light_x, light_y] : light_pixels) {
    SCOPED_TRACE(light_x);
    Lights l = lights(Vec4(0, 0, 0, 0));
    l.count.x = 1;
    l.pos[0] = Vec4(-1.0f + light_x * px, 1.0f - light_y * px, 0.5f, 1e6f);
    l.color[0] = Vec4(1, 1, 1, 0);
    l.falloff[0] = Vec4(1e6f, 2, 1, 0);
    l.mask[0] = {~0u, ~0u, 0, 0};
    Frame f = frame(Vec4(1), side);
    draw(f, l, items, side);
    const std::uint32_t pitch = side * 8;
    const std::vector<std::uint8_t> bytes = frame_bytes(f, side, pitch);
    // Which tiles the pass walks from: the others it lights by falloff alone.
    ASSERT_TRUE(raster.light2d.gbuffer);
    const vx_gpu::Texture& walks = raster.light2d.gbuffer->walks;
    constexpr std::uint32_t tiles = side / kLight2dMaskTile, tiles_pitch = 256;
    vx_gpu::Buffer walks_read =
        gpu.device.create_buffer({"walks", tiles_pitch * tiles,
                                  vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("walks");
    enc.copy_texture_to_buffer({walks, 0, {}, vx_gpu::TextureAspect::All},
                               {walks_read, {0, tiles_pitch, tiles}}, {tiles, tiles, 1});
    gpu.queue.submit(enc.finish());
    const std::vector<std::uint8_t> walk_bytes = read_buffer(walks_read);
    ASSERT_EQ(walk_bytes.size(), std::size_t{tiles_pitch} * tiles);
    const auto walked_from = [&](int x, int y) {
      float bits = 0.0f;
      std::memcpy(&bits,
                  walk_bytes.data() + std::size_t(y) / kLight2dMaskTile * tiles_pitch +
                      std::size_t(x) / kLight2dMaskTile * 4,
                  4);
      return bits != 0.0f;
    };
    int dark = 0, lit = 0, wrong = 0, open_tiles_shadowed = 0;
    for (int y = 0; y < int(side); ++y)
      for (int x = 0; x < int(side); ++x) {
        if (on_post(x, y)) continue;
        const float steps = kLight2dShadowSteps;
        bool shadowed = false;
        for (int k = 1; k <= int(steps) && !shadowed; ++k) {
          const float t = float(k) / (steps + 1.0f);
          const int sx = std::clamp(int(std::floor(float(x) + (light_x - float(x)) * t)), 0, int(side) - 1);
          const int sy = std::clamp(int(std::floor(float(y) + (light_y - float(y)) * t)), 0, int(side) - 1);
          shadowed = on_post(sx, sy);
        }
        // A tile left unwalked holds no pixel whose walk meets a post.
        if (shadowed && !walked_from(x, y)) ++open_tiles_shadowed;
        std::uint16_t h = 0;
        std::memcpy(&h, bytes.data() + std::size_t(y) * pitch + std::size_t(x) * 8, 2);
        const bool got_dark = render_test::half_to_float(h) == 0.0f;
        (shadowed ? dark : lit) += 1;
        if (got_dark != shadowed) ++wrong;
      }
    // The samples are worked out here in floats as the shader does; a leap
    // past a post would leave its shadow lit.
    EXPECT_EQ(wrong, 0) << "of " << dark << " dark and " << lit << " lit";
    EXPECT_EQ(open_tiles_shadowed, 0);
    EXPECT_GT(dark, 200);
    EXPECT_GT(lit, 200);
    // Both kinds of tile are drawn: the posts leave open floor around the
    // light, and shadows behind them.
    int walked = 0;
    for (std::uint32_t ty = 0; ty < tiles; ++ty)
      for (std::uint32_t tx = 0; tx < tiles; ++tx)
        walked += walked_from(int(tx * kLight2dMaskTile), int(ty * kLight2dMaskTile));
    EXPECT_GT(walked, 0);
    EXPECT_LT(walked, int(tiles * tiles));
  }
}

TEST_F(Light2dGpu, ACastersOwnPixelsAreShadowedOnlyByAnotherCaster) {
  // A wide casting block on rank 1 with a light at the view's right edge:
  // alone, its pixels are lit (a caster never shadows itself); with a
  // casting post on rank 2 between it and the light, the block's pixels
  // behind the post are dark, and with a post that does not cast, lit.
  constexpr std::uint32_t side = 64;
  constexpr float px = 2.0f / float(side);
  auto block_at = [&](float left, float right, float rank, float casts, float id) {
    FlatSurfaceEntry e = sprite(Vec4(1), rank);
    const float centre = 0.5f * (left + right), half = 0.5f * (right - left);
    e.model = glm::translate(Mat4(1.0f), Vec3(-1.0f + centre * px, 0.0f, 0.01f * rank)) *
              glm::scale(Mat4(1.0f), Vec3(half * px / 4.0f, 1.0f, 1.0f));
    e.info.y = casts;
    e.info.w = id;
    return e;
  };
  FlatSurfaceEntry floor = sprite(Vec4(1));
  floor.info.w = 1;
  // The block lies first in the view's rows, so it is the first caster met.
  const FlatSurfaceEntry block = block_at(4, 34, 1, 1, 2);
  struct Case {
    const char* name;
    std::vector<FlatSurfaceEntry> items;
    bool dark;
  };
  const Case cases[] = {
      {"the block alone", {floor, block}, false},
      {"behind a casting post", {floor, block, block_at(44, 48, 2, 1, 3)}, true},
      {"behind a post that does not cast", {floor, block, block_at(44, 48, 2, 0, 3)}, false},
  };
  for (const Case& c : cases) {
    Lights l = lights(Vec4(0, 0, 0, 0));
    l.count.x = 1;
    l.pos[0] = Vec4(1.0f - 0.5f * px, 0.0f, 0.5f, 1e6f);
    l.color[0] = Vec4(1, 1, 1, 0);
    l.falloff[0] = Vec4(1e6f, 2, 1, 0);
    l.mask[0] = {~0u, ~0u, 0, 0};
    Frame f = frame(Vec4(1), side);
    draw(f, l, c.items, side);
    const std::uint32_t pitch = side * 8;
    const std::vector<std::uint8_t> bytes = frame_bytes(f, side, pitch);
    int wrong = 0;
    // The block's pixels from 6 to 31, clear of its edges.
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 6; x < 32; ++x) {
        std::uint16_t h = 0;
        std::memcpy(&h, bytes.data() + y * pitch + x * 8, 2);
        const float red = render_test::half_to_float(h);
        if (c.dark ? red != 0.0f : red < 0.99f) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

TEST_F(Light2dGpu, RecordsNothingWhenNothingIsLitAndReusesOrGrowsItsBuffers) {
  Frame f = frame(Vec4(1));
  draw(f, lights(Vec4(1, 1, 1, 0)), {sprite(Vec4(0.3f))});
  draw(f, lights(Vec4(0.5f)), {});
  EXPECT_FALSE(raster.light2d.gbuffer.has_value()) << "nothing recorded";
  expect_rgba(centre(f), Vec4(1), "frame untouched");

  const Lights dim = lights(Vec4(0.5f, 0.5f, 0.5f, 0));
  draw(f, dim, {sprite(Vec4(1))});
  ASSERT_TRUE(raster.light2d.gbuffer.has_value());
  const vx_gpu::Texture first = raster.light2d.gbuffer->albedo;
  Frame small = frame(Vec4(1), 8);
  draw(small, dim, {sprite(Vec4(1))}, 8);
  EXPECT_TRUE(raster.light2d.gbuffer->albedo == first) << "a smaller view reuses the G-buffer";
  EXPECT_EQ(raster.light2d.gbuffer->width, kSide);

  EXPECT_EQ(raster.light2d.instance_capacity, 256u);
  std::vector<FlatSurfaceEntry> many(300, sprite(Vec4(1)));
  Frame big = frame(Vec4(1), 32);
  draw(big, dim, many, 32);
  EXPECT_EQ(raster.light2d.instance_capacity, 512u);
  EXPECT_EQ(raster.light2d.instances.size(), 512u * 112u);
  EXPECT_EQ(raster.light2d.gbuffer->width, 32u);
  EXPECT_EQ(raster.light2d.gbuffer->height, 32u);
}

}  // namespace light2d_test
