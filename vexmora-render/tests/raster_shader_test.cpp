// The forward raster's shader text: its reflection, its pipelines on Mesa's
// software renderer, a lit cube, and single functions through the shader rig.
// Each shader compile takes many seconds there, so every GPU test builds its
// pipelines once and draws all of its cases with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "shader_rig.hpp"
#include "support/render_fixture.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

using namespace vexmora_render;
using namespace vx_gpu;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// Named after the file: its helpers share a compile unit with other tests.
namespace raster_shader_test {

// These bits are compared for exact equality against the reflected visibility, so a binding that
// gains or loses a stage fails the text test even if its pipelines still link.
constexpr uint8_t V = vx_wgsl::kVisibleVertex, F = vx_wgsl::kVisibleFragment;

TEST(RasterText, ValidatesAndReflectsItsInterface) {
  const std::string text(raster_text());
  auto compiled = vx_wgsl::compile(text);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().to_string();
  const auto& r = compiled->reflection;

  // The field module's splice markers appear exactly once.
  for (const char* marker : {"//[vxsl-field-custom-begin]", "//[vxsl-field-custom-end]"}) {
    // The marker must be found before the second search: with at equal to npos, at + 1 wraps to 0
    // and would simply search the whole text again.
    const auto at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    EXPECT_EQ(text.find(marker, at + 1), std::string::npos) << marker;
  }

  // Group 0: `g` and `mat_ext` for both stages, the stores for the vertex
  // stage, textures and samplers for the fragment stage.
  const uint8_t group0[14] = {V | F, V, V, F, F, F, V, V, V, V, V | F, F, F, F};
  // The group and binding counts are asserted, not just expected, because the lines below index
  // into both vectors.
  ASSERT_EQ(r.groups.size(), 3u);
  ASSERT_EQ(r.groups[0].bindings.size(), 14u);
  for (uint32_t b = 0; b < 14; ++b) {
    const auto* info = r.binding(0, b);
    ASSERT_NE(info, nullptr) << b;
    EXPECT_EQ(info->visibility, group0[b]) << info->name;
  }
  // Bindings 12 and 13 are the sun map pair. The kinds checked here are the ones make_group0
  // declares in its layout, a depth texture with a comparison sampler.
  EXPECT_EQ(r.binding(0, 12)->sample_type, vx_wgsl::TextureSampleType::Depth);
  EXPECT_EQ(r.binding(0, 13)->kind, vx_wgsl::BindingKind::ComparisonSampler);
  for (uint32_t group : {1u, 2u}) {
    // Every binding in groups 1 and 2 must be visible to the fragment stage alone, so a vertex
    // entry point that starts to read one of them fails here.
    ASSERT_EQ(r.groups[group].bindings.size(), group == 1 ? 10u : 12u);
    for (const auto& b : r.groups[group].bindings) EXPECT_EQ(b.visibility, F) << b.name;
  }
  EXPECT_EQ(r.binding(2, 0)->name, "G");
  EXPECT_EQ(r.binding(2, 5)->name, "prime_tex");

  for (const char* name : {"vs", "vs_skin"}) {
    const auto* e = r.entry_point(name);
    ASSERT_NE(e, nullptr) << name;
    ASSERT_EQ(e->inputs.size(), 16u) << name;
    // The sixteen locations are the three vertex attributes, 0 to 2, followed by the thirteen
    // instance attributes, 3 to 15, which raster_vertex lays out in the same order.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(e->inputs[i].location, i) << name;
    // Locations 15 to 17 carry the surface-extras entry to the fragments.
    ASSERT_EQ(e->outputs.size(), 18u) << name;
    for (uint32_t i = 0; i < 18; ++i) {
      EXPECT_EQ(e->outputs[i].location, i) << name;
      // By location: 0 to 11 use the default, 12 is flat, 13 is linear, 14 is back to the default,
      // and 15 to 17 are flat. Inserting an output in the middle shifts this table.
      const auto want = i == 12 || i >= 15 ? vx_wgsl::Interpolation::Flat
                        : i == 13          ? vx_wgsl::Interpolation::Linear
                                           : vx_wgsl::Interpolation::Default;
      EXPECT_EQ(e->outputs[i].interpolation, want) << name << " output " << e->outputs[i].name;
    }
  }
  for (const char* name : {"fs", "fs_depth", "fs_mask"}) EXPECT_NE(r.entry_point(name), nullptr) << name;
  // The clip position is invariant, so the prepass and the colour pass agree.
  EXPECT_NE(text.find("@builtin(position) @invariant clip"), std::string::npos);

  // The colour pipeline's texture units leave room for eight material slots.
  auto map = vx_wgsl::default_bindings(r, {"vs", "fs"});
  ASSERT_TRUE(map.has_value()) << map.error().to_string();
  std::cout << "fs pipeline texture units: " << map->texture_units.size() << "\n";
  EXPECT_LE(map->texture_units.size(), 24u);
}

// ---- GPU fixtures ----------------------------------------------------------------

uint32_t storage_usage() { return BufferUsages::STORAGE | BufferUsages::COPY_DST; }

template <class T>
Buffer store_of(const Gpu& gpu, const char* label, const std::vector<T>& items, uint32_t usage) {
  // The buffer has a floor of 16 bytes so that tiny stores stay bindable: one uint32_t is 4 bytes
  // of data in a 16-byte buffer. Items are copied as raw bytes, so T must have the layout the
  // shader reads.
  const uint64_t size = std::max<uint64_t>(items.size() * sizeof(T), 16);
  Buffer b = gpu.device.create_buffer({label, size, usage, false});
  // The write covers the items' own bytes and not the padded size, since reading up to the padded
  // size would run past the end of the vector.
  gpu.queue.write_buffer(b, 0, {reinterpret_cast<const uint8_t*>(items.data()), items.size() * sizeof(T)});
  return b;
}

Mat4 translate(Vec3 t) { return glm::translate(Mat4(1.0f), t); }

// Group 0 with small stores the rig cases read, a 4 x 4 sun map cleared to
// depth 0 (everything behind it is shadowed) and its compare sampler.
struct Group0 {
  Buffer globals, vpaint, tpaint, joints, weights, palette, meta, ext;
  Texture palette_tex, sun_map;
  Sampler linear, nearest, sun_samp;
  render_test::RigGroup group;
};

// With stage_bits 0 each binding gets the visibility that the text test's group0 table lists. A
// nonzero value replaces the per-stage masks, which the rig needs because its one rig_case
// function calls vertex-side code such as skin_vertex next to texture and shadow lookups.
Group0 make_group0(const Gpu& gpu, uint32_t stage_bits) {
  const auto& d = gpu.device;
  Group0 g;
  g.globals = d.create_buffer({"raster-globals", sizeof(Globals), BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  // Word 0 is opaque white and word 1 all zero, so the painted case, which must land on word 1,
  // cannot be mistaken for the white that an unpainted instance reads.
  g.vpaint = store_of<uint32_t>(gpu, "vpaint", {0xFFFFFFFFu, 0u}, storage_usage());
  g.tpaint = store_of<uint32_t>(gpu, "tpaint", std::vector<uint32_t>{0xFFFFFFFFu}, storage_usage());
  // Skin base 1 holds a weightless vertex, base 2 one bound fully to joint 0.
  g.joints = store_of<std::array<uint32_t, 4>>(gpu, "joints", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, storage_usage());
  g.weights = store_of<Vec4>(gpu, "weights", {Vec4(0), Vec4(0), Vec4(1, 0, 0, 0)}, storage_usage());
  // Draw 0: fallback = move by (5, 0, 0); draw 1: joint 0 scaled to nothing.
  Mat4 collapsed = glm::scale(translate({0, 2, 0}), Vec3(0.0f));
  // Each draw owns two matrices, its fallback and then joint 0. Draw 0 uses entries 0 and 1, draw
  // 1 uses entries 2 and 3.
  g.palette = store_of<Mat4>(gpu, "palette", {translate({5, 0, 0}), Mat4(1.0f), Mat4(1.0f), collapsed}, storage_usage());
  // The first lane is the draw's skin base and the second its palette start: (1, 0) picks the
  // weightless vertex with palette 0, and (2, 2) picks the bound vertex with palette 2. Changing
  // the order of the stores above means changing these numbers.
  g.meta = store_of<std::array<uint32_t, 4>>(gpu, "meta", {{1, 0, 0, 0}, {2, 2, 0, 0}}, storage_usage());
  // Entry 0 neutral; entry 1 distinct in every lane the cases read.
  g.ext = store_of<Vec4>(gpu, "ext",
                         {Vec4(1, 0, 1, 1), Vec4(0, 0, 1, 0), Vec4(1.5f, 0.5f, 0, 0), Vec4(0.3f, 0, 1, 1),
                          Vec4(8, 7, 1, 0), Vec4(2.0f, 0.5f, 0, 0)},
                         storage_usage());
  // One white texel serves both array bindings, 3 and 11, so texture lookups return 1 and leave a
  // case's own inputs to decide its result.
  g.palette_tex = d.create_texture({"palette", {1, 1, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                    TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
  const uint8_t white[4] = {255, 255, 255, 255};
  gpu.queue.write_texture({g.palette_tex, 0, {}, TextureAspect::All}, std::span<const uint8_t>(white, 4), {0, 4, 1}, {1, 1, 1});
  g.sun_map = d.create_texture({"sun-map", {4, 4, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
                                TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  {
    CommandEncoder enc = d.create_command_encoder("sun-map-clear");
    // The pass draws nothing; beginning it with a clear value is what fills the map. The returned
    // pass is a temporary that is destroyed at the end of this statement, before finish() is
    // called on the encoder.
    enc.begin_render_pass({"sun-map-clear", {}, RenderPassDepthStencilAttachment{g.sun_map.create_view(), Operations{}, 0.0f}});
    gpu.queue.submit(enc.finish());
  }
  SamplerDescriptor lin{"linear", AddressMode::Repeat, AddressMode::Repeat, AddressMode::Repeat,
                        vx_gpu::FilterMode::Linear, vx_gpu::FilterMode::Linear};
  g.linear = d.create_sampler(lin);
  g.nearest = d.create_sampler({"nearest", AddressMode::Repeat, AddressMode::Repeat, AddressMode::Repeat});
  SamplerDescriptor sun{"sun", AddressMode::ClampToEdge, AddressMode::ClampToEdge, AddressMode::ClampToEdge,
                        vx_gpu::FilterMode::Linear, vx_gpu::FilterMode::Linear};
  // The comparison passes where the reference depth is at most the stored one. Against the cleared
  // map, a point at depth 0.5 asks whether 0.5 <= 0 and so counts as shadowed.
  sun.compare = CompareFunction::LessEqual;
  g.sun_samp = d.create_sampler(sun);

  const uint32_t vf = ShaderStages::VERTEX | ShaderStages::FRAGMENT;
  const uint32_t vs = stage_bits ? stage_bits : ShaderStages::VERTEX;
  const uint32_t fs = stage_bits ? stage_bits : ShaderStages::FRAGMENT;
  auto arr = [&](uint32_t b) { return BindGroupLayoutEntry::texture(b, fs, TextureSampleType::Float, TextureViewDimension::D2Array); };
  // The bind group below fills these fourteen slots by number, and the shader declares the same
  // numbers, so a new binding has to be added to the shader, this layout, the group and the text
  // test's table together.
  g.group.layout = d.create_bind_group_layout(
      {"raster-globals",
       {BindGroupLayoutEntry::uniform(0, vf), BindGroupLayoutEntry::storage(1, vs), BindGroupLayoutEntry::storage(2, vs),
        arr(3), BindGroupLayoutEntry::sampler(4, fs), BindGroupLayoutEntry::sampler(5, fs),
        BindGroupLayoutEntry::storage(6, vs), BindGroupLayoutEntry::storage(7, vs), BindGroupLayoutEntry::storage(8, vs),
        BindGroupLayoutEntry::storage(9, vs), BindGroupLayoutEntry::storage(10, vf), arr(11),
        BindGroupLayoutEntry::texture(12, fs, TextureSampleType::Depth),
        BindGroupLayoutEntry::sampler(13, fs, SamplerBindingType::Comparison)}});
  TextureViewDescriptor array_view;
  // The view has to be an array view although the texture has one layer, because bindings 3 and 11
  // are declared as D2Array.
  array_view.dimension = TextureViewDimension::D2Array;
  const TextureView pal = g.palette_tex.create_view(array_view);
  g.group.group = d.create_bind_group(
      {"raster-globals",
       g.group.layout,
       {BindGroupEntry::of(0, g.globals), BindGroupEntry::of(1, g.vpaint), BindGroupEntry::of(2, g.tpaint),
        BindGroupEntry::of(3, pal), BindGroupEntry::of(4, g.linear), BindGroupEntry::of(5, g.nearest),
        BindGroupEntry::of(6, g.joints), BindGroupEntry::of(7, g.weights), BindGroupEntry::of(8, g.palette),
        BindGroupEntry::of(9, g.meta), BindGroupEntry::of(10, g.ext), BindGroupEntry::of(11, pal),
        BindGroupEntry::of(12, g.sun_map.create_view()), BindGroupEntry::of(13, g.sun_samp)}});
  return g;
}

// Replaces the whole uniform block. The bind group refers to the buffer, so a test can change
// settings between two draws without rebuilding the group.
void write_globals(const Gpu& gpu, const Group0& g0, const Globals& g) {
  gpu.queue.write_buffer(g0.globals, 0, {reinterpret_cast<const uint8_t*>(&g), sizeof(Globals)});
}

// Identity matrices make world coordinates double as clip coordinates, for the camera and the sun
// alike, so the rig cases can place a point in the sun map by its bare x, y and z. Tests switch on
// the sun map or lamps by setting further fields.
Globals plain_globals() {
  Globals g{};
  g.view_proj = Mat4(1.0f);
  g.sun_vp = Mat4(1.0f);
  g.light_dir = Vec4(0, 1, 0, 0);
  g.light_color = Vec4(1, 1, 1, 0);
  g.ambient = Vec4(0.1f, 0.1f, 0.1f, 0);
  return g;
}

using render_test::half_to_float;

struct RasterGpu : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the tables
    // would be created on a device that was not set up.
    if (IsSkipped()) return;
    raster = create_raster_tables(gpu);
    raymarcher = create_raymarcher(gpu);
    // The layout and the white texture both come from the raster tables, so this must follow
    // create_raster_tables. The group stands in as group 1 for the cube and for the rig.
    surface.layout = raster.surface_layout;
    surface.group = create_texture_binding(raster, gpu, "white", raster.white_view, raster.neutral_sampler);
  }
  // GoogleTest runs this after failed bodies too, so GPU errors raised by draws after a test's
  // last explicit check still fail the test.
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }
  Raster raster;
  Raymarcher raymarcher;
  render_test::RigGroup surface;
};

// ---- pipelines and the lit cube ----------------------------------------------------

VertexState raster_vertex(const ShaderModule& m, const char* entry) {
  VertexState v;
  v.module = m;
  v.entry_point = entry;
  // A vertex is 32 bytes: position in bytes 0 to 11, normal in 12 to 23 and texture coordinates in
  // 24 to 31. The mesh buffers must keep this packing.
  v.buffers.push_back({32, VertexStepMode::Vertex,
                       {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}, {VertexFormat::Float32x2, 24, 2}}});
  VertexBufferLayout inst{208, VertexStepMode::Instance, {}};
  // Thirteen vec4 attributes of 16 bytes fill the 208-byte stride exactly. The last one, i = 12,
  // sits at offset 192 and location 15.
  for (uint32_t i = 0; i < 13; ++i) inst.attributes.push_back({VertexFormat::Float32x4, i * 16ull, 3 + i});
  v.buffers.push_back(inst);
  return v;
}

// All six pipelines are built to prove that they link, but only the first is drawn. The cube's
// colours are then read back from the pixels where chosen world points project.
TEST_F(RasterGpu, PipelinesLinkAndACubeLitFromAboveHasABrighterTop) {
  const auto& d = gpu.device;
  Group0 g0 = make_group0(gpu, 0);
  ShaderModule module = d.create_shader_module({"raster", std::string(raster_text())});
  const PipelineLayout color_layout =
      d.create_pipeline_layout({"raster", {g0.group.layout, surface.layout, raymarcher.field_layout}});
  // A pipeline layout must cover every group its entry points use. Leaving out the field group
  // here, and the surface group as well for the mask, therefore pins down what fs_depth and
  // fs_mask may read.
  const PipelineLayout prepass_layout = d.create_pipeline_layout({"raster-prepass", {g0.group.layout, surface.layout}});
  const PipelineLayout mask_layout = d.create_pipeline_layout({"raster-mask", {g0.group.layout}});
  const DepthStencilState depth{TextureFormat::Depth32Float, true, CompareFunction::LessEqual};

  std::vector<RenderPipeline> pipelines;
  // Each vertex entry adds colour, prepass and mask in that order. The draw below relies on index
  // 0 being the colour pipeline of the unskinned entry.
  for (const char* vs : {"vs", "vs_skin"}) {
    RenderPipelineDescriptor color{"raster", color_layout, raster_vertex(module, vs), {}, depth, {}};
    color.fragment = FragmentState{module, "fs", {}, {ColorTargetState{TextureFormat::Rgba16Float, {}, ColorWrites::ALL}}};
    pipelines.push_back(d.create_render_pipeline(color));
    RenderPipelineDescriptor prepass{"raster-prepass", prepass_layout, raster_vertex(module, vs), {}, depth, {}};
    prepass.fragment = FragmentState{module, "fs_depth", {}, {}};
    pipelines.push_back(d.create_render_pipeline(prepass));
    RenderPipelineDescriptor mask{"raster-mask", mask_layout, raster_vertex(module, vs), {}, std::nullopt, {}};
    mask.fragment = FragmentState{module, "fs_mask", {}, {ColorTargetState{TextureFormat::R8Unorm, {}, ColorWrites::ALL}}};
    pipelines.push_back(d.create_render_pipeline(mask));
  }
  // Errors are collected before anything is drawn, so a pipeline that does not link is reported as
  // such and not as a wrong pixel.
  ASSERT_EQ(all_errors(), "");

  // The unit cube at the origin, seen from above and in front.
  const Vec3 eye(0.0f, 1.5f, 2.5f);
  const Mat4 proj = glm::perspective(glm::radians(50.0f), 1.0f, 0.1f, 50.0f);
  // The view only rotates, looking from the origin towards -eye. The camera's offset goes into the
  // instance transform instead, so positions reach the shader relative to the camera, and anything
  // projected on the CPU must subtract eye too.
  const Mat4 view = glm::lookAt(Vec3(0.0f), -eye, Vec3(0, 1, 0));
  Globals g = plain_globals();
  g.view_proj = proj * view;
  write_globals(gpu, g0, g);
  // The field group carries light settings of its own, which are given the same sun as the raster
  // globals.
  RaymarchGlobals field{};
  field.light_dir = Vec4(0, 1, 0, 0);
  field.light_color = Vec4(1, 1, 1, 0);
  upload_raymarch_globals(raymarcher, gpu, field);

  InstanceParams params;
  // A pure red tint without specular under a white sun keeps green and blue near zero, so the
  // check on top.g + top.b would notice a highlight or a wrong tint.
  params.tint = Vec3(1, 0, 0);
  params.specular_strength = 0.0f;
  const RasterInstance inst = make_raster_instance(translate(-eye), params);
  const MeshBuffers cube = create_mesh_buffers(gpu, make_cube_mesh(0.5f));
  Buffer inst_buf = store_of<RasterInstance>(gpu, "inst", {inst}, BufferUsages::VERTEX | BufferUsages::COPY_DST);

  constexpr uint32_t kSize = 64;
  Texture target = d.create_texture({"target", {kSize, kSize, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba16Float,
                                     TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
  Texture depth_tex = d.create_texture({"depth", {kSize, kSize, 1}, 1, 1, TextureDimension::D2,
                                        TextureFormat::Depth32Float, TextureUsages::RENDER_ATTACHMENT, {}});
  // Rgba16Float takes 8 bytes a pixel, so a row is 64 * 8 = 512 bytes. That is a multiple of the
  // 256 bytes WebGPU asks of a row in a texture-to-buffer copy; another kSize may need padded
  // rows.
  const uint32_t pitch = kSize * 8;
  Buffer readback = d.create_buffer({"readback", pitch * kSize, BufferUsages::COPY_DST | BufferUsages::MAP_READ, false});
  CommandEncoder enc = d.create_command_encoder("cube");
  {
    // The enclosing block ends the pass object's lifetime before the copy is recorded on the same
    // encoder.
    RenderPass pass = enc.begin_render_pass(
        {"cube",
         {RenderPassColorAttachment{target.create_view(), {}, Color{0, 0, 1, 1}}},
         RenderPassDepthStencilAttachment{depth_tex.create_view(), Operations{}, 1.0f}});
    pass.set_pipeline(pipelines[0]);
    pass.set_bind_group(0, g0.group.group);
    pass.set_bind_group(1, surface.group);
    pass.set_bind_group(2, raymarcher.field_group);
    pass.set_vertex_buffer(0, cube.vertex_buffer);
    pass.set_vertex_buffer(1, inst_buf);
    pass.set_index_buffer(cube.index_buffer, IndexFormat::Uint32);
    pass.draw_indexed(cube.index_count);
  }
  enc.copy_texture_to_buffer({target, 0, {}, TextureAspect::All}, {readback, {0, pitch, kSize}}, {kSize, kSize, 1});
  gpu.queue.submit(enc.finish());
  const auto bytes = read_buffer(readback);
  // The pixel reads below are raw copies at computed offsets, so a short readback has to stop the
  // test here.
  ASSERT_EQ(bytes.size(), std::size_t{pitch} * kSize);

  // Projects a world point and reads the pixel it falls in. Clip y points up while rows run down,
  // hence the flipped sign. The world origin lies on the view axis and gives x = y = 32, byte 32 *
  // 512 + 32 * 8 = 16640. Nothing clamps the result, so the point must be inside the view.
  auto pixel_of = [&](Vec3 world) {
    const Vec4 c = g.view_proj * Vec4(world - eye, 1.0f);
    const float x = (c.x / c.w * 0.5f + 0.5f) * kSize, y = (0.5f - c.y / c.w * 0.5f) * kSize;
    Vec4 out;
    uint16_t h[4];
    std::memcpy(h, bytes.data() + std::size_t(y) * pitch + std::size_t(x) * 8, 8);
    for (int i = 0; i < 4; ++i) out[i] = half_to_float(h[i]);
    return out;
  };
  const Vec4 top = pixel_of({0.0f, 0.5f, 0.0f});
  const Vec4 side = pixel_of({0.0f, 0.0f, 0.5f});
  Vec4 background;
  {
    uint16_t h[4];
    std::memcpy(h, bytes.data() + std::size_t(kSize / 2) * 8, 8);  // top row, above the cube
    for (int i = 0; i < 4; ++i) background[i] = half_to_float(h[i]);
  }
  EXPECT_GT(top.r, 0.9f);
  EXPECT_LT(top.g + top.b, 0.05f);
  EXPECT_GT(side.r, 0.0f);
  // The top faces the sun squarely, while the front face is at 90 degrees to it and keeps little
  // more than the 0.1 ambient, so a margin of 0.5 holds easily.
  EXPECT_GT(top.r, side.r + 0.5f) << "lit from above";
  // Exact comparison works because the clear colour consists of zeros and ones, which half floats
  // represent exactly.
  EXPECT_EQ(background, Vec4(0, 0, 1, 1));
}

// ---- single functions through the rig ----------------------------------------------

// Every case is three vec4: (op, a, b, c) then two vectors. Derivatives are
// taken before the switch, in uniform control flow; a case that needs them
// is written twice, so both pixels of its quad agree and the derivatives of
// its constant inputs are zero.
const char* kRasterCases = R"(
@group(3) @binding(0) var<storage, read> cases: array<vec4<f32>>;

fn identity_instance(params: vec4<f32>) -> InstanceIn {
  var inst: InstanceIn;
  inst.m0 = vec4<f32>(1.0, 0.0, 0.0, 0.0);
  inst.m1 = vec4<f32>(0.0, 1.0, 0.0, 0.0);
  inst.m2 = vec4<f32>(0.0, 0.0, 1.0, 0.0);
  inst.m3 = vec4<f32>(0.0, 0.0, 0.0, 1.0);
  inst.n0 = inst.m0;
  inst.n1 = inst.m1;
  inst.n2 = inst.m2;
  inst.params = params;
  inst.color = vec4<f32>(1.0);
  return inst;
}

fn rig_case(i: u32) -> vec4<f32> {
  let c0 = cases[3u * i];
  let c1 = cases[3u * i + 1u];
  let c2 = cases[3u * i + 2u];
  let frame = tangent_frame(c1.xyz, c2.xyz, c1.xy);
  let splat = terrain_splat(c1, c2.xyz, c2.xyz, vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(0.0), vec3<f32>(0.0));
  switch u32(c0.x) {
    case 0u: {
      let e = ext_at(u32(c0.y));
      return vec4<f32>(e.rough, f32(e.flags), e.jitter, e.ior);
    }
    case 1u: {
      let o = build_vs(vec3<f32>(0.0), vec3<f32>(0.0, 1.0, 0.0), vec2<f32>(0.0),
                       identity_instance(vec4<f32>(16.0, 0.0, c0.y, 1.0)), u32(c0.z), 0u, 0.0);
      return o.vcolor;
    }
    case 2u: {
      let s = skin_vertex(c1.xyz, c2.xyz, u32(c0.y), u32(c0.z));
      let o = build_vs(s.pos, s.normal, vec2<f32>(0.0), identity_instance(vec4<f32>(0.0)), 0u, 0u, 0.0);
      return vec4<f32>(s.pos, length(s.normal) + length(o.normal));
    }
    case 3u: { return jitter_clip(c1, c0.y); }
    case 4u: { return vec4<f32>(frame[0], 0.0); }
    case 5u: { return vec4<f32>(tilt_normal(frame, vec3<f32>(0.5, 0.5, 1.0), c0.y), 0.0); }
    case 6u: { return vec4<f32>(map_uv(c1.xy, c2, vec4<f32>(2.0, 2.0, 0.0, 0.0)), 0.0, 0.0); }
    case 7u: { return splat; }
    case 8u: { return vec4<f32>(sun_map_vis(c1.xyz, c2.xyz), 0.0, 0.0, 0.0); }
    case 9u: {
      return vec4<f32>(d_ggx(1.0, 0.5), v_smith(1.0, 1.0, 0.5), f_schlick(vec3<f32>(0.04), 0.5).x,
                       env_brdf(vec3<f32>(0.04), 0.5, 0.5).x);
    }
    case 10u: {
      let s = ssr_trace(c1.xyz, vec3<f32>(0.0, 0.0, 1.0), c2.xyz, 0.1, rig_pix);
      return vec4<f32>(s.color, s.hit);
    }
    case 11u: { return vec4<f32>(refracted(c1.xyz, vec3<f32>(0.0, 0.0, 1.0), c2.xyz, 0.0, c0.y, 0.1), 0.0); }
    case 12u: { return vec4<f32>(point_diffuse_lit(c1.xyz, c2.xyz, rig_pix), 0.0); }
    case 13u: {
      let k = point_ggx(c1.xyz, c2.xyz, c2.xyz, vec3<f32>(0.04), 0.5, rig_pix);
      return vec4<f32>(k.diffuse, k.spec.x);
    }
    default: { return vec4<f32>(-1.0); }
  }
}
)";

// The members are flattened in this order into the case buffer, where rig_case reads them as c0,
// c1 and c2 at 3i, 3i + 1 and 3i + 2.
struct Case {
  Vec4 head, a, b;
};

// The same list of cases is drawn twice with one pipeline under different settings, so the indices
// returned by add are valid in both result vectors.
TEST_F(RasterGpu, SurfaceVertexAndLightingFunctions) {
  Group0 g0 = make_group0(gpu, ShaderStages::VERTEX | ShaderStages::FRAGMENT);
  // WGSL has no linking step, so the cases must be in one module with the raster text to call its
  // functions.
  const std::string module = std::string(raster_text()) + kRasterCases + render_test::rig_entries();
  const render_test::RigLayout layout = render_test::create_rig_layout(gpu.device, raymarcher, g0.group, surface);
  const RenderPipeline pipeline = render_test::create_rig_pipeline(gpu.device, layout, module);
  ASSERT_EQ(all_errors(), "");

  const Vec3 oblique(std::sin(glm::radians(60.0f)), 0.0f, 0.5f);  // 60 degrees off the normal
  std::vector<Vec4> flat;
  // A case that takes derivatives fills both pixels of its quad.
  auto add = [&](Case c, bool quad = false) {
    if (quad && (flat.size() / 3) % 2 == 1) flat.insert(flat.end(), {Vec4(-1.0f), Vec4(0.0f), Vec4(0.0f)});
    const std::size_t at = flat.size() / 3;
    for (int k = 0; k < (quad ? 2 : 1); ++k) flat.insert(flat.end(), {c.head, c.a, c.b});
    return at;
  };
  const auto ext1 = add({Vec4(0, 1, 0, 0), {}, {}});
  const auto ext_past = add({Vec4(0, 5, 0, 0), {}, {}});
  // Vertex 4000000 lies far beyond the two-word paint store, so white can only come out if a zero
  // paint base avoids using what the store holds.
  const auto unpainted = add({Vec4(1, 0, 4e6f, 0), {}, {}});
  const auto painted = add({Vec4(1, 2, 0, 0), {}, {}});  // entry 1: black, clear
  const auto weightless = add({Vec4(2, 0, 0, 0), Vec4(1, 2, 3, 0), Vec4(0, 1, 0, 0)});
  const auto collapsed = add({Vec4(2, 1, 0, 0), Vec4(1, 2, 3, 0), Vec4(0, 1, 0, 0)});
  const auto no_jitter = add({Vec4(3, 0, 0, 0), Vec4(0.123f, 0.456f, 0.5f, 1), {}});
  const auto eye_plane = add({Vec4(3, 10, 0, 0), Vec4(0.123f, 0.456f, 0.5f, 1e-5f), {}});
  const auto snapped = add({Vec4(3, 10, 0, 0), Vec4(0.123f, 0.456f, 0.5f, 1), {}});
  const auto up_frame = add({Vec4(4, 0, 0, 0), Vec4(2, 3, 4, 0), Vec4(0, 0, 1, 0)}, true);
  const auto flat_map = add({Vec4(5, 1, 0, 0), Vec4(2, 3, 4, 0), Vec4(0.6f, 0, 0.8f, 0)}, true);
  const auto tiled = add({Vec4(6, 0, 0, 0), Vec4(0.75f, 0.5f, 0, 0), Vec4(0, 0, 0, 1)});
  const auto slot255 = add({Vec4(7, 0, 0, 0), Vec4(0.2f, 0.4f, 0.6f, 1), Vec4(0, 0, 0, 0)});
  const auto map_mid = add({Vec4(8, 0, 0, 0), Vec4(0, 0, 0.5f, 0), Vec4(0)});
  const auto map_border = add({Vec4(8, 0, 0, 0), Vec4(1, 0, 0.5f, 0), Vec4(0)});
  // With the identity sun matrix, x = 0.96 maps to 0.96 * 0.5 + 0.5 = 0.98 across the map, the
  // middle of the stretch from 0.96 to 1.
  const auto map_fade = add({Vec4(8, 0, 0, 0), Vec4(0.96f, 0, 0.5f, 0), Vec4(0)});  // halfway into the last 4%
  const auto ggx = add({Vec4(9, 0, 0, 0), {}, {}});
  const auto ssr = add({Vec4(10, 0, 0, 0), Vec4(0, 0, 0.5f, 0), Vec4(0, 0, 1, 0)});
  const auto glass = add({Vec4(11, 0.8f, 0, 0), Vec4(0, 0, 0.5f, 0), Vec4(oblique, 0)});
  const std::size_t count = flat.size() / 3;

  // First draw: no sun map, screen-space reflection on, 1 x 1 history.
  Globals g = plain_globals();
  write_globals(gpu, g0, g);
  RaymarchGlobals field{};
  field.view_proj = Mat4(1.0f);
  field.inv_view_proj = Mat4(1.0f);
  // The first lane switches the reflections on. They are on here with the tiny history and off in
  // the second draw with a larger one, so each reason for no reflection is tested without the
  // other.
  field.ssr = Vec4(1, 2, 16, 0.5f);
  upload_raymarch_globals(raymarcher, gpu, field);
  const auto a = render_test::draw_rig(gpu, layout, pipeline, raymarcher.field_group, flat, 3);
  ASSERT_EQ(a.size(), count);

  EXPECT_EQ(a[ext1], Vec4(0.3f, 8, 7, 2));
  // The store has two entries, so index 5 must end up on the last one instead of reading past the
  // end.
  EXPECT_EQ(a[ext_past], a[ext1]);
  EXPECT_EQ(a[unpainted], Vec4(1)) << "unpainted reads white";
  EXPECT_EQ(a[painted], Vec4(0));
  // w: the normal's length out of skinning plus out of the shared tail.
  EXPECT_EQ(Vec3(a[weightless]), Vec3(6, 2, 3)) << "weights summing to 0 take the fallback";
  EXPECT_NEAR(a[weightless].w, 2.0f, 1e-6f);
  // NaN compares unequal to everything, so this equality also proves that normalising the zero
  // normal produced none.
  EXPECT_EQ(a[collapsed], Vec4(0, 2, 0, 0)) << "a collapsed bone gives a zero normal, never NaN";
  EXPECT_EQ(a[no_jitter], Vec4(0.123f, 0.456f, 0.5f, 1));
  // With w near zero the position must come through unchanged even though jitter is 10, because
  // snapping divides by w.
  EXPECT_EQ(a[eye_plane], Vec4(0.123f, 0.456f, 0.5f, 1e-5f));
  // Jitter 10 snaps to tenths: 0.123 * 10 = 1.23 rounds to 1 and gives 0.1, and 0.456 * 10 = 4.56
  // rounds to 5 and gives 0.5.
  EXPECT_NEAR(a[snapped].x, 0.1f, 1e-6f);
  EXPECT_NEAR(a[snapped].y, 0.5f, 1e-6f);
  // The quad's constant inputs have zero derivatives, so the tangent must come from the up vector
  // instead: (0, 1, 0) cross (0, 0, 1) is (1, 0, 0).
  EXPECT_EQ(a[up_frame], Vec4(1, 0, 0, 0)) << "the frame from the fixed up vector";
  EXPECT_NEAR(glm::distance(Vec3(a[flat_map]), Vec3(0.6f, 0, 0.8f)), 0.0f, 1e-6f) << "a flat map keeps n";
  // Tiling scales about the centre of the texture: (0.75 - 0.5) * 2 + 0.5 = 1.0, while 0.5 stays
  // where it is.
  EXPECT_NEAR(a[tiled].x, 1.0f, 1e-6f);
  EXPECT_NEAR(a[tiled].y, 0.5f, 1e-6f);
  EXPECT_EQ(a[slot255], Vec4(0.2f, 0.4f, 0.6f, 0)) << "slot 255 renders its tint";
  for (auto i : {map_mid, map_border, map_fade}) EXPECT_EQ(a[i].x, -1.0f) << "no map: the march decides";
  // At a half-vector cosine of 1 the distribution is 1 / (pi * 0.5 * 0.5) = 1.27324.
  EXPECT_NEAR(a[ggx].x, 1.27324f, 1e-4f);
  EXPECT_NEAR(a[ggx].y, 0.25f, 1e-6f);
  // Schlick's term at cosine 0.5 is 0.04 + 0.96 * 0.5^5 = 0.04 + 0.03.
  EXPECT_NEAR(a[ggx].z, 0.07f, 1e-6f);
  EXPECT_NEAR(a[ggx].w, 0.049885f, 1e-5f);
  EXPECT_EQ(a[ssr], Vec4(0)) << "a 1 x 1 history: no reflection";
  EXPECT_EQ(a[glass], Vec4(0)) << "a 1 x 1 history: nothing through the glass";

  // Second draw: the sun map on, screen-space reflection off, a 2 x 2 history.
  g.sun_map = Vec4(1, 0, 0, 0);
  write_globals(gpu, g0, g);
  field.ssr.x = 0.0f;
  upload_raymarch_globals(raymarcher, gpu, field);
  Texture history = gpu.device.create_texture({"history", {2, 2, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                               TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
  std::vector<uint8_t> green(16);
  // The vector starts zeroed, so setting bytes 1 and 3 of each texel makes it opaque green, a
  // colour the cases can have got from nowhere but the history.
  for (int i = 0; i < 4; ++i) green[4 * i + 1] = 255, green[4 * i + 3] = 255;
  gpu.queue.write_texture({history, 0, {}, TextureAspect::All}, green, {0, 8, 2}, {2, 2, 1});
  raymarcher.scene_history = std::make_pair(history.create_view(), raster.neutral_sampler);
  // A bind group keeps the views it was made with, so assigning scene_history has no effect on
  // drawing until the groups are rebuilt. The field group is read from the raymarcher again for
  // the draw below.
  rebuild_field_bind_groups(raymarcher, gpu.device);
  const auto b = render_test::draw_rig(gpu, layout, pipeline, raymarcher.field_group, flat, 3);
  ASSERT_EQ(b.size(), count);
  EXPECT_EQ(b[map_mid].x, 0.0f) << "inside the map, behind its depth";
  EXPECT_EQ(b[map_border].x, 1.0f) << "the border is lit";
  EXPECT_NEAR(b[map_fade].x, 0.5f, 1e-4f) << "the last 4% fade to lit";
  EXPECT_EQ(b[ssr].w, 0.0f) << "switched off: no reflection";
  // Taken literally, 0.8 at 60 degrees would need a sine of 0.866 / 0.8 = 1.08, which no refracted
  // ray has. With the index held at 1 the ray goes straight on and finds the green history.
  EXPECT_EQ(b[glass], Vec4(0, 1, 0, 0)) << "ior 0.8 refracts as 1: no total internal reflection";
}

// The lamp loops skip a lamp only where its range cannot reach: a surface
// just inside a range is lit by it, one just outside is not, and the lamps
// that reach add in order whichever their neighbours in a group of pixels
// reach.
TEST_F(RasterGpu, LampsLightAsFarAsTheirRangeWhateverTheirNeighboursReach) {
  Group0 g0 = make_group0(gpu, ShaderStages::VERTEX | ShaderStages::FRAGMENT);
  const std::string module = std::string(raster_text()) + kRasterCases + render_test::rig_entries();
  const render_test::RigLayout layout = render_test::create_rig_layout(gpu.device, raymarcher, g0.group, surface);
  // With shaped lamps left out the loops walk only the lamps in reach; with
  // them in, every lamp.
  const RenderPipeline every = render_test::create_rig_pipeline(gpu.device, layout, module);
  // Both pipelines come from the same module and differ only in this override constant, so any
  // difference in their output comes from how the lamps are walked.
  const RenderPipeline points =
      render_test::create_rig_pipeline(gpu.device, layout, module, {{"with_area_lights", 0.0}});
  ASSERT_EQ(all_errors(), "");

  // Three lamps of range 2 above the origin at heights 1, 3 and 10, and one
  // of range 4 at height 5; the surface faces up.
  Globals g = plain_globals();
  g.point_count = Vec4(4, 0, 0, 0);
  const float height[] = {1.0f, 3.0f, 10.0f, 5.0f}, range[] = {2.0f, 2.0f, 2.0f, 4.0f};
  for (int i = 0; i < 4; ++i) {
    g.point_pos[i] = Vec4(0, height[i], 0, range[i]);
    // Red differs per lamp, 0.25, 0.5, 0.75 and 1, so a sum that includes the wrong lamp shows up
    // in the colour as well as in the brightness.
    g.point_color[i] = Vec4(0.25f * float(i + 1), 1, 0, 0);
    g.point_cone[i] = Vec4(-1, 0, 0, 0);
  }
  write_globals(gpu, g0, g);
  upload_raymarch_globals(raymarcher, gpu, RaymarchGlobals{});
  // The light one lamp gives a point on the axis at height y.
  auto lamp = [&](int i, float y) {
    const float x = std::clamp(1.0f - std::max(std::abs(height[i] - y), 1e-4f) / range[i], 0.0f, 1.0f);
    return Vec3(g.point_color[i]) * (x * x);
  };
  const Vec4 up(0, 1, 0, 0);
  // The heights straddle the edges. At 0.999 the lamps at 3 and 5 are 2.001 and 4.001 away, just
  // out of reach, and at 1.0005 both are just within it. The lamp at 10 reaches none of these
  // heights.
  const float heights[] = {0.0f, 0.999f, 1.0005f, 1.5f, 2.0f, 2.999f, 3.0f, 4.999f, 5.0f, -3.0f};
  std::vector<Vec4> flat;
  // Each height adds two cases, so height k has its Blinn-Phong result at 2k and its metal-rough
  // result at 2k + 1.
  for (float y : heights)
    for (float kind : {12.0f, 13.0f}) flat.insert(flat.end(), {Vec4(kind, 0, 0, 0), Vec4(0, y, 0, 0), up});
  const auto out = render_test::draw_rig(gpu, layout, points, raymarcher.field_group, flat, 3);
  ASSERT_EQ(out.size(), flat.size() / 3);
  // The results must match bit for bit, so skipping lamps may not change the order in which the
  // remaining ones are added.
  EXPECT_EQ(out, render_test::draw_rig(gpu, layout, every, raymarcher.field_group, flat, 3));
  for (std::size_t k = 0; k < std::size(heights); ++k) {
    const float y = heights[k];
    Vec3 want(0.0f);
    // Only lamps above the surface face it.
    for (int i = 0; i < 4; ++i)
      if (height[i] > y) want += lamp(i, y);
    EXPECT_NEAR(glm::distance(Vec3(out[2 * k]), want), 0.0f, 1e-5f) << "Blinn-Phong's lamps at height " << y;
    // The metal-rough result is compared only as lit or unlit, because lamp() models the falloff
    // and not that shading's brightness.
    EXPECT_EQ(Vec3(out[2 * k + 1]) == Vec3(0.0f), want == Vec3(0.0f)) << "the metal-rough lamps at height " << y;
  }
  // At 1.0005 the surface lies just inside the ranges of the lamps at 3 and 5.
  EXPECT_NEAR(out[2 * 2].x, 0.5f * 0.00025f * 0.00025f + 1.0f * 0.000125f * 0.000125f, 1e-9f)
      << "a surface just inside two ranges is lit by both";
  EXPECT_EQ(out[2 * 9], Vec4(0.0f)) << "past every range nothing lights";
}

}  // namespace raster_shader_test
