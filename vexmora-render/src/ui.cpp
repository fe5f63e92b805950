/*
 * Draws user interface quads as instances of one unit square, either flat on a screen target or on
 * a plane inside the world. A pass writes the globals, uploads its instances and then walks its
 * batches, choosing a custom shader's pipeline or a standard one reduced to the parts its quads
 * need. Custom shaders on the screen can sample a copy of the frame, so capture_ui_backdrop has to
 * run before draw_ui_pass, which may carry out a postponed copy first. Passes share the globals
 * and instance buffers, so each one submits its own encoder before the next overwrites them.
 */
#include "vexmora_render/ui.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "vexmora_core/panic.hpp"

namespace vexmora_render {
namespace shaders {
// Compiled by itself for the standard pipelines and with generated text appended for custom ones,
// so a renamed declaration here can break both.
extern const std::string_view ui_wgsl;
}

namespace {

// The backdrop copy: one triangle over the target, sampling the source.
constexpr std::string_view kUiCaptureWgsl = R"(
@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;

struct CaptureOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs(@builtin(vertex_index) i: u32) -> CaptureOut {
  let c = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  var out: CaptureOut;
  out.pos = vec4<f32>(c, 0.0, 1.0);
  out.uv = vec2<f32>((c.x + 1.0) * 0.5, 1.0 - (c.y + 1.0) * 0.5);
  return out;
}

@fragment
fn fs(in: CaptureOut) -> @location(0) vec4<f32> {
  return textureSample(src, samp, in.uv);
}
)";

// Maps a batch's blend number to fixed-function factors; an unknown number gets the normal mode.
vx_gpu::BlendState ui_blend_state(std::uint8_t mode) {
  using F = vx_gpu::BlendFactor;
  constexpr auto add = vx_gpu::BlendOperation::Add;
  // Modes other than Normal leave the destination's alpha alone.
  constexpr vx_gpu::BlendComponent keep_alpha{F::Zero, F::One, add};
  switch (mode) {
    // Additive: the source scaled by its alpha is added to an unchanged destination.
    case 1:
      return {{F::SrcAlpha, F::One, add}, keep_alpha};
    // Multiply: at alpha 1, a source of 0.5 over 0.8 gives 0.5 * 0.8 + 0.8 * 0 = 0.4.
    case 2:
      return {{F::Dst, F::OneMinusSrcAlpha, add}, keep_alpha};
    // Screen: at alpha 1, a source of 0.5 over 0.8 gives 0.5 + 0.8 * 0.5 = 0.9, so the result
    // never gets darker than the destination.
    case 3:
      return {{F::SrcAlpha, F::OneMinusSrc, add}, keep_alpha};
    // The alpha channel uses One for the source, so coverage builds up: 0.5 over 0.5 gives 0.5 +
    // 0.5 * 0.5 = 0.75. Scaling it by SrcAlpha would count the alpha twice.
    default:
      return {{F::SrcAlpha, F::OneMinusSrcAlpha, add}, {F::One, F::OneMinusSrcAlpha, add}};
  }
}

// Buffer 0 steps per corner and buffer 1 per quad; record_ui_batches binds them in this order.
std::vector<vx_gpu::VertexBufferLayout> ui_vertex_buffers() {
  vx_gpu::VertexBufferLayout quad{8, vx_gpu::VertexStepMode::Vertex, {{vx_gpu::VertexFormat::Float32x2, 0, 0}}};
  vx_gpu::VertexBufferLayout inst{sizeof(UiInstance), vx_gpu::VertexStepMode::Instance, {}};
  // UiInstance must begin with 13 consecutive groups of four floats. Attribute i sits at byte i *
  // 16 and location i + 1, as location 0 is the corner; the last one is at byte 192, location 13.
  for (std::uint32_t i = 0; i < 13; ++i) inst.attributes.push_back({vx_gpu::VertexFormat::Float32x4, i * 16u, i + 1});
  return {quad, inst};
}

// Builds one pipeline for a fragment entry, target format, blend and set of parts. The parts
// default to the full set, so the custom shaders get no overridden constants.
vx_gpu::RenderPipeline make_ui_pipeline(const vx_gpu::Device& device, const vx_gpu::ShaderModule& module,
                                        const vx_gpu::PipelineLayout& layout, const char* label,
                                        const char* fragment_entry, vx_gpu::TextureFormat format,
                                        vx_gpu::BlendState blend, bool world,
                                        std::uint32_t parts = kUiPartsAll) {
  vx_gpu::RenderPipelineDescriptor d;
  d.label = label;
  d.layout = layout;
  d.vertex.module = module;
  d.vertex.entry_point = "vs_main";
  d.vertex.buffers = ui_vertex_buffers();
  // World panels are tested against the scene's depth but do not write it, so overlapping panels
  // are layered by drawing order. Screen pipelines have no depth state because their pass has no
  // depth attachment.
  if (world) d.depth_stencil = vx_gpu::DepthStencilState{vx_gpu::TextureFormat::Depth32Float, false,
                                                        vx_gpu::CompareFunction::LessEqual};
  vx_gpu::FragmentState fs;
  fs.module = module;
  fs.entry_point = fragment_entry;
  static constexpr std::pair<std::uint32_t, const char*> kParts[] = {
      {kUiPartClip, "ui_with_clip"},         {kUiPartInset, "ui_with_inset"}, {kUiPartShadow, "ui_with_shadow"},
      {kUiPartGlyph, "ui_with_glyph"},       {kUiPartGradient, "ui_with_gradient"},
      {kUiPartGrain, "ui_with_grain"},       {kUiPartBorder, "ui_with_border"},
      {kUiPartTexture, "ui_with_texture"}};
  // Only missing parts are listed, each switched off with 0; parts in use keep the shader's own
  // default. A quad needing just clip and border sets the other six constants. The names must
  // match the override constants in the shader, or pipeline creation fails.
  for (const auto& [bit, name] : kParts)
    if (!(parts & bit)) fs.constants.push_back({name, 0.0});
  fs.targets.push_back(vx_gpu::ColorTargetState{format, blend, vx_gpu::ColorWrites::ALL});
  d.fragment = fs;
  return device.create_render_pipeline(d);
}

// A shader module read the first time a pipeline built from it needs it.
class ModuleOnUse {
 public:
  // The label and text are not copied, so both must outlive this object.
  ModuleOnUse(vx_gpu::Device device, const char* label, std::string_view wgsl)
      : device_(std::move(device)), label_(label), wgsl_(wgsl) {}
  // Pipelines that share this object share one compiled module. The reference stays valid only as
  // long as the object lives.
  const vx_gpu::ShaderModule& get() {
    if (!module_) module_ = device_.create_shader_module({label_, std::string(wgsl_)});
    return *module_;
  }

 private:
  vx_gpu::Device device_;
  const char* label_;
  std::string_view wgsl_;  // text compiled into the program
  std::optional<vx_gpu::ShaderModule> module_;
};

// One byte per texel. The tile from ui_box_tile goes to the top left corner and must hold 16 * 16
// = 256 bytes to match the row layout given to the write.
vx_gpu::Texture make_ui_atlas_texture(const Gpu& gpu, std::uint32_t side) {
  vx_gpu::Texture t = gpu.device.create_texture(
      {"ui-atlas", {side, side, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::R8Unorm,
       vx_gpu::TextureUsages::TEXTURE_BINDING | vx_gpu::TextureUsages::COPY_DST, {}});
  const std::vector<std::uint8_t> tile = ui_box_tile();
  gpu.queue.write_texture({t, 0, {}, vx_gpu::TextureAspect::All}, tile, {0, 16, 16}, {16, 16, 1});
  return t;
}

vx_gpu::Texture make_ui_pixel_texture(const Gpu& gpu, const char* label, std::array<std::uint8_t, 4> texel) {
  vx_gpu::Texture t = gpu.device.create_texture(
      {label, {1, 1, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Rgba8UnormSrgb,
       vx_gpu::TextureUsages::TEXTURE_BINDING | vx_gpu::TextureUsages::COPY_DST, {}});
  gpu.queue.write_texture({t, 0, {}, vx_gpu::TextureAspect::All}, texel, {0, 4, 1}, {1, 1, 1});
  return t;
}

// Needs backdrop_layout and backdrop_sampler to exist already. The same layout serves as group 0
// of the capture pipeline and group 3 of the custom ones, so one helper builds the groups for
// both.
vx_gpu::BindGroup make_backdrop_group(const UiRenderer& ui, const Gpu& gpu, const vx_gpu::TextureView& view,
                                      const char* label) {
  return gpu.device.create_bind_group({label,
                                       ui.backdrop_layout,
                                       {vx_gpu::BindGroupEntry::of(0, view),
                                        vx_gpu::BindGroupEntry::of(1, ui.backdrop_sampler)}});
}

// Copies the struct byte for byte, so its field order and padding must match the uniform block in
// the shader. The buffer has room for one pass, and the next pass overwrites it.
void write_ui_globals(const UiRenderer& ui, const Gpu& gpu, const UiGlobals& g) {
  gpu.queue.write_buffer(ui.globals, 0, std::span(reinterpret_cast<const std::uint8_t*>(&g), sizeof g));
}

// A run drawn with a custom shader (and so bound to the captured backdrop).
bool custom_run(const UiRenderer& ui, const UiBatch& b) {
  // A flagged run whose slot has no installed shader is not dropped: it falls through to the
  // standard pipelines.
  return (b.flags & 1u) && b.shader_slot < ui.custom_pipelines.size();
}

// The standard pipeline of a run: the one with every part when it needs
// them all, else the one built for its parts.
const vx_gpu::RenderPipeline& standard_pipeline(UiRenderer& ui, bool world, std::uint8_t mode, std::uint32_t parts) {
  // The mode indexes an array of four pipelines, so callers must keep it within 0 to 3.
  if (parts == kUiPartsAll || !ui.make_part_pipeline) return (world ? ui.world_pipelines : ui.screen_pipelines)[mode];
  // World flag in bit 16, mode from bit 8, parts below that: world, mode 2, parts 5 gives 0x10205.
  // Parts must stay below 256, or they would run into the mode and two different pipelines would
  // share a key.
  const std::uint32_t key = (world ? 1u << 16 : 0u) | (std::uint32_t{mode} << 8) | parts;
  auto it = ui.part_pipelines.find(key);
  // A combination is built the first time a run needs it, while the pass is being recorded, and
  // found in the map from then on.
  if (it == ui.part_pipelines.end()) it = ui.part_pipelines.emplace(key, ui.make_part_pipeline(world, mode, parts)).first;
  return it->second;
}

// Both passes: globals written by the caller, instances uploaded here, then
// one draw per non-empty run. The pipeline is set only when a run needs a
// different one.
void record_ui_batches(UiRenderer& ui, const Gpu& gpu, vx_gpu::RenderPass& rp, bool world,
                       std::span<const UiInstance> instances, std::span<const UiBatch> batches,
                       std::span<const TextureEntry> textures) {
  std::uint32_t sets = 0;
  // The standard mode and parts set, or -1 before the first and after a
  // custom run.
  std::int64_t current = -1;
  // Groups 0 and 1 have the same layouts in the standard and custom pipeline layouts, so these
  // bindings stay valid across pipeline changes.
  rp.set_bind_group(0, ui.globals_group);
  rp.set_vertex_buffer(0, ui.quad);
  rp.set_vertex_buffer(1, ui.instances);
  rp.set_index_buffer(ui.quad_idx, vx_gpu::IndexFormat::Uint16);
  const auto count = static_cast<std::uint32_t>(instances.size());
  for (const UiBatch& b : batches) {
    // Runs past the uploaded instances would read stale records.
    const std::uint32_t end = std::min(b.end, count);
    // Skips empty and reversed runs as well as those starting past the upload, which also keeps
    // the subtractions below from wrapping around.
    if (end <= b.first) continue;
    // A texture past the table is drawn with the white pixel.
    const bool white = b.texture_kind == kUiTextureWhite ||
                       (b.texture_kind != kUiTextureAtlas &&
                        (b.texture_id >= textures.size() || !textures[b.texture_id].binding));
    // The table is indexed only when the run is neither atlas nor white, and by then the id is
    // known to be in range with a binding present.
    rp.set_bind_group(1, b.texture_kind == kUiTextureAtlas ? ui.atlas_group
                         : white                             ? ui.white_group
                                                             : textures[b.texture_id].binding);
    // A custom run is one draw whatever parts its quads use, and its blend number is ignored,
    // since the custom pipelines are built with the normal mode.
    if (custom_run(ui, b)) {
      const UiCustomPipelines& c = ui.custom_pipelines[b.shader_slot];
      rp.set_pipeline(world ? c.world : c.screen);
      ++sets;
      if (b.param_slot < ui.param_blocks.size()) rp.set_bind_group(2, ui.param_blocks[b.param_slot].group);
      // A world panel has no frame behind it to sample: black, whatever the
      // screen step captured.
      rp.set_bind_group(3, ui.backdrop_valid && !world ? ui.backdrop_captured : ui.backdrop_placeholder);
      // Without this reset, a following standard run with the mode and parts used before would
      // skip set_pipeline and be drawn by the custom shader.
      current = -1;
      // Six indices per quad, with the last argument as the first instance: a run from 10 to 14
      // draws 4 instances starting at record 10.
      rp.draw_indexed(6, end - b.first, 0, 0, b.first);
      continue;
    }
    // The run is drawn in stretches of quads that need the same parts, in
    // their order, each through the pipeline of its parts: a plain panel
    // next to a bordered one does not pay for the border at its pixels.
    const auto mode = static_cast<std::uint8_t>(std::min<int>(b.blend, 3));
    // A run whose texture is missing counts as white here too, so the chosen parts agree with the
    // white group bound above.
    const std::uint32_t texture_kind = white ? kUiTextureWhite : b.texture_kind;
    // With parts A, A, B, A the run becomes three draws, 0..2, 2..3 and 3..4. Grouping the last A
    // with the first two would save a draw but change what lies on top. Since j starts at i + 1,
    // each round moves forward.
    for (std::uint32_t i = b.first; i < end;) {
      const std::uint32_t parts = ui_parts(instances.subspan(i, 1), texture_kind);
      std::uint32_t j = i + 1;
      while (j < end && ui_parts(instances.subspan(j, 1), texture_kind) == parts) ++j;
      // The world flag is left out because it is constant during a pass. The value cannot be
      // negative, so it never equals the -1 marker.
      const std::int64_t want = (std::int64_t{mode} << 8) | parts;
      if (current != want) {
        rp.set_pipeline(standard_pipeline(ui, world, mode, parts));
        ++sets;
        current = want;
      }
      rp.draw_indexed(6, j - i, 0, 0, i);
      i = j;
    }
  }
  ui.last_pipeline_sets = sets;
  (void)gpu;
}

// Growth may replace ui.instances, so this has to run before record_ui_batches binds that buffer.
// The records go in from offset 0, over those of the previous pass.
void upload_ui_instances(UiRenderer& ui, const Gpu& gpu, std::span<const UiInstance> instances) {
  ensure_ui_instance_capacity(ui, gpu, static_cast<std::uint32_t>(instances.size()));
  gpu.queue.write_buffer(ui.instances, 0,
                         std::span(reinterpret_cast<const std::uint8_t*>(instances.data()), instances.size_bytes()));
}

}  // namespace

std::string_view ui_shader_text() { return shaders::ui_wgsl; }

// Collects the parts needed by any quad of the run, so a pipeline with these parts can draw the
// whole run. Listing a part too many only costs time, while missing one would leave something
// undrawn.
std::uint32_t ui_parts(std::span<const UiInstance> run, std::uint32_t texture_kind) {
  std::uint32_t parts = texture_kind == kUiTextureWhite ? 0 : kUiPartTexture;
  for (const UiInstance& q : run) {
    if (q.clip[2] > 0.0f) parts |= kUiPartClip;
    // The kind is a whole number stored as a float, so it is compared at the midpoints: 2.0 is
    // above 1.5 but not 2.5 and means a shadow. Gradient, grain and border are looked at only for
    // kinds up to 0.5, whereas clip counts for every kind.
    const float kind = q.params[1];
    if (kind > 2.5f) {
      parts |= kUiPartInset;
    } else if (kind > 1.5f) {
      parts |= kUiPartShadow;
    } else if (kind > 0.5f) {
      parts |= kUiPartGlyph;
    } else {
      if (q.grad_cfg[0] > 0.5f) parts |= kUiPartGradient;
      if (q.fx[0] > 0.0f) parts |= kUiPartGrain;
      // A border of no width anywhere covers nothing.
      if (q.border[0] > 0.0f || q.border[1] > 0.0f || q.border[2] > 0.0f || q.border[3] > 0.0f)
        parts |= kUiPartBorder;
    }
    // Nothing further can be added, so the remaining quads need not be read.
    if (parts == kUiPartsAll) break;
  }
  return parts;
}

// Creates the resources in order of dependence: layouts before the recipes that capture them,
// samplers and textures before the bind groups made from them. The capacities recorded at the end
// must match the sizes of the atlas texture and instance buffer created here.
UiRenderer create_ui_pipeline(const Gpu& gpu) {
  const vx_gpu::Device& device = gpu.device;
  UiRenderer ui;
  // Kept for the backdrop target, which capture_pipeline draws into and which must therefore have
  // the format that pipeline is built for.
  ui.screen_format = gpu.view_format;
  // A frame without UI needs none of these pipelines, so the shader is read
  // and the pipelines built only when a pass first draws with one of them.
  const auto module = std::make_shared<ModuleOnUse>(device, "ui", shaders::ui_wgsl);
  ui.globals_layout = device.create_bind_group_layout(
      {"ui-globals",
       {vx_gpu::BindGroupLayoutEntry::uniform(0, vx_gpu::ShaderStages::VERTEX | vx_gpu::ShaderStages::FRAGMENT)}});
  ui.texture_layout = create_surface_layout(device);
  ui.backdrop_layout = device.create_bind_group_layout(
      {"ui-backdrop",
       {vx_gpu::BindGroupLayoutEntry::texture(0, vx_gpu::ShaderStages::FRAGMENT),
        vx_gpu::BindGroupLayoutEntry::sampler(1, vx_gpu::ShaderStages::FRAGMENT)}});
  const vx_gpu::PipelineLayout layout = device.create_pipeline_layout({"ui", {ui.globals_layout, ui.texture_layout}});
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    // The recipe runs after this function has returned, so it captures handles and values by copy
    // and takes the format out of the context now. The shared pointer keeps the module holder
    // alive for as long as a recipe needs it.
    ui.screen_pipelines[mode] = PipelineOnUse([device, module, layout, mode, format = gpu.view_format] {
      return make_ui_pipeline(device, module->get(), layout, "ui", "fs_main", format, ui_blend_state(mode), false);
    });
    ui.world_pipelines[mode] = PipelineOnUse([device, module, layout, mode, format = gpu.scene_format] {
      return make_ui_pipeline(device, module->get(), layout, "ui-world", "fs_main", format, ui_blend_state(mode), true);
    });
  }
  // Unlike the recipes above, this one takes its mode and parts at call time; standard_pipeline
  // stores the results.
  ui.make_part_pipeline = [device, module, layout, screen = gpu.view_format, scene = gpu.scene_format](
                              bool world, std::uint8_t mode, std::uint32_t parts) {
    return make_ui_pipeline(device, module->get(), layout, world ? "ui-world" : "ui", "fs_main",
                            world ? scene : screen, ui_blend_state(mode), world, parts);
  };

  ui.globals = device.create_buffer(
      {"ui-globals", sizeof(UiGlobals), vx_gpu::BufferUsages::UNIFORM | vx_gpu::BufferUsages::COPY_DST, false});
  ui.globals_group =
      device.create_bind_group({"ui-globals", ui.globals_layout, {vx_gpu::BindGroupEntry::of(0, ui.globals)}});

  vx_gpu::SamplerDescriptor sd;
  sd.label = "ui-sampler";
  // Texture coordinates outside 0..1 tile in both directions instead of stretching the edge.
  sd.address_mode_u = vx_gpu::AddressMode::Repeat;
  sd.address_mode_v = vx_gpu::AddressMode::Repeat;
  sd.address_mode_w = vx_gpu::AddressMode::ClampToEdge;
  sd.mag_filter = vx_gpu::FilterMode::Linear;
  sd.min_filter = vx_gpu::FilterMode::Linear;
  sd.mipmap_filter = vx_gpu::FilterMode::Nearest;
  ui.sampler = device.create_sampler(sd);

  ui.white = make_ui_pixel_texture(gpu, "ui-white", {255, 255, 255, 255});
  ui.white_group = create_ui_texture_bind_group(device, ui.texture_layout, ui.sampler, ui.white, "ui-white");

  ui.atlas = make_ui_atlas_texture(gpu, 1024);
  ui.atlas_group = create_ui_texture_bind_group(device, ui.texture_layout, ui.sampler, ui.atlas, "ui-atlas");

  // The result is dereferenced just below, so a failed parse has to stop here.
  auto builtin = parse_ui_font(builtin_ui_font_bytes(), true);
  if (!builtin) vexmora_core::panic("embedded fallback font parses");
  ui.fonts.push_back(std::move(*builtin));

  // Corners run (0,0), (1,0), (1,1), (0,1), and the indices join them into two triangles along the
  // diagonal from 0 to 2. Six 16-bit indices make 12 bytes, which meets the four-byte granularity
  // of buffer writes.
  static constexpr float kCorners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  static constexpr std::uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};
  ui.quad = device.create_buffer(
      {"ui-quad", sizeof kCorners, vx_gpu::BufferUsages::VERTEX | vx_gpu::BufferUsages::COPY_DST, false});
  gpu.queue.write_buffer(ui.quad, 0, std::span(reinterpret_cast<const std::uint8_t*>(kCorners), sizeof kCorners));
  ui.quad_idx = device.create_buffer(
      {"ui-quad-idx", sizeof kQuadIndices, vx_gpu::BufferUsages::INDEX | vx_gpu::BufferUsages::COPY_DST, false});
  gpu.queue.write_buffer(ui.quad_idx, 0,
                         std::span(reinterpret_cast<const std::uint8_t*>(kQuadIndices), sizeof kQuadIndices));
  // Room for 1024 records, the same number as instance_capacity below; if that were larger,
  // uploads could run past the end of the buffer.
  ui.instances = device.create_buffer({"ui-instances", std::uint64_t{1024} * sizeof(UiInstance),
                                       vx_gpu::BufferUsages::VERTEX | vx_gpu::BufferUsages::COPY_DST, false});

  ui.param_layout = device.create_bind_group_layout(
      {"ui-vxsl-params", {vx_gpu::BindGroupLayoutEntry::uniform(0, vx_gpu::ShaderStages::FRAGMENT)}});

  vx_gpu::SamplerDescriptor bd;
  bd.label = "ui-backdrop-sampler";
  bd.mag_filter = vx_gpu::FilterMode::Linear;
  bd.min_filter = vx_gpu::FilterMode::Linear;
  bd.mipmap_filter = vx_gpu::FilterMode::Nearest;
  ui.backdrop_sampler = device.create_sampler(bd);
  ui.backdrop_black = make_ui_pixel_texture(gpu, "ui-backdrop-black", {0, 0, 0, 255});
  const vx_gpu::TextureView black = ui.backdrop_black.create_view();
  // Both groups start out as opaque black, so a custom run has something valid to bind before the
  // first capture.
  ui.backdrop_captured = make_backdrop_group(ui, gpu, black, "ui-backdrop");
  ui.backdrop_placeholder = make_backdrop_group(ui, gpu, black, "ui-backdrop");

  const vx_gpu::PipelineLayout capture_layout = device.create_pipeline_layout({"ui-capture", {ui.backdrop_layout}});
  ui.capture_pipeline = PipelineOnUse([device, capture_layout, format = gpu.view_format] {
    const vx_gpu::ShaderModule capture = device.create_shader_module({"ui-capture", std::string(kUiCaptureWgsl)});
    vx_gpu::RenderPipelineDescriptor cd;
    cd.label = "ui-capture";
    cd.layout = capture_layout;
    cd.vertex.module = capture;
    cd.vertex.entry_point = "vs";
    vx_gpu::FragmentState cfs;
    cfs.module = capture;
    cfs.entry_point = "fs";
    // No blending: the copy replaces the target's texels, alpha included.
    cfs.targets.push_back(vx_gpu::ColorTargetState{format, std::nullopt, vx_gpu::ColorWrites::ALL});
    cd.fragment = cfs;
    return device.create_render_pipeline(cd);
  });

  ui.atlas_side = 1024;
  ui.packer_width = 1024;
  // The atlas limit is the smaller of the device limit and 4096: a device allowing 2048 gets 2048,
  // one allowing 16384 gets 4096.
  ui.atlas_max_side = std::min<std::uint32_t>(device.limits().max_texture_dimension_2d, 4096);
  ui.instance_capacity = 1024;
  return ui;
}

// Counts instances, not bytes, and never shrinks: 1500 gives 2048. The old contents are not copied
// over, so the caller must upload its instances again, as upload_ui_instances does.
void ensure_ui_instance_capacity(UiRenderer& ui, const Gpu& gpu, std::uint32_t needed) {
  if (needed <= ui.instance_capacity) return;
  // The next power of two; past 2^31 no power of two holds it in 32 bits,
  // so the count itself is the capacity.
  const std::uint32_t cap = needed < 2 ? 1 : (needed > (1u << 31) ? needed : std::bit_ceil(needed));
  ui.instances = gpu.device.create_buffer({"ui-instances", std::uint64_t{cap} * sizeof(UiInstance),
                                           vx_gpu::BufferUsages::VERTEX | vx_gpu::BufferUsages::COPY_DST, false});
  ui.instance_capacity = cap;
}

namespace {
// Draws the source over the whole backdrop target, scaled by the sampler if the sizes differ. The
// backdrop_view must already exist; capture_ui_backdrop creates it.
void copy_backdrop(UiRenderer& ui, const Gpu& gpu, const vx_gpu::CommandEncoder& encoder,
                   const vx_gpu::TextureView& source) {
  // This must come before the reset below: draw_ui_pass passes ui.backdrop_source itself as the
  // source, and clearing it first would leave nothing to bind.
  const vx_gpu::BindGroup src = make_backdrop_group(ui, gpu, source, "ui-capture-src");
  ui.backdrop_source = {};
  ui.backdrop_pending = false;
  vx_gpu::RenderPassDescriptor desc;
  desc.label = "ui-backdrop-capture";
  desc.color_attachments.push_back(vx_gpu::RenderPassColorAttachment{
      ui.backdrop_view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, vx_gpu::Color{0.0, 0.0, 0.0, 1.0}});
  vx_gpu::RenderPass rp = encoder.begin_render_pass(desc);
  rp.set_pipeline(ui.capture_pipeline);
  rp.set_bind_group(0, src);
  // No vertex buffer is used. The three corners are (-1,-1), (3,-1) and (-1,3) with texture
  // coordinates (0,1), (2,1) and (0,-1), so the part inside the target spans exactly 0 to 1 both
  // ways.
  rp.draw(3, 1);
  rp.end();
}

// Whether a screen pass over these runs binds the captured backdrop: the
// test `record_ui_batches` makes before binding it.
bool samples_backdrop(const UiRenderer& ui, std::span<const UiInstance> instances,
                      std::span<const UiBatch> batches) {
  // Uses the same clamp and custom_run test as the recording loop; if they drifted apart, a run
  // could sample a copy that was never made.
  const auto count = static_cast<std::uint32_t>(instances.size());
  return std::any_of(batches.begin(), batches.end(), [&](const UiBatch& b) {
    return std::min(b.end, count) > b.first && custom_run(ui, b);
  });
}
}  // namespace

// Draws over the existing content of the target. A postponed capture is settled first, even when
// there are no instances: it is either copied now or dropped, so the source view is not held
// beyond this pass.
void draw_ui_pass(UiRenderer& ui, const Gpu& gpu, const vx_gpu::TextureView& target, float width, float height,
                  std::span<const UiInstance> instances, std::span<const UiBatch> batches,
                  std::span<const TextureEntry> textures) {
  if (ui.backdrop_pending) {
    // A shader installed since the capture may read it: copy the frame now,
    // before this pass draws over it.
    if (ui.backdrop_valid && samples_backdrop(ui, instances, batches)) {
      // The copy gets its own encoder, submitted ahead of the pass below, so it shows the frame
      // without this pass's quads.
      vx_gpu::CommandEncoder capture = gpu.device.create_command_encoder("ui-backdrop");
      copy_backdrop(ui, gpu, capture, ui.backdrop_source);
      gpu.queue.submit(capture.finish());
    }
    ui.backdrop_source = {};
    ui.backdrop_pending = false;
  }
  if (instances.empty()) return;
  UiGlobals g;
  // The third value is 0 here and 1 in draw_ui_world, so the shared shader can tell the two cases
  // apart.
  g.viewport = {width, height, 0.0f, ui.time};
  write_ui_globals(ui, gpu, g);
  // Has to precede the recording, which binds whichever instance buffer is current at that moment.
  upload_ui_instances(ui, gpu, instances);
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("ui");
  vx_gpu::RenderPassDescriptor desc;
  desc.label = "ui";
  desc.color_attachments.push_back(
      vx_gpu::RenderPassColorAttachment{target, {vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, {}});
  {
    vx_gpu::RenderPass rp = encoder.begin_render_pass(desc);
    record_ui_batches(ui, gpu, rp, false, instances, batches, textures);
    rp.end();
  }
  gpu.queue.submit(encoder.finish());
}

// Draws the quads on a plane given by an origin and two directions, tested against the scene's
// depth. It neither uses nor settles a postponed backdrop capture, which is left for the next
// screen pass.
void draw_ui_world(UiRenderer& ui, const Gpu& gpu, const vx_gpu::TextureView& color,
                   const vx_gpu::TextureView& depth, const std::array<float, 16>& view_proj, const UiPlane& plane,
                   std::span<const UiInstance> instances, std::span<const UiBatch> batches,
                   std::span<const TextureEntry> textures) {
  if (instances.empty()) return;
  UiGlobals g;
  g.viewport = {1.0f, 1.0f, 1.0f, ui.time};
  // The three-component vectors are padded to four, since uniform blocks align them to 16 bytes.
  g.plane_origin = {plane.origin[0], plane.origin[1], plane.origin[2], 0.0f};
  g.plane_right = {plane.right[0], plane.right[1], plane.right[2], 0.0f};
  g.plane_down = {plane.down[0], plane.down[1], plane.down[2], 0.0f};
  g.view_proj = view_proj;
  write_ui_globals(ui, gpu, g);
  upload_ui_instances(ui, gpu, instances);
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("ui-world");
  vx_gpu::RenderPassDescriptor desc;
  desc.label = "ui-world";
  desc.color_attachments.push_back(
      vx_gpu::RenderPassColorAttachment{color, {vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, {}});
  desc.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{
      depth, vx_gpu::Operations{vx_gpu::LoadOp::Load, vx_gpu::StoreOp::Store}, 1.0f};
  {
    vx_gpu::RenderPass rp = encoder.begin_render_pass(desc);
    record_ui_batches(ui, gpu, rp, true, instances, batches, textures);
    rp.end();
  }
  gpu.queue.submit(encoder.finish());
}

// Makes the frame available to custom shaders, by copying it now or by remembering its view. When
// copied now, the commands go into the caller's encoder, which must be submitted before the
// draw_ui_pass that samples them. When postponed, the source must still hold the frame at the next
// draw_ui_pass.
void capture_ui_backdrop(UiRenderer& ui, const Gpu& gpu, const vx_gpu::CommandEncoder& encoder,
                         const vx_gpu::TextureView& source, std::uint32_t width, std::uint32_t height) {
  // A texture cannot have a zero side, so a window collapsed to 0 by 0 still gets a 1 by 1 target.
  const std::uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
  // The target is kept between frames and made anew only when the size changes.
  if (!ui.backdrop_target || ui.backdrop_width != w || ui.backdrop_height != h) {
    ui.backdrop_target = gpu.device.create_texture(
        {"ui-backdrop-target", {w, h, 1}, 1, 1, vx_gpu::TextureDimension::D2, ui.screen_format,
         vx_gpu::TextureUsages::TEXTURE_BINDING | vx_gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    ui.backdrop_view = ui.backdrop_target.create_view();
    ui.backdrop_width = w;
    ui.backdrop_height = h;
  }
  // A full-screen copy costs a software rasteriser as much as a small
  // scene; only a custom shader's run samples it.
  if (ui.custom_pipelines.empty()) {
    ui.backdrop_source = source;
    ui.backdrop_pending = true;
  } else {
    copy_backdrop(ui, gpu, encoder, source);
  }
  // The group refers to the target, not to its content, so it can be made even though a postponed
  // copy has not filled the target yet.
  ui.backdrop_captured = make_backdrop_group(ui, gpu, ui.backdrop_view, "ui-backdrop");
  ui.backdrop_valid = true;
}

// Builds a screen and a world pipeline from the shared shader text plus the generated text, at
// once rather than on first use. The generated text must define the fragment entry fs_vxsl_ui and
// may use the declarations before it. Once a shader is installed, capture_ui_backdrop copies
// immediately instead of postponing.
std::uint32_t install_vxsl_ui_shader(UiRenderer& ui, const Gpu& gpu, std::string_view generated,
                                     std::optional<std::uint32_t> slot) {
  const vx_gpu::Device& device = gpu.device;
  std::string text(shaders::ui_wgsl);
  text += '\n';
  text += generated;
  const vx_gpu::ShaderModule module = device.create_shader_module({"ui-vxsl", std::move(text)});
  // Group numbers follow the list order: globals 0, texture 1, parameters 2, backdrop 3.
  // record_ui_batches binds by these numbers.
  const vx_gpu::PipelineLayout layout = device.create_pipeline_layout(
      {"ui-vxsl", {ui.globals_layout, ui.texture_layout, ui.param_layout, ui.backdrop_layout}});
  const vx_gpu::BlendState normal = ui_blend_state(0);
  UiCustomPipelines pair{
      make_ui_pipeline(gpu.device, module, layout, "ui-vxsl", "fs_vxsl_ui", gpu.view_format, normal, false),
      make_ui_pipeline(gpu.device, module, layout, "ui-vxsl-world", "fs_vxsl_ui", gpu.scene_format, normal, true)};
  // Given a slot, the pair is replaced in place, so batches naming that slot pick up the new
  // shader. Without one, it is appended: after three installed shaders the new slot is 3.
  if (slot) {
    if (*slot >= ui.custom_pipelines.size()) vexmora_core::panic("ui shader slot out of range");
    ui.custom_pipelines[*slot] = std::move(pair);
    return *slot;
  }
  ui.custom_pipelines.push_back(std::move(pair));
  return static_cast<std::uint32_t>(ui.custom_pipelines.size() - 1);
}

// Stores a parameter block for custom runs, found through their param_slot. Replacing a slot makes
// a fresh buffer and group, so the size may change and commands recorded with the old block are
// not altered.
std::uint32_t install_vxsl_ui_params(UiRenderer& ui, const Gpu& gpu, std::span<const std::uint8_t> bytes,
                                     std::optional<std::uint32_t> slot) {
  const vx_gpu::Device& device = gpu.device;
  // Every shader's parameter struct holds at least one vec4.
  const std::uint64_t size = std::max<std::uint64_t>(bytes.size(), 16);
  UiParamBlock block;
  block.buffer = device.create_buffer(
      {"ui-vxsl-params", size, vx_gpu::BufferUsages::UNIFORM | vx_gpu::BufferUsages::COPY_DST, false});
  // An empty block still gets its 16-byte buffer; new buffers start zeroed, so its parameters read
  // as 0.
  if (!bytes.empty()) gpu.queue.write_buffer(block.buffer, 0, bytes);
  block.group =
      device.create_bind_group({"ui-vxsl-params", ui.param_layout, {vx_gpu::BindGroupEntry::of(0, block.buffer)}});
  if (slot) {
    if (*slot >= ui.param_blocks.size()) vexmora_core::panic("ui parameter slot out of range");
    ui.param_blocks[*slot] = std::move(block);
    return *slot;
  }
  ui.param_blocks.push_back(std::move(block));
  return static_cast<std::uint32_t>(ui.param_blocks.size() - 1);
}

}  // namespace vexmora_render
