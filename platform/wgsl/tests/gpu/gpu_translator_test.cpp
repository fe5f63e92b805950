// WGSL through the GPU layer's GL back end, with the translator given to the
// device.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vx_gpu/errors.hpp"
#include "vx_gpu/gpu.hpp"
#include "vx_gpu_test/gl_fixture.hpp"
#include "vx_wgsl/gpu_translator.hpp"
#include "vx_wgsl/module_check.hpp"
#include "vx_wgsl/wgsl.hpp"
#include "vx_wgsl_test/computed_values.hpp"
#include "vx_wgsl_test/test_data.hpp"

namespace {

using vx_wgsl_test::data;

// Drives WGSL through the whole GPU layer: modules are created from WGSL text, pipelines from the
// modules, and results are read back as bytes. The base fixture supplies the device, the queue and
// the collected errors, and takes the translator from the override below. Tests compile the same
// text once more on their own to get its reflection, which layouts() turns into bind group
// layouts. Failures arrive in the error list and not as return values, so the tests look there
// before they trust pixels.
class Translator : public vx_gpu_test::GlTest {
 protected:
  std::shared_ptr<const vx_gpu::ShaderTranslator> translator() const override { return vx_wgsl::gpu_translator(); }

  // Bind group layouts straight from the reflection.
  std::vector<vx_gpu::BindGroupLayout> layouts(const vx_wgsl::Reflection& r) {
    std::vector<vx_gpu::BindGroupLayout> out;
    for (const auto& g : r.groups) {
      while (out.size() < g.group) out.push_back(device.create_bind_group_layout({"empty", {}}));
      std::vector<vx_gpu::BindGroupLayoutEntry> entries;
      for (const auto& b : g.bindings) {
        uint32_t vis = (b.visibility & vx_wgsl::kVisibleVertex ? vx_gpu::ShaderStages::VERTEX : 0) |
                       (b.visibility & vx_wgsl::kVisibleFragment ? vx_gpu::ShaderStages::FRAGMENT : 0);
        // A binding that neither stage uses would end up visible nowhere; it is declared for the
        // fragment stage so that the layout still holds it.
        if (!vis) vis = vx_gpu::ShaderStages::FRAGMENT;
        switch (b.kind) {
          case vx_wgsl::BindingKind::UniformBuffer: entries.push_back(vx_gpu::BindGroupLayoutEntry::uniform(b.binding, vis)); break;
          case vx_wgsl::BindingKind::ReadOnlyStorageBuffer: entries.push_back(vx_gpu::BindGroupLayoutEntry::storage(b.binding, vis)); break;
          case vx_wgsl::BindingKind::Sampler:
          case vx_wgsl::BindingKind::ComparisonSampler:
            entries.push_back(vx_gpu::BindGroupLayoutEntry::sampler(
                b.binding, vis, b.kind == vx_wgsl::BindingKind::Sampler ? vx_gpu::SamplerBindingType::Filtering : vx_gpu::SamplerBindingType::Comparison));
            break;
          default: {
            // The remaining kinds are treated as textures. What is not depth is declared as float,
            // and what is neither a 2D array nor 3D is declared as 2D.
            auto st = b.sample_type == vx_wgsl::TextureSampleType::Depth ? vx_gpu::TextureSampleType::Depth : vx_gpu::TextureSampleType::Float;
            auto dim = b.dim == vx_wgsl::TextureDim::D2Array ? vx_gpu::TextureViewDimension::D2Array
                       : b.dim == vx_wgsl::TextureDim::D3   ? vx_gpu::TextureViewDimension::D3
                                                            : vx_gpu::TextureViewDimension::D2;
            entries.push_back(vx_gpu::BindGroupLayoutEntry::texture(b.binding, vis, st, dim));
          }
        }
      }
      out.push_back(device.create_bind_group_layout({"group" + std::to_string(g.group), entries}));
    }
    return out;
  }
};

TEST_F(Translator, BrokenModuleIsReportedWithItsLineAndColumn) {
  // Lines and columns count from 1: four spaces, then "return 1.0 + " take up 17 columns, so nope
  // starts at 18. The returned module is dropped, since the report goes to the error list.
  device.create_shader_module({"broken", "fn f() -> f32 {\n    return 1.0 + nope;\n}\n"});
  EXPECT_TRUE(has_error("2:18: error: unresolved identifier 'nope'")) << all_errors();
}

// Links a large module with four bind groups and two vertex buffers, and counts how often GLSL is
// emitted on the way.
TEST_F(Translator, ForwardRasterShapedPipelineLinks) {
  // The material module, plus an entry that reads every texture of the raster's groups.
  std::string text = vx_wgsl::assemble_module(vx_wgsl_test::raster_text(), vx_wgsl_test::support_prelude(),
                                              data("generated_fragment.wgsl")) + R"(
@fragment fn fs_every(in: VsOut) -> @location(0) vec4<f32> {
    var c = textureSample(terrain_pal, terrain_pal_samp, in.uv, 0) + textureSample(terrain_pal_nearest, terrain_pal_samp_nearest, in.uv, 1);
    c += vec4<f32>(textureSampleCompare(sun_map_tex, sun_map_samp, in.uv, 0.5));
    c += textureSample(tex, samp, in.uv) + textureSample(normal_tex, normal_samp, in.uv) + textureSample(rough_tex, rough_samp, in.uv);
    c += textureSample(metal_tex, metal_samp, in.uv) + textureSample(ao_tex, ao_samp, in.uv);
    c += textureSample(dist_tex, vol_samp, in.lpos) + textureLoad(field_color_tex, vec3<i32>(0), 0) + textureLoad(gi_tex, vec3<i32>(0), 0);
    c += textureLoad(prime_tex, vec2<i32>(0), 0) + textureSample(env_tex, env_samp, in.uv) + textureSample(scene_tex, scene_samp, in.uv);
    c += textureSample(probe_tex, probe_samp, in.uv, 0) + textureSample(vxsl_tex0, vxsl_samp0, in.uv) + textureSample(vxsl_tex1, vxsl_samp1, in.uv);
    return c;
}
)";
  // This compilation is for the reflection; the device gets the text and translates it by itself.
  auto r = vx_wgsl::compile(text);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->reflection.groups.size(), 4u);
  auto module = device.create_shader_module({"raster-vxsl", text});
  vx_gpu::RenderPipelineDescriptor d;
  d.label = "raster-vxsl";
  // One layout, made from the whole module, serves all the pipelines below, including the
  // depth-only one.
  d.layout = device.create_pipeline_layout({"raster-vxsl", layouts(r->reflection)});
  std::vector<vx_gpu::VertexAttribute> inst;
  // Thirteen vec4 attributes, 16 bytes apart, at locations 3 to 15. They follow the three
  // per-vertex ones, and 13 * 16 = 208 is the instance stride given below.
  for (uint32_t i = 0; i < 13; ++i) inst.push_back({vx_gpu::VertexFormat::Float32x4, 16u * i, 3 + i});
  // The per-vertex stride of 32 is two vec3 and one vec2: 12 + 12 + 8 bytes.
  d.vertex = {module, "vs", {}, {{32, vx_gpu::VertexStepMode::Vertex, {{vx_gpu::VertexFormat::Float32x3, 0, 0}, {vx_gpu::VertexFormat::Float32x3, 12, 1}, {vx_gpu::VertexFormat::Float32x2, 24, 2}}},
                                 {208, vx_gpu::VertexStepMode::Instance, inst}}};
  d.depth_stencil = vx_gpu::DepthStencilState{};
  for (const char* fs : {"fs_vxsl", "fs_every"}) {
    d.fragment = vx_gpu::FragmentState{module, fs, {}, {vx_gpu::ColorTargetState{vx_gpu::TextureFormat::Rgba16Float, {}, vx_gpu::ColorWrites::ALL}}};
    // The counter runs on for the life of the device, so the test compares differences.
    uint64_t emissions = device.stats().glsl_emissions;
    auto p = device.create_render_pipeline(d);
    EXPECT_TRUE(errors.empty()) << fs << ": " << all_errors();
    // The texture units come from the reflection: GLSL is emitted once per stage.
    EXPECT_EQ(device.stats().glsl_emissions - emissions, 2u) << fs;
    const auto& map = p.binding_map();
    // The number is the same for both fragment entries because buffers are numbered from the
    // shared layout, whereas texture units follow what the entry reads.
    EXPECT_EQ(map.storage_buffers.size(), 7u);
    if (std::string(fs) == "fs_every") {
      // fs_every names 17 different textures, so 15 is a lower bound and not the exact count.
      EXPECT_GE(map.texture_units.size(), 15u);
    }
  }
  d.fragment.reset();  // depth only: one stage, one emission
  uint64_t emissions = device.stats().glsl_emissions;
  device.create_render_pipeline(d);
  EXPECT_TRUE(errors.empty()) << all_errors();
  EXPECT_EQ(device.stats().glsl_emissions - emissions, 1u);
}

// Checks four things in two pixels: an override value, a storage buffer, a struct returned from a
// function, and a texture and sampler passed as parameters.
TEST_F(Translator, OverrideStorageAndTexturePairThroughThePipeline) {
  // The three vertices form a triangle larger than the target, so both pixels are covered. Pixel
  // centres lie at x = 0.5 and 1.5, so the test against 1.0 sends the left pixel to the buffer
  // values and the right one to the texture.
  const char* text = R"(
@group(0) @binding(0) var<storage, read> values: array<f32>;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var samp: sampler;
override scale: f32 = 1.0;
struct Two { a: f32, b: f32, }
fn two(x: f32) -> Two { return Two(x, -x); }
fn tap(t: texture_2d<f32>, s: sampler) -> vec4<f32> { return textureSampleLevel(t, s, vec2<f32>(0.5), 0.0); }
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
    if (pos.x < 1.0) { let t = two(values[1] * scale); return vec4<f32>(t.a, t.b, f32(arrayLength(&values)), round(values[0])); }
    return tap(tex, samp);
}
)";
  auto r = vx_wgsl::compile(text);
  ASSERT_TRUE(r) << r.error().to_string();
  auto module = device.create_shader_module({"values", text});
  vx_gpu::RenderPipelineDescriptor d;
  d.label = "values";
  // Kept in a variable because the bind group further down has to be made from the same layout as
  // the pipeline.
  auto groups = layouts(r->reflection);
  d.layout = device.create_pipeline_layout({"values", groups});
  d.vertex = {module, "vs", {}, {}};
  // scale is raised from its default 1.0 to 4.0, so values[1] * scale is 1.5 * 4 = 6. The float
  // target keeps 6 and -6, which an 8-bit normalized format would clamp.
  d.fragment = vx_gpu::FragmentState{module, "fs", {{"scale", 4.0}}, {vx_gpu::ColorTargetState{vx_gpu::TextureFormat::Rgba32Float, {}, vx_gpu::ColorWrites::ALL}}};
  auto p = device.create_render_pipeline(d);
  ASSERT_TRUE(errors.empty()) << all_errors();

  // Three floats make 12 bytes, from which arrayLength must find 3. The first one is 2.5 to tell
  // rounding to even, 2, from rounding up, 3.
  std::vector<float> values{2.5f, 1.5f, 0.0f};
  vx_gpu::Buffer vb = device.create_buffer({"values", 12, vx_gpu::BufferUsages::STORAGE | vx_gpu::BufferUsages::COPY_DST, false});
  std::vector<uint8_t> bytes(12);
  std::memcpy(bytes.data(), values.data(), 12);
  queue.write_buffer(vb, 0, bytes);
  vx_gpu::Texture tex = device.create_texture({"tex", {1, 1, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Rgba8Unorm,
                                               vx_gpu::TextureUsages::TEXTURE_BINDING | vx_gpu::TextureUsages::COPY_DST, {}});
  // As normalized bytes these are 51/255 = 0.2, 102/255 = 0.4, 153/255 = 0.6 and 1.
  std::vector<uint8_t> texel{51, 102, 153, 255};
  queue.write_texture({tex, 0, {}, vx_gpu::TextureAspect::All}, texel, {0, 4, 1}, {1, 1, 1});
  vx_gpu::Sampler smp = device.create_sampler({});
  auto bg = device.create_bind_group({"values", groups[0], {vx_gpu::BindGroupEntry::of(0, vb), vx_gpu::BindGroupEntry::of(1, tex.create_view()), vx_gpu::BindGroupEntry::of(2, smp)}});
  vx_gpu::Texture rt = device.create_texture({"target", {2, 1, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Rgba32Float,
                                              vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
  auto enc = device.create_command_encoder();
  {
    // The inner scope ends the pass before the encoder is finished.
    auto pass = enc.begin_render_pass({"draw", {vx_gpu::RenderPassColorAttachment{rt.create_view(), {}, {0, 0, 0, 0}}}, {}});
    pass.set_pipeline(p);
    pass.set_bind_group(0, bg);
    pass.draw(3, 1, 0, 0);
  }
  queue.submit(enc.finish());
  auto pixels = read_texture(rt, 0, {}, {2, 1, 1});
  // Two pixels of four 32-bit floats. The size is asserted first because the copy below reads 32
  // bytes.
  ASSERT_EQ(pixels.size(), 32u);
  float px[8];
  std::memcpy(px, pixels.data(), 32);
  ASSERT_TRUE(errors.empty()) << all_errors();
  EXPECT_EQ(px[0], 6.0f);   // the override applied
  EXPECT_EQ(px[1], -6.0f);  // a struct returned from a function
  EXPECT_EQ(px[2], 3.0f);   // arrayLength
  EXPECT_EQ(px[3], 2.0f);   // round(2.5) is even
  EXPECT_NEAR(px[4], 0.2f, 1e-6);  // a texture and sampler passed to a function
  EXPECT_NEAR(px[6], 0.6f, 1e-6);
}

// Runs the same shader and comparison as the direct OpenGL test, but lets the GPU layer do the
// binding, the clip convention and the draw.
TEST_F(Translator, ComputedValuesMatchCpuReferencesThroughThePipeline) {
  auto r = vx_wgsl::compile(vx_wgsl_test::kComputedValues);
  ASSERT_TRUE(r) << r.error().to_string();
  auto groups = layouts(r->reflection);
  auto module = device.create_shader_module({"computed", vx_wgsl_test::kComputedValues});
  vx_gpu::RenderPipelineDescriptor d;
  d.label = "computed";
  d.layout = device.create_pipeline_layout({"computed", groups});
  d.vertex = {module, "vs", {}, {}};
  // The comparison is shared with the direct OpenGL test, so k has to have the same value, 2.5,
  // here as there.
  d.fragment = vx_gpu::FragmentState{module, "fs", {{"k", 2.5}}, {vx_gpu::ColorTargetState{vx_gpu::TextureFormat::Rgba32Float, {}, vx_gpu::ColorWrites::ALL}}};
  auto p = device.create_render_pipeline(d);
  ASSERT_TRUE(errors.empty()) << all_errors();

  using U = vx_gpu::TextureUsages;
  const auto values = vx_wgsl_test::computed_values_data();
  // The buffer size comes from sizeof, which needs a container with its elements stored inline.
  // Within this test the name hides the data() helper.
  auto data = device.create_buffer({"data", sizeof values, vx_gpu::BufferUsages::STORAGE | vx_gpu::BufferUsages::COPY_DST, false});
  queue.write_buffer(data, 0, {reinterpret_cast<const uint8_t*>(values.data()), sizeof values});
  auto depth = device.create_texture({"depth", {1, 1, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Depth32Float,
                                      U::TEXTURE_BINDING | U::COPY_DST, {}});
  float quarter = 0.25f;
  // One depth texel, four bytes, holding 0.25 as a plain float.
  queue.write_texture({depth, 0, {}, vx_gpu::TextureAspect::All}, {reinterpret_cast<const uint8_t*>(&quarter), 4}, {0, 4, 1}, {1, 1, 1});
  // Half floats: a filterable format (32-bit float textures are not).
  auto color = device.create_texture({"color", {4, 4, 1}, 3, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Rgba16Float,
                                      U::TEXTURE_BINDING | U::COPY_DST, {}});
  std::vector<uint16_t> texels;
  for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {0x3400, 0x3800, 0x3A00, 0x3C00});  // 0.25, 0.5, 0.75, 1
  // A row is four texels of four 2-byte halves, 32 bytes, and there are 4 rows. Only the first of
  // the three levels is written. The four values are exact as half floats, so the change of format
  // does not shift the expected results.
  queue.write_texture({color, 0, {}, vx_gpu::TextureAspect::All}, {reinterpret_cast<const uint8_t*>(texels.data()), texels.size() * 2},
                      {0, 32, 4}, {4, 4, 1});
  vx_gpu::SamplerDescriptor linear;
  linear.mag_filter = linear.min_filter = vx_gpu::FilterMode::Linear;
  // Entry numbers follow the shader's bindings: 0 the buffer, 1 the depth texture, 2 the colour
  // texture, 3 the sampler.
  auto bg = device.create_bind_group({"computed", groups[0],
                                      {vx_gpu::BindGroupEntry::of(0, data), vx_gpu::BindGroupEntry::of(1, depth.create_view()),
                                       vx_gpu::BindGroupEntry::of(2, color.create_view()), vx_gpu::BindGroupEntry::of(3, device.create_sampler(linear))}});
  auto rt = device.create_texture({"target", {16, 1, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Rgba32Float,
                                   U::RENDER_ATTACHMENT | U::COPY_SRC, {}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_render_pass({"computed", {vx_gpu::RenderPassColorAttachment{rt.create_view(), {}, {0, 0, 0, 0}}}, {}});
    pass.set_pipeline(p);
    pass.set_bind_group(0, bg);
    pass.draw(3);
  }
  queue.submit(enc.finish());
  auto texels_out = read_texture(rt, 0, {}, {16, 1, 1});
  // 16 pixels of 16 bytes, which become the 64 floats copied below.
  ASSERT_EQ(texels_out.size(), 256u);
  std::vector<float> px(64);
  std::memcpy(px.data(), texels_out.data(), 256);
  ASSERT_TRUE(errors.empty()) << all_errors();
  vx_wgsl_test::expect_computed_values(px);
}

}  // namespace

namespace {

// Covers the target with one colour whose red is the override level. Vertex 0 lands at (-1, -1), 1
// at (3, -1) and 2 at (-1, 3), a triangle that contains the whole clip square. There are no
// bindings, so an empty pipeline layout will do.
const char* kSolid = R"(
override level: f32 = 1.0;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    return vec4<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u), 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(level, 0.0, 0.0, 1.0); }
)";

// Adds short ways to build a pipeline and to see what it draws, for tests about sharing and
// failure. A single red byte tells which pipeline, if any, reached the target.
class Pipelines : public Translator {
 protected:
  // Takes both stages from one module, which must name them vs and fs and use no bindings, as the
  // layout is empty. The constants go to the fragment stage alone. A pipeline object is returned
  // even after a failure; the error is reported through the device.
  vx_gpu::RenderPipeline pipeline(const vx_gpu::ShaderModule& m, const char* label, std::vector<vx_gpu::OverrideConstant> constants = {},
                                  std::optional<vx_gpu::BlendState> blend = {}) {
    vx_gpu::RenderPipelineDescriptor d;
    d.label = label;
    d.layout = device.create_pipeline_layout({label, {}});
    d.vertex = {m, "vs", {}, {}};
    d.fragment = vx_gpu::FragmentState{m, "fs", std::move(constants), {vx_gpu::ColorTargetState{vx_gpu::TextureFormat::Rgba8Unorm, blend, vx_gpu::ColorWrites::ALL}}};
    return device.create_render_pipeline(d);
  }
  // Loads `target`, draws with `p` and reads the first texel's red byte back.
  uint8_t draw_red(const vx_gpu::Texture& target, const vx_gpu::RenderPipeline& p) {
    auto enc = device.create_command_encoder();
    {
      // Load keeps what the target already holds, so a draw that has no effect returns the earlier
      // red byte and not a clear colour.
      auto pass = enc.begin_render_pass(
          {"draw", {vx_gpu::RenderPassColorAttachment{target.create_view(), {vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, {}}}, {}});
      pass.set_pipeline(p);
      pass.draw(3);
    }
    queue.submit(enc.finish());
    auto texel = read_texture(target, 0, {}, {1, 1, 1});
    // A failed read-back gives no bytes and counts as 0, the same as an untouched target.
    return texel.empty() ? 0 : texel[0];
  }
  vx_gpu::Texture target() {
    return device.create_texture({"target", {1, 1, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Rgba8Unorm,
                                  vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
  }
};

// Programs are shared by their GLSL text, not by module or pipeline: two modules with equal source
// and different labels need one link between them.
TEST_F(Pipelines, IdenticalGlslSharesOneLinkedProgram) {
  auto m = device.create_shader_module({"solid", kSolid});
  auto again = device.create_shader_module({"solid again", kSolid});
  uint64_t before = device.stats().programs_linked;
  auto plain = pipeline(m, "plain");
  auto blended = pipeline(again, "blended", {}, vx_gpu::BlendState::alpha_blending());  // blend is GL state, not GLSL
  EXPECT_EQ(device.stats().programs_linked - before, 1u);
  // The value of level is written into the GLSL, so this pipeline cannot use the first program and
  // the count goes up to 2.
  auto half = pipeline(m, "half", {{"level", 0.5}});  // another constant is another text
  EXPECT_EQ(device.stats().programs_linked - before, 2u);
  ASSERT_TRUE(errors.empty()) << all_errors();
  // A shared program outlives the pipeline that linked it.
  plain = {};
  auto t = target();
  // Written with alpha 1, the blended colour replaces what was there, so red is the full 255.
  EXPECT_EQ(draw_red(t, blended), 255);
  // 0.5 * 255 is 127.5, stored as 128.
  EXPECT_EQ(draw_red(t, half), 128);
  // The first pipeline is gone, but blended still uses the same program, so an equal text is found
  // and not linked again.
  auto relinked = pipeline(m, "relinked");
  EXPECT_EQ(device.stats().programs_linked - before, 2u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Repeats the same failures for three frames, as a program with a broken shader would, and expects
// one report per distinct message.
TEST_F(Pipelines, FailedModulesAndPipelinesReportOnceAndDrawNothing) {
  // The handler the player installs: each distinct text once per process.
  device.on_uncaptured_error([](const vx_gpu::GpuError& e) { vx_gpu::on_gpu_error(e); });
  // Empties the list first, so that reports left by earlier tests do not enter the counts.
  vx_gpu::take_gpu_errors();
  // Starts before the first failure, because the lines on standard error are later compared with
  // the list of reports.
  testing::internal::CaptureStderr();
  // Has no vertex entry either, but that is not what gets reported: the module fails to compile at
  // nope, column 64, and the pipeline then names its vertex module as the invalid one.
  const char* broken = "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(nope); }\n";
  // Stages that agree with WGSL's rules but not with each other: the vertex
  // output at location 0 is a vec4, the fragment input a vec2.
  const char* mismatched = R"(
struct VsOut { @builtin(position) pos: vec4<f32>, @location(0) v: vec4<f32>, }
@vertex fn vs(@builtin(vertex_index) i: u32) -> VsOut {
    return VsOut(vec4<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u), 0.0, 1.0), vec4<f32>(1.0));
}
@fragment fn fs(@location(0) v: vec2<f32>) -> @location(0) vec4<f32> { return vec4<f32>(v, 0.0, 1.0); }
)";
  auto t = target();
  for (int frame = 0; frame < 3; ++frame) {
    // Adds the frame number to the message of any check that fails inside the loop.
    SCOPED_TRACE(frame);
    auto bad_module = device.create_shader_module({"broken", broken});
    auto from_bad = pipeline(bad_module, "from broken");
    // This module passes compilation; the disagreement comes to light when the two stages are
    // linked.
    auto unlinked = pipeline(device.create_shader_module({"mismatched", mismatched}), "mismatched");
    // The draw is ignored and Load keeps the texel, so the 0 of a new texture has to survive all
    // six draws.
    EXPECT_EQ(draw_red(t, from_bad), 0);
    EXPECT_EQ(draw_red(t, unlinked), 0);
  }
  // Ends the capture, so output from the checks below goes to the real standard error again.
  std::string err = testing::internal::GetCapturedStderr();
  auto reported = vx_gpu::take_gpu_errors();
  std::string all;
  for (const auto& r : reported) all += r + "\n";
  // Counts the reports that contain the given part; a comparison that holds adds 1.
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (const auto& r : reported) n += r.find(part) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("shader module \"broken\": 1:64: error: unresolved identifier 'nope'"), 1u) << all;
  EXPECT_EQ(count("pipeline \"from broken\": its vertex module is missing or invalid"), 1u) << all;
  EXPECT_EQ(count("pipeline \"mismatched\": the stages did not link"), 1u) << all;
  // Two draws in each of three frames run into this error, six times in all, but the text is the
  // same and so is kept once.
  EXPECT_EQ(count("set_pipeline: the pipeline is invalid"), 1u) << all;
  // Every line of standard error is one of the reported texts.
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  // Holds only while each report is a single line, without a line break inside, and nothing else
  // writes to standard error during the loop.
  EXPECT_EQ(lines, reported.size()) << err;
  // A good pipeline still draws afterwards.
  EXPECT_EQ(draw_red(t, pipeline(device.create_shader_module({"solid", kSolid}), "solid")), 255);
}

}  // namespace
