// The script passes' vertex counts, buffer growth, texture batches and the
// building of triangle and quad vertices, on the no-op device.
#include <gtest/gtest.h>

#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/script_draw.hpp"

namespace script_draw_test {
namespace vr = vexmora_render;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

using ScriptDrawNoop = render_test::GpuTest;

// Checks the script drawing helpers first by their computed results and then by pixels. The early
// tests look at buffer capacities, the clipping of batches and the vertices appended for quads and
// triangles, none of which needs a picture. The ScriptDrawGl tests render into small targets,
// where read_target copies the picture back and the device's draw counter shows which passes drew.
// The vertices made here are value-initialized, since the tests that use them look at counts and
// not at positions.
std::vector<vr::ColorVertex> color_vertices(std::size_t n) { return std::vector<vr::ColorVertex>(n); }

TEST_F(ScriptDrawNoop, LineBufferGrowsToAPowerOfTwoAndNeverShrinks) {
  vr::LinesRenderer lines = vr::create_lines_renderer(gpu);
  // A colour vertex takes 28 bytes, a Vec3 and a Vec4, so 4096 of them make 114688 bytes and 8192
  // make 229376.
  EXPECT_EQ(lines.verts.capacity, 4096u);
  EXPECT_EQ(lines.verts.buffer.size(), 114688u);
  // 5000 vertices do not fit in 4096, so the capacity goes to the next power of two, 8192. The
  // later write of 10 keeps the same buffer, so a short frame after a long one does not allocate
  // again.
  vr::write_lines_data(lines, gpu, Mat4(1.0f), color_vertices(5000), {0, 0});
  EXPECT_EQ(lines.verts.capacity, 8192u);
  EXPECT_EQ(lines.verts.buffer.size(), 229376u);
  const vx_gpu::Buffer grown = lines.verts.buffer;
  vr::write_lines_data(lines, gpu, Mat4(1.0f), color_vertices(10), {0, 0});
  EXPECT_EQ(lines.verts.capacity, 8192u);
  EXPECT_TRUE(lines.verts.buffer == grown);

  EXPECT_EQ(vr::grown_vertex_capacity(0, 1), 1u);
  EXPECT_EQ(vr::grown_vertex_capacity(4096, 4097), 8192u);
  EXPECT_EQ(vr::grown_vertex_capacity(4096, 4096), 4096u);
  // No power of two that fits in 32 bits holds 2^31 + 1, and doubling 2^31 would wrap to 0, so the
  // count itself becomes the capacity.
  EXPECT_EQ(vr::grown_vertex_capacity(4096, (1u << 31) + 1), (1u << 31) + 1);
}

// A batch is first, end and texture, with end exclusive, while a draw is first, count and texture.
// Every case runs with 12 vertices and 2 textures, so the valid texture ids are 0 and 1.
TEST(ScriptDraw, TexturedBatchesAreCutAtTheCountAndToWholeTriangles) {
  struct Case {
    vr::TexturedBatch batch;
    std::vector<vr::TexturedDraw> draws;
  };
  const Case cases[] = {
      {{4, 20, 1}, {{4, 6, 1}}},  // 8 vertices in range: two whole triangles
      {{20, 30, 1}, {}},          // past the count
      {{0, 12, 2}, {}},           // no such texture
      {{0, 2, 0}, {}},            // less than a triangle
      {{9, 3, 0}, {}},            // end before first
      {{0, 12, 0}, {{0, 12, 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vr::textured_draws(std::span(&c.batch, 1), 12, 2), c.draws)
        << c.batch.first << "-" << c.batch.end;
  // A skipped batch does not stop the others.
  const vr::TexturedBatch mixed[] = {{0, 6, 7}, {6, 12, 1}};
  EXPECT_EQ(vr::textured_draws(mixed, 12, 2), (std::vector<vr::TexturedDraw>{{6, 6, 1}}));
}

// Each quad adds six vertices and either extends the last batch or opens a new one.
TEST(ScriptDraw, QuadsBatchConsecutiveTexturesAndMapTheirRectangle) {
  auto batches_of = [](std::vector<std::uint32_t> ids) {
    std::vector<vr::TexturedVertex> verts;
    std::vector<vr::TexturedBatch> batches;
    for (std::uint32_t id : ids)
      vr::append_script_quad(verts, batches, {{}, {0, 0, 1, 1}, {1, 1, 1, 1}, id}, DVec3(0));
    EXPECT_EQ(verts.size(), 6 * ids.size());
    return batches;
  };
  EXPECT_EQ(batches_of({5, 5, 7}), (std::vector<vr::TexturedBatch>{{0, 12, 5}, {12, 18, 7}}));
  // The two quads with texture 5 are not merged across the 7 between them: that would change the
  // order in which the quads are drawn.
  EXPECT_EQ(batches_of({5, 7, 5}), (std::vector<vr::TexturedBatch>{{0, 6, 5}, {6, 12, 7}, {12, 18, 5}}));

  // Far from the origin the corners keep their precision: they are made
  // camera-relative before they are narrowed.
  const DVec3 camera(1e9, 0, -1e9);
  vr::QuadCorners q;
  q.corners = {camera + DVec3(0, 0, 0), camera + DVec3(1, 0, 0), camera + DVec3(1, 1, 0),
               camera + DVec3(0, 1, 0)};
  q.uv = {0, 0, 1, 1};
  std::vector<vr::TexturedVertex> verts;
  std::vector<vr::TexturedBatch> batches;
  vr::append_script_quad(verts, batches, q, camera);
  // The quad is cut along the diagonal from corner 0 to corner 2, giving corners 0, 1, 2 and 0, 2,
  // 3. The uv rectangle follows the same order.
  const Vec3 pos[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Vec2 uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  ASSERT_EQ(verts.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(verts[i].position, pos[i]) << i;
    EXPECT_EQ(verts[i].uv, uv[i]) << i;
  }

  std::vector<vr::ColorVertex> tri;
  vr::append_script_triangle(tri, camera + DVec3(0.5, 0, 0), camera + DVec3(0, 0.25, 0), camera, {1, 0, 0, 1},
                             camera);
  ASSERT_EQ(tri.size(), 3u);
  EXPECT_EQ(tri[0].position, Vec3(0.5f, 0, 0));
  EXPECT_EQ(tri[1].position, Vec3(0, 0.25f, 0));
  EXPECT_EQ(tri[2].color, vexmora_core::math::Vec4(1, 0, 0, 1));
}

// Lines over a finished picture: the depth-tested overlay looks the depth up
// in a scene depth of half the target's size; the plain one ignores it.
class ScriptDrawGl : public render_test::GlGpuTest {
 protected:
  // At 4 bytes a pixel, 64 pixels fill exactly the 256 bytes to which a texture copy's row pitch
  // must be aligned, so the rows read back have no padding.
  static constexpr std::uint32_t kSide = 64;
  // The colours each row of the target holds somewhere.
  std::vector<std::uint8_t> read_target(const vx_gpu::Texture& t) {
    const std::uint32_t pitch = 256;
    vx_gpu::Buffer b =
        gpu.device.create_buffer({"readback", std::uint64_t{pitch} * kSide,
                                  vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({t, 0, {}, vx_gpu::TextureAspect::All}, {b, {0, pitch, kSide}},
                               {kSide, kSide, 1});
    gpu.queue.submit(enc.finish());
    return read_buffer(b);
  }
};

TEST_F(ScriptDrawGl, DepthTestedOverlayLooksUpTheSmallerSceneDepth) {
  vr::LinesRenderer lines = vr::create_lines_renderer(gpu);
  const vx_gpu::Texture target =
      gpu.device.create_texture({"target",
                                 {kSide, kSide, 1},
                                 1,
                                 1,
                                 vx_gpu::TextureDimension::D2,
                                 vx_gpu::TextureFormat::Rgba8Unorm,
                                 vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC,
                                 {}});
  const vx_gpu::TextureView view = target.create_view();
  // Half the target's side, so a lookup that used target pixels directly as depth texels would run
  // off the 32 x 32 depth for most of the picture.
  const vr::DepthTarget depth = vr::create_depth_target(gpu.device, kSide / 2, kSide / 2);
  {
    // Black picture; the scene's depth is 0.5 everywhere.
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("clear");
    vx_gpu::RenderPassDescriptor d;
    d.label = "clear";
    d.color_attachments.push_back(vx_gpu::RenderPassColorAttachment{
        view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, vx_gpu::Color{0, 0, 0, 1}});
    // A pass without draws still carries out its clear and store, which is all the setup needs.
    enc.begin_render_pass(d).end();
    vx_gpu::RenderPassDescriptor z;
    z.label = "clear-depth";
    z.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
        depth.view, vx_gpu::Operations{vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, 0.5f};
    enc.begin_render_pass(z).end();
    gpu.queue.submit(enc.finish());
  }
  // Clip-space segments across the picture at three heights.
  auto segment = [](float y, float z, Vec4 c) {
    return std::vector<vr::ColorVertex>{{Vec3(-1, y, z), c}, {Vec3(1, y, z), c}};
  };
  const Vec4 red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 0, 1, 1);
  std::vector<vr::ColorVertex> tested = segment(0.5f, 0.2f, red);  // in front of the scene
  const auto behind = segment(-0.5f, 0.8f, green);                 // behind it
  tested.insert(tested.end(), behind.begin(), behind.end());
  const std::array<float, 2> size{float(kSide), float(kSide)};
  // Blue lies at depth 0.8, behind the scene's 0.5, and shows only because no depth view is
  // passed. It is drawn first, so finding it afterwards also proves that the second overlay keeps
  // the picture under it.
  vr::draw_lines_overlay(lines, gpu, view, vx_gpu::TextureFormat::Rgba8Unorm, size, Mat4(1.0f),
                         segment(0.0f, 0.8f, blue), nullptr);
  vr::draw_lines_overlay(lines, gpu, view, vx_gpu::TextureFormat::Rgba8Unorm, size, Mat4(1.0f), tested,
                         &depth.view);
  const auto px = read_target(target);
  ASSERT_EQ(px.size(), 256u * kSide);
  int red_rows = 0, green_rows = 0, blue_rows = 0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    // Each segment crosses the full width, so one column is enough to count the rows it covers.
    // Red at depth 0.2 passes against 0.5 and fills one row; green at 0.8 is rejected and must
    // fill none.
    const std::uint8_t* p = px.data() + y * 256 + 32 * 4;  // the middle column
    red_rows += p[0] == 255 && p[1] == 0 ? 1 : 0;
    green_rows += p[1] == 255 ? 1 : 0;
    blue_rows += p[2] == 255 ? 1 : 0;
  }
  EXPECT_EQ(red_rows, 1);
  EXPECT_EQ(green_rows, 0);
  EXPECT_EQ(blue_rows, 1);
  ASSERT_TRUE(lines.depth_overlay && lines.overlay);
  // The overlay cache is a pair of pipeline and target format. The handle kept here is compared by
  // its impl, which shows whether a later draw reused the pipeline or built another.
  const vx_gpu::RenderPipeline first = lines.overlay->first;

  // Another target format rebuilds the overlay pipeline; the same keeps it.
  vr::draw_lines_overlay(lines, gpu, view, vx_gpu::TextureFormat::Rgba8Unorm, size, Mat4(1.0f),
                         segment(0, 0, blue), nullptr);
  EXPECT_TRUE(lines.overlay->first.impl == first.impl);
  const vx_gpu::Texture srgb = gpu.device.create_texture({"srgb",
                                                          {kSide, kSide, 1},
                                                          1,
                                                          1,
                                                          vx_gpu::TextureDimension::D2,
                                                          vx_gpu::TextureFormat::Rgba8UnormSrgb,
                                                          vx_gpu::TextureUsages::RENDER_ATTACHMENT,
                                                          {}});
  vr::draw_lines_overlay(lines, gpu, srgb.create_view(), vx_gpu::TextureFormat::Rgba8UnormSrgb, size,
                         Mat4(1.0f), segment(0, 0, blue), nullptr);
  EXPECT_EQ(lines.overlay->second, vx_gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_FALSE(lines.overlay->first.impl == first.impl);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(ScriptDrawGl, PartialPrimitivesAreNotDrawn) {
  vr::LinesRenderer lines = vr::create_lines_renderer(gpu);
  vr::TrisRenderer tris = vr::create_tris_renderer(gpu);
  const vr::DepthTarget depth = vr::create_depth_target(gpu.device, 4, 4);
  // The target has the scene's format and the depth target's size: a pipeline must match its
  // attachments' formats, and attachments of one pass must be equally large.
  const vx_gpu::Texture color_tex = gpu.device.create_texture({"c",
                                                               {4, 4, 1},
                                                               1,
                                                               1,
                                                               vx_gpu::TextureDimension::D2,
                                                               gpu.scene_format,
                                                               vx_gpu::TextureUsages::RENDER_ATTACHMENT,
                                                               {}});
  const vx_gpu::TextureView color = color_tex.create_view();
  EXPECT_EQ(vr::whole_line_vertices(3), 2u);
  EXPECT_EQ(vr::whole_triangle_vertices(8), 6u);
  // One draw call per pass that has a whole primitive, none otherwise.
  struct Case {
    std::size_t line_verts, tri_verts;
    std::uint64_t draws;
  };
  // One line vertex and two triangle vertices make no primitive, so no draw. Two line vertices
  // make one draw. With 3 and 8 each pass draws once, for 2 and 6 vertices; the leftover ones are
  // dropped.
  for (const Case& c : {Case{1, 2, 0}, Case{2, 2, 1}, Case{3, 8, 2}}) {
    // The counter runs on over the device's life, so each case is measured as a difference.
    const std::uint64_t before = gpu.device.stats().draws;
    vr::draw_lines_pass(lines, gpu, color, depth.view, Mat4(1.0f), color_vertices(c.line_verts), false);
    vr::draw_tris_pass(tris, gpu, color, depth.view, Mat4(1.0f), color_vertices(c.tri_verts));
    gpu.device.poll(true);
    EXPECT_EQ(gpu.device.stats().draws - before, c.draws) << c.line_verts << " " << c.tri_verts;
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

}  // namespace script_draw_test
