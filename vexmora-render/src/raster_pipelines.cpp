// The raster's pipelines and the resources they bind: the group-0 layout and
// bind groups, the sun map, the terrain palette, the placeholder field group
// and the instance buffer, the colour pipelines specialised to parts of `fs`,
// and the rebuild after the field code changes.
#include <algorithm>
#include <string>

#include "raster_util.hpp"
#include "vexmora_core/panic.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/env.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/reflect.hpp"
#include "vexmora_render/ssr.hpp"

namespace vexmora_render {
using namespace vx_gpu;

// The recipes of a family's two `fs` pipelines and those made from them for
// other part sets, [colour, transparent] per set.
struct RasterPartPipelines {
  // The device is held here because `raster_color_pipeline` describes further pipelines later and
  // is given only the family, not a `Gpu`.
  Device device;
  RenderPipelineDescriptor color;
  RenderPipelineDescriptor transparent;
  // A `std::map` keeps its nodes in place when it grows, so a `PipelineOnUse` reference handed out
  // for one part set survives the insertion of others.
  std::map<RasterParts, std::array<PipelineOnUse, 2>> sets;
};

namespace {
// The two marks bound the stretch of the raster text that `splice_custom_code` works on. They must
// match the marks in that text character for character.
constexpr std::string_view kFieldBegin = "//[vxsl-field-custom-begin]";
constexpr std::string_view kFieldEnd = "//[vxsl-field-custom-end]";
constexpr std::uint32_t kVertex = ShaderStages::VERTEX;
constexpr std::uint32_t kFragment = ShaderStages::FRAGMENT;

}  // namespace

// The binding numbers, kinds and stages here form a contract with the entries listed in
// `rebuild_raster_globals_group` and with the shader. A change to one has to be made in all three.
BindGroupLayout create_raster_globals_layout(const Device& device) {
  const std::uint32_t both = kVertex | kFragment;
  // Bindings 3 and 11 share this description, and the bind group gives both the same palette view.
  auto palette = [](std::uint32_t binding) {
    return BindGroupLayoutEntry::texture(binding, kFragment, TextureSampleType::Float, TextureViewDimension::D2Array);
  };
  return device.create_bind_group_layout(
      {"raster-globals",
       {BindGroupLayoutEntry::uniform(0, both), BindGroupLayoutEntry::storage(1, kVertex),
        BindGroupLayoutEntry::storage(2, kVertex), palette(3), BindGroupLayoutEntry::sampler(4, kFragment),
        BindGroupLayoutEntry::sampler(5, kFragment), BindGroupLayoutEntry::storage(6, kVertex),
        BindGroupLayoutEntry::storage(7, kVertex), BindGroupLayoutEntry::storage(8, kVertex),
        BindGroupLayoutEntry::storage(9, kVertex), BindGroupLayoutEntry::storage(10, both), palette(11),
        BindGroupLayoutEntry::texture(12, kFragment, TextureSampleType::Depth),
        BindGroupLayoutEntry::sampler(13, kFragment, SamplerBindingType::Comparison)}});
}

namespace {

// Stream 0 the 32-byte mesh vertex, stream 1 the 208-byte instance.
std::vector<VertexBufferLayout> vertex_streams() {
  // The offsets follow from the sizes: three floats at 0, three at 12 and two at 24 end at byte
  // 32, which is the stride.
  VertexBufferLayout mesh{32,
                          VertexStepMode::Vertex,
                          {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}, {VertexFormat::Float32x2, 24, 2}}};
  VertexBufferLayout instance{sizeof(RasterInstance), VertexStepMode::Instance, {}};
  // Thirteen four-float attributes follow the mesh's locations 0 to 2. The last, `i` = 12, starts
  // at byte 192, ends at 208 and takes location 15, the highest that WebGPU's default limit of 16
  // attributes allows.
  for (std::uint32_t i = 0; i < 13; ++i) instance.attributes.push_back({VertexFormat::Float32x4, i * 16ull, 3 + i});
  return {mesh, instance};
}

// Each pipeline is described now and built when a pass first draws with it.
PipelineOnUse on_use(const Device& device, RenderPipelineDescriptor desc) {
  // The closure runs long after this call has returned, so it owns its device and descriptor by
  // value instead of referring to the caller's.
  return PipelineOnUse([device, desc = std::move(desc)] { return device.create_render_pipeline(desc); });
}

// Describes the pipelines of one vertex entry. The plain and the skinned family differ only in
// `vertex_entry` and the label suffix; layouts, fragment entries and depth rules are shared.
RasterPipelineFamily create_family(const Gpu& gpu, const ShaderModule& module, const char* vertex_entry,
                                   const std::string& suffix, const BindGroupLayout& globals,
                                   const BindGroupLayout& surface, const BindGroupLayout& field) {
  const Device& d = gpu.device;
  const PipelineLayout color_layout = d.create_pipeline_layout({"raster", {globals, surface, field}});
  // The prepass layout stops at group 1 and the mask layout at group 0, so those pipelines can be
  // drawn without a field group bound.
  const PipelineLayout prepass_layout = d.create_pipeline_layout({"raster-prepass", {globals, surface}});
  const PipelineLayout mask_layout = d.create_pipeline_layout({"raster-mask", {globals}});
  const VertexState vertex{module, vertex_entry, {}, vertex_streams()};
  // Without a target the fragment state has an empty target list, as a depth-only pass requires.
  // Without a depth state the pipeline fits only passes that have no depth attachment.
  auto describe = [&](const std::string& label, const PipelineLayout& layout, const char* fragment_entry,
                      std::optional<ColorTargetState> target, std::optional<DepthStencilState> depth) {
    RenderPipelineDescriptor desc;
    desc.label = label + suffix;
    desc.layout = layout;
    desc.vertex = vertex;
    desc.depth_stencil = depth;
    desc.fragment = FragmentState{module, fragment_entry, {}, {}};
    if (target) desc.fragment->targets.push_back(target);
    return desc;
  };
  // `LessEqual` rather than `Less` matters after a prepass: the colour pass meets its own depth
  // again, and with `Less` each surface already in the buffer would be rejected.
  const DepthStencilState writes{TextureFormat::Depth32Float, true, CompareFunction::LessEqual};
  const DepthStencilState tests{TextureFormat::Depth32Float, false, CompareFunction::LessEqual};
  auto parts = std::make_shared<RasterPartPipelines>();
  parts->device = d;
  // The recipe is stored as well as turned into a pipeline, because other part sets are made later
  // from a copy of it with some constants switched off.
  parts->color = describe("raster", color_layout, "fs",
                          ColorTargetState{gpu.scene_format, std::nullopt, ColorWrites::ALL}, writes);
  parts->transparent = describe("raster-transparent", color_layout, "fs",
                                ColorTargetState{gpu.scene_format, BlendState::alpha_blending(), ColorWrites::ALL},
                                tests);
  RasterPipelineFamily f;
  f.color = on_use(d, parts->color);
  f.prepass = on_use(d, describe("raster-prepass", prepass_layout, "fs_depth", std::nullopt, writes));
  {
    // A software rasteriser runs a fragment stage for every covered depth
    // texel; where the stage would keep every fragment it is left out.
    RenderPipelineDescriptor solid = describe("raster-prepass", prepass_layout, "fs_depth", std::nullopt, writes);
    // With no fragment state the depth comes straight from the rasteriser. This suits only batches
    // flagged solid, since no `fs_depth` runs to discard anything.
    solid.fragment.reset();
    f.prepass_solid = on_use(d, std::move(solid));
  }
  f.transparent = on_use(d, parts->transparent);
  f.mask = on_use(d, describe("raster-mask", mask_layout, "fs_mask",
                              ColorTargetState{TextureFormat::R8Unorm, std::nullopt, ColorWrites::ALL}, std::nullopt));
  // The recipes move into the family last, after the pipelines above have read them. They sit
  // behind a shared pointer, so copies of a family use one common cache of part sets.
  f.by_parts = std::move(parts);
  return f;
}

SamplerDescriptor clamp_sampler(const char* label, vx_gpu::FilterMode filter) {
  SamplerDescriptor d;
  d.label = label;
  d.address_mode_u = d.address_mode_v = d.address_mode_w = AddressMode::ClampToEdge;
  d.mag_filter = d.min_filter = filter;
  d.mipmap_filter = vx_gpu::FilterMode::Nearest;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  return d;
}

// Takes every setting from the clamp sampler and replaces only the three address modes, so a
// change to the filtering or level range there reaches both kinds.
SamplerDescriptor repeat_sampler(const char* label, vx_gpu::FilterMode filter) {
  SamplerDescriptor d = clamp_sampler(label, filter);
  d.address_mode_u = d.address_mode_v = d.address_mode_w = AddressMode::Repeat;
  return d;
}

TextureView palette_array_view(const Texture& palette) {
  TextureViewDescriptor array_view;
  // The layout declares the palette bindings as `D2Array`, so the dimension is named here instead
  // of being left to a default that depends on the texture's layer count.
  array_view.dimension = TextureViewDimension::D2Array;
  return palette.create_view(array_view);
}

Texture plain_texture(const Gpu& gpu, const char* label, Extent3d size, TextureDimension dim, TextureFormat format,
                      std::uint32_t usage) {
  return gpu.device.create_texture({label, size, 1, 1, dim, format, usage, {}});
}

// The "sdf-field" group of a view without a raymarch field: zero globals, a
// 1 x 1 x 1 field, no probes, no prepass, no environment, history or
// reflection probes, each a stand-in the shaders recognise by its size.
void create_placeholder_field(Raster& r, const Gpu& gpu) {
  const std::uint32_t sampled = TextureUsages::TEXTURE_BINDING;
  // The buffer has no `COPY_DST` and is not mapped, so nothing can write to it after creation. Its
  // contents stay at the zeros a WebGPU buffer starts with.
  r.empty_field = gpu.device.create_buffer({"raster-empty-field", sizeof(RaymarchGlobals), BufferUsages::UNIFORM, false});
  const Texture dist = plain_texture(gpu, "raster-empty-field-dist", {1, 1, 1}, TextureDimension::D3,
                                     TextureFormat::R16Float, sampled);
  const Texture color = plain_texture(gpu, "raster-empty-field-color", {1, 1, 1}, TextureDimension::D3,
                                      TextureFormat::Rgba8Unorm, sampled);
  const Texture gi = plain_texture(gpu, "raster-empty-gi", {4, 1, 1}, TextureDimension::D3,
                                   TextureFormat::Rgba32Float, sampled);
  const Texture prime = plain_texture(gpu, "raster-empty-prime", {1, 1, 1}, TextureDimension::D2,
                                      TextureFormat::R32Float, sampled);
  const PlaceholderTexture env = create_empty_env_map(gpu);
  const PlaceholderTexture history = create_empty_scene_history(gpu);
  const EmptyReflectionProbes probes = empty_reflection_probes(gpu);
  r.empty_field_textures = {dist, color, gi, prime, env.texture, history.texture, probes.texture};

  // The layout made here is also group 2 of the colour pipelines, so this function must run before
  // `create_raster_pipeline_set`. It reads `neutral_sampler`, which the raster must already hold.
  r.field_layout = create_sdf_field_layout(gpu.device);
  SdfFieldInputs in;
  in.globals = r.empty_field;
  in.distance = dist;
  in.color = color;
  in.volume_sampler = r.neutral_sampler;
  in.gi = gi;
  in.prime = prime.create_view();
  in.env_view = env.view;
  in.env_sampler = env.sampler;
  in.history_view = history.view;
  in.history_sampler = history.sampler;
  in.probe_view = probes.view;
  in.probe_sampler = probes.sampler;
  r.placeholder_field_group = create_sdf_field_bind_group(gpu.device, r.field_layout, in);
}
}  // namespace

// Picks the colour pipeline for a part set and describes it on first request. Although the family
// is const, the cache behind its shared pointer gains an entry.
const PipelineOnUse& raster_color_pipeline(const RasterPipelineFamily& family, RasterParts parts, bool blended) {
  parts &= kRasterAllParts;
  RasterPartPipelines* recipes = family.by_parts.get();
  // The full set uses the family's own two pipelines and is not entered in the map. Bits outside
  // the known parts were masked off above, so they cannot create needless variants.
  if (parts == kRasterAllParts || !recipes) return blended ? family.transparent : family.color;
  auto [it, fresh] = recipes->sets.try_emplace(parts);
  if (fresh) {
    // Only the parts left out are named: the rest keep their default, on.
    std::vector<OverrideConstant> off;
    // With three parts and the set 0b101, only bit 1 is missing, so the list holds that part's
    // constant alone, set to 0.0.
    for (std::uint32_t i = 0; i < kRasterPartCount; ++i)
      if ((parts & (RasterParts{1} << i)) == 0) off.push_back({std::string(kRasterPartConstants[i]), 0.0});
    // Both variants are filled in together, so an entry in the map is complete once it exists.
    // This costs little, since neither pipeline is built until a pass draws with it.
    for (std::size_t b = 0; b < 2; ++b) {
      RenderPipelineDescriptor desc = b ? recipes->transparent : recipes->color;
      desc.fragment->constants = off;
      it->second[b] = on_use(recipes->device, std::move(desc));
    }
  }
  return it->second[blended ? 1 : 0];
}

// Lists the reduced part sets requested so far, in ascending order. The full set does not appear,
// because it bypasses the map.
std::vector<RasterParts> raster_part_sets(const RasterPipelineFamily& family) {
  std::vector<RasterParts> out;
  if (family.by_parts)
    for (const auto& [parts, _] : family.by_parts->sets) out.push_back(parts);
  return out;
}

RasterPipelineSet create_raster_pipeline_set(const Gpu& gpu, const ShaderModule& module,
                                             const BindGroupLayout& globals_layout,
                                             const BindGroupLayout& surface_layout,
                                             const BindGroupLayout& field_layout) {
  RasterPipelineSet set;
  set.plain = create_family(gpu, module, "vs", "", globals_layout, surface_layout, field_layout);
  set.skinned = create_family(gpu, module, "vs_skin", "-skin", globals_layout, surface_layout, field_layout);
  return set;
}

// The order of the steps matters: the tables supply layouts, samplers and buffers, the placeholder
// field adds the field layout, the pipelines need all the layouts, and the globals group comes
// after every resource it binds.
Raster create_raster_pipelines(const Gpu& gpu) {
  const Device& d = gpu.device;
  Raster r = create_raster_tables(gpu);
  r.module = d.create_shader_module({"raster", std::string(raster_text())});
  r.globals_layout = create_raster_globals_layout(d);

  // The sun map itself waits for the first pass that draws it
  // (`ensure_sun_map`); until then no colour pass reads it.
  const std::uint32_t depth_usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING;
  r.sun_map_stub = plain_texture(gpu, "raster-sun-map-stub", {1, 1, 1}, TextureDimension::D2,
                                 TextureFormat::Depth32Float, depth_usage);
  r.sun_map_stub_view = r.sun_map_stub.create_view();
  SamplerDescriptor sun = clamp_sampler("raster-sun-samp", vx_gpu::FilterMode::Linear);
  // Setting a compare function makes this a comparison sampler, the kind the layout demands at
  // binding 13. With linear filtering it blends the results of the depth tests, not the depths.
  sun.compare = CompareFunction::LessEqual;
  sun.anisotropy_clamp = 1;
  r.sun_sampler = d.create_sampler(sun);

  create_placeholder_field(r, gpu);
  r.pipelines = create_raster_pipeline_set(gpu, r.module, r.globals_layout, r.surface_layout, r.field_layout);

  r.globals_buffer =
      d.create_buffer({"raster-globals", sizeof(Globals), BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  // The palette is a 256 x 256 x 32 upload that only terrain reads: it waits
  // for the first pass that draws terrain (`ensure_terrain_palette`).
  r.terrain_palette = terrain_palette_stand_in(gpu);
  r.terrain_palette_view = palette_array_view(r.terrain_palette);
  r.terrain_sampler = d.create_sampler(repeat_sampler("terrain-palette-samp", vx_gpu::FilterMode::Linear));
  r.terrain_nearest_sampler = d.create_sampler(repeat_sampler("terrain-palette-samp", vx_gpu::FilterMode::Nearest));

  rebuild_raster_globals_group(r, gpu);
  // The capacity is widened to 64 bits before the multiplication, so the byte size cannot wrap in
  // 32 bits. `instance_capacity` below counts instances, not bytes.
  r.instance_buffer = d.create_buffer({"raster-instances", std::uint64_t{kInitialInstanceCapacity} * sizeof(RasterInstance),
                                       BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
  r.instance_capacity = kInitialInstanceCapacity;
  r.palette = create_palette_pass(gpu, gpu.scene_format);
  r.light2d = create_light2d_pipelines(gpu, r.surface_layout, gpu.scene_format);
  return r;
}

// A bind group is fixed once made, so this has to run whenever a buffer or view it names is
// replaced. The serial rises even on the early return, since the contents have changed all the
// same.
void rebuild_raster_globals_group(Raster& r, const Gpu& gpu) {
  ++r.content_serial;
  // A raster of tables alone has no group to rebuild: its stores are bound
  // once the pipelines exist.
  if (!r.globals_layout || !r.globals_buffer) return;
  // The two groups differ only in the sun view at binding 12. Making both in one lambda keeps the
  // other thirteen entries identical.
  auto group = [&](const TextureView& sun_view) {
    return gpu.device.create_bind_group(
        {"raster-globals",
         r.globals_layout,
         {BindGroupEntry::of(0, r.globals_buffer), BindGroupEntry::of(1, r.vpaint_buffer),
          BindGroupEntry::of(2, r.tpaint_buf), BindGroupEntry::of(3, r.terrain_palette_view),
          BindGroupEntry::of(4, r.terrain_sampler), BindGroupEntry::of(5, r.terrain_nearest_sampler),
          BindGroupEntry::of(6, r.skin_joints), BindGroupEntry::of(7, r.skin_weights),
          BindGroupEntry::of(8, r.skin_palette_buffer), BindGroupEntry::of(9, r.skin_meta_buffer),
          BindGroupEntry::of(10, r.mat_ext.buffer), BindGroupEntry::of(11, r.terrain_palette_view),
          BindGroupEntry::of(12, sun_view), BindGroupEntry::of(13, r.sun_sampler)}});
  };
  r.globals_group = group(r.sun_map ? r.sun_map_view : r.sun_map_stub_view);
  // A texture cannot be sampled in the pass that renders to it. This group holds the stub at
  // binding 12 whether or not the real map exists, so a pass drawing the sun map can bind it.
  r.globals_group_stub = group(r.sun_map_stub_view);
}

bool lists_reach_terrain(const RasterDrawLists& lists) {
  // The fragment stage's own test, `x > 0.5`, kept for anything not a number.
  auto terrain = [](const RasterInstance& instance) { return !(instance.n2.w <= 0.5f); };
  // Only meshes and materials are searched, and the first hit ends the search. A skinned item
  // alone does not cause the palette to be built.
  for (const MeshDrawItem& item : lists.meshes)
    if (terrain(item.instance)) return true;
  for (const MaterialDrawItem& item : lists.materials)
    if (terrain(item.instance)) return true;
  return false;
}

void ensure_terrain_palette(Raster& r, const Gpu& gpu, const RasterDrawLists& lists) {
  // The flag keeps the upload to a single time and also protects a palette set by
  // `sync_terrain_palette`. A raster without a globals layout has no colour pass to serve and is
  // left alone.
  if (r.terrain_palette_made || !r.globals_layout || !lists_reach_terrain(lists)) return;
  r.terrain_palette = create_terrain_palette(gpu, {});
  r.terrain_palette_view = palette_array_view(r.terrain_palette);
  r.terrain_palette_made = true;
  rebuild_raster_globals_group(r, gpu);
}

// Replaces the palette on every call, even when one exists. The flag set here stops a later
// `ensure_terrain_palette` from overwriting these images with the palette it makes from none.
void sync_terrain_palette(Raster& r, const Gpu& gpu, std::span<const Rgba8Image> images, std::uint32_t nearest_mask) {
  r.terrain_palette = create_terrain_palette(gpu, images);
  r.terrain_palette_view = palette_array_view(r.terrain_palette);
  r.terrain_palette_made = true;
  rebuild_raster_globals_group(r, gpu);
  // The mask is plain state on the raster, not a resource in the bind group, so it may be set
  // after the rebuild.
  r.terrain_nearest_mask = nearest_mask;
}

void ensure_sun_map(Raster& r, const Gpu& gpu) {
  // The map is made once and kept. On later calls the function returns here, so the bind groups
  // are not rebuilt each time.
  if (r.sun_map || !r.globals_layout) return;
  r.sun_map = plain_texture(gpu, "raster-sun-map", {kSunMapSide, kSunMapSide, 1}, TextureDimension::D2,
                            TextureFormat::Depth32Float,
                            TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_SRC);
  r.sun_map_view = r.sun_map.create_view();
  // From this rebuild on, `globals_group` samples the real map, while `globals_group_stub` keeps
  // the stub.
  rebuild_raster_globals_group(r, gpu);
}

std::string raster_text_with_field_code(const std::optional<FieldCode>& field) {
  if (!field) return std::string(raster_text());
  // Module-scope declarations may come in any order, so the support text can
  // follow the field module.
  std::string text = splice_custom_code(raster_text(), kFieldBegin, kFieldEnd, field->code);
  // The line break keeps the support text from joining the last line above it, where a trailing
  // line comment would swallow its start.
  text += '\n';
  text += field->support;
  return text;
}

// Rebuilds everything compiled from the raster text. Layouts, buffers and bind groups are kept, so
// the groups made earlier still fit the new pipelines.
void set_raster_custom_field(Raster& r, const Gpu& gpu, std::optional<FieldCode> field) {
  ++r.content_serial;
  // The field is stored before any text is built: the module below and `vxsl_material_text`,
  // called for each material, both read it from the raster.
  r.custom_field = std::move(field);
  r.module = gpu.device.create_shader_module({"raster", raster_text_with_field_code(r.custom_field)});
  // The new families come with empty part caches, so variants compiled from the old module are
  // dropped together with the old set.
  r.pipelines = create_raster_pipeline_set(gpu, r.module, r.globals_layout, r.surface_layout, r.field_layout);
  // The parts reached under the old field code no longer count; the next pass starts collecting
  // afresh.
  r.fs_parts = 0;
  // Materials append their fragment code to the raster text, field included:
  // each is rebuilt in place, so instances keep their material index and
  // their bind groups (a rebuilt layout has the same entries).
  for (std::size_t i = 0; i < r.vxsl_materials.size(); ++i) {
    // `m` refers to the slot about to be overwritten. That works because the code, slot count and
    // blend are passed by value and so are copied before the slot changes.
    const VxslMaterial& m = r.vxsl_materials[i];
    build_vxsl_material_pipeline(r, gpu, m.code, m.texture_slots, m.blend, true, static_cast<std::uint32_t>(i));
  }
}

VxslMaterialTarget vxsl_material_target(std::uint8_t blend) {
  VxslMaterialTarget t;
  // Blended materials test depth without writing it, and with `Less`: a surface at exactly the
  // depth already stored is rejected, unlike in the opaque case below.
  t.depth = DepthStencilState{TextureFormat::Depth32Float, false, CompareFunction::Less};
  switch (blend) {
    case 1:
      t.blend = BlendState::alpha_blending();
      return t;
    case 2: {
      // One plus one adds source to target in colour and alpha alike: 0.25 drawn over 0.5 gives
      // 0.75. The source alpha does not scale the colour.
      const BlendComponent add{BlendFactor::One, BlendFactor::One, BlendOperation::Add};
      t.blend = BlendState{add, add};
      return t;
    }
    default:
      // Each blend value other than 1 and 2 ends up here as opaque: depth is written and no blend
      // state is set, which `build_vxsl_material_pipeline` later reads as `opaque`.
      t.depth = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::LessEqual};
      return t;
  }
}

// This is a plain text search, so the name counts even inside a comment or a longer identifier.
// Such a match marks the material as a user of the gap.
bool vxsl_code_uses_gap(std::string_view fragment_code) {
  return fragment_code.find("vxsl_surface_gap") != std::string_view::npos;
}

std::string vxsl_material_text(const Raster& r, std::string_view fragment_code) {
  std::string text = r.custom_field ? splice_custom_code(raster_text(), kFieldBegin, kFieldEnd, r.custom_field->code)
                                    : std::string(raster_text());
  text += '\n';
  text += fragment_code;
  return text;
}

std::uint32_t build_vxsl_material_pipeline(Raster& r, const Gpu& gpu, std::string fragment_code,
                                           std::uint32_t texture_slots, std::uint8_t blend, bool replace,
                                           std::uint32_t index) {
  const Device& d = gpu.device;
  // Each material compiles its own module, since its code is appended to the whole raster text and
  // may call anything declared there.
  const ShaderModule module = d.create_shader_module({"raster-vxsl", vxsl_material_text(r, fragment_code)});
  // Binding 0 holds the parameters, and slot k takes 2k + 1 for its texture and 2k + 2 for its
  // sampler. Two slots therefore fill bindings 0 to 4. `vxsl_material_entries` uses the same
  // numbering.
  std::vector<BindGroupLayoutEntry> entries{BindGroupLayoutEntry::uniform(0, kFragment)};
  for (std::uint32_t k = 0; k < texture_slots; ++k) {
    entries.push_back(BindGroupLayoutEntry::texture(2 * k + 1, kFragment));
    entries.push_back(BindGroupLayoutEntry::sampler(2 * k + 2, kFragment));
  }
  VxslMaterial m;
  m.layout = d.create_bind_group_layout({"raster-vxsl-material", std::move(entries)});
  // The first three groups match those of the raster's colour pipelines, so the groups bound for
  // the pass stay valid and only group 3 is particular to the material.
  const PipelineLayout layout =
      d.create_pipeline_layout({"raster-vxsl", {r.globals_layout, r.surface_layout, r.field_layout, m.layout}});
  const VxslMaterialTarget target = vxsl_material_target(blend);
  RenderPipelineDescriptor desc;
  desc.label = "raster-vxsl";
  desc.layout = layout;
  desc.vertex = VertexState{module, "vs", {}, vertex_streams()};
  desc.primitive = {PrimitiveTopology::TriangleList, FrontFace::Ccw, CullMode::None};
  desc.depth_stencil = target.depth;
  desc.fragment = FragmentState{module, "fs_vxsl", {}, {ColorTargetState{gpu.scene_format, target.blend, ColorWrites::ALL}}};
  // Unlike the families' pipelines, this one is built at once, not on first draw.
  m.pipeline = d.create_render_pipeline(desc);
  m.texture_slots = texture_slots;
  m.blend = blend;
  m.opaque = target.blend == std::nullopt;
  // The text has to be searched before the next line moves it into the material.
  m.uses_gap = vxsl_code_uses_gap(fragment_code);
  m.code = std::move(fragment_code);
  ++r.content_serial;
  // A replacement index past the end falls through to an append, so the caller must use the
  // returned index and not the one it passed.
  if (replace && index < r.vxsl_materials.size()) {
    r.vxsl_materials[index] = std::move(m);
    return index;
  }
  r.vxsl_materials.push_back(std::move(m));
  return static_cast<std::uint32_t>(r.vxsl_materials.size() - 1);
}

bool vxsl_materials_read_gap(const Raster& r, std::span<const MaterialDrawItem> items) {
  for (const MaterialDrawItem& item : items) {
    // Items naming an instance that does not exist are passed over, and so are instances whose
    // material index is out of range; neither counts as reading the gap.
    if (item.material >= r.vxsl_instances.size()) continue;
    const std::uint32_t m = r.vxsl_instances[item.material].material;
    if (m < r.vxsl_materials.size() && r.vxsl_materials[m].uses_gap) return true;
  }
  return false;
}

std::vector<BindGroupEntry> vxsl_material_entries(Raster& r, const Gpu& gpu, const VxslMaterial& material,
                                                  const Buffer& params,
                                                  std::span<const std::optional<std::uint32_t>> textures) {
  std::vector<BindGroupEntry> entries{BindGroupEntry::of(0, params)};
  // The loop follows the material's slots, not the given textures, because the group must fill
  // each binding of the layout. With three slots and one texture, slots 1 and 2 get the white
  // view; surplus textures are ignored.
  for (std::uint32_t k = 0; k < material.texture_slots; ++k) {
    const std::optional<std::uint32_t> id = k < textures.size() ? textures[k] : std::nullopt;
    if (id && *id < r.textures.size()) {
      const TextureEntry& t = r.textures[*id];
      entries.push_back(BindGroupEntry::of(2 * k + 1, t.color_view));
      entries.push_back(BindGroupEntry::of(2 * k + 2, raster_sampler(r, gpu, t.filter, t.wrap)));
    } else {
      entries.push_back(BindGroupEntry::of(2 * k + 1, r.white_view));
      entries.push_back(BindGroupEntry::of(2 * k + 2, raster_sampler(r, gpu, vexmora_render::FilterMode{}, vexmora_render::WrapMode{})));
    }
  }
  return entries;
}

std::uint32_t create_vxsl_material_instance(Raster& r, const Gpu& gpu, bool replace, std::uint32_t index,
                                            std::uint32_t material, std::span<const std::uint8_t> params,
                                            std::span<const std::optional<std::uint32_t>> textures) {
  // An instance takes its bind group layout from its material, so one without a valid material
  // cannot be built and stops the program.
  if (material >= r.vxsl_materials.size())
    vexmora_core::panic("vxsl material instance for material " + std::to_string(material) + " of " +
                        std::to_string(r.vxsl_materials.size()));
  const VxslMaterial& m = r.vxsl_materials[material];
  VxslMaterialInstance instance;
  instance.material = material;
  // A uniform binding cannot be empty, so a material without parameters still gets 16 bytes. They
  // are not written and stay zero; longer parameters keep their own size.
  const std::uint64_t size = std::max<std::uint64_t>(params.size(), 16);
  instance.params =
      gpu.device.create_buffer({"raster-vxsl-params", size, BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  if (!params.empty()) gpu.queue.write_buffer(instance.params, 0, params);
  // The group is made against the material's layout at this moment. It outlives a rebuild of the
  // material only while the new layout has the same entries, that is, the same number of texture
  // slots.
  instance.group = gpu.device.create_bind_group(
      {"raster-vxsl-material", m.layout, vxsl_material_entries(r, gpu, m, instance.params, textures)});
  // As with materials, a replacement keeps its index so that draw items naming it stay valid,
  // while an index past the end appends a new instance.
  if (replace && index < r.vxsl_instances.size()) {
    r.vxsl_instances[index] = std::move(instance);
    return index;
  }
  r.vxsl_instances.push_back(std::move(instance));
  return static_cast<std::uint32_t>(r.vxsl_instances.size() - 1);
}

}  // namespace vexmora_render
