#include "vexmora_render/post.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "full_screen.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/view_prep.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view post_wgsl;
}
using namespace vx_gpu;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec4;

namespace {
constexpr std::uint64_t kParamsSize = sizeof(PostParams);

PostTarget make_target(const Gpu& gpu, const PostStack& stack, std::uint32_t width, std::uint32_t height,
                       TextureFormat format) {
  PostTarget t;
  t.width = std::max(width, 1u);
  t.height = std::max(height, 1u);
  t.texture = gpu.device.create_texture({"post-target", {t.width, t.height, 1}, 1, 1, TextureDimension::D2, format,
                                         TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  t.view = t.texture.create_view();
  t.group = gpu.device.create_bind_group({"post-target", stack.layout,
                                          {BindGroupEntry::of(0, t.view), BindGroupEntry::of(1, stack.sampler),
                                           BindGroupEntry::of(2, stack.params)}});
  return t;
}

void write_params(const Gpu& gpu, const PostStack& stack, const PostParams& p) {
  gpu.queue.write_buffer(stack.params, 0,
                         std::span(reinterpret_cast<const std::uint8_t*>(&p), sizeof(PostParams)));
}

RenderPipelineDescriptor full_screen_descriptor(const ShaderModule& module, const PipelineLayout& layout,
                                                const char* label, const char* entry, TextureFormat format) {
  RenderPipelineDescriptor pd;
  pd.label = label;
  pd.layout = layout;
  pd.vertex.module = module;
  pd.vertex.entry_point = "vs";
  FragmentState fs;
  fs.module = module;
  fs.entry_point = entry;
  fs.targets = {ColorTargetState{format, std::nullopt, ColorWrites::ALL}};
  pd.fragment = fs;
  pd.primitive = {PrimitiveTopology::TriangleList, FrontFace::Ccw, CullMode::None};
  return pd;
}
}  // namespace

PipelineOnUse full_screen_pipeline_on_use(const Gpu& gpu, const ShaderModule& module, const PipelineLayout& layout,
                                          const char* label, const char* entry, TextureFormat format,
                                          std::vector<OverrideConstant> constants) {
  RenderPipelineDescriptor pd = full_screen_descriptor(module, layout, label, entry, format);
  pd.fragment->constants = std::move(constants);
  return PipelineOnUse([device = gpu.device, pd = std::move(pd)] { return device.create_render_pipeline(pd); });
}

PostSettings post_settings_of(const ViewPostSettings& view) {
  PostSettings s;
  s.on = view.on;
  s.values = view.settings;
  return s;
}

void resize_post_targets(PostStack& stack, const Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  stack.width = std::max(width, 1u);
  stack.height = std::max(height, 1u);
  // Only the scene target is drawn into by every frame; the effects' own
  // targets are made when an effect first runs at this size.
  for (PostTarget& t : stack.targets) t = {};
  post_target(stack, gpu, 0);
}

const PostTarget& post_target(PostStack& stack, const Gpu& gpu, std::size_t index) {
  PostTarget& t = stack.targets[index];
  if (t.texture) return t;
  const std::uint32_t width = stack.width, height = stack.height;
  const std::uint32_t hw = std::max(width / 2, 1u), hh = std::max(height / 2, 1u);
  if (index < 3)
    t = make_target(gpu, stack, width, height, gpu.scene_format);
  else if (index < 5)
    t = make_target(gpu, stack, hw, hh, gpu.scene_format);
  else if (stack.ssao_full_res)
    t = make_target(gpu, stack, width, height, TextureFormat::R8Unorm);
  else
    t = make_target(gpu, stack, hw, hh, TextureFormat::R8Unorm);
  return t;
}

PostStack create_post_resources(const Gpu& gpu, std::uint32_t width, std::uint32_t height, bool ssao_full_res) {
  const Device& device = gpu.device;
  PostStack s;
  s.ssao_full_res = ssao_full_res;
  s.far_depth = device.create_texture({"post-far-depth", {1, 1, 1}, 1, 1, TextureDimension::D2,
                                       TextureFormat::Depth32Float,
                                       TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  s.far_depth_view = s.far_depth.create_view();
  s.params = device.create_buffer({"post-params", kParamsSize, BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  SamplerDescriptor sd;
  sd.label = "post-samp";
  sd.mag_filter = sd.min_filter = vx_gpu::FilterMode::Linear;
  s.sampler = device.create_sampler(sd);
  s.layout = device.create_bind_group_layout(
      {"post",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT),
        BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  const ShaderModule module = device.create_shader_module({"post", std::string(shaders::post_wgsl)});
  const PipelineLayout post = device.create_pipeline_layout({"post", {s.layout}});
  const PipelineLayout finish = device.create_pipeline_layout({"post-finish", {s.layout}});
  s.copy = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_copy", gpu.scene_format);
  for (std::uint32_t variant = 0; variant < s.finish.size(); ++variant)
    s.finish[variant] = full_screen_pipeline_on_use(gpu, module, finish, "post-finish", "fs_finish", gpu.view_format,
                                                    {{"finish_tonemap", static_cast<double>(variant & 3u)},
                                                     {"finish_vision", (variant & 4u) ? 1.0 : 0.0},
                                                     {"finish_vignette", (variant & 8u) ? 1.0 : 0.0},
                                                     {"finish_grain", (variant & 16u) ? 1.0 : 0.0}});
  resize_post_targets(s, gpu, width, height);
  return s;
}

void draw_post_pass(const Gpu& gpu, const RenderPipeline& pipeline, const BindGroup& group0, const TextureView& target,
                    bool clear) {
  CommandEncoder encoder = gpu.device.create_command_encoder("post-pass");
  {
    RenderPassDescriptor desc;
    desc.label = "post-pass";
    desc.color_attachments.push_back(RenderPassColorAttachment{
        target, {clear ? LoadOp::Clear : LoadOp::Load, StoreOp::Store}, Color{0.0, 0.0, 0.0, 1.0}});
    RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group0);
    pass.draw(3, 1);
    pass.end();
  }
  gpu.queue.submit(encoder.finish());
}

PostParams finish_params(const PostSettings& s, Vec2 texel, float aspect) {
  const auto& v = s.values;
  const bool filter = s.color_filter != 0 && s.color_filter_strength > 0.0f;
  const bool vignette = s.on && v.vignette;
  PostParams p;
  auto& l = p.lanes;
  l[0] = Vec4(s.color_filter_simulate ? 1.0f : 0.0f, texel.y, filter ? static_cast<float>(s.color_filter) : 0.0f,
              filter ? s.color_filter_strength : 0.0f);
  l[1] = Vec4(vignette ? v.vignette_strength : 0.0f, vignette ? v.vignette_radius : 1.0f, 0.0f, 0.0f);
  l[4] = Vec4(0.0f, 0.0f, s.on ? v.grain : 0.0f, s.time);
  l[6] = Vec4(0.0f, aspect, std::max(s.on ? v.grain_size : 1.0f, 1.0f),
              s.on ? static_cast<float>(v.tonemap > 3 ? 0 : v.tonemap) : 0.0f);
  return p;
}

std::uint32_t finish_variant(const PostParams& params) {
  const auto& l = params.lanes;
  // Each test is the shader's own, so a stage is left out exactly when it
  // would have passed the colour through.
  const float tonemap = std::nearbyint(l[6].w);  // halves to even, as WGSL rounds
  std::uint32_t variant = tonemap == 1.0f ? 1u : tonemap == 2.0f ? 2u : tonemap == 3.0f ? 3u : 0u;
  if (!(l[0].z < 0.5f || l[0].w <= 0.0f)) variant |= 4u;
  if (l[1].x != 0.0f) variant |= 8u;
  if (l[4].z > 0.0f) variant |= 16u;
  return variant;
}

void draw_post_finish(PostStack& stack, const Gpu& gpu, const PostSettings& settings, const BindGroup& source,
                      const TextureView& output, Vec2 texel, float aspect) {
  const PostParams params = finish_params(settings, texel, aspect);
  write_params(gpu, stack, params);
  // The triangle writes every pixel unblended: clearing first would be wasted.
  draw_post_pass(gpu, stack.finish[finish_variant(params)].get(), source, output, false);
}

bool post_chain_is_identity(const PostSettings& s, bool camera) {
  if (s.color_filter != 0 && s.color_filter_strength > 0.0f) return false;
  if (!s.on) return true;
  const auto& v = s.values;
  const bool grade = v.exposure != 0.0f || v.contrast != 1.0f || v.saturation != 1.0f || v.temperature != 0.0f ||
                     v.tint != 0.0f || v.lift != 0.0f || v.grade_gamma != 1.0f || v.gain != 1.0f;
  const bool ao = camera && v.ao == vexmora_core::matter::Matter::AoMode::ScreenSpace;
  const bool dof = camera && v.dof_focus > 0.0f && v.dof_max_blur > 0.0f;
  const bool motion = camera && v.motion_blur > 0.0f && s.motion_max_streak > 0.0f;
  const bool screen = std::any_of(v.screen_shaders.begin(), v.screen_shaders.end(),
                                  [](const auto& entry) { return entry.enabled; });
  return !grade && !v.vignette && !v.bloom && !ao && v.denoise <= 0.0f && v.sharpen <= 0.0f && v.grain <= 0.0f &&
         !screen && v.aberration == 0.0f && v.distortion == 0.0f && !dof && !motion;
}

std::uint32_t run_post_chain(PostStack& stack, const Gpu& gpu, const PostSettings& settings,
                             const TextureView& output) {
  const BindGroup& scene = stack.targets[0].group;
  if (post_chain_is_identity(settings, false)) {
    draw_post_finish(stack, gpu, settings, scene, output, Vec2(0.0f), 1.0f);
    return 1;
  }
  // The effect passes join here; until then the finish reads the scene.
  const Vec2 texel(1.0f / static_cast<float>(stack.width), 1.0f / static_cast<float>(stack.height));
  draw_post_finish(stack, gpu, settings, scene, output, texel,
                   static_cast<float>(stack.width) / static_cast<float>(stack.height));
  return 1;
}

}  // namespace vexmora_render
