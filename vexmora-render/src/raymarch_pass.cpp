// The raymarch pass: its shader text with the spliced custom code, its
// pipelines, the draw, and the capture of the sky into the environment map.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raymarch.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view raymarch_wgsl;
extern const std::string_view field_wgsl;
}  // namespace shaders

// The text is joined once, on the first call, and kept in a function static, so the returned view
// stays valid for the rest of the program. Callers that want to splice into it take their own copy
// first.
std::string_view raymarch_builtin_text() {
  // Module-scope declarations are order-independent: the field module's
  // `Globals` may follow the bindings that use it.
  static const std::string text = [] {
    std::string t(shaders::raymarch_wgsl);
    t += "\n";
    t += shaders::field_wgsl;
    return t;
  }();
  return text;
}

// Each call starts from a fresh copy of the built-in text, because a splice removes its own
// markers and a region can be replaced only once per copy. An absent option leaves the built-in
// code of that region in place. The support text goes in last, so no marker search runs over it.
std::string build_raymarch_shader(const std::optional<ShapeCode>& shapes, const std::optional<std::string>& sky,
                                  std::string_view support) {
  std::string text(raymarch_builtin_text());
  if (shapes) {
    text = splice_custom_code(text, "//[vxsl-color-custom-begin]", "//[vxsl-color-custom-end]", shapes->color);
    text = splice_custom_code(text, "//[vxsl-field-custom-begin]", "//[vxsl-field-custom-end]", shapes->field);
  }
  if (sky) text = splice_custom_code(text, "//[vxsl-sky-custom-begin]", "//[vxsl-sky-custom-end]", *sky);
  text += "\n";
  text += support;
  return text;
}

std::string raymarch_source_for_shapes(const std::optional<ShapeCode>& shapes, std::string_view support) {
  return build_raymarch_shader(shapes, std::nullopt, support);
}

namespace {
// Sky pixels write depth 1.0 onto the cleared 1.0: a plain less test would drop them.
const vx_gpu::DepthStencilState kRaymarchDepth{vx_gpu::TextureFormat::Depth32Float, true,
                                               vx_gpu::CompareFunction::LessEqual};

// Sets no depth state and no blending. A pass that has a depth attachment must add its own state
// to the result, as the main pass does.
vx_gpu::RenderPipelineDescriptor raymarch_pipeline_desc(const char* label, const vx_gpu::PipelineLayout& layout,
                                                        const vx_gpu::ShaderModule& module, const char* entry,
                                                        vx_gpu::TextureFormat format) {
  vx_gpu::RenderPipelineDescriptor pd;
  pd.label = label;
  pd.layout = layout;
  pd.vertex.module = module;
  pd.vertex.entry_point = "vs";
  vx_gpu::FragmentState fs;
  fs.module = module;
  fs.entry_point = entry;
  fs.targets = {vx_gpu::ColorTargetState{format, std::nullopt, vx_gpu::ColorWrites::ALL}};
  pd.fragment = fs;
  pd.primitive = {vx_gpu::PrimitiveTopology::TriangleList, vx_gpu::FrontFace::Ccw, vx_gpu::CullMode::None};
  return pd;
}
}  // namespace

namespace {
// The main pass: the march (or the sky alone) into the scene colour, writing depth.
vx_gpu::RenderPipeline make_raymarch_main(const vx_gpu::Device& device, vx_gpu::TextureFormat scene_format,
                                          const vx_gpu::PipelineLayout& layout, const vx_gpu::ShaderModule& module,
                                          const char* label, std::vector<vx_gpu::OverrideConstant> constants) {
  vx_gpu::RenderPipelineDescriptor main = raymarch_pipeline_desc(label, layout, module, "fs", scene_format);
  main.depth_stencil = kRaymarchDepth;
  // The constants go to the fragment stage alone, and the descriptor helper has already filled in
  // that stage, so the dereference is valid here.
  main.fragment->constants = std::move(constants);
  return device.create_render_pipeline(main);
}
}  // namespace

std::pair<PipelineOnUse, PipelineOnUse> create_raymarch_pipelines(const Gpu& gpu,
                                                                  const vx_gpu::PipelineLayout& layout,
                                                                  std::function<vx_gpu::ShaderModule()> module) {
  // The handles are copied out of `gpu` because the lambdas below run later, when a pipeline is
  // first used, and a captured reference might no longer be valid by then.
  const vx_gpu::Device device = gpu.device;
  const vx_gpu::TextureFormat format = gpu.scene_format;
  PipelineOnUse main([device, format, layout, module] {
    return make_raymarch_main(device, format, layout, module(), "raymarch", {});
  });
  // The mask pass draws into a single R8Unorm target and gets no depth state, so it cannot be used
  // in a pass with a depth attachment.
  PipelineOnUse mask([device, layout, module] {
    return device.create_render_pipeline(
        raymarch_pipeline_desc("raymarch-mask", layout, module(), "fs_mask", vx_gpu::TextureFormat::R8Unorm));
  });
  return {std::move(main), std::move(mask)};
}

struct RaymarchVariants {
  /// Builds the main pass (the march, or the sky alone) with these constants.
  std::function<vx_gpu::RenderPipeline(bool march, std::vector<vx_gpu::OverrideConstant> constants)> make;
  // Keyed by the field parts kept and whether the field is marched. Map nodes do not move on
  // insertion, so a reference handed out earlier survives the adding of further variants, but not
  // a rebuild, which replaces the whole object.
  std::map<std::pair<std::uint32_t, bool>, PipelineOnUse> sets;
};

// Must run after each change to the custom shapes, the sky code or the support text, since the
// pipelines keep using the source they were built from. Both setters below end with it.
void rebuild_raymarch_pipelines(Raymarcher& r, const Gpu& gpu) {
  // One module for all three pipelines, translated when the first is used:
  // the software renderer's compiles are slow and most views never draw the field.
  struct Shared {
    std::string source;
    vx_gpu::ShaderModule module;
  };
  // Held by shared pointer so that the copies of the `module` lambda inside the pipelines see one
  // handle. Captured by value, each copy would translate the shader again.
  auto shared = std::make_shared<Shared>();
  // The source is put together now although it is compiled later, so edits to `r` after this point
  // reach the pipelines only through another rebuild.
  shared->source = build_raymarch_shader(r.custom_shapes, r.custom_sky, r.support_text);
  const vx_gpu::Device device = gpu.device;
  const vx_gpu::TextureFormat format = gpu.scene_format;
  const vx_gpu::PipelineLayout layout = r.pipeline_layout;
  auto module = [shared, device] {
    if (!shared->module) shared->module = device.create_shader_module({"raymarch", shared->source});
    return shared->module;
  };
  std::tie(r.pipeline, r.mask_pipeline) = create_raymarch_pipelines(gpu, layout, module);
  // The field's parts a scene never shows are compiled out of the variants.
  const auto make = [device, format, layout, module](bool march, std::vector<vx_gpu::OverrideConstant> constants) {
    // The sky-only pipeline is the same shader and entry point with the march switched off by this
    // constant.
    if (!march) constants.push_back({"with_field_march", 0.0});
    return make_raymarch_main(device, format, layout, module(), march ? "raymarch" : "raymarch-sky",
                              std::move(constants));
  };
  r.sky_pipeline = PipelineOnUse([make] { return make(false, {}); });
  // Variants of the former source are dropped as a set, and the reached parts start again from
  // none, so the next draw picks the smallest variant for its own scene.
  r.variants = std::make_shared<RaymarchVariants>();
  r.field_parts_reached = 0;
  r.variants->make = make;
  r.env_capture_pipeline = PipelineOnUse([device, layout, module] {
    return device.create_render_pipeline(
        raymarch_pipeline_desc("env-capture", layout, module(), "fs_env", vx_gpu::TextureFormat::Rgba16Float));
  });
}

// Passing nothing brings back the built-in field and colour. The support text is left as it stands
// and is still appended to the shader.
void set_raymarch_custom_code(Raymarcher& r, const Gpu& gpu, std::optional<CustomShapeCode> code) {
  if (code) {
    r.custom_shapes = ShapeCode{std::move(code->field), std::move(code->color)};
    r.support_text = std::move(code->support);
  } else {
    r.custom_shapes.reset();
  }
  rebuild_raymarch_pipelines(r, gpu);
}

void set_raymarch_sky_code(Raymarcher& r, const Gpu& gpu, std::optional<CustomSkyCode> code) {
  if (code) {
    r.custom_sky = std::move(code->function);
    // Shape and sky code share one support text. A non-empty text given here replaces the whole of
    // it, while an empty one keeps what the shape code set.
    if (!code->support.empty()) r.support_text = std::move(code->support);
  } else {
    r.custom_sky.reset();
  }
  rebuild_raymarch_pipelines(r, gpu);
}

// Chooses between the march and the sky alone. It needs globals that have been through
// `complete_raymarch_globals`, because the volume count in `params.w` is filled in there.
bool field_meets_camera_rays(const RaymarchGlobals& completed) {
  // The shader's counts: clamped, then truncated; a count that is not a
  // number keeps the march.
  const auto count = [](float lane, float most) {
    // `std::clamp` hands a NaN straight through, and converting that to an integer is undefined,
    // so it is caught first and counted as the maximum. Otherwise 0.9 gives 0, 1.0 gives 1, and 40
    // with a limit of 32 gives 32.
    return std::isnan(lane) ? static_cast<std::uint32_t>(most)
                            : static_cast<std::uint32_t>(std::clamp(lane, 0.0f, most));
  };
  if (std::isnan(completed.params.y) || count(completed.params.y, 16.0f) > 0) return true;
  if (std::isnan(completed.shape_meta.x) || count(completed.shape_meta.x, 4.0f) > 0) return true;
  const std::uint32_t volumes = count(completed.params.w, 32.0f);
  for (std::uint32_t i = 0; i < volumes; ++i) {
    // A kind of 1.4 lies 0.4 from 1 and asks for the march. Kinds 0 and 2 lie a full 1 away and do
    // not.
    const float kind = completed.vol_center[i].w;
    // The shader's `abs(kind - 1.0) < 0.5`.
    if (std::isnan(kind) || std::abs(kind - 1.0f) < 0.5f) return true;
  }
  return false;
}

// Returns a bit mask of the parts this scene needs. With a count of 0.7 a part stays off, and with
// 1.0 it is on.
std::uint32_t field_parts(const RaymarchGlobals& g) {
  // Each test is the shader's own, turned so that a lane that is not a
  // number keeps the part.
  std::uint32_t parts = 0;
  // A count below one truncates to none.
  if (!(g.params.y < 1.0f)) parts |= FIELD_BLOBS;
  if (!(g.prox_count.x < 1.0f)) parts |= FIELD_PROXIES;
  if (!(g.shape_meta.x < 1.0f)) parts |= FIELD_SHAPES;
  if (!(g.star_meta.x < 1.0f)) parts |= FIELD_STARS;
  if (!(g.point_count.x < 1.0f)) parts |= FIELD_LAMPS;
  // Every volume loop passes over an empty slot, whatever the count says;
  // the count is completed only as the globals are uploaded.
  if (std::any_of(g.vol_center.begin(), g.vol_center.end(), [](const vexmora_core::math::Vec4& c) { return !(std::abs(c.w) < 0.5f); }))
    parts |= FIELD_VOLUMES;
  if (!(g.atmo_meta.x < 1.0f)) parts |= FIELD_ATMOSPHERES;
  // From here the parts are nested: volumetric fog is looked at only when fog is on, and injection
  // only within volumetric fog. Each early return therefore leaves the deeper bits clear.
  if (g.fog_params.z < 0.5f) return parts;
  if (!(g.fog_color.w <= 0.0f)) parts |= FIELD_FOG_DITHER;
  if (g.vol_fog_b.w < 0.5f) return parts;
  parts |= FIELD_VOLUMETRIC_FOG;
  if (!(g.vol_fog_a.w <= 0.0f)) parts |= FIELD_FOG_NOISE;
  if (g.vol_fog_c.x <= 0.0f || g.gi_meta.y > 0.5f) return parts;
  parts |= FIELD_FOG_INJECTION;
  if (g.vol_fog_c.w > 0.5f && g.shadow_params.x > 0.5f) parts |= FIELD_FOG_SHAFTS;
  return parts;
}

// Bit i of the mask belongs to entry i of `kFieldPartConstants`, so the two orders must stay in
// step. Only cleared bits yield a constant. Parts that are kept rely on the shader's default, and
// a mask with every bit below `kFieldPartCount` set gives an empty list.
std::vector<vx_gpu::OverrideConstant> field_part_constants(std::uint32_t parts) {
  std::vector<vx_gpu::OverrideConstant> off;
  for (std::uint32_t i = 0; i < kFieldPartCount; ++i)
    if ((parts & (1u << i)) == 0) off.push_back({std::string(kFieldPartConstants[i]), 0.0});
  return off;
}

// Bits outside the known parts are masked away first, so they cannot create a second entry for the
// same shader. The full set uses the two ready-made pipelines. Although `r` is const, a new
// variant is still added through its shared pointer.
const PipelineOnUse& raymarch_pipeline_for(const Raymarcher& r, std::uint32_t parts, bool march) {
  parts &= kFieldAllParts;
  if (parts == kFieldAllParts || !r.variants) return march ? r.pipeline : r.sky_pipeline;
  auto [it, fresh] = r.variants->sets.try_emplace({parts, march});
  if (fresh)
    it->second = PipelineOnUse([make = r.variants->make, march, parts] {
      return make(march, field_part_constants(parts));
    });
  return it->second;
}

void draw_raymarch(Raymarcher& r, const Gpu& gpu, const vx_gpu::TextureView& color, const vx_gpu::TextureView& depth,
                   const RaymarchGlobals& globals) {
  RaymarchGlobals completed = globals;
  complete_raymarch_globals(r.atlas_entries, completed);
  // Queue writes take effect before command buffers submitted after them, so the pass below reads
  // these values.
  gpu.queue.write_buffer(r.globals, 0, detail::bytes_of(completed));
  vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("raymarch");
  {
    const vx_gpu::Color bg{double(globals.bg.x), double(globals.bg.y), double(globals.bg.z), double(globals.bg.w)};
    vx_gpu::RenderPassDepthStencilAttachment ds{depth, vx_gpu::Operations{}, 1.0f};
    vx_gpu::RenderPass pass =
        enc.begin_render_pass({"raymarch", {vx_gpu::RenderPassColorAttachment{color, {}, bg}}, ds});
    // Parts only accumulate until the next rebuild, so a part that comes and goes does not keep
    // switching pipelines. If one frame shows blobs and the next only stars, the second already
    // uses the variant with both, and so does a later frame with blobs alone. The march flag is
    // not accumulated and is decided anew for each draw.
    r.field_parts_reached |= field_parts(completed);
    pass.set_pipeline(raymarch_pipeline_for(r, r.field_parts_reached, field_meets_camera_rays(completed)));
    pass.set_bind_group(0, r.raymarch_group);
    pass.draw(3);
  }
  gpu.queue.submit(enc.finish());
}

namespace {
// The lanes the sky reads, in block order: background, the skybox lanes, the
// sky uniforms with their switch, the atmospheres and the stars.
std::vector<std::uint8_t> env_capture_key(const RaymarchGlobals& g) {
  // The key is compared byte by byte. A lane that the sky shader reads but that is absent here
  // could change without causing a new capture, so any new sky input has to be added below.
  std::vector<std::uint8_t> key;
  auto add = [&key](const auto& lane) {
    const auto bytes = detail::bytes_of(lane);
    key.insert(key.end(), bytes.begin(), bytes.end());
  };
  add(g.bg);
  add(g.sky_params);
  add(g.sky_tint);
  add(g.sky_rot0);
  add(g.sky_rot1);
  add(g.sky_rot2);
  add(g.sky_meta);
  add(g.sky_uniforms);
  add(g.atmo_meta);
  add(g.atmo_color);
  add(g.atmo_body);
  add(g.atmo_params);
  add(g.star_meta);
  add(g.star_pos);
  add(g.star_color);
  return key;
}
}  // namespace

// Returns true when the map was drawn again and false when the last capture still holds.
bool capture_environment(Raymarcher& r, const Gpu& gpu, const RaymarchGlobals& globals) {
  std::vector<std::uint8_t> key = env_capture_key(globals);
  // A sky shader or the star vault may change every frame.
  const bool animated = r.custom_sky.has_value() || globals.star_meta.x >= 0.5f;
  // The skybox and the sky code are compared on their own because they are not part of the
  // globals, so the byte key cannot notice a change in them.
  if (r.env_captured && !animated && key == r.env_key && r.skybox == r.env_key_skybox && r.custom_sky == r.env_key_sky)
    return false;
  upload_raymarch_globals(r, gpu, globals);
  const vx_gpu::Color black{0, 0, 0, 1};
  vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("env-capture");
  {
    vx_gpu::RenderPass pass =
        enc.begin_render_pass({"env-capture", {vx_gpu::RenderPassColorAttachment{r.env_map.levels[0], {}, black}}, {}});
    pass.set_pipeline(r.env_capture_pipeline);
    pass.set_bind_group(0, r.raymarch_group);
    pass.draw(3);
  }
  // Step k reads level k through its group and draws level k + 1, so each pass needs the one
  // before it. With five levels k runs from 0 to 3. The second bound stops the loop if there are
  // fewer groups than that.
  for (std::uint32_t k = 0; k + 1 < r.env_map.level_count && k < r.env_map.down_groups.size(); ++k) {
    vx_gpu::RenderPass pass = enc.begin_render_pass(
        {"env-down", {vx_gpu::RenderPassColorAttachment{r.env_map.levels[k + 1], {}, black}}, {}});
    pass.set_pipeline(r.env_map.down_pipeline);
    pass.set_bind_group(0, r.env_map.down_groups[k]);
    pass.draw(3);
  }
  gpu.queue.submit(enc.finish());
  r.env_key = std::move(key);
  r.env_key_skybox = r.skybox;
  r.env_key_sky = r.custom_sky;
  // Needed once, at the first capture. Later captures draw into the same textures, so the bind
  // groups stay usable.
  if (!r.env_captured) {
    r.env_captured = true;
    rebuild_field_bind_groups(r, gpu.device);
  }
  return true;
}

}  // namespace vexmora_render
