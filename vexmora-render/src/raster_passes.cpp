// The raster passes of a view: the depth prepass, the sun shadow map, the
// opaque pass (opaque then translucent) and one glass layer. Each records and
// submits its own command buffer, so each draws with its own `Globals`.
#include <cstring>
#include <span>
#include <vector>

#include "vexmora_core/panic.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"

namespace vexmora_render {
using namespace vx_gpu;

namespace {
// The cached target of the prime texture's size, made (evicting the least
// recently used of four) when there is none.
void claim_prepass(Raster& raster, const Gpu& gpu, const Texture& prime) {
  const Extent3d size = prime.size();
  auto& targets = raster.prepass_targets;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    PrepassTarget& t = targets[i];
    if (t.width == size.width && t.height == size.height && t.layers == size.depth_or_array_layers) {
      t.stamp = raster.prepass_count;
      raster.prepass_claim = i;
      return;
    }
  }
  PrepassTarget target;
  target.texture = gpu.device.create_texture(
      {"raster-prepass-depth", size, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
       TextureUsages::COPY_SRC | TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  target.view = target.texture.create_view();
  target.width = size.width;
  target.height = size.height;
  target.layers = size.depth_or_array_layers;
  target.stamp = raster.prepass_count;
  if (targets.size() >= kPrepassTargets) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < targets.size(); ++i)
      if (targets[i].stamp < targets[oldest].stamp) oldest = i;
    targets[oldest].texture.destroy();
    targets[oldest] = std::move(target);
    raster.prepass_claim = oldest;
  } else {
    targets.push_back(std::move(target));
    raster.prepass_claim = targets.size() - 1;
  }
}

RenderPassDescriptor depth_only_pass(const char* label, const TextureView& depth) {
  RenderPassDescriptor desc;
  desc.label = label;
  desc.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, Operations{LoadOp::Clear, StoreOp::Store}, 1.0f};
  return desc;
}

void draw_casters(const Raster& raster, RenderPass& pass, const BindGroup& globals, const CasterBatches& batches) {
  pass.set_pipeline(raster.pipelines.plain.prepass);
  pass.set_bind_group(0, globals);
  pass.set_vertex_buffer(1, raster.instance_buffer);
  draw_mesh_batches(raster, pass, batches.meshes);
  if (!batches.skinned.empty()) {
    pass.set_pipeline(raster.pipelines.skinned.prepass);
    draw_mesh_batches(raster, pass, batches.skinned);
  }
}

RenderPassDescriptor color_pass(const char* label, const TextureView& color, const TextureView& depth,
                                const std::optional<Color>& clear) {
  const LoadOp load = clear ? LoadOp::Clear : LoadOp::Load;
  RenderPassDescriptor desc;
  desc.label = label;
  desc.color_attachments.push_back(RenderPassColorAttachment{color, {load, StoreOp::Store}, clear.value_or(Color{})});
  desc.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, Operations{load, StoreOp::Store}, 1.0f};
  return desc;
}

// Adds what the pass reaches to the raster's part set and returns the set.
// Without a field group the placeholder's globals, all zero, are bound.
RasterParts reach_parts(Raster& raster, const Globals& globals, const RasterDrawLists& lists,
                          const std::optional<BindGroup>& field, const RaymarchGlobals* field_globals) {
  static const RaymarchGlobals placeholder{};
  RasterParts parts = raster_surface_parts(raster.mat_ext, lists);
  // The palette filters matter only to the splat.
  if ((parts & RASTER_TERRAIN) != 0) parts |= raster_terrain_parts(globals);
  raster.fs_parts |= parts | raster_scene_parts(globals, field ? field_globals : &placeholder);
  return raster.fs_parts;
}

// The bytes of everything the sun map is drawn from besides the tables and
// stores `content_serial` stands for. Each list is preceded by its length.
class InputBytes {
 public:
  template <class T>
  void add(const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
  }
  template <class T>
  void add_list(std::span<const T> values) {
    add(std::uint64_t{values.size()});
    const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
    bytes_.insert(bytes_.end(), p, p + values.size_bytes());
  }
  void add_batches(std::span<const DrawBatch> batches) {
    add(std::uint64_t{batches.size()});
    // Field by field: the optional's padding is no input.
    for (const DrawBatch& b : batches) {
      add(std::uint32_t{b.texture.has_value()});
      add(b.texture.value_or(0u));
      add(b.mesh);
      add(b.first_instance);
      add(b.instance_count);
    }
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The serial comes first, so that the pass can update it once the stores
// are written.
std::vector<std::uint8_t> sun_map_inputs(const Raster& raster, const Globals& globals, const CasterBatches& batches,
                                         std::span<const RasterInstance> instances) {
  InputBytes in;
  in.add(raster.content_serial);
  in.add(std::uint64_t{raster.meshes.size()});
  in.add(std::uint64_t{raster.textures.size()});
  in.add(globals);
  in.add_batches(batches.meshes);
  in.add_batches(batches.skinned);
  in.add_list(instances);
  in.add_list(std::span<const vexmora_core::math::Vec4>(raster.mat_ext.lanes));
  in.add_list(std::span<const vexmora_core::math::Mat4>(raster.skin_palette));
  in.add_list(std::span<const std::array<std::uint32_t, 4>>(raster.skin_meta));
  return in.take();
}

void set_serial(std::span<std::uint8_t> inputs, std::uint64_t serial) {
  std::memcpy(inputs.data(), &serial, sizeof serial);
}

void bind_color_groups(const Raster& raster, RenderPass& pass, const std::optional<BindGroup>& field) {
  pass.set_bind_group(0, raster.globals_group);
  pass.set_bind_group(2, field ? *field : raster.placeholder_field_group);
  pass.set_vertex_buffer(1, raster.instance_buffer);
}
}  // namespace

void draw_depth_prepass(Raster& raster, const Gpu& gpu, const Globals& globals, const RasterDrawLists& lists,
                        const Texture& prime_depth) {
  ++raster.prepass_count;
  claim_prepass(raster, gpu, prime_depth);
  write_raster_frame_stores(raster, gpu, globals);
  const CasterBatches batches = gather_opaque_instances(raster, gpu, lists);
  if (!raster.prepass_claim || *raster.prepass_claim >= raster.prepass_targets.size())
    vexmora_core::panic("claim_prepass ran");
  const PrepassTarget& target = raster.prepass_targets[*raster.prepass_claim];

  CommandEncoder encoder = gpu.device.create_command_encoder("raster-prepass");
  {
    RenderPass pass = encoder.begin_render_pass(depth_only_pass("raster-prepass", target.view));
    draw_casters(raster, pass, raster.globals_group, batches);
    pass.end();
  }
  // Even with nothing drawn the copy runs, so an empty view reads 1.0: far.
  const Extent3d size = prime_depth.size();
  encoder.copy_texture_to_texture({target.texture, 0, {}, TextureAspect::All}, {prime_depth, 0, {}, TextureAspect::All},
                                  size);
  gpu.queue.submit(encoder.finish());
}

void draw_sun_shadow_map(Raster& raster, const Gpu& gpu, Globals& globals, const RasterDrawLists& lists) {
  // Off: the map keeps its old contents, which no pass reads while it is off.
  if (!(globals.sun_map.x >= 0.5f)) return;
  ensure_sun_map(raster, gpu);
  globals.view_proj = globals.sun_vp;
  std::vector<RasterInstance> instances;
  instances.reserve(lists.meshes.size() + lists.materials.size() + lists.skinned.size());
  const CasterBatches batches = batch_casters(raster, lists, instances);
  // Clearing and drawing 2048 x 2048 depth texels again for the same casters
  // would give the same map: in a still scene it is drawn once. Later passes
  // write their own record, instances and dirty stores, so nothing else
  // depends on this pass having run.
  std::vector<std::uint8_t> inputs = sun_map_inputs(raster, globals, batches, instances);
  if (inputs == raster.sun_map_inputs) return;
  write_raster_frame_stores(raster, gpu, globals);
  upload_instances(raster, gpu, instances);
  CommandEncoder encoder = gpu.device.create_command_encoder("raster-sun-map");
  {
    RenderPass pass = encoder.begin_render_pass(depth_only_pass("raster-sun-map", raster.sun_map_view));
    // The map cannot be sampled while it is the depth target: the stub
    // stands in at its binding.
    draw_casters(raster, pass, raster.globals_group_stub, batches);
    pass.end();
  }
  gpu.queue.submit(encoder.finish());
  // Writing the stores may have grown a buffer and remade the bind groups,
  // moving the serial: the map holds what they hold now.
  set_serial(inputs, raster.content_serial);
  raster.sun_map_inputs = std::move(inputs);
}

void draw_raster_pass(Raster& raster, const Gpu& gpu, const TextureView& color, const TextureView& depth,
                      const Globals& globals, const RasterDrawLists& lists, std::optional<Color> clear,
                      std::optional<BindGroup> field, const RaymarchGlobals* field_globals) {
  write_raster_frame_stores(raster, gpu, globals);
  ensure_terrain_palette(raster, gpu, lists);
  const RasterParts parts = reach_parts(raster, globals, lists, field, field_globals);
  const std::vector<std::uint8_t> dither = dither_table(raster.mat_ext);
  const std::vector<std::uint8_t> glass = glass_table(raster.mat_ext);
  std::vector<RasterInstance> instances;
  instances.reserve(lists.meshes.size() + lists.materials.size() + lists.skinned.size());
  const auto mesh_opaque = batch_mesh_instances(lists.meshes, BatchMode::Opaque, glass, dither, instances);
  const auto mesh_blend = batch_mesh_instances(lists.meshes, BatchMode::Translucent, glass, dither, instances);
  const auto material_opaque = batch_material_instances(lists.materials, BatchMode::Opaque, raster.vxsl_materials,
                                                        raster.vxsl_instances, instances);
  const auto material_blend = batch_material_instances(lists.materials, BatchMode::Translucent,
                                                       raster.vxsl_materials, raster.vxsl_instances, instances);
  const auto skinned_opaque = batch_skinned_instances(lists.skinned, BatchMode::Opaque, dither, instances);
  const auto skinned_blend = batch_skinned_instances(lists.skinned, BatchMode::Translucent, dither, instances);
  upload_instances(raster, gpu, instances);

  CommandEncoder encoder = gpu.device.create_command_encoder("raster");
  {
    RenderPass pass = encoder.begin_render_pass(color_pass("raster", color, depth, clear));
    bind_color_groups(raster, pass, field);
    // Every opaque batch before any blended one, so blending sees the whole
    // opaque depth; the blended pipelines test depth but do not write it.
    const RasterPipelineSet& p = raster.pipelines;
    pass.set_pipeline(raster_color_pipeline(p.plain, parts, false));
    draw_mesh_batches(raster, pass, mesh_opaque);
    if (!skinned_opaque.empty()) {
      pass.set_pipeline(raster_color_pipeline(p.skinned, parts, false));
      draw_mesh_batches(raster, pass, skinned_opaque);
    }
    draw_material_batches(raster, pass, material_opaque);
    if (!mesh_blend.empty()) {
      pass.set_pipeline(raster_color_pipeline(p.plain, parts, true));
      draw_mesh_batches(raster, pass, mesh_blend);
    }
    if (!skinned_blend.empty()) {
      pass.set_pipeline(raster_color_pipeline(p.skinned, parts, true));
      draw_mesh_batches(raster, pass, skinned_blend);
    }
    draw_material_batches(raster, pass, material_blend);
    pass.end();
  }
  gpu.queue.submit(encoder.finish());
}

void draw_glass_pass(Raster& raster, const Gpu& gpu, const TextureView& color, const TextureView& depth,
                     const Globals& globals, const RasterDrawLists& lists, std::optional<BindGroup> field,
                     std::span<const float> splits, std::uint32_t layer, const RaymarchGlobals* field_globals) {
  write_raster_frame_stores(raster, gpu, globals);
  ensure_terrain_palette(raster, gpu, lists);
  std::vector<RasterInstance> instances;
  const GlassBatches batches = batch_glass_layer(raster, lists, splits, layer, instances);
  if (batches.meshes.empty() && batches.skinned.empty()) return;
  const RasterParts parts = reach_parts(raster, globals, lists, field, field_globals);
  upload_instances(raster, gpu, instances);

  CommandEncoder encoder = gpu.device.create_command_encoder("raster-glass");
  {
    RenderPass pass = encoder.begin_render_pass(color_pass("raster-glass", color, depth, std::nullopt));
    bind_color_groups(raster, pass, field);
    // Glass draws opaque: what shows through comes from the scene history
    // the fragment shader refracts.
    pass.set_pipeline(raster_color_pipeline(raster.pipelines.plain, parts, false));
    draw_mesh_batches(raster, pass, batches.meshes);
    if (!batches.skinned.empty()) {
      pass.set_pipeline(raster_color_pipeline(raster.pipelines.skinned, parts, false));
      draw_mesh_batches(raster, pass, batches.skinned);
    }
    pass.end();
  }
  gpu.queue.submit(encoder.finish());
}

}  // namespace vexmora_render
