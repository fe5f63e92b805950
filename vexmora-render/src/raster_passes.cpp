// The raster passes of a view: the depth prepass, the opaque pass (opaque
// then translucent) and one glass layer. Each records and submits its own
// command buffer, so each draws with its own `Globals`. The sun shadow map
// is drawn in raster_sun_map.cpp.
#include <cstring>
#include <span>
#include <vector>

#include "raster_depth_pass.hpp"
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
    // The layer count is part of the match because the finished depth is copied over the whole
    // extent: a one-layer 1280 x 720 target does not serve a two-layer texture of the same width
    // and height.
    if (t.width == size.width && t.height == size.height && t.layers == size.depth_or_array_layers) {
      t.stamp = raster.prepass_count;
      // An index is kept rather than a reference, since the `push_back` below may move the
      // targets. Readers check it against the vector's size before they use it.
      raster.prepass_claim = i;
      return;
    }
  }
  PrepassTarget target;
  // `COPY_SRC` is needed twice: the prepass copies this depth into the prime texture, and
  // `prime_from_prepass` copies it into a colour pass's depth.
  target.texture = gpu.device.create_texture(
      {"raster-prepass-depth", size, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
       TextureUsages::COPY_SRC | TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  target.view = target.texture.create_view();
  target.width = size.width;
  target.height = size.height;
  target.layers = size.depth_or_array_layers;
  target.stamp = raster.prepass_count;
  if (targets.size() >= kPrepassTargets) {
    // The strict comparison keeps the lowest index on a tie. With stamps 7, 4, 9 and 5 the search
    // ends at index 1, so that texture is destroyed and its slot takes the new target.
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

// One optional drives both attachments: with a clear colour, colour and depth are both cleared,
// depth to 1.0; without one, both keep what earlier passes stored. A caller that wants them to
// differ edits the descriptor afterwards.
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
  // The set only grows here, so a part reached once stays on for later passes: after a pass that
  // reached bit 0, one that needs bit 2 gets both. `set_raster_custom_field` sets it back to zero.
  raster.fs_parts |= parts | raster_scene_parts(globals, field ? field_globals : &placeholder);
  return raster.fs_parts;
}

// Copies the last prepass's depth into `depth` when the two match in size
// and `depth` can take a copy; false when it cannot, and the pass clears.
bool prime_from_prepass(const Raster& raster, CommandEncoder& encoder, const TextureView& depth) {
  // The claim is empty until a first prepass has run. It is not dropped afterwards, so the
  // caller's `after_prepass` flag has to say whether the claimed depth belongs to the current
  // view.
  if (!raster.prepass_claim || *raster.prepass_claim >= raster.prepass_targets.size()) return false;
  const PrepassTarget& source = raster.prepass_targets[*raster.prepass_claim];
  const Texture target = depth.texture();
  if (!target || target.format() != TextureFormat::Depth32Float ||
      (depth.usage() & TextureUsages::COPY_DST) == 0)
    return false;
  const Extent3d size = target.size();
  // The copy covers the texture's full extent, so the view must be as large as its texture: a view
  // onto a smaller mip level is refused, as is a layered source or target.
  if (size.width != source.width || size.height != source.height || size.depth_or_array_layers != 1 ||
      source.layers != 1 || depth.size().width != size.width || depth.size().height != size.height)
    return false;
  // The copy goes into the caller's encoder and must be recorded before the render pass begins,
  // since a copy cannot be recorded inside a pass.
  encoder.copy_texture_to_texture({source.texture, 0, {}, TextureAspect::All},
                                  {target, 0, {}, TextureAspect::All}, size);
  return true;
}

// Groups 0 and 2 hold for the whole pass; group 1, the surface group, is not set here. Call this
// after `ensure_terrain_palette` and `upload_instances`: the first may replace `globals_group`,
// and a group bound earlier would still hold the old palette.
void bind_color_groups(const Raster& raster, RenderPass& pass, const std::optional<BindGroup>& field) {
  pass.set_bind_group(0, raster.globals_group);
  pass.set_bind_group(2, field ? *field : raster.placeholder_field_group);
  pass.set_vertex_buffer(1, raster.instance_buffer);
}
}  // namespace

namespace detail {
// The 1.0 is the clear depth and counts only with `LoadOp::Clear`. No colour attachment is listed,
// so the pipelines drawn in this pass must have no colour target either.
RenderPassDescriptor depth_only_pass(const char* label, const TextureView& depth, LoadOp load) {
  RenderPassDescriptor desc;
  desc.label = label;
  desc.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, Operations{load, StoreOp::Store}, 1.0f};
  return desc;
}

// The globals group is a parameter, not read from the raster, so that a caller can bind another
// one, such as the group that holds the sun map stub.
void draw_casters(const Raster& raster, RenderPass& pass, const BindGroup& globals, const CasterBatches& batches) {
  pass.set_bind_group(0, globals);
  pass.set_vertex_buffer(1, raster.instance_buffer);
  // The depth test keeps the nearest fragment whatever the order, so the
  // batches keep theirs and only the pipeline follows each batch.
  int current = -1;
  for (std::size_t i = 0; i < batches.meshes.size(); ++i) {
    // The `solid` flags may be fewer than the batches. A batch without a flag takes the pipeline
    // that runs `fs_depth`, so its fragments are still tested.
    const int solid = i < batches.solid.size() && batches.solid[i] ? 1 : 0;
    // `current` starts at -1 so the first batch sets a pipeline whatever its flag. Flags 1, 1, 0,
    // 1 lead to three switches, not four.
    if (solid != current) {
      pass.set_pipeline(solid ? raster.pipelines.plain.prepass_solid : raster.pipelines.plain.prepass);
      current = solid;
    }
    draw_mesh_batches(raster, pass, std::span(batches.meshes).subspan(i, 1));
  }
  if (!batches.skinned.empty()) {
    pass.set_pipeline(raster.pipelines.skinned.prepass);
    draw_mesh_batches(raster, pass, batches.skinned);
  }
}

}  // namespace detail

void draw_depth_prepass(Raster& raster, const Gpu& gpu, const Globals& globals, const RasterDrawLists& lists,
                        const Texture& prime_depth) {
  // The counter moves before the claim, so the target claimed now carries the highest stamp and is
  // the last candidate for eviction.
  ++raster.prepass_count;
  claim_prepass(raster, gpu, prime_depth);
  write_raster_frame_stores(raster, gpu, globals);
  const CasterBatches batches = gather_opaque_instances(raster, gpu, lists);
  if (!raster.prepass_claim || *raster.prepass_claim >= raster.prepass_targets.size())
    vexmora_core::panic("claim_prepass ran");
  // The reference stays valid to the end of the function because nothing below adds to or replaces
  // an entry of `prepass_targets`.
  const PrepassTarget& target = raster.prepass_targets[*raster.prepass_claim];

  CommandEncoder encoder = gpu.device.create_command_encoder("raster-prepass");
  {
    RenderPass pass = encoder.begin_render_pass(detail::depth_only_pass("raster-prepass", target.view, LoadOp::Clear));
    detail::draw_casters(raster, pass, raster.globals_group, batches);
    pass.end();
  }
  // Even with nothing drawn the copy runs, so an empty view reads 1.0: far.
  const Extent3d size = prime_depth.size();
  encoder.copy_texture_to_texture({target.texture, 0, {}, TextureAspect::All}, {prime_depth, 0, {}, TextureAspect::All},
                                  size);
  gpu.queue.submit(encoder.finish());
}

// Draws a prepass of the lighter meshes only and returns whether one was drawn. Partial depth is
// enough, because the opaque colour pipelines write depth themselves and fill in whatever was left
// out here.
bool draw_overdraw_prepass(Raster& raster, const Gpu& gpu, const Globals& globals, const RasterDrawLists& lists,
                           const Texture& prime_depth) {
  std::vector<MeshDrawItem> light;
  std::uint64_t total = 0;
  for (const MeshDrawItem& item : lists.meshes) {
    if (item.mesh >= raster.meshes.size()) continue;
    const std::uint32_t indices = raster.meshes[item.mesh].index_count;
    if (indices > kOverdrawPrepassIndices) continue;
    // The first mesh that would pass the total ends the search, even if a later one would fit.
    // Were the limit 100, counts of 60, 50 and 10 would give a prepass of the first mesh alone.
    if (total + indices > kOverdrawPrepassTotal) break;
    total += indices;
    light.push_back(item);
  }
  // Nothing has been claimed or copied at this point: the raster still names the target of an
  // earlier prepass, and `prime_depth` is untouched.
  if (light.empty()) return false;
  draw_depth_prepass(raster, gpu, globals, RasterDrawLists{light, {}, {}}, prime_depth);
  return true;
}

void draw_raster_pass(Raster& raster, const Gpu& gpu, const TextureView& color, const TextureView& depth,
                      const Globals& globals, const RasterDrawLists& lists, std::optional<Color> clear,
                      std::optional<BindGroup> field, const RaymarchGlobals* field_globals,
                      bool after_prepass) {
  write_raster_frame_stores(raster, gpu, globals);
  // This may build the palette and replace `globals_group`, so it has to come before
  // `bind_color_groups`.
  ensure_terrain_palette(raster, gpu, lists);
  const RasterParts parts = reach_parts(raster, globals, lists, field, field_globals);
  const std::vector<std::uint8_t> dither = dither_table(raster.mat_ext);
  const std::vector<std::uint8_t> glass = glass_table(raster.mat_ext);
  std::vector<RasterInstance> instances;
  instances.reserve(lists.meshes.size() + lists.materials.size() + lists.skinned.size());
  // All six calls append to the same `instances` vector, so the upload has to wait for the last of
  // them and the batches are valid only against that one upload.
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
  // Without a clear the depth already there is kept, so priming is tried only for a clearing pass.
  // When the copy is refused the pass clears depth as usual.
  const bool primed = clear && after_prepass && prime_from_prepass(raster, encoder, depth);
  {
    RenderPassDescriptor desc = color_pass("raster", color, depth, clear);
    // Only the depth load changes; colour is still cleared. Surfaces already in the primed depth
    // draw again at equal depth and pass because the opaque pipelines compare with `LessEqual`.
    if (primed) desc.depth_stencil_attachment->depth_ops->load = LoadOp::Load;
    RenderPass pass = encoder.begin_render_pass(desc);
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
    // The material draws come in between, and materials have pipelines of their own, so the plain
    // and skinned pipelines are set anew for the blended batches.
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
  // An empty layer ends here, before its parts join the raster's set and before a command buffer
  // is made. The frame stores and the palette have been brought up to date by then.
  if (batches.meshes.empty() && batches.skinned.empty()) return;
  const RasterParts parts = reach_parts(raster, globals, lists, field, field_globals);
  upload_instances(raster, gpu, instances);

  CommandEncoder encoder = gpu.device.create_command_encoder("raster-glass");
  {
    // Passing no clear colour loads both attachments, so glass is tested against the depth of the
    // scene and of layers drawn before it, and then writes its own.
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
