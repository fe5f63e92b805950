// The translator a device is given feeds the GL back end: the (texture,
// sampler) pairs of its parsed modules, one GLSL emission per stage with the
// pipeline's binding map and override constants, and module errors.
#include "vx_gpu_test/gl_fixture.hpp"

namespace {

using namespace vx_gpu_test;

// A translator that knows one module shape: a vertex entry point `vs_main`
// drawing a full-screen triangle and a fragment entry point `fs_main`
// sampling (group 1: texture 0, sampler 1) and adding a uniform block at
// (group 0, binding 0) and the constant `k`.
class FakeTranslator final : public ShaderTranslator {
 public:
  // Both records are mutable because the translator interface is const; the tests read them to
  // learn how often and for what the device called.
  mutable int parses = 0;
  mutable std::vector<std::string> emitted_for;  // entry points asked for, in order

  vexmora_core::Result<ParsedShader> parse(const std::string& wgsl) const override {
    ++parses;
    if (wgsl.find("broken") != std::string::npos) return vexmora_core::fail("1:7: expected `;`");
    ParsedShader p;
    // The parsed module is simply the source text, which lets emit_glsl check that the device
    // hands back what parse returned.
    p.module = std::make_shared<const std::string>(wgsl);
    // The fragment entry point reports one pair, texture (1, 0) with sampler (1, 1). The same pair
    // is looked up in emit_glsl, so the two must be changed together.
    p.entry_points = {{"vs_main", ShaderStage::Vertex, {}},
                      {"fs_main", ShaderStage::Fragment, {{{1, 0}, BindingSlot{1, 1}}}}};
    return p;
  }

  vexmora_core::Result<std::string> emit_glsl(const ShaderTranslationRequest& r) const override {
    emitted_for.push_back(r.entry_point);
    // The text must equal the source string of the drawing test exactly; changing one without the
    // other makes emission fail.
    if (!r.parsed || *static_cast<const std::string*>(r.parsed->module.get()) != "// wgsl text")
      return vexmora_core::fail("the parsed module did not come back");
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole
    // clip square. Positions come from gl_VertexID, so no vertex buffer is needed.
    if (r.stage == ShaderStage::Vertex)
      return std::string(
          "#version 450 core\n"
          "void main() { gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0); }\n");
    // The emitter places bindings where the pipeline's map says.
    auto unit = r.bindings->texture_unit({{1, 0}, BindingSlot{1, 1}});
    // The uniform block's number comes from the map as well, and a lookup that finds nothing fails
    // the emission instead of producing a shader with a made-up binding.
    auto ubo = r.bindings->uniform_index({0, 0});
    if (!unit || !ubo) return vexmora_core::fail("the binding map lacks an entry");
    // The first constant is taken whatever its name, and none at all counts as 0. std::to_string
    // below writes six decimals, so 0.125 becomes 0.125000 with nothing lost.
    double k = r.constants->empty() ? 0.0 : (*r.constants)[0].value;
    return "#version 450 core\n"
           "layout(std140, binding = " + std::to_string(*ubo) + ") uniform U { vec4 add; };\n"
           "layout(binding = " + std::to_string(*unit) + ") uniform sampler2D tex;\n"
           "layout(location = 0) out vec4 o;\n"
           "void main() { o = textureLod(tex, vec2(0.5), 0.0) + add + vec4(" + std::to_string(k) + "); }\n";
  }
};

class TranslatorTest : public GlTest {
 protected:
  std::shared_ptr<const ShaderTranslator> translator() const override { return fake; }
  // Held by its concrete type so that tests can read the counters on the very object the device
  // was given. The initializer runs at construction, before SetUp asks for the translator.
  std::shared_ptr<FakeTranslator> fake = std::make_shared<FakeTranslator>();
};

TEST_F(TranslatorTest, WgslModulesDrawThroughTheDevicesTranslator) {
  using E = BindGroupLayoutEntry;
  // Group 0 holds the uniform block and group 1 the texture and sampler, matching the slots
  // FakeTranslator reports and looks up.
  BindGroupLayout g0 = device.create_bind_group_layout({"g0", {E::uniform(0, ShaderStages::FRAGMENT)}});
  BindGroupLayout g1 = device.create_bind_group_layout(
      {"g1", {E::texture(0, ShaderStages::FRAGMENT), E::sampler(1, ShaderStages::FRAGMENT)}});
  ShaderModule m = device.create_shader_module({"fake", "// wgsl text"});
  RenderPipelineDescriptor d;
  d.label = "translated";
  d.layout = device.create_pipeline_layout({"translated", {g0, g1}});
  d.vertex = {m, "vs_main", {}, {}};
  // A float target stores results above 1 unclamped, which the expected red and alpha values need.
  d.fragment = FragmentState{m, "fs_main", {{"k", 0.125}}, {ColorTargetState{TextureFormat::Rgba32Float, {}, ColorWrites::ALL}}};
  // The emission counter is compared as a difference, so whatever it held before this pipeline
  // does not matter.
  uint64_t emissions = device.stats().glsl_emissions;
  RenderPipeline p = device.create_render_pipeline(d);
  ASSERT_TRUE(errors.empty()) << all_errors();
  // The order matters in this comparison: the vertex stage is expected to be asked for before the
  // fragment stage.
  EXPECT_EQ(fake->emitted_for, (std::vector<std::string>{"vs_main", "fs_main"})) << "each stage's GLSL is asked for once";
  EXPECT_EQ(device.stats().glsl_emissions - emissions, 2u);
  EXPECT_EQ(fake->parses, 1) << "a module is parsed once, not per stage or pipeline";

  Texture tex = device.create_texture({"tex", {1, 1, 1}, 1, 1, TextureDimension::D2, TextureFormat::R8Unorm,
                                       TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, {}});
  // In R8Unorm 255 reads as 1.0, and the channels the format lacks read as 0, 0 and 1, so the
  // shader sees (1, 0, 0, 1).
  std::vector<uint8_t> texel{255};
  queue.write_texture({tex, 0, {}, TextureAspect::All}, texel, {0, 1, 1}, {1, 1, 1});
  // Four floats fill the 16 bytes of the block's single std140 vec4.
  std::vector<float> add{0.25f, 0.5f, 0, 0};
  Buffer u = device.create_buffer({"u", 16, BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  queue.write_buffer(u, 0, bytes_of(add));
  BindGroup b0 = device.create_bind_group({"b0", g0, {BindGroupEntry::of(0, u)}});
  BindGroup b1 = device.create_bind_group(
      {"b1", g1, {BindGroupEntry::of(0, tex.create_view()), BindGroupEntry::of(1, device.create_sampler())}});
  Texture rt = device.create_texture({"rt", {1, 1, 1}, 1, 1, TextureDimension::D2, TextureFormat::Rgba32Float,
                                      TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
  auto enc = device.create_command_encoder();
  {
    // The inner block destroys the pass object before enc.finish() is called on the encoder it
    // records into.
    RenderPass pass = enc.begin_render_pass({"t", {RenderPassColorAttachment{rt.create_view(), {}, {}}}, {}});
    pass.set_pipeline(p);
    pass.set_bind_group(0, b0);
    pass.set_bind_group(1, b1);
    pass.draw(3);
  }
  queue.submit(enc.finish());
  auto bytes = read_texture(rt, 0, {}, {1, 1, 1});
  std::vector<float> px(4);
  // One Rgba32Float texel is 16 bytes. Exact comparison of floats works because every term is a
  // binary fraction: red is 1 + 0.25 + 0.125 = 1.375 and green 0 + 0.5 + 0.125 = 0.625.
  std::memcpy(px.data(), bytes.data(), 16);
  EXPECT_EQ(px, (std::vector<float>{1.375f, 0.625f, 0.125f, 1.125f}));  // texel (1,0,0,1) + add + k
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(TranslatorTest, ModuleErrorsAndMissingEntryPointsAreReported) {
  // The returned module is dropped, since the failure arrives through the error handler, carrying
  // the module's label and the translator's message.
  device.create_shader_module({"bad", "broken"});
  EXPECT_TRUE(has_error("shader module \"bad\": 1:7: expected `;`")) << all_errors();
  // Cleared so that the checks below see nothing but what the pipeline reports.
  errors.clear();
  ShaderModule m = device.create_shader_module({"fine", "// wgsl text"});
  RenderPipelineDescriptor d;
  d.label = "misnamed";
  d.layout = device.create_pipeline_layout({"u", {}});
  d.vertex = {m, "fs_main", {}, {}};  // a fragment entry point in the vertex stage
  d.fragment = FragmentState{m, "fs_main", {}, {ColorTargetState{}}};
  device.create_render_pipeline(d);
  EXPECT_TRUE(has_error("pipeline \"misnamed\": the module has no vertex entry point `fs_main`")) << all_errors();
  // The stage mismatch is found from the parsed entry points alone: FakeTranslator lists `fs_main`
  // as a fragment entry, and it is never asked for GLSL.
  EXPECT_TRUE(fake->emitted_for.empty());
}

// A GL device given no translator refuses WGSL modules, and pipelines made of
// them; the no-op device takes them (it never runs a shader).
class NoTranslatorTest : public GlTest {};

TEST_F(NoTranslatorTest, WgslModulesAreRefusedWithAMessage) {
  // Creation still returns a module object after the error, and using it below gives the pipeline
  // an error of its own.
  ShaderModule m = device.create_shader_module({"fine", "// wgsl"});
  EXPECT_TRUE(has_error("create_shader_module: shader module \"fine\": the device was given no WGSL translator"))
      << all_errors();
  RenderPipelineDescriptor d;
  d.label = "untranslated";
  d.layout = device.create_pipeline_layout({"u", {}});
  d.vertex = {m, "vs", {}, {}};
  d.fragment = FragmentState{m, "fs", {}, {ColorTargetState{}}};
  device.create_render_pipeline(d);
  EXPECT_TRUE(has_error("pipeline \"untranslated\": its vertex module is missing or invalid")) << all_errors();

  Instance instance({Backends{Backends::NOOP}});
  Device noop = *instance.request_adapter()->request_device();
  std::vector<std::string> noop_errors;
  // The no-op device gets its own list, because `errors` already holds the messages expected from
  // the GL device.
  noop.on_uncaptured_error([&](const GpuError& e) { noop_errors.push_back(e.description); });
  // The descriptor is reused, but its layout and both modules belong to the GL device and have to
  // be replaced by ones made on this device.
  d.layout = noop.create_pipeline_layout({"u", {}});
  d.vertex.module = noop.create_shader_module({"fine", "// wgsl"});
  d.fragment->module = d.vertex.module;
  d.fragment->targets = {ColorTargetState{TextureFormat::Rgba8Unorm, {}, ColorWrites::ALL}};
  EXPECT_TRUE(noop.create_render_pipeline(d));
  EXPECT_TRUE(noop_errors.empty());
}

// Building a binding map draws nothing, so a no-op device that supplies the layouts is enough and
// the GL fixture is not needed.
TEST(BindingMap, NumbersBuffersAndPairsInOrder) {
  Instance instance({Backends{Backends::NOOP}});
  Device device = *instance.request_adapter()->request_device();
  using E = BindGroupLayoutEntry;
  auto V = ShaderStages::VERTEX, F = ShaderStages::FRAGMENT;
  // Bindings are listed out of order on purpose of the check: uniform and storage buffers are
  // numbered separately, in order of group and then binding. Storage bindings 3 and 4 thus become
  // 0 and 1, and the uniform of g1 follows that of g0 as 1.
  BindGroupLayout g0 = device.create_bind_group_layout(
      {"g0", {E::storage(3, V), E::uniform(0, V | F), E::texture(1, F), E::sampler(2, F), E::storage(4, V)}});
  BindGroupLayout g1 = device.create_bind_group_layout({"g1", {E::uniform(0, F), E::texture(1, F), E::sampler(2, F)}});
  // Five unsorted pairs with one repeated leave four units. They are expected in order of texture
  // slot, then sampler slot, with the pair that has no sampler first, so the pair listed first
  // here ends up on unit 3.
  auto map = build_binding_map({g0, g1},
                               {{{1, 1}, BindingSlot{1, 2}}, {{0, 1}, BindingSlot{0, 2}}, {{0, 1}, BindingSlot{1, 2}},
                                {{0, 1}, std::nullopt}, {{0, 1}, BindingSlot{0, 2}}});
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(map->uniform_index({0, 0}), 0u);
  EXPECT_EQ(map->uniform_index({1, 0}), 1u);
  EXPECT_EQ(map->storage_index({0, 3}), 0u);
  EXPECT_EQ(map->storage_index({0, 4}), 1u);
  // Duplicates collapse; a texture with two samplers takes two units.
  ASSERT_EQ(map->texture_units.size(), 4u);
  EXPECT_EQ(map->texture_unit({{0, 1}, std::nullopt}), 0u);
  EXPECT_EQ(map->texture_unit({{0, 1}, BindingSlot{0, 2}}), 1u);
  EXPECT_EQ(map->texture_unit({{0, 1}, BindingSlot{1, 2}}), 2u);
  EXPECT_EQ(map->texture_unit({{1, 1}, BindingSlot{1, 2}}), 3u);

  // Binding 0 of g0 is a uniform buffer, so naming it as a texture must fail even though the slot
  // exists.
  auto wrong = build_binding_map({g0}, {{{0, 0}, BindingSlot{0, 2}}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "the shader samples a texture at (group 0, binding 0) where the layout has none");
  std::vector<BindGroupLayoutEntry> entries;
  // One texture more than the 32 units allowed. The sampler sits at binding 100, clear of texture
  // bindings 0 to 32.
  for (uint32_t i = 0; i < 33; ++i) entries.push_back(E::texture(i, F));
  entries.push_back(E::sampler(100, F));
  BindGroupLayout big = device.create_bind_group_layout({"big", entries});
  std::vector<TextureSamplerPair> many;
  // The pairs share one sampler but name different textures, so none collapse and all 33 count
  // towards the limit.
  for (uint32_t i = 0; i < 33; ++i) many.push_back({{0, i}, BindingSlot{0, 100}});
  auto too_many = build_binding_map({big}, many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "the shaders need 33 texture units, more than the 32 GL offers");
}

}  // namespace
