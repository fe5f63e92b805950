// Drawing on the GL back end: pipelines, bindings, passes and WebGPU's
// conventions, checked by reading the targets back.
#include <array>
#include <cmath>

#include "vx_gpu_test/gl_fixture.hpp"
#include "vx_gpu_test/glsl_module.hpp"
#include "vx_wgsl/gpu_translator.hpp"

namespace {

using namespace vx_gpu_test;

// Rebuilds the value from the sign, 5 exponent bits and 10 mantissa bits. Exponent 0 covers zero
// and the subnormals, which lack the implicit leading 1024. For 0x3800 the exponent is 14 and the
// mantissa 0, so the result is 1024 * 2^-11 = 0.5.
float half_to_float(uint16_t h) {
  int e = (h >> 10) & 31, m = h & 1023;
  float v = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(m + 1024), e - 25);
  return (h & 0x8000) ? -v : v;
}

// Channel c of pixel (x, y) ends up at index (y * width + x) * 4 + c for a four-channel texture,
// which is how the tests index the result. That relies on rows being packed without padding.
std::vector<float> halves(const std::vector<uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    uint16_t h;
    // memcpy reads the two bytes without assuming that the byte buffer is aligned for uint16_t.
    std::memcpy(&h, &bytes[i * 2], 2);
    out[i] = half_to_float(h);
  }
  return out;
}

// The same for 32-bit channels: a Depth32Float texture gives one value per pixel, Rgba32Float
// gives four.
std::vector<float> floats(const std::vector<uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// A full-screen triangle with no vertex buffers; the fragment colour and the
// depth come from a uniform block at (group 0, binding 0).
const char* kFullScreen = R"(
struct Params { color: vec4<f32>, depth: vec4<f32>, }
@group(0) @binding(0) var<uniform> params: Params;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
    return vec4<f32>(p, params.depth.x, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return params.color; }
)";
// The same full-screen triangle with its uniform block at (group 1, binding
// 0), for fragment stages that sample group 0.
const char* kFullScreenVsGroup1 = R"(
struct Params { color: vec4<f32>, depth: vec4<f32>, }
@group(1) @binding(0) var<uniform> params: Params;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
    return vec4<f32>(p, params.depth.x, 1.0);
}
)";

// Shared pieces for the tests below. Most of them build a pipeline and its groups, draw into a
// texture from target(), submit and compare the texels read back. Validation failures collect in
// `errors`, so a test that provokes one has to clear the list before it checks for the next.
class DrawTest : public GlTest {
 protected:
  std::shared_ptr<const ShaderTranslator> translator() const override { return vx_wgsl::gpu_translator(); }
  // COPY_SRC is what lets the tests read the result back, and TEXTURE_BINDING lets a depth target
  // drawn in one pass be sampled in a later one. The texture has one mip level and one layer.
  Texture target(uint32_t w, uint32_t h, TextureFormat f) {
    return device.create_texture({"target", {w, h, 1}, 1, 1, TextureDimension::D2, f,
                                  TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC |
                                      TextureUsages::TEXTURE_BINDING,
                                  {}});
  }
  Buffer uniform(std::vector<float> values) {
    // The shaders' Params block is two vec4s, so the buffer is filled up with zeros to at least 8
    // floats, 32 bytes. Value 4 is `depth.x`, the z of the full-screen triangle; uniform({})
    // therefore draws at depth 0.
    values.resize(std::max<size_t>(values.size(), 8));
    Buffer b = device.create_buffer({"params", values.size() * 4, BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
    queue.write_buffer(b, 0, bytes_of(values));
    return b;
  }
  ShaderModule wgsl(const char* text) {
    ShaderModule m = device.create_shader_module({"test", text});
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. The check
    // looks at the whole list, so an error left over from an earlier step also fails here.
    EXPECT_TRUE(errors.empty()) << all_errors();
    return m;
  }
  // The layout of the full-screen pipelines: one uniform block for both stages.
  BindGroupLayout params_layout() {
    // Each call creates a new object. The pipelines and params_group() call this separately, so
    // their layouts fit together by equal entries and not by identity, as in same_layout.
    return device.create_bind_group_layout(
        {"params", {BindGroupLayoutEntry::uniform(0, ShaderStages::VERTEX | ShaderStages::FRAGMENT)}});
  }
  // Builds a pipeline around a module whose vertex entry is `vs` and whose uniform block sits at
  // group 0, binding 0. Other shader text can be passed as long as it keeps to that; `fs` picks
  // the fragment entry point when the module has several.
  RenderPipeline full_screen(std::vector<std::optional<ColorTargetState>> targets,
                             std::optional<DepthStencilState> depth = {}, const char* text = kFullScreen,
                             std::vector<OverrideConstant> constants = {}, const char* fs = "fs") {
    RenderPipelineDescriptor d;
    d.label = "full-screen";
    d.layout = device.create_pipeline_layout({"full", {params_layout()}});
    ShaderModule m = wgsl(text);
    d.vertex = {m, "vs", {}, {}};
    // No colour targets means no fragment stage at all, which is how the tests get their
    // depth-only pipelines.
    if (!targets.empty()) d.fragment = FragmentState{m, fs, constants, targets};
    d.depth_stencil = depth;
    return device.create_render_pipeline(d);
  }
  BindGroup params_group(const Buffer& b) {
    return device.create_bind_group({"params", params_layout(), {BindGroupEntry::of(0, b)}});
  }
};

// Draws one quad as two instances and checks all 64 pixels, so that a mistake in the vertex
// layout, the index buffer, the first instance, the texture orientation or the storage binding
// shows up as a wrong colour.
TEST_F(DrawTest, TexturedInstancedIndexedTriangles) {
  const char* text = R"(
@group(0) @binding(0) var<uniform> scale: vec4<f32>;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var samp: sampler;
@group(1) @binding(0) var<storage, read> extra: array<vec4<f32>>;
struct VsOut { @builtin(position) pos: vec4<f32>, @location(0) uv: vec2<f32>, @location(1) tint: vec4<f32>, }
@vertex fn vs(@location(0) pos: vec2<f32>, @location(1) uv: vec2<f32>, @location(2) offset: vec2<f32>,
              @location(3) tint: vec4<f32>, @builtin(instance_index) instance: u32) -> VsOut {
    var out: VsOut;
    out.uv = uv;
    out.tint = tint * extra[instance];
    out.pos = vec4<f32>(pos * scale.xy + offset, 0.0, 1.0);
    return out;
}
@fragment fn fs(in: VsOut) -> @location(0) vec4<f32> { return textureSample(tex, samp, in.uv) * in.tint; }
)";
  // Group 0: globals, texture, sampler. Group 1: a vertex-stage storage buffer.
  BindGroupLayout g0 = device.create_bind_group_layout(
      {"g0",
       {BindGroupLayoutEntry::uniform(0, ShaderStages::VERTEX), BindGroupLayoutEntry::texture(1, ShaderStages::FRAGMENT),
        BindGroupLayoutEntry::sampler(2, ShaderStages::FRAGMENT)}});
  BindGroupLayout g1 = device.create_bind_group_layout({"g1", {BindGroupLayoutEntry::storage(0, ShaderStages::VERTEX)}});
  ShaderModule m = wgsl(text);
  RenderPipelineDescriptor d;
  d.label = "textured";
  d.layout = device.create_pipeline_layout({"textured", {g0, g1}});
  // Buffer 0 steps per vertex: position at byte 0 and uv at byte 8, stride 16. Buffer 1 steps per
  // instance: a two-float offset at byte 0 and a four-float tint at byte 8, stride 24. The last
  // number of each attribute is its shader location.
  d.vertex = {m, "vs", {}, {{16, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x2, 8, 1}}},
                            {24, VertexStepMode::Instance, {{VertexFormat::Float32x2, 0, 2}, {VertexFormat::Float32x4, 8, 3}}}}};
  d.fragment = FragmentState{m, "fs", {}, {ColorTargetState{TextureFormat::Rgba16Float, {}, ColorWrites::ALL}}};
  RenderPipeline p = device.create_render_pipeline(d);
  ASSERT_TRUE(errors.empty()) << all_errors();
  // Texture units belong to texture and sampler pairs, so bindings 1 and 2 together take unit 0.
  // The storage buffer likewise gets index 0 although it lives in group 1: the GL slots do not
  // follow the group and binding numbers.
  EXPECT_EQ(p.binding_map().texture_unit({{0, 1}, BindingSlot{0, 2}}), 0u);
  EXPECT_EQ(p.binding_map().storage_index({1, 0}), 0u);

  // A quad from x 0..1 across the whole height; uv (0,0) at the top left.
  std::vector<float> verts{0, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0};
  std::vector<uint16_t> idx{0, 1, 2, 0, 2, 3};
  // Instance 0 is never drawn (first instance 1); 1 is the left half, 2 the right.
  std::vector<float> inst{5, 5, 0, 0, 0, 0, -1, 0, 1, 1, 1, 1, 0, 0, 0.5f, 0.5f, 0.5f, 1};
  // The shader indexes this with instance_index, which counts from the first instance in WebGPU.
  // The two drawn instances thus read rows 1 and 2. If the index started at 0 instead, the left
  // half would pick up the zeros of row 0 and come out black.
  std::vector<float> extra{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0.5f};
  auto make = [&](const char* label, auto& v, uint32_t usage) {
    // Buffer writes go in multiples of 4 bytes in WebGPU, so the size is rounded up and the data
    // padded with zeros to match. Three 16-bit indices, 6 bytes, would become 8; the six used here
    // already fill 12.
    Buffer b = device.create_buffer({label, (v.size() * sizeof(v[0]) + 3) / 4 * 4, usage | BufferUsages::COPY_DST, false});
    auto bytes = bytes_of(v);
    std::vector<uint8_t> padded(bytes.begin(), bytes.end());
    padded.resize(b.size());
    queue.write_buffer(b, 0, padded);
    return b;
  };
  Buffer vb = make("verts", verts, BufferUsages::VERTEX);
  Buffer ib = make("indices", idx, BufferUsages::INDEX);
  Buffer instb = make("instances", inst, BufferUsages::VERTEX);
  Buffer extrab = make("extra", extra, BufferUsages::STORAGE);
  Buffer globals = uniform({1, 1, 0, 0});

  Texture tex = device.create_texture({"tex", {2, 2, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba8Unorm,
                                       TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
  // The top row is red and green, the bottom row blue and white, so a flip in either direction
  // changes the picture.
  std::vector<uint8_t> texels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  // The layout is offset 0, 8 bytes per row for two texels of 4 bytes, and 2 rows. A queue write
  // does not need the 256-byte row alignment that buffer copies do.
  queue.write_texture({tex, 0, {}, TextureAspect::All}, texels, {0, 8, 2}, {2, 2, 1});
  Sampler smp = device.create_sampler({});
  BindGroup bg0 = device.create_bind_group(
      {"g0", g0, {BindGroupEntry::of(0, globals), BindGroupEntry::of(1, tex.create_view()), BindGroupEntry::of(2, smp)}});
  BindGroup bg1 = device.create_bind_group({"g1", g1, {BindGroupEntry::of(0, extrab)}});

  Texture rt = target(8, 8, TextureFormat::Rgba16Float);
  auto enc = device.create_command_encoder();
  {
    // The pass is confined to this block so that it is over before finish() is called on the
    // encoder.
    RenderPass pass = enc.begin_render_pass({"draw", {RenderPassColorAttachment{rt.create_view(), {}, {0, 0, 0, 0}}}, {}});
    pass.set_pipeline(p);
    pass.set_bind_group(0, bg0);
    pass.set_bind_group(1, bg1);
    pass.set_vertex_buffer(0, vb);
    pass.set_vertex_buffer(1, instb);
    pass.set_index_buffer(ib, IndexFormat::Uint16);
    // Six indices and two instances, with first index 0, base vertex 0 and first instance 1.
    pass.draw_indexed(6, 2, 0, 0, 1);
  }
  queue.submit(enc.finish());
  ASSERT_TRUE(errors.empty()) << all_errors();
  auto px = halves(read_texture(rt, 0, {}, {8, 8, 1}));
  // The uploaded texels as floats, in the same order. Each instance covers 4 x 8 pixels, so one
  // texel fills 2 x 4 of them.
  const float texel[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      bool right = x >= 4;
      // Pixel (5, 6) lies in the right instance, texel row 1 and column (5 % 4) / 2 = 0, which is
      // blue. With k and a both 0.5 the expected value is 0, 0, 0.5, 0.5. Halves and ones are
      // exact in 16-bit floats, so the comparison needs no tolerance.
      const float* t = texel[(y / 4) * 2 + (x % 4) / 2];
      float k = right ? 0.5f : 1.0f;
      float a = right ? 0.5f : 1.0f;  // the right instance's extra lane halves alpha
      const float want[4] = {t[0] * k, t[1] * k, t[2] * k, t[3] * a};
      for (int c = 0; c < 4; ++c) EXPECT_EQ(px[(y * 8 + x) * 4 + c], want[c]) << x << "," << y << " channel " << c;
    }
}

// Checks three conventions in which WebGPU and default OpenGL can differ: which row clip y = +1
// lands on, how clip z maps to stored depth, and which winding faces front once y has been dealt
// with.
TEST_F(DrawTest, ClipTopIsRowZeroDepthIsZeroToOneFrontFacesAreCounterClockwise) {
  // Top half of clip space, drawn at depth 0.5 with an overridden constant.
  const char* text = R"(
override K: f32 = 0.0;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let tri = array<vec2<f32>, 6>(vec2<f32>(-1.0, 0.0), vec2<f32>(-0.2, 0.0), vec2<f32>(-0.6, 1.0),  // counter-clockwise
                                  vec2<f32>(0.2, 0.0), vec2<f32>(0.6, 1.0), vec2<f32>(1.0, 0.0));    // clockwise
    return vec4<f32>(tri[i], 0.5, 1.0);
}
@fragment fn fs(@builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    return select(vec4<f32>(K, 0.0, 0.0, 1.0), vec4<f32>(0.0, K, 0.0, 1.0), front);
}
)";
  ShaderModule m = wgsl(text);
  BindGroupLayout none = device.create_bind_group_layout({"none", {}});
  // Both runs draw the same six vertices. The first shows how each triangle is classified, the
  // second that culling agrees with that classification.
  for (CullMode cull : {CullMode::None, CullMode::Back}) {
    SCOPED_TRACE(cull == CullMode::None ? "no culling" : "back faces culled");
    RenderPipelineDescriptor d;
    d.label = "facing";
    d.layout = device.create_pipeline_layout({"facing", {none}});
    d.vertex = {m, "vs", {}, {}};
    d.primitive.cull_mode = cull;
    // The override replaces the default of 0.0 in the shader. If it were lost, both triangles
    // would be black; 0.625 is exact in a 16-bit float.
    d.fragment = FragmentState{m, "fs", {{"K", 0.625}}, {ColorTargetState{TextureFormat::Rgba16Float, {}, ColorWrites::ALL}}};
    // The depth buffer is cleared to 1.0, so a fragment at 0.5 passes Less and is stored.
    d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Less};
    RenderPipeline p = device.create_render_pipeline(d);
    ASSERT_TRUE(errors.empty()) << all_errors();
    Texture rt = target(20, 8, TextureFormat::Rgba16Float);
    Texture depth = target(20, 8, TextureFormat::Depth32Float);
    auto enc = device.create_command_encoder();
    {
      RenderPass pass = enc.begin_render_pass(
          {"facing", {RenderPassColorAttachment{rt.create_view(), {}, {0, 0, 0, 0}}},
           RenderPassDepthStencilAttachment{depth.create_view(), Operations{LoadOp::Clear, StoreOp::Store}, 1.0f}});
      pass.set_pipeline(p);
      // The pipeline layout lists one group without entries, and the pass gets a matching empty
      // group for it.
      pass.set_bind_group(0, device.create_bind_group({"none", none, {}}));
      pass.draw(6);
    }
    queue.submit(enc.finish());
    ASSERT_TRUE(errors.empty()) << all_errors();
    auto px = halves(read_texture(rt, 0, {}, {20, 8, 1}));
    auto depths = floats(read_texture(depth, 0, {}, {20, 8, 1}));
    // The probes use row 2, whose centre is clip y = 1 - 2 * 2.5 / 8 = 0.375. Columns 4 and 15
    // have their centres at clip x = -0.55 and 0.55, well inside the left and the right triangle.
    auto at = [&](uint32_t x, uint32_t y, int c) { return px[(y * 20 + x) * 4 + c]; };
    // Row 1 is near clip top: the left triangle is front-facing (green).
    EXPECT_EQ(at(4, 2, 1), 0.625f);
    EXPECT_EQ(at(4, 2, 0), 0.0f);
    // Clip z is stored unchanged. Under OpenGL's default range of -1 to 1 the same vertex would be
    // stored as 0.75.
    EXPECT_EQ(depths[2 * 20 + 4], 0.5f);
    // The clockwise one is red, or culled.
    EXPECT_EQ(at(15, 2, 0), cull == CullMode::None ? 0.625f : 0.0f);
    EXPECT_EQ(at(15, 2, 1), 0.0f);
    // A culled triangle must leave the depth alone as well as the colour.
    EXPECT_EQ(depths[2 * 20 + 15], cull == CullMode::None ? 0.5f : 1.0f);
    // The bottom half of the target (clip y < 0) is untouched.
    for (uint32_t x = 0; x < 20; ++x) {
      // Alpha is the channel to look at: the clear sets it to 0 and the shader writes 1 for both
      // facings, so any fragment that landed here would show.
      EXPECT_EQ(at(x, 6, 3), 0.0f);
      EXPECT_EQ(depths[6 * 20 + x], 1.0f);
    }
  }
}

struct Rgba {
  float v[4];
};

// The blend factor for channel c, where index 3 is alpha. For c = 3, Src and SrcAlpha give the
// same value. Factors without a case of their own yield 0, so a new blend case that uses one of
// them needs it added here first.
float factor(BlendFactor f, const Rgba& s, const Rgba& d, int c) {
  switch (f) {
    case BlendFactor::Zero: return 0;
    case BlendFactor::One: return 1;
    case BlendFactor::Src: return s.v[c];
    case BlendFactor::OneMinusSrc: return 1 - s.v[c];
    case BlendFactor::SrcAlpha: return s.v[3];
    case BlendFactor::OneMinusSrcAlpha: return 1 - s.v[3];
    case BlendFactor::Dst: return d.v[c];
    case BlendFactor::OneMinusDst: return 1 - d.v[c];
    case BlendFactor::DstAlpha: return d.v[3];
    case BlendFactor::OneMinusDstAlpha: return 1 - d.v[3];
    default: return 0;
  }
}

// The reference that the GPU result is compared with. For the "multiply" case red is 0.5 * 0.25 +
// 0.25 * (1 - 0.75) = 0.1875, and alpha keeps the destination's 0.5. Nothing is clamped, which
// fits a float target.
Rgba cpu_blend(const std::optional<BlendState>& b, uint32_t mask, const Rgba& s, const Rgba& d) {
  Rgba out = s;
  if (b)
    for (int c = 0; c < 4; ++c) {
      const BlendComponent& k = c < 3 ? b->color : b->alpha;
      float fs = s.v[c] * factor(k.src_factor, s, d, c), fd = d.v[c] * factor(k.dst_factor, s, d, c);
      switch (k.operation) {
        case BlendOperation::Add: out.v[c] = fs + fd; break;
        case BlendOperation::Subtract: out.v[c] = fs - fd; break;
        case BlendOperation::ReverseSubtract: out.v[c] = fd - fs; break;
        // Min and Max compare the plain source and destination values; the factors take no part.
        case BlendOperation::Min: out.v[c] = std::min(s.v[c], d.v[c]); break;
        case BlendOperation::Max: out.v[c] = std::max(s.v[c], d.v[c]); break;
      }
    }
  // The write mask comes last and applies with or without blending. Bit c stands for channel c,
  // and a channel whose bit is off keeps the destination value.
  for (int c = 0; c < 4; ++c)
    if (!(mask & (1u << c))) out.v[c] = d.v[c];
  return out;
}

// Runs each case through a fresh pipeline and target: the pass clears to `dst`, one draw writes
// `src`, and the result is held against cpu_blend.
TEST_F(DrawTest, BlendModesMatchCpuReferences) {
  using F = BlendFactor;
  using O = BlendOperation;
  struct Case {
    const char* name;
    std::optional<BlendState> blend;
    uint32_t mask;
  };
  const Case cases[] = {
      {"none", std::nullopt, ColorWrites::ALL},
      {"alpha", BlendState::alpha_blending(), ColorWrites::ALL},
      {"premultiplied", BlendState::premultiplied_alpha_blending(), ColorWrites::ALL},
      {"additive", BlendState{{F::SrcAlpha, F::One, O::Add}, {F::Zero, F::One, O::Add}}, ColorWrites::ALL},
      {"multiply", BlendState{{F::Dst, F::OneMinusSrcAlpha, O::Add}, {F::Zero, F::One, O::Add}}, ColorWrites::ALL},
      {"screen", BlendState{{F::SrcAlpha, F::OneMinusSrc, O::Add}, {F::Zero, F::One, O::Add}}, ColorWrites::ALL},
      {"reverse-subtract, rgb only",
       BlendState{{F::One, F::One, O::ReverseSubtract}, {F::Zero, F::One, O::Add}}, ColorWrites::COLOR},
      {"add, rgb only", BlendState{{F::One, F::One, O::Add}, {F::Zero, F::One, O::Add}}, ColorWrites::COLOR},
      {"none, rgb only", std::nullopt, ColorWrites::COLOR},
      {"min and max", BlendState{{F::One, F::One, O::Min}, {F::One, F::One, O::Max}}, ColorWrites::ALL},
  };
  // Red is larger in the source and green in the destination, so Min has to pick from both sides.
  // The two alphas differ as well, which tells source-alpha factors from destination-alpha ones.
  const Rgba dst{{0.25f, 0.5f, 0.75f, 0.5f}};
  const Rgba src{{0.5f, 0.25f, 1.0f, 0.75f}};
  Buffer params = uniform({src.v[0], src.v[1], src.v[2], src.v[3], 0.5f, 0, 0, 0});
  BindGroup group = params_group(params);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target has to be a float format: reverse-subtract gives 0.25 - 0.5 = -0.25 in red, which
    // a unorm format would clamp to 0.
    RenderPipeline p = full_screen({ColorTargetState{TextureFormat::Rgba16Float, c.blend, c.mask}});
    Texture rt = target(2, 2, TextureFormat::Rgba16Float);
    auto enc = device.create_command_encoder();
    {
      RenderPass pass = enc.begin_render_pass(
          {"blend", {RenderPassColorAttachment{rt.create_view(), {}, {dst.v[0], dst.v[1], dst.v[2], dst.v[3]}}}, {}});
      pass.set_pipeline(p);
      pass.set_bind_group(0, group);
      pass.draw(3);
    }
    queue.submit(enc.finish());
    auto px = halves(read_texture(rt, 0, {}, {2, 2, 1}));
    Rgba want = cpu_blend(c.blend, c.mask, src, dst);
    // The triangle covers all four pixels with the same colour, so the first pixel stands for the
    // rest. The tolerance leaves room for rounding in the blend unit and the 16-bit format.
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(px[ch], want.v[ch], 1e-3) << "channel " << ch;
  }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// Three passes in one command buffer: a clear of both colour targets, a draw over what the clear
// left, and a depth-only draw. The checks after it pair a pixel that should have changed with one
// that should not.
TEST_F(DrawTest, TwoTargetsLoadedOverAClearAndADepthOnlyPass) {
  // The appended entry point writes the colour to target 0 and its channels reversed to target 1,
  // so swapped attachments are noticed. The module keeps its original `fs` too, which is why
  // full_screen is given the name `fs_two`.
  const std::string two_targets = std::string(kFullScreen) + R"(
struct Two { @location(0) a: vec4<f32>, @location(1) b: vec4<f32>, }
@fragment fn fs_two() -> Two { return Two(params.color, params.color.abgr); }
)";
  Buffer params = uniform({0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0, 0, 0});
  BindGroup group = params_group(params);
  RenderPipeline two = full_screen({ColorTargetState{TextureFormat::Rgba16Float, {}, ColorWrites::ALL},
                                    ColorTargetState{TextureFormat::Rgba8Unorm, {}, ColorWrites::ALL}},
                                   {}, two_targets.c_str(), {}, "fs_two");
  RenderPipeline depth_only = full_screen({}, DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Always});
  ASSERT_TRUE(errors.empty()) << all_errors();
  Texture a = target(4, 4, TextureFormat::Rgba16Float), b = target(4, 4, TextureFormat::Rgba8Unorm);
  Texture depth = target(4, 4, TextureFormat::Depth32Float);
  auto enc = device.create_command_encoder();
  // First pass clears; the second loads and draws into the right half only.
  enc.begin_render_pass({"clear",
                         {RenderPassColorAttachment{a.create_view(), {}, {1, 1, 1, 1}},
                          RenderPassColorAttachment{b.create_view(), {}, {0, 0, 0, 0}}},
                         {}})
      .end();
  {
    // LoadOp::Load keeps what the clear pass wrote. Without it the left half would not be known to
    // hold the earlier clear colours.
    RenderPass pass = enc.begin_render_pass({"draw",
                                             {RenderPassColorAttachment{a.create_view(), {LoadOp::Load, StoreOp::Store}, {}},
                                              RenderPassColorAttachment{b.create_view(), {LoadOp::Load, StoreOp::Store}, {}}},
                                             {}});
    pass.set_pipeline(two);
    pass.set_bind_group(0, group);
    // Geometry is clipped to the clip volume, which the viewport maps to columns 2 and 3. The
    // oversized triangle therefore cannot spill into the left half, and no scissor is needed.
    pass.set_viewport(2, 0, 2, 4, 0, 1);
    pass.draw(3);
  }
  {
    RenderPass pass = enc.begin_render_pass(
        {"depth", {}, RenderPassDepthStencilAttachment{depth.create_view(), Operations{LoadOp::Clear, StoreOp::Store}, 1.0f}});
    pass.set_pipeline(depth_only);
    pass.set_bind_group(0, group);
    // The scissor limits the draw to column 0 but not the pass's clear, so the other columns end
    // up at 1.0.
    pass.set_scissor_rect(0, 0, 1, 4);
    pass.draw(3);
  }
  queue.submit(enc.finish());
  ASSERT_TRUE(errors.empty()) << all_errors();
  // Index (1 * 4 + 3) * 4 below is the start of pixel (3, 1), inside the viewport; index 0 is
  // pixel (0, 0), outside it. Target b holds bytes, so 0.25 * 255 = 63.75 rounds to 64.
  auto pa = halves(read_texture(a, 0, {}, {4, 4, 1}));
  auto pb = read_texture(b, 0, {}, {4, 4, 1});
  auto pd = floats(read_texture(depth, 0, {}, {4, 4, 1}));
  EXPECT_EQ(pa[0], 1.0f);                   // left half kept the clear
  EXPECT_EQ(pa[(1 * 4 + 3) * 4 + 1], 0.5f);  // right half drawn
  EXPECT_EQ(pb[0], 0);
  EXPECT_EQ(pb[(1 * 4 + 3) * 4 + 0], 255);  // color.abgr: a = 1
  EXPECT_EQ(pb[(1 * 4 + 3) * 4 + 3], 64);   // r = 0.25
  EXPECT_EQ(pd[0], 0.25f);                  // scissored depth-only draw
  EXPECT_EQ(pd[1], 1.0f);
}

// Uses one depth texture as attachment and as sampled texture in the same pass, which is allowed
// as long as the pass does not write it. Afterwards two misuses have to be refused, each with its
// own message.
TEST_F(DrawTest, AReadOnlyDepthIsTestedAndSampledInOnePass) {
  // Depth 0.25 on the left half, the cleared 1.0 on the right.
  Texture depth = target(4, 2, TextureFormat::Depth32Float);
  {
    BindGroup g = params_group(uniform({0, 0, 0, 0, 0.25f, 0, 0, 0}));
    RenderPipeline depth_only = full_screen({}, DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Always});
    auto enc = device.create_command_encoder();
    RenderPass pass = enc.begin_render_pass(
        {"depth", {}, RenderPassDepthStencilAttachment{depth.create_view(), Operations{LoadOp::Clear, StoreOp::Store}, 1.0f}});
    pass.set_pipeline(depth_only);
    pass.set_bind_group(0, g);
    // Only the left two columns receive 0.25; the compare function is Always, so the stored value
    // does not matter.
    pass.set_scissor_rect(0, 0, 2, 2);
    pass.draw(3);
    // The pass shares its scope with the encoder here, so it is ended by hand before finish().
    pass.end();
    queue.submit(enc.finish());
  }
  // At depth 1.0 a Greater test passes exactly where something was drawn;
  // the shader reads the attached depth back.
  const std::string text = std::string(kFullScreenVsGroup1) + R"(
@group(0) @binding(0) var scene_depth: texture_2d<f32>;
@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(textureLoad(scene_depth, vec2<u32>(pos.xy), 0).x, 0.5, 0.0, 1.0);
}
)";
  // The shader reads the depth as plain floats with textureLoad, without a sampler, so the
  // unfilterable sample type is the one that fits a 32-bit depth format.
  BindGroupLayout layout = device.create_bind_group_layout(
      {"depth", {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT, TextureSampleType::UnfilterableFloat)}});
  ShaderModule m = wgsl(text.c_str());
  // The two pipelines differ in the depth write flag alone, so a refusal of the second can be put
  // down to that flag.
  auto pipeline = [&](bool writes) {
    RenderPipelineDescriptor d;
    d.label = writes ? "writes" : "tests";
    d.layout = device.create_pipeline_layout({"read-only", {layout, params_layout()}});
    d.vertex = {m, "vs", {}, {}};
    d.fragment = FragmentState{m, "fs", {}, {ColorTargetState{TextureFormat::Rgba16Float, {}, ColorWrites::ALL}}};
    // The triangle is drawn at 1.0: 1.0 > 0.25 passes on the left, 1.0 > 1.0 fails on the right.
    d.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, writes, CompareFunction::Greater};
    return device.create_render_pipeline(d);
  };
  RenderPipeline tests = pipeline(false), writes = pipeline(true);
  BindGroup sampled = device.create_bind_group({"depth", layout, {BindGroupEntry::of(0, depth.create_view())}});
  BindGroup params = params_group(uniform({0, 0, 0, 0, 1.0f, 0, 0, 0}));
  ASSERT_TRUE(errors.empty()) << all_errors();
  Texture rt = target(4, 2, TextureFormat::Rgba16Float);
  auto draw = [&](const RenderPipeline& p, std::optional<Operations> depth_ops) {
    auto enc = device.create_command_encoder();
    {
      // The trailing `true` marks the depth as read-only. The clear value next to it goes unused
      // when there are no operations.
      RenderPassDepthStencilAttachment ds{depth.create_view(), depth_ops, 1.0f, true};
      RenderPass pass = enc.begin_render_pass({"read-only", {RenderPassColorAttachment{rt.create_view(), {}, {0, 0, 0, 0}}}, ds});
      pass.set_pipeline(p);
      pass.set_bind_group(0, sampled);
      pass.set_bind_group(1, params);
      pass.draw(3);
    }
    queue.submit(enc.finish());
  };
  draw(tests, std::nullopt);
  ASSERT_TRUE(errors.empty()) << all_errors();
  auto px = halves(read_texture(rt, 0, {}, {4, 2, 1}));
  auto pd = floats(read_texture(depth, 0, {}, {4, 2, 1}));
  // The target is 4 wide, so i % 4 is the column and the first two columns count as drawn. Red is
  // the depth the shader read back; green is a constant that shows the fragment ran.
  for (uint32_t i = 0; i < 8; ++i) {
    const bool drawn = i % 4 < 2;
    EXPECT_EQ(px[i * 4 + 0], drawn ? 0.25f : 0.0f) << i;
    EXPECT_EQ(px[i * 4 + 1], drawn ? 0.5f : 0.0f) << i;  // the sky kept the clear
    EXPECT_EQ(pd[i], drawn ? 0.25f : 1.0f) << i;          // depth left as it was
  }
  // A read-only attachment neither loads nor stores, and nothing may write it.
  draw(tests, Operations{LoadOp::Load, StoreOp::Store});
  EXPECT_TRUE(has_error("a read-only depth attachment takes no load or store operations")) << all_errors();
  // Clearing here makes sure that the next check is met by the new message and not by this one.
  errors.clear();
  draw(writes, std::nullopt);
  EXPECT_TRUE(has_error("writes depth in a pass whose depth is read-only")) << all_errors();
}

// Each view picks out data that differs from what a neighbouring level, layer or format would
// give, so a view that selects the wrong part returns a visibly different number.
TEST_F(DrawTest, ViewsAndSamplersSampleWhatTheySelect) {
  // Pixel x of a 6 x 1 target reports one sampled value per view kind.
  const std::string text = std::string(kFullScreenVsGroup1) + R"(
@group(0) @binding(0) var srgb_view: texture_2d<f32>;
@group(0) @binding(1) var nearest: sampler;
@group(0) @binding(2) var unorm_view: texture_2d<f32>;
@group(0) @binding(3) var mip1_view: texture_2d<f32>;
@group(0) @binding(4) var layer2_view: texture_2d<f32>;
@group(0) @binding(5) var volume: texture_3d<f32>;
@group(0) @binding(6) var shadow: texture_depth_2d;
@group(0) @binding(7) var compare: sampler_comparison;
@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
    let x = i32(pos.x);
    let uv = vec2<f32>(0.5);
    if (x == 0) { return vec4<f32>(textureSampleLevel(srgb_view, nearest, uv, 0.0).r); }
    if (x == 1) { return vec4<f32>(textureSampleLevel(unorm_view, nearest, uv, 0.0).r); }
    if (x == 2) { return vec4<f32>(textureSampleLevel(mip1_view, nearest, uv, 0.0).r); }
    if (x == 3) { return vec4<f32>(textureSampleLevel(layer2_view, nearest, uv, 0.0).r); }
    if (x == 4) { return vec4<f32>(textureSampleLevel(volume, nearest, vec3<f32>(0.5, 0.5, 0.9), 0.0).r); }
    return vec4<f32>(textureSampleCompareLevel(shadow, compare, uv, 0.25), textureSampleCompareLevel(shadow, compare, uv, 0.75), 0.0, 1.0);
}
)";
  auto tex_usage = TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;
  // The last field lists the other formats in which the texture may be viewed. The Rgba8Unorm view
  // further down depends on it.
  Texture srgb = device.create_texture({"srgb", {2, 2, 1}, 2, 1, TextureDimension::D2, TextureFormat::Rgba8UnormSrgb,
                                        tex_usage, {TextureFormat::Rgba8Unorm}});
  std::vector<uint8_t> level0(16, 188), level1(4, 64);
  queue.write_texture({srgb, 0, {}, TextureAspect::All}, level0, {0, 8, 2}, {2, 2, 1});
  queue.write_texture({srgb, 1, {}, TextureAspect::All}, level1, {0, 4, 1}, {1, 1, 1});
  Texture layers = device.create_texture({"layers", {1, 1, 3}, 1, 1, TextureDimension::D2, TextureFormat::R8Unorm, tex_usage, {}});
  // The layer is chosen by the z of the copy origin. Layer 2 alone is white, so a view that falls
  // back to layer 0 would read 0.
  for (uint32_t l = 0; l < 3; ++l) {
    std::vector<uint8_t> v{uint8_t(l == 2 ? 255 : 0)};
    queue.write_texture({layers, 0, {0, 0, l}, TextureAspect::All}, v, {0, 1, 1}, {1, 1, 1});
  }
  Texture volume = device.create_texture({"volume", {1, 1, 4}, 1, 1, TextureDimension::D3, TextureFormat::R32Float, tex_usage, {}});
  // The shader samples at w = 0.9, and 0.9 * 4 = 3.6 falls in slice 3, which holds 0.4.
  std::vector<float> slices{0.1f, 0.2f, 0.3f, 0.4f};
  // With 4 bytes per row and 1 row per image the slices follow each other 4 bytes apart.
  queue.write_texture({volume, 0, {}, TextureAspect::All}, bytes_of(slices), {0, 4, 1}, {1, 1, 4});
  // The shadow map gets depth 0.5 from a depth-only draw.
  Texture shadow = target(1, 1, TextureFormat::Depth32Float);
  {
    // The fifth value puts the triangle at depth 0.5, between the two reference values 0.25 and
    // 0.75 that the shader compares.
    BindGroup g = params_group(uniform({0, 0, 0, 0, 0.5f, 0, 0, 0}));
    RenderPipeline depth_only = full_screen({}, DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Always});
    auto enc = device.create_command_encoder();
    RenderPass pass = enc.begin_render_pass(
        {"shadow", {}, RenderPassDepthStencilAttachment{shadow.create_view(), Operations{}, 1.0f}});
    pass.set_pipeline(depth_only);
    pass.set_bind_group(0, g);
    pass.draw(3);
    pass.end();
    queue.submit(enc.finish());
  }
  using E = BindGroupLayoutEntry;
  auto F = ShaderStages::FRAGMENT;
  BindGroupLayout layout = device.create_bind_group_layout(
      {"views",
       {E::texture(0, F), E::sampler(1, F), E::texture(2, F), E::texture(3, F), E::texture(4, F),
        E::texture(5, F, TextureSampleType::UnfilterableFloat, TextureViewDimension::D3),
        E::texture(6, F, TextureSampleType::Depth), E::sampler(7, F, SamplerBindingType::Comparison)}});
  Sampler nearest = device.create_sampler({});
  SamplerDescriptor cmp;
  // A comparison sampler returns 1 where the reference value is less than or equal to the stored
  // depth, and 0 elsewhere.
  cmp.compare = CompareFunction::LessEqual;
  Sampler compare = device.create_sampler(cmp);
  TextureViewDescriptor unorm_desc, mip1_desc, layer2_desc;
  unorm_desc.format = TextureFormat::Rgba8Unorm;
  unorm_desc.mip_level_count = 1;
  // Levels are counted from the view's base, so level 0.0 in the shader means mip 1 of the texture
  // here.
  mip1_desc.base_mip_level = 1;
  // The texture has three layers, so the dimension is set to D2 to present a single one as a
  // texture_2d.
  layer2_desc.dimension = TextureViewDimension::D2;
  layer2_desc.base_array_layer = 2;
  BindGroup group = device.create_bind_group(
      {"views", layout,
       {BindGroupEntry::of(0, srgb.create_view()), BindGroupEntry::of(1, nearest),
        BindGroupEntry::of(2, srgb.create_view(unorm_desc)), BindGroupEntry::of(3, srgb.create_view(mip1_desc)),
        BindGroupEntry::of(4, layers.create_view(layer2_desc)), BindGroupEntry::of(5, volume.create_view()),
        BindGroupEntry::of(6, shadow.create_view()), BindGroupEntry::of(7, compare)}});
  ShaderModule m = wgsl(text.c_str());
  // The vertex stage reads the uniform block of group 1.
  RenderPipelineDescriptor d;
  d.label = "views";
  d.layout = device.create_pipeline_layout({"views", {layout, params_layout()}});
  d.vertex = {m, "vs", {}, {}};
  d.fragment = FragmentState{m, "fs", {}, {ColorTargetState{TextureFormat::Rgba32Float, {}, ColorWrites::ALL}}};
  RenderPipeline p = device.create_render_pipeline(d);
  EXPECT_EQ(p.binding_map().uniform_index({1, 0}), 0u);
  // `nearest` is paired with five textures, which take units 0 to 4. The shadow map with its
  // comparison sampler is the sixth pair and gets unit 5.
  EXPECT_EQ(p.binding_map().texture_unit({{0, 6}, BindingSlot{0, 7}}), 5u);
  // A 32-bit float target keeps the sampled values unrounded; 0.4f would not survive a 16-bit one
  // exactly.
  Texture rt = target(6, 1, TextureFormat::Rgba32Float);
  auto enc = device.create_command_encoder();
  {
    RenderPass pass = enc.begin_render_pass({"views", {RenderPassColorAttachment{rt.create_view(), {}, {}}}, {}});
    pass.set_pipeline(p);
    pass.set_bind_group(0, group);
    // All zeros puts the triangle at depth 0, which is still inside the clip volume, and this pass
    // has no depth attachment.
    pass.set_bind_group(1, params_group(uniform({0, 0, 0, 0, 0, 0, 0, 0})));
    pass.draw(3);
  }
  queue.submit(enc.finish());
  ASSERT_TRUE(errors.empty()) << all_errors();
  auto px = floats(read_texture(rt, 0, {}, {6, 1, 1}));
  // The sRGB decoding curve without its linear part near black, which is enough for these inputs.
  // 188 decodes to about 0.50 and 64 to about 0.05, far from the plain 188 / 255 = 0.74.
  auto decode = [](float c) { return std::pow((c / 255.0f + 0.055f) / 1.055f, 2.4f); };
  EXPECT_NEAR(px[0], decode(188), 2e-3);   // the sRGB view decodes
  EXPECT_NEAR(px[4], 188 / 255.0f, 1e-4);  // the Rgba8Unorm view of the same texels does not
  EXPECT_NEAR(px[8], decode(64), 2e-3);    // the one-mip view shows level 1
  EXPECT_EQ(px[12], 1.0f);
  EXPECT_EQ(px[16], 0.4f);
  EXPECT_EQ(px[20], 1.0f);  // 0.25 <= 0.5
  EXPECT_EQ(px[21], 0.0f);  // 0.75 >  0.5
}

// One texture is read through five samplers, and each pixel of a 5 x 1 target reports on one of
// them or on a pair. The three levels of grey, 0, 64 and 255, tell which texel and which mip level
// was picked.
TEST_F(DrawTest, SamplersAddressFilterAndClampLevels) {
  // Level 0 is two texels (0, 255), level 1 one texel (64).
  Texture tex = device.create_texture({"ramp", {2, 1, 1}, 2, 1, TextureDimension::D2, TextureFormat::R8Unorm,
                                       TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
  std::vector<uint8_t> l0{0, 255}, l1{64};
  queue.write_texture({tex, 0, {}, TextureAspect::All}, l0, {0, 2, 1}, {2, 1, 1});
  queue.write_texture({tex, 1, {}, TextureAspect::All}, l1, {0, 1, 1}, {1, 1, 1});
  // `two` takes its texture and sampler as parameters: one copy per pair.
  const std::string text = std::string(kFullScreenVsGroup1) + R"(
@group(0) @binding(0) var ramp: texture_2d<f32>;
@group(0) @binding(1) var repeat_s: sampler;
@group(0) @binding(2) var clamp_s: sampler;
@group(0) @binding(3) var mirror_s: sampler;
@group(0) @binding(4) var linear_s: sampler;
@group(0) @binding(5) var lod_s: sampler;
fn two(t: texture_2d<f32>, s: sampler) -> vec4<f32> {
    return vec4<f32>(textureSampleLevel(t, s, vec2<f32>(-0.25, 0.5), 0.0).r, textureSampleLevel(t, s, vec2<f32>(1.75, 0.5), 0.0).r, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
    let x = i32(pos.x);
    if (x == 0) { return two(ramp, repeat_s); }
    if (x == 1) { return two(ramp, clamp_s); }
    if (x == 2) { return two(ramp, mirror_s); }
    let mid = vec2<f32>(0.5, 0.5);
    if (x == 3) { return vec4<f32>(textureSampleLevel(ramp, clamp_s, mid, 0.0).r, textureSampleLevel(ramp, linear_s, mid, 0.0).r, 0.0, 1.0); }
    return vec4<f32>(textureSampleLevel(ramp, lod_s, vec2<f32>(0.25, 0.5), 0.0).r, 0.0, 0.0, 1.0);
}
)";
  auto F = ShaderStages::FRAGMENT;
  using E = BindGroupLayoutEntry;
  BindGroupLayout layout = device.create_bind_group_layout(
      {"samplers", {E::texture(0, F), E::sampler(1, F), E::sampler(2, F), E::sampler(3, F), E::sampler(4, F), E::sampler(5, F)}});
  // Only u leaves the range 0 to 1 in the shader; v stays at 0.5 in a texture one texel high, so
  // the mode matters for u alone.
  auto sampler = [&](AddressMode mode, FilterMode filter, float lod_min) {
    SamplerDescriptor d;
    d.address_mode_u = d.address_mode_v = mode;
    d.mag_filter = d.min_filter = filter;
    d.lod_min_clamp = lod_min;
    return device.create_sampler(d);
  };
  // Bindings 1 to 3 differ in address mode, 4 switches to linear filtering, and 5 raises the
  // lowest level to 1. The order has to follow the sampler declarations in the shader.
  BindGroup group = device.create_bind_group(
      {"samplers", layout,
       {BindGroupEntry::of(0, tex.create_view()), BindGroupEntry::of(1, sampler(AddressMode::Repeat, FilterMode::Nearest, 0)),
        BindGroupEntry::of(2, sampler(AddressMode::ClampToEdge, FilterMode::Nearest, 0)),
        BindGroupEntry::of(3, sampler(AddressMode::MirrorRepeat, FilterMode::Nearest, 0)),
        BindGroupEntry::of(4, sampler(AddressMode::ClampToEdge, FilterMode::Linear, 0)),
        BindGroupEntry::of(5, sampler(AddressMode::ClampToEdge, FilterMode::Nearest, 1))}});
  ShaderModule m = wgsl(text.c_str());
  RenderPipelineDescriptor d;
  d.label = "samplers";
  d.layout = device.create_pipeline_layout({"samplers", {layout, params_layout()}});
  d.vertex = {m, "vs", {}, {}};
  d.fragment = FragmentState{m, "fs", {}, {ColorTargetState{TextureFormat::Rgba32Float, {}, ColorWrites::ALL}}};
  RenderPipeline p = device.create_render_pipeline(d);
  Texture rt = target(5, 1, TextureFormat::Rgba32Float);
  auto enc = device.create_command_encoder();
  {
    RenderPass pass = enc.begin_render_pass({"samplers", {RenderPassColorAttachment{rt.create_view(), {}, {}}}, {}});
    pass.set_pipeline(p);
    pass.set_bind_group(0, group);
    // The empty list is filled up to 8 zeros, which is enough for the vertex stage: it uses
    // `depth.x` only.
    pass.set_bind_group(1, params_group(uniform({})));
    pass.draw(3);
  }
  queue.submit(enc.finish());
  ASSERT_TRUE(errors.empty()) << all_errors();
  // Pixel x starts at index 4 * x. Red and green hold the samples at u = -0.25 and u = 1.75 for
  // the first three pixels.
  auto px = floats(read_texture(rt, 0, {}, {5, 1, 1}));
  // u = -0.25 and 1.75 under each address mode.
  EXPECT_EQ((std::array{px[0], px[1]}), (std::array{1.0f, 1.0f}));  // repeat: 0.75, 0.75
  EXPECT_EQ((std::array{px[4], px[5]}), (std::array{0.0f, 1.0f}));  // clamp: 0, 1
  EXPECT_EQ((std::array{px[8], px[9]}), (std::array{0.0f, 0.0f}));  // mirror: 0.25, 0.25
  // u = 0.5 in a texture two texels wide is position 1.0, the very start of the second texel, so
  // nearest gives 255.
  EXPECT_EQ(px[12], 1.0f);                         // nearest between the texels
  EXPECT_NEAR(px[13], 0.5f, 1.0f / 255);           // linear halfway
  // The shader asks for level 0 at u = 0.25, where the texel is 0. Reading 64 proves that the
  // sampler's minimum level overrode the request.
  EXPECT_NEAR(px[16], 64 / 255.0f, 1e-4);          // LOD clamped to level 1
}

// Records one mistake per case and expects its message, then builds a pipeline from a module that
// cannot work. None of these may crash or run: errors are reported through the list and the calls
// still return objects.
TEST_F(DrawTest, BadPipelinesAndDrawsAreRefusedWithAMessage) {
  Buffer params = uniform({});
  BindGroup group = params_group(params);
  // Made for Rgba8Unorm, so it suits `rt` and clashes with the Rgba16Float texture `other`.
  RenderPipeline p = full_screen({ColorTargetState{TextureFormat::Rgba8Unorm, {}, ColorWrites::ALL}});
  Texture rt = target(2, 2, TextureFormat::Rgba8Unorm);
  Texture other = target(2, 2, TextureFormat::Rgba16Float);
  // `record` puts the faulty commands into an open pass. The attachment is a pointer to a local
  // texture of the test, and the lambdas capture locals by reference, so the cases must not
  // outlive this function.
  struct Case {
    const char* expect;
    std::function<void(RenderPass&)> record;
    Texture* attachment;
  };
  // Each case sets up everything its mistake does not concern. The missing index buffer, for
  // example, is recorded with pipeline and group 0 in place, so that no earlier complaint can take
  // its place.
  const Case cases[] = {
      {"no pipeline is set", [&](RenderPass& r) { r.draw(3); }, &rt},
      {"bind group 0 is not set", [&](RenderPass& r) { r.set_pipeline(p), r.draw(3); }, &rt},
      {"does not match the pass's attachment", [&](RenderPass& r) { r.set_pipeline(p); }, &other},
      {"no index buffer is set",
       [&](RenderPass& r) { r.set_pipeline(p), r.set_bind_group(0, group), r.draw_indexed(3); }, &rt},
      {"outside the attachments", [&](RenderPass& r) { r.set_viewport(0, 0, 3, 2, 0, 1); }, &rt},
  };
  for (const auto& c : cases) {
    // Without this, a message from the case before could satisfy the check, above all the shared
    // one about the command buffer.
    errors.clear();
    auto enc = device.create_command_encoder();
    {
      RenderPass pass = enc.begin_render_pass({"bad", {RenderPassColorAttachment{c.attachment->create_view(), {}, {}}}, {}});
      c.record(pass);
    }
    // The errors are looked at after submit, so it does not matter whether a check reports while
    // recording, at finish() or here.
    queue.submit(enc.finish());
    EXPECT_TRUE(has_error(c.expect)) << "expected \"" << c.expect << "\", got:\n" << all_errors();
    EXPECT_TRUE(has_error("a command buffer that failed validation was not run"));
  }
  errors.clear();
  // The GLSL vertex stage uses an undeclared name and the module has no fragment stage, so the
  // descriptor below has two reasons to fail.
  GlslTestModule broken{"broken", {{ShaderStage::Vertex, "vs", "#version 450 core\nvoid main() { nonsense; }\n"}}, {}};
  RenderPipelineDescriptor d;
  d.label = "broken";
  d.layout = device.create_pipeline_layout({"broken", {}});
  d.vertex = {create_glsl_test_module(device, broken), "vs", {}, {}};
  d.fragment = FragmentState{d.vertex.module, "fs", {}, {ColorTargetState{}}};
  // A failed creation still returns a pipeline object, and its binding map has no texture units.
  EXPECT_FALSE(device.create_render_pipeline(d).binding_map().texture_units.size());
  EXPECT_TRUE(has_error("pipeline \"broken\"")) << all_errors();
  // Either reason will do, so the test does not depend on which of them is found first.
  EXPECT_TRUE(has_error("no fragment entry point `fs`") || has_error("did not compile")) << all_errors();
}

// Guards the cost of replay: state that is already set must not be sent to GL again, and a
// changing first instance must not need a call of its own.
TEST_F(DrawTest, RepeatedDrawsCostOneGlCallEach) {
  Buffer params = uniform({0.5f, 0.5f, 0.5f, 1});
  BindGroup group = params_group(params);
  RenderPipeline p = full_screen({ColorTargetState{TextureFormat::Rgba8Unorm, BlendState::alpha_blending(), ColorWrites::ALL}});
  Texture rt = target(4, 4, TextureFormat::Rgba8Unorm);
  auto enc = device.create_command_encoder();
  {
    RenderPass pass = enc.begin_render_pass({"many", {RenderPassColorAttachment{rt.create_view(), {}, {}}}, {}});
    for (uint32_t i = 0; i < 1000; ++i) {
      pass.set_pipeline(p);  // redundant sets cost nothing on replay
      pass.set_bind_group(0, group);
      // The first instance runs through 0 to 6, so consecutive draws are not identical even though
      // their state is.
      pass.draw(3, 1, 0, i % 7);
    }
  }
  // Taken after recording and before submit, so the difference covers finish() and the replay but
  // not the setup above.
  DeviceStats before = device.stats();
  queue.submit(enc.finish());
  DeviceStats after = device.stats();
  EXPECT_EQ(after.draws - before.draws, 1000u);
  // One call per draw, with fewer than 20 left for the pass, the pipeline and the bind group: 1019
  // calls are the most that pass. A single extra call per draw would bring about 2000.
  EXPECT_LT(after.gl_calls - before.gl_calls, 1000u + 20u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

}  // namespace
