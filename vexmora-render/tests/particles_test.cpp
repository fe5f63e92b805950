// The particle pass: its draws per batch and its buffers on the no-op
// device, and what it leaves in a small half-float frame on Mesa's software
// renderer (spin, flipbook cells, soft edges, fog under every blend mode).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/particles.hpp"

namespace particles_test {
using namespace vexmora_render;
using namespace vx_gpu;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// One packed instance, as the packer lays it out.
struct Quad {
  // The first three lanes are the centre in view of a camera at the origin looking down -Z, so the
  // default sits one unit in front of it; w is the spin in radians.
  Vec4 pos_rot{0, 0, -1, 0};
  // x and y are the width and height in world units. z is where a flipbook cell starts across the
  // texture, 0 being its left edge.
  Vec4 size{1, 1, 0, 0};
  Vec4 color{1, 1, 1, 1};
  // The w of this lane and of basis_up hold the cell's share of the texture; 1 in both shows the
  // whole image, 0.5 in both shows one cell of a 2 x 2 sheet.
  Vec4 basis_right{1, 0, 0, 1};
  Vec4 basis_up{0, 1, 0, 1};
  // x is the soft-edge distance, with 0 meaning a hard edge.
  Vec4 params{0, 0, 0, 0};
};
// Six four-float lanes make 96 bytes. The tests upload this struct as raw bytes, so a lane added
// on one side alone would shift each instance after the first.
static_assert(sizeof(Quad) == kParticleInstanceBytes);

// Views the quads in place without copying, so they must outlive the span.
std::span<const std::uint8_t> bytes_of(std::span<const Quad> quads) {
  return {reinterpret_cast<const std::uint8_t*>(quads.data()), quads.size_bytes()};
}

using ParticlesNoop = render_test::GpuTest;

TEST_F(ParticlesNoop, BatchesBecomeDrawsWithTheWhiteTextureWhereTheTableHasNone) {
  std::vector<TextureEntry> table(3);
  // The group binds nothing: the step builder is only asked whether an entry has a group, so an
  // empty layout is enough here.
  table[0].binding = gpu.device.create_bind_group({"entry", gpu.device.create_bind_group_layout({"empty", {}}), {}});
  table[2].binding = table[0].binding;  // entry 1 never got its surface group
  struct Case {
    ParticleDraw batch;
    std::vector<ParticleDrawStep> steps;
  };
  // A batch reads texture, first, end, blend mode, and a step reads blend mode, texture, first,
  // end. End is exclusive, so 6..20 against ten instances becomes 6..10, while 12..20 leaves
  // nothing and gives no step.
  const Case cases[] = {
      {{0u, 0, 4, 1}, {{1, 0u, 0, 4}}},
      {{2u, 4, 8, 3}, {{3, 2u, 4, 8}}},
      {{std::nullopt, 0, 2, 3}, {{3, std::nullopt, 0, 2}}},  // Screen without texture: white
      {{3u, 0, 2, 0}, {{0, std::nullopt, 0, 2}}},            // past the table: white
      {{1u, 0, 2, 0}, {{0, std::nullopt, 0, 2}}},            // an entry without a group: white
      {{0u, 5, 5, 0}, {}},                                   // empty
      {{0u, 6, 2, 0}, {}},                                   // first past end
      {{0u, 6, 20, 4}, {{4, 0u, 6, 10}}},                    // cut at the instance count
      {{0u, 12, 20, 4}, {}},                                 // wholly past it
      {{0u, 0, 4, 5}, {}},                                   // a mode with no pipeline
  };
  // Each batch goes in alone with an instance count of 10, so a dropped batch shows up as an empty
  // list and cannot be hidden by its neighbours.
  for (const Case& c : cases)
    EXPECT_EQ(particle_draw_steps(std::span(&c.batch, 1), 10, table), c.steps)
        << c.batch.first << ".." << c.batch.end << " mode " << int(c.batch.blend);
}

TEST_F(ParticlesNoop, InstanceBufferGrowsByPowersOfTwoAndTheDepthGroupIsKeptPerView) {
  ParticlePass pass = create_particle_pipelines(gpu);
  EXPECT_EQ(pass.instances.capacity, 256u);
  // Capacity counts instances while the buffer's size counts bytes, hence the factor of 96.
  EXPECT_EQ(pass.instances.buffer.size(), 256u * 96);
  EXPECT_EQ(pass.quad.size(), 32u);
  EXPECT_EQ(pass.quad_index.size(), 12u);
  EXPECT_EQ(pass.globals.size(), 144u);

  // Each call makes a new target, so two calls give views that differ even though their sizes
  // match; the depth group is keyed on the view.
  auto depth_view = [&] {
    return create_depth_target(gpu.device, 4, 4).view;
  };
  const TextureView depth = depth_view(), other = depth_view();
  const TextureView color =
      gpu.device
          .create_texture({"frame", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                           TextureUsages::RENDER_ATTACHMENT, {}})
          .create_view();
  const ParticleDraw one{std::nullopt, 0, 1, 0};

  // Nothing to draw: no upload and no depth group.
  std::vector<Quad> quads(300);
  // The first call has a batch but no instances, the second has 300 instances but no batches.
  // Those 300 would not fit in 256, so an unchanged capacity shows that the pass returned before
  // it reached the upload.
  draw_particles_pass(pass, gpu, color, depth, {}, bytes_of(quads), 0, std::span(&one, 1), {});
  draw_particles_pass(pass, gpu, color, depth, {}, bytes_of(quads), 300, {}, {});
  EXPECT_FALSE(pass.depth_group);
  EXPECT_EQ(pass.instances.capacity, 256u);

  // 300 instances exceed 256, and the next power of two is 512.
  draw_particles_pass(pass, gpu, color, depth, {}, bytes_of(quads), 300, std::span(&one, 1), {});
  EXPECT_EQ(pass.instances.capacity, 512u);
  EXPECT_EQ(pass.instances.buffer.size(), 512u * 96);
  ASSERT_TRUE(pass.depth_group);
  const BindGroup first_group = pass.depth_group->second;

  // Exactly 512 is the boundary: a full buffer still fits, so growing must wait for a count above
  // the capacity.
  quads.resize(512);
  const Buffer grown = pass.instances.buffer;
  draw_particles_pass(pass, gpu, color, depth, {}, bytes_of(quads), 512, std::span(&one, 1), {});
  EXPECT_EQ(pass.instances.capacity, 512u);
  EXPECT_TRUE(pass.instances.buffer == grown);
  // The same depth view comes in again, so the bind group must be the same object and not merely
  // an equal one, which is why the impl handles are compared.
  EXPECT_EQ(pass.depth_group->second.impl, first_group.impl);

  // Only the depth view changes here. The stored pair must take on the new view together with a
  // new group, or the pass would go on sampling the old depth.
  draw_particles_pass(pass, gpu, color, other, {}, bytes_of(quads), 512, std::span(&one, 1), {});
  EXPECT_TRUE(pass.depth_group->first == other);
  EXPECT_NE(pass.depth_group->second.impl, first_group.impl);
  EXPECT_EQ(all_errors(), "");
}

// The view distance of depth `z` through the lane, by the shader's formula
// (`particle_view_distance` of the particle shader).
double particle_view_distance(const Vec4& lane, double z) {
  // Orthographic depth is linear, z = y - x * d, so this solves for d. With x = -1/20000 and y =
  // 0.5, a depth of 0.502 gives 40.
  if (lane.z > 0.5f) return -(z - lane.y) / lane.x;
  // Perspective depth is z = y / d - x. At d = near this comes to 0 and at d = far to 1, with x =
  // far / (near - far) and y = near * x.
  return lane.y / (z + lane.x);
}

TEST(Particles, DepthLaneGivesBackTheViewDistance) {
  CameraInput perspective;
  perspective.vertical_extent = 1.0f;
  perspective.near = 0.05f;
  perspective.far = 300000.0f;
  CameraInput ortho;
  ortho.projection = kOrthographic;
  ortho.vertical_extent = 10.0f;
  // A negative near plane puts the camera in the middle of the range, so distance 0 has depth 0.5
  // and not 0.
  ortho.near = -10000.0f;
  ortho.far = 10000.0f;
  for (const CameraInput& cam : {perspective, ortho}) {
    const Mat4 proj = camera_projection(cam, 1.5f);
    const Vec4 lane = particle_depth_lane(proj, cam.projection == kOrthographic);
    if (cam.projection != kOrthographic) {
      EXPECT_FLOAT_EQ(lane.x, cam.far / (cam.near - cam.far));
      EXPECT_FLOAT_EQ(lane.y, cam.near * cam.far / (cam.near - cam.far));
    }
    // The depth as the projection gives it (the lane's own floats, worked in
    // doubles so that the depth buffer's rounding is not what is measured).
    for (double distance : {0.5, 3.0, 40.0, 900.0, 250000.0}) {
      // Matrices are indexed column first, and a point in front of the camera has a view z of
      // -distance. The divisor is clip w, which is the distance itself in perspective and 1 in
      // orthographic.
      const double z = (double(proj[2][2]) * -distance + double(proj[3][2])) /
                       (double(proj[2][3]) * -distance + double(proj[3][3]));
      // The tolerance scales with the distance, so it is 25 units at 250000. For the orthographic
      // camera that distance lies past the far plane, at depth 13, and the linear formula must
      // still undo it.
      EXPECT_NEAR(particle_view_distance(lane, z), distance, 1e-4 * distance) << distance;
    }
  }
}

// A 32 x 8 half-float frame over a depth target, drawn through an
// orthographic camera two units high looking down -Z.
struct ParticlesGl : render_test::GlGpuTest {
  static constexpr std::uint32_t kW = 32, kH = 8;
  void SetUp() override {
    GlGpuTest::SetUp();
    // A skipped base set-up must end this one too, since the lines below need its device.
    if (IsSkipped()) return;
    pass = create_particle_pipelines(gpu);
    // COPY_SRC is what lets pixels() copy the frame out after it has been rendered to.
    color = gpu.device.create_texture({"frame", {kW, kH, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                                       TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    depth = create_depth_target(gpu.device, kW, kH);
    camera.projection = kOrthographic;
    camera.vertical_extent = 2.0f;
    camera.near = -10.0f;
    camera.far = 10.0f;
    camera.rotation = vexmora_core::math::Quat(1.0f, 0.0f, 0.0f, 0.0f);
    // The aspect is 4, so two units of height make the frame eight units wide, at four pixels to
    // the unit.
    const Mat4 proj = camera_projection(camera, float(kW) / float(kH));
    globals.view_proj = camera_view_proj(camera, float(kW) / float(kH));
    globals.proj_z = particle_depth_lane(proj, true);
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  // Clears the frame to `background` and the depth to that of a surface
  // `floor` units in front of the camera.
  void clear(Vec4 background, float floor) {
    const Mat4 proj = camera_projection(camera, float(kW) / float(kH));
    // Projects a point at that distance to find the depth to clear to. With planes at -10 and 10,
    // a floor of 5 gives (5 + 10) / 20 = 0.75.
    const Vec4 clip = proj * Vec4(0, 0, -floor, 1);
    CommandEncoder enc = gpu.device.create_command_encoder("clear");
    RenderPassDescriptor d;
    d.color_attachments.push_back(RenderPassColorAttachment{
        color.create_view(), {LoadOp::Clear, StoreOp::Store}, {background.r, background.g, background.b, background.a}});
    d.depth_stencil_attachment =
        RenderPassDepthStencilAttachment{depth.view, Operations{LoadOp::Clear, StoreOp::Store}, clip.z / clip.w};
    encoder_pass_end(enc.begin_render_pass(d));
    gpu.queue.submit(enc.finish());
  }
  // Ends the pass before the encoder is finished; taking it by value also lets go of it there.
  static void encoder_pass_end(RenderPass rp) { rp.end(); }

  void draw(std::span<const Quad> quads, std::span<const ParticleDraw> batches,
            std::span<const TextureEntry> textures = {}) {
    draw_particles_pass(pass, gpu, color.create_view(), depth.view, globals, bytes_of(quads),
                        static_cast<std::uint32_t>(quads.size()), batches, textures);
  }

  // The frame's pixels, row by row.
  std::vector<Vec4> pixels() {
    // 32 pixels of four half floats fill 256 bytes exactly, so a wider frame needs a larger pitch
    // here.
    const std::uint32_t pitch = 256;
    Buffer b = gpu.device.create_buffer(
        {"readback", std::uint64_t{pitch} * kH, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
    CommandEncoder enc = gpu.device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({color, 0, {}, TextureAspect::All}, {b, {0, pitch, kH}}, {kW, kH, 1});
    gpu.queue.submit(enc.finish());
    const std::vector<std::uint8_t> bytes = read_buffer(b);
    std::vector<Vec4> out(kW * kH);
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        std::uint16_t h[4];
        std::memcpy(h, bytes.data() + y * pitch + x * 8, 8);
        out[y * kW + x] = {render_test::half_to_float(h[0]), render_test::half_to_float(h[1]),
                           render_test::half_to_float(h[2]), render_test::half_to_float(h[3])};
      }
    return out;
  }
  Vec4 at(const std::vector<Vec4>& p, std::uint32_t x, std::uint32_t y) { return p[y * kW + x]; }

  // Quad k of four side by side across the frame (eight units wide), each
  // 1.8 units square and centred on pixel (8k + 4, 4).
  static Quad slot(int k) {
    Quad q;
    // The centres fall at x = -3, -1, 1 and 3. Adding the half width of 4 and multiplying by 4
    // pixels per unit gives pixels 4, 12, 20 and 28.
    q.pos_rot = {-3.0f + 2.0f * float(k), 0.0f, -1.0f, 0.0f};
    // At 1.8 units a quad covers 7.2 of its 8 pixels, which keeps neighbouring slots from
    // touching.
    q.size = {1.8f, 1.8f, 0.0f, 0.0f};
    return q;
  }
  // A 2 x 2 texture: red, green on top, blue, white below, sampled nearest.
  TextureEntry quarters() {
    Texture t = gpu.device.create_texture({"quarters", {2, 2, 1}, 1, 1, TextureDimension::D2,
                                           TextureFormat::Rgba8Unorm,
                                           TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
    const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    gpu.queue.write_texture({t, 0, {}, TextureAspect::All}, texels, {0, 8, 2}, {2, 2, 1});
    const std::pair<TextureView, Sampler> pair{t.create_view(), gpu.device.create_sampler({})};
    TextureEntry e;
    // The surface layout takes five texture and sampler pairs; the same pair fills them all, so
    // the picture does not depend on which one is read.
    e.binding = create_surface_bind_group(gpu.device, create_surface_layout(gpu.device), "quarters",
                                          {pair, pair, pair, pair, pair});
    return e;
  }

  ParticlePass pass;
  Texture color;
  DepthTarget depth;
  CameraInput camera;
  ParticleGlobals globals;
};

// Alpha is left out of the comparison. A tolerance of 0 asks for an exact match.
void expect_rgb(Vec4 got, Vec3 want, float tolerance, const char* what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

TEST_F(ParticlesGl, UntexturedScreenBatchDrawsTheTintAndAnEmptyBatchNothing) {
  clear({0, 0, 0, 1}, 5.0f);
  Quad tinted = slot(0);
  tinted.color = {0.2f, 0.4f, 0.6f, 1.0f};
  const Quad quads[] = {tinted, slot(1)};
  // Mode 3 is Screen, s + d - s * d, which over black leaves s. The second batch spans 1..1, and
  // the white quad behind it would light pixel 12 if it were drawn.
  const ParticleDraw batches[] = {{std::nullopt, 0, 1, 3}, {std::nullopt, 1, 1, 0}};
  draw(quads, batches);
  const auto p = pixels();
  expect_rgb(at(p, 4, 4), {0.2f, 0.4f, 0.6f}, 2e-3f, "screen over black gives the tint");
  expect_rgb(at(p, 12, 4), {0, 0, 0}, 0.0f, "the empty batch drew nothing");
}

TEST_F(ParticlesGl, SpinTurnsTheImageWithTheQuadAndACellShowsItsQuarter) {
  const std::vector<TextureEntry> table{quarters()};
  clear({0, 0, 0, 1}, 5.0f);
  Quad plain = slot(0), spun = slot(1), cell = slot(2);
  spun.pos_rot.w = std::numbers::pi_v<float> / 2.0f;
  // Starting halfway across and at the top, with half the texture each way, selects the green
  // texel.
  cell.size.z = 0.5f;
  cell.basis_right.w = cell.basis_up.w = 0.5f;
  const Quad quads[] = {plain, spun, cell};
  const ParticleDraw batches[] = {{0u, 0, 3, 0}};
  draw(quads, batches, table);
  const auto p = pixels();
  expect_rgb(at(p, 2, 1), {1, 0, 0}, 1e-3f, "unspun: red at the top left");
  expect_rgb(at(p, 6, 1), {0, 1, 0}, 1e-3f, "unspun: green at the top right");
  expect_rgb(at(p, 10, 1), {0, 1, 0}, 1e-3f, "a quarter turn brings the top right to the top left");
  expect_rgb(at(p, 10, 6), {1, 0, 0}, 1e-3f, "and the top left to the bottom left");
  // The four samples lie on both sides of the centre at pixel 20, so green in all of them shows
  // the cell stretched over the whole quad.
  for (std::uint32_t x : {18u, 22u})
    for (std::uint32_t y : {1u, 6u}) expect_rgb(at(p, x, y), {0, 1, 0}, 1e-3f, "the cell shows the top-right texel");
}

TEST_F(ParticlesGl, SoftEdgesFadeOverTheLastStretchBeforeTheFloor) {
  // The floor stands 3 units in front; additive white shows what is kept.
  clear({0, 0, 0, 1}, 3.0f);
  struct Case {
    float distance, soft, kept;
    const char* what;
  };
  // What is kept is the gap to the floor divided by the soft distance, held to at most 1: 0.25 /
  // 0.5 = 0.5, and 1 / 0.5 = 2 becomes 1.
  const Case cases[] = {
      {2.75f, 0.5f, 0.5f, "a quarter unit before the floor keeps half"},
      {2.0f, 0.5f, 1.0f, "a unit before it is whole"},
      {2.75f, 0.0f, 1.0f, "a hard edge is not softened"},
      {3.25f, 0.0f, 0.0f, "behind the floor the depth test cuts it"},
  };
  std::vector<Quad> quads;
  for (int k = 0; k < 4; ++k) {
    Quad q = slot(k);
    q.pos_rot.z = -cases[k].distance;
    q.params.x = cases[k].soft;
    quads.push_back(q);
  }
  const ParticleDraw batches[] = {{std::nullopt, 0, 4, 1}};
  draw(quads, batches);
  const auto p = pixels();
  for (int k = 0; k < 4; ++k) {
    const float v = cases[k].kept;
    expect_rgb(at(p, 8 * k + 4, 4), {v, v, v}, 2e-2f, cases[k].what);
  }
}

TEST_F(ParticlesGl, FullFogLeavesThePictureAsItWasUnderEveryBlendMode) {
  const Vec4 grey{0.5f, 0.5f, 0.5f, 1.0f};
  // The run without fog proves that each mode changes the grey at all; without it, a quad that
  // never drew would pass the fogged half.
  for (bool fog : {false, true}) {
    // The fog colour is far from the grey, 0.8 away in summed channels, so a mode that blended the
    // fog itself into the frame would exceed the limit.
    globals.fog_color = {0.3f, 0.3f, 0.9f, 0.0f};
    globals.fog_params = {0.0f, 0.1f, fog ? 1.0f : 0.0f, 0.0f};
    for (std::uint8_t mode = 0; mode < kParticleBlendModes; ++mode) {
      // Blending depends on what lies underneath, so each mode starts from a fresh grey frame.
      clear(grey, 5.0f);
      Quad q = slot(0);
      q.color = {0.9f, 0.2f, 0.1f, 0.8f};
      const ParticleDraw batch{std::nullopt, 0, 1, mode};
      draw(std::span(&q, 1), std::span(&batch, 1));
      const Vec4 got = at(pixels(), 4, 4);
      const float change = std::abs(got.r - 0.5f) + std::abs(got.g - 0.5f) + std::abs(got.b - 0.5f);
      if (fog)
        EXPECT_LT(change, 2e-3f) << particle_blend_name(mode) << " under full fog";
      else
        EXPECT_GT(change, 0.1f) << particle_blend_name(mode) << " without fog";
    }
  }
}

}  // namespace particles_test
