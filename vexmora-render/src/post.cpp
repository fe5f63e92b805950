/*
 * Runs the full-screen effects between the drawn scene and the output. plan_post_chain turns
 * settings into a list of passes without touching the GPU, and run_post_chain draws that list. The
 * scene must already be in target 0; targets 1 and 2 take turns holding the picture, 3 and 4 hold
 * half-size bloom, and 5 and 6 hold occlusion. Passes share one parameter buffer, so each is
 * submitted before the next one's values are written. Finish comes last and writes the caller's
 * output.
 */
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
extern const std::string_view post_prelude_wgsl;
extern const std::string_view ssao_wgsl;
}
using namespace vx_gpu;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec4;

namespace {
constexpr std::uint64_t kParamsSize = sizeof(PostParams);

// The group bundles the target's view with the stack's sampler and shared parameters, so a pass
// that reads this target needs nothing else in group 0. The stack's layout, sampler and parameter
// buffer must exist before this is called.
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

// Copies the record byte for byte, so T must be laid out exactly as the shader's uniform block,
// padding included.
template <class T>
void write_record(const Gpu& gpu, const Buffer& buffer, const T& record) {
  gpu.queue.write_buffer(buffer, 0, std::span(reinterpret_cast<const std::uint8_t*>(&record), sizeof(T)));
}

// Overwrites the one buffer every target's group points at. Queue writes and submits take effect
// in order, so a pass sees these values only if it is submitted after this call and before the
// next one.
void write_params(const Gpu& gpu, const PostStack& stack, const PostParams& p) {
  gpu.queue.write_buffer(stack.params, 0,
                         std::span(reinterpret_cast<const std::uint8_t*>(&p), sizeof(PostParams)));
}

// The common base of the full-screen pipelines: no vertex buffers, no culling, and one unblended
// colour target. Callers that need blending, depth or another vertex entry change the returned
// copy before building from it.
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

// Builds nothing yet: the recipe keeps its own device handle and a full copy of the descriptor, so
// it does not depend on the caller's arguments still being alive when the pipeline is first asked
// for.
PipelineOnUse full_screen_pipeline_on_use(const Gpu& gpu, const ShaderModule& module, const PipelineLayout& layout,
                                          const char* label, const char* entry, TextureFormat format,
                                          std::vector<OverrideConstant> constants) {
  RenderPipelineDescriptor pd = full_screen_descriptor(module, layout, label, entry, format);
  pd.fragment->constants = std::move(constants);
  return PipelineOnUse([device = gpu.device, pd = std::move(pd)] { return device.create_render_pipeline(pd); });
}

// Carries over only what the view's settings hold. The colour filter, the time, the motion
// matrices and the streak limit keep their defaults and are for the caller to fill in. Occlusion
// needs both the node switched on and its own flag, which is stored as a float.
PostSettings post_settings_of(const ViewPostSettings& view) {
  PostSettings s;
  s.on = view.on;
  s.values = view.settings;
  s.ao = view.on && view.ao_screen > 0.5f;
  return s;
}

// Drops every target, so references and groups obtained from post_target before this call must not
// be used after it. The scene's contents are lost as well and have to be drawn again.
void resize_post_targets(PostStack& stack, const Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  stack.width = std::max(width, 1u);
  stack.height = std::max(height, 1u);
  // Only the scene target is drawn into by every frame; the effects' own
  // targets are made when an effect first runs at this size.
  for (PostTarget& t : stack.targets) t = {};
  // The occlusion pass's own depth follows the target size, so it is dropped too and remade when
  // next needed.
  stack.occlusion_depth = {};
  stack.occlusion_depth_view = {};
  // Full-size occlusion steps its blur by half texels.
  stack.occlusion_blur = stack.ssao_full_res ? stack.occlusion_blur_half : stack.occlusion_blur_whole;
  post_target(stack, gpu, 0);
}

// Returns a target, making it on first use at the stack's present size. Indices 0 to 2 are full
// size, 3 and 4 half size, and the rest are single-channel occlusion at either size. At 1920x1080,
// target 3 is 960x540. The reference points into the stack and is emptied by resize_post_targets.
const PostTarget& post_target(PostStack& stack, const Gpu& gpu, std::size_t index) {
  PostTarget& t = stack.targets[index];
  if (t.texture) return t;
  const std::uint32_t width = stack.width, height = stack.height;
  // Halves round down, and the floor of 1 keeps a one-pixel frame from asking for an empty
  // texture.
  const std::uint32_t hw = std::max(width / 2, 1u), hh = std::max(height / 2, 1u);
  if (index < 3)
    t = make_target(gpu, stack, width, height, gpu.scene_format);
  else if (index < 5)
    t = make_target(gpu, stack, hw, hh, gpu.scene_format);
  else if (stack.ssao_full_res)
    t = make_target(gpu, stack, width, height, TextureFormat::R8Unorm);
  else
    t = make_target(gpu, stack, hw, hh, TextureFormat::R8Unorm);
  // Occlusion targets are also read as group 1 by the apply pass, which has a smaller layout than
  // group 0. These groups exist only once the target does, so the apply calls post_target before
  // using them.
  if (index == 5 || index == 6)
    (index == 5 ? stack.ao_group : stack.ao_group_b) = gpu.device.create_bind_group(
        {"post-ao", stack.ao_layout, {BindGroupEntry::of(0, t.view), BindGroupEntry::of(1, stack.sampler)}});
  return t;
}

// Makes everything that does not depend on the frame size, then lets resize_post_targets make the
// scene target. Pipelines are only described here, and each is built when it is first used. The
// choice of full-size occlusion is fixed from this point on.
PostStack create_post_resources(const Gpu& gpu, std::uint32_t width, std::uint32_t height, bool ssao_full_res) {
  const Device& device = gpu.device;
  PostStack s;
  s.ssao_full_res = ssao_full_res;
  s.far_depth = device.create_texture({"post-far-depth", {1, 1, 1}, 1, 1, TextureDimension::D2,
                                       TextureFormat::Depth32Float,
                                       TextureUsages::TEXTURE_BINDING | TextureUsages::RENDER_ATTACHMENT, {}});
  s.far_depth_view = s.far_depth.create_view();
  {
    // Read only by screen shaders run without a camera: it stands for sky.
    CommandEncoder encoder = device.create_command_encoder("post-far-depth");
    RenderPassDescriptor desc;
    desc.label = "post-far-depth";
    desc.depth_stencil_attachment = RenderPassDepthStencilAttachment{s.far_depth_view, Operations{}, 1.0f};
    encoder.begin_render_pass(desc).end();
    gpu.queue.submit(encoder.finish());
  }
  s.params = device.create_buffer({"post-params", kParamsSize, BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  s.ssao_params = device.create_buffer(
      {"post-ssao-params", sizeof(SsaoParams), BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  s.dof_cam = device.create_buffer({"post-dof-cam", sizeof(DofCam), BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
  SamplerDescriptor sd;
  sd.label = "post-samp";
  // Linear filtering lets half-size bloom and occlusion be read smoothly by full-size passes.
  sd.mag_filter = sd.min_filter = vx_gpu::FilterMode::Linear;
  s.sampler = device.create_sampler(sd);
  s.layout = device.create_bind_group_layout(
      {"post",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT),
        BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  // The shape shared by the passes that read scene depth: the depth as unfilterable float at
  // binding 0 and a uniform block at binding 1.
  auto depth_and_uniform = [&](const char* label) {
    return device.create_bind_group_layout(
        {label,
         {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT, TextureSampleType::UnfilterableFloat),
          BindGroupLayoutEntry::uniform(1, ShaderStages::FRAGMENT)}});
  };
  s.ssao_layout = depth_and_uniform("post-ssao");
  s.dof_layout = depth_and_uniform("post-dof");
  s.ao_layout = device.create_bind_group_layout(
      {"post-ao",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT)}});
  const ShaderModule module = device.create_shader_module({"post", std::string(shaders::post_wgsl)});
  const ShaderModule ssao = device.create_shader_module({"ssao", std::string(shaders::ssao_wgsl)});
  const PipelineLayout post = device.create_pipeline_layout({"post", {s.layout}});
  // The same bindings as the post layout above, under its own label for the finish pipelines.
  const PipelineLayout finish = device.create_pipeline_layout({"post-finish", {s.layout}});
  const PipelineLayout ssao_layout = device.create_pipeline_layout({"post-ssao", {s.ssao_layout}});
  const PipelineLayout apply = device.create_pipeline_layout({"post-ssao-apply", {s.layout, s.ao_layout}});
  const PipelineLayout dof = device.create_pipeline_layout({"post-dof-layout", {s.layout, s.dof_layout}});
  const TextureFormat scene = gpu.scene_format;
  s.copy = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_copy", scene);
  s.grade = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_grade", scene);
  s.lens = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_lens", scene);
  s.sharpen = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_sharpen", scene);
  s.denoise = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_denoise", scene);
  s.bright = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_bright", scene);
  s.blur = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_blur", scene);
  {
    RenderPipelineDescriptor pd = full_screen_descriptor(module, post, "post", "fs_composite", scene);
    // Adds the bloom colour to what the target already holds and replaces the alpha. The pass that
    // uses it must load its target, as clearing would leave the bloom alone on black.
    pd.fragment->targets[0]->blend =
        BlendState{{BlendFactor::One, BlendFactor::One, BlendOperation::Add}, BlendComponent::replace()};
    s.composite = PipelineOnUse([device, pd = std::move(pd)] { return device.create_render_pipeline(pd); });
  }
  {
    RenderPipelineDescriptor pd = full_screen_descriptor(ssao, ssao_layout, "post", "fs_ssao", TextureFormat::R8Unorm);
    pd.vertex.entry_point = "vs_far";
    // The triangle is drawn at the far depth, so Greater passes only where something nearer was
    // stored. Pixels at depth 1 are skipped and keep the cleared value, and depth is not written.
    pd.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, false, CompareFunction::Greater};
    s.occlusion = PipelineOnUse([device, pd = std::move(pd)] { return device.create_render_pipeline(pd); });
    RenderPipelineDescriptor mask = full_screen_descriptor(ssao, ssao_layout, "post", "fs_ssao_depth", TextureFormat::R8Unorm);
    mask.vertex.entry_point = "vs_far";
    mask.fragment->targets.clear();
    // Writes depth only, with no colour target. Always lets the shader's value land on every
    // pixel, whatever the depth held before.
    mask.depth_stencil = DepthStencilState{TextureFormat::Depth32Float, true, CompareFunction::Always};
    s.occlusion_mask = PipelineOnUse([device, mask = std::move(mask)] { return device.create_render_pipeline(mask); });
  }
  // Both step sizes are described here because the shader takes them as a pipeline constant;
  // resize_post_targets picks the one that suits the occlusion size.
  s.occlusion_blur_whole = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_blur_r", TextureFormat::R8Unorm,
                                                       {{"blur_half_step", 0.0}});
  s.occlusion_blur_half = full_screen_pipeline_on_use(gpu, module, post, "post", "fs_blur_r", TextureFormat::R8Unorm,
                                                      {{"blur_half_step", 1.0}});
  s.occlusion_apply = full_screen_pipeline_on_use(gpu, module, apply, "post", "fs_ssao_apply", scene);
  s.occlusion_apply_blur = full_screen_pipeline_on_use(gpu, module, apply, "post", "fs_ssao_apply_blur", scene);
  s.dof = full_screen_pipeline_on_use(gpu, module, dof, "post", "fs_dof", scene);
  s.motion = full_screen_pipeline_on_use(gpu, module, dof, "post", "fs_motion", scene);
  // One pipeline per mix of stages, so unused stages cost nothing. The low two bits hold the
  // tonemap, then come 4 for the colour filter, 8 for the vignette and 16 for grain. Variant 26 is
  // 16 + 8 + 2: grain, vignette and tonemap 2. finish_variant must build its number with the same
  // bits.
  for (std::uint32_t variant = 0; variant < s.finish.size(); ++variant)
    s.finish[variant] = full_screen_pipeline_on_use(gpu, module, finish, "post-finish", "fs_finish", gpu.view_format,
                                                    {{"finish_tonemap", static_cast<double>(variant & 3u)},
                                                     {"finish_vision", (variant & 4u) ? 1.0 : 0.0},
                                                     {"finish_vignette", (variant & 8u) ? 1.0 : 0.0},
                                                     {"finish_grain", (variant & 16u) ? 1.0 : 0.0}});
  resize_post_targets(s, gpu, width, height);
  return s;
}

namespace {
// One full-screen triangle in a pass of its own, submitted at once.
void submit_full_screen(const Gpu& gpu, const RenderPassDescriptor& desc, const RenderPipeline& pipeline,
                        const BindGroup& group0, const BindGroup* group1 = nullptr,
                        const BindGroup* group2 = nullptr) {
  CommandEncoder encoder = gpu.device.create_command_encoder("post-pass");
  {
    RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group0);
    if (group1) pass.set_bind_group(1, *group1);
    if (group2) pass.set_bind_group(2, *group2);
    pass.draw(3, 1);
    pass.end();
  }
  gpu.queue.submit(encoder.finish());
}
}  // namespace

// Draws one full-screen pass and submits it at once, so its parameters must be written beforehand.
// With clear unset, the old contents are loaded, which matters to a blending pipeline or a shader
// that discards.
void draw_post_pass(const Gpu& gpu, const RenderPipeline& pipeline, const BindGroup& group0, const TextureView& target,
                    bool clear, const BindGroup* group1, const BindGroup* group2) {
  RenderPassDescriptor desc;
  desc.label = "post-pass";
  desc.color_attachments.push_back(RenderPassColorAttachment{
      target, {clear ? LoadOp::Clear : LoadOp::Load, StoreOp::Store}, Color{0.0, 0.0, 0.0, 1.0}});
  submit_full_screen(gpu, desc, pipeline, group0, group1, group2);
}

namespace {
// A full-screen pass over a cleared target, tested against `depth`.
void draw_post_pass_over_depth(const Gpu& gpu, const RenderPipeline& pipeline, const BindGroup& group0,
                               const TextureView& target, const Color& clear, const TextureView& depth) {
  RenderPassDescriptor desc;
  desc.label = "post-pass-over-depth";
  desc.color_attachments.push_back(RenderPassColorAttachment{target, {LoadOp::Clear, StoreOp::Store}, clear});
  // Read-only, so the same depth may be sampled by the pass's shader.
  desc.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, std::nullopt, 1.0f, true};
  submit_full_screen(gpu, desc, pipeline, group0);
}

// `target` cleared to `color`, nothing drawn.
void clear_post_target(const Gpu& gpu, const TextureView& target, const Color& color) {
  CommandEncoder encoder = gpu.device.create_command_encoder("post-clear");
  {
    RenderPassDescriptor desc;
    desc.label = "post-clear";
    desc.color_attachments.push_back(RenderPassColorAttachment{target, {LoadOp::Clear, StoreOp::Store}, color});
    encoder.begin_render_pass(desc).end();
  }
  gpu.queue.submit(encoder.finish());
}

// A full-screen pass that only writes `depth`.
void draw_depth_pass(const Gpu& gpu, const RenderPipeline& pipeline, const BindGroup& group0, const TextureView& depth) {
  RenderPassDescriptor desc;
  desc.label = "post-depth-pass";
  // Cleared and stored without a colour attachment, so the pipeline given here must have no colour
  // target either.
  desc.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth, Operations{LoadOp::Clear, StoreOp::Store}, 1.0f};
  submit_full_screen(gpu, desc, pipeline, group0);
}
}  // namespace

// Fills the lanes the finish shader reads. The colour filter works even when the post node is off,
// while vignette, grain and tonemap fall back to values that do nothing. A tonemap above 3 becomes
// 0, and a grain size below 1 becomes 1.
PostParams finish_params(const PostSettings& s, Vec2 texel, float aspect) {
  const auto& v = s.values;
  // A filter with no strength counts as no filter, so both of its lane values go to 0 together.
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

// Picks the finish pipeline from the written lanes, not from the settings, so it decides on
// exactly what the shader will read. Tonemap 1 with a colour filter at half strength and some
// grain gives 1 + 4 + 16 = 21.
std::uint32_t finish_variant(const PostParams& params) {
  const auto& l = params.lanes;
  // Each test is the shader's own, so a stage is left out exactly when it
  // would have passed the colour through.
  const float tonemap = std::nearbyint(l[6].w);  // halves to even, as WGSL rounds
  std::uint32_t variant = tonemap == 1.0f ? 1u : tonemap == 2.0f ? 2u : tonemap == 3.0f ? 3u : 0u;
  // Written as a negated test so that a NaN, for which both comparisons are false, keeps the stage
  // in and leaves the outcome to the shader.
  if (!(l[0].z < 0.5f || l[0].w <= 0.0f)) variant |= 4u;
  if (l[1].x != 0.0f) variant |= 8u;
  if (l[4].z > 0.0f) variant |= 16u;
  return variant;
}

void draw_post_finish(PostStack& stack, const Gpu& gpu, const PostParams& params, const BindGroup& source,
                      const TextureView& output) {
  // The triangle writes every pixel unblended: clearing first would be wasted.
  draw_post_pass(gpu, stack.finish[finish_variant(params)].get(), source, output, false);
}


namespace {
using PostProcessValues = vexmora_core::matter::Matter::PostProcess;

// The node's values when it is on, else every effect at its identity.
PostProcessValues post_values_in_effect(const PostSettings& s) { return s.on ? s.values : PostProcessValues{}; }

// Contrast, saturation, gamma and gain are neutral at 1, the other four at 0. The comparisons are
// exact, so the smallest change brings the pass in.
bool post_grade_needed(const PostProcessValues& v) {
  return v.exposure != 0.0f || v.contrast != 1.0f || v.saturation != 1.0f || v.temperature != 0.0f ||
         v.tint != 0.0f || v.lift != 0.0f || v.grade_gamma != 1.0f || v.gain != 1.0f;
}
// Asked both when testing for an identity chain and when planning, so the two cannot disagree on
// whether the pass runs. The same holds for motion blur below.
bool post_dof_runs(const PostProcessValues& v, bool camera) {
  return camera && v.dof_focus > 0.0f && v.dof_max_blur > 0.0f;
}
// A streak limit of 0 would hold every streak to nothing, so the pass is left out even when blur
// is asked for.
bool post_motion_runs(const PostSettings& s, const PostProcessValues& v, bool camera) {
  return camera && v.motion_blur > 0.0f && s.motion_max_streak > 0.0f;
}
}  // namespace

// True when the scene can go straight to Finish. The colour filter and screen shaders are tested
// before the on flag because they work without the node. Tonemapping is not tested, since the
// single Finish pass still carries it out.
bool post_chain_is_identity(const PostSettings& s, bool camera, std::size_t screen_entries) {
  if (s.color_filter != 0 && s.color_filter_strength > 0.0f) return false;
  if (screen_entries > 0) return false;
  if (!s.on) return true;
  const PostProcessValues& v = s.values;
  return !post_grade_needed(v) && !v.vignette && !v.bloom && !(camera && s.ao) && v.denoise <= 0.0f &&
         v.sharpen <= 0.0f && v.grain <= 0.0f && v.aberration == 0.0f && v.distortion == 0.0f &&
         !post_dof_runs(v, camera) && !post_motion_runs(s, v, camera);
}

// Tells whether occlusion would leave every pixel unchanged, judged by the sample radius in pixels
// at the nearest surface. With radius 0.5, a projection scale of 1 and a depth height of 1080,
// reach is 270, so the answer is true once the nearest surface is about 142 units away. Whatever
// cannot be judged answers false, which just runs the shader.
bool occlusion_is_identity(const PostSettings& s, const PostCameraInput& camera) {
  if (!camera.depth) return false;
  // The shader fades its taps out wholly below a radius of 2 pixels:
  //   r_px = radius * proj[1][1] * 0.5 * depth height / max(distance, 1e-3).
  const double radius = std::max(s.values.ao_radius, 1e-3f);
  const double reach = radius * static_cast<double>(camera.proj[1][1]) * 0.5 *
                       static_cast<double>(camera.depth->size().height);
  // The distance the shader reads back from a depth texel may fall short of
  // the surface's own by the depth's precision: a slack of the depth range.
  auto distance_at = [&](float d) {
    // Unprojects a depth at the centre of the screen. The view looks along negative z, so the sign
    // is turned to give a positive distance.
    const Vec4 v = camera.inv_proj * Vec4(0.0f, 0.0f, d, 1.0f);
    return -static_cast<double>(v.z) / static_cast<double>(v.w);
  };
  // Built from the distances at depth 0 and depth 1: with planes at 0.1 and 1000 the slack is
  // about 0.01.
  const double slack = 1e-5 * (std::abs(distance_at(0.0f)) + std::abs(distance_at(1.0f)));
  // A projection without a finite far distance lands here, as its depth 1 unprojects through a w
  // of 0.
  if (!std::isfinite(slack)) return false;
  // Fog multiplies the fade; out-of-range fog lanes are left to the shader.
  if (camera.fog.z > 0.5f && !(std::isfinite(camera.fog.x) && std::isfinite(camera.fog.y))) return false;
  // Takes the nearest distance on the short side, which makes the reach in pixels larger and the
  // answer more cautious. The floor of 1e-3 matches the one in the shader's formula.
  const double nearest = std::max(static_cast<double>(camera.nearest) - slack, 1e-3);
  // Compared with 1.9 pixels instead of the shader's 2 to leave room for rounding. A NaN on either
  // side makes the test false, so the shader runs.
  return reach <= 1.9 * nearest;
}

// ---- screen shaders -------------------------------------------------------------

std::string_view post_prelude_text() { return shaders::post_prelude_wgsl; }
std::string_view post_shader_text() { return shaders::post_wgsl; }
std::string_view ssao_shader_text() { return shaders::ssao_wgsl; }

std::string post_host_text() {
  // Post shaders see no field: the support text's occlusion lookup answers 1.
  static constexpr std::string_view kPostFieldShim =
      "struct PostFieldShim {\n"
      "    params: vec4<f32>,\n"
      "    ao_params: vec4<f32>,\n"
      "}\n"
      "var<private> G: PostFieldShim;\n"
      "fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }\n";
  std::string text(post_prelude_text());
  text += '\n';
  text += kPostFieldShim;
  return text;
}

// Makes the layouts that screen shaders are built against. Groups 0 and 1 list the same bindings
// as the post and depth-of-field layouts of PostStack, because run_post_chain binds groups made
// from those. A change to one has to be made in the other as well.
PostShaderSet create_post_shader_set(const Gpu& gpu) {
  const Device& device = gpu.device;
  PostShaderSet set;
  set.group0 = device.create_bind_group_layout(
      {"post",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT), BindGroupLayoutEntry::sampler(1, ShaderStages::FRAGMENT),
        BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  set.depth = device.create_bind_group_layout(
      {"post-vxsl-depth",
       {BindGroupLayoutEntry::texture(0, ShaderStages::FRAGMENT, TextureSampleType::UnfilterableFloat),
        BindGroupLayoutEntry::uniform(1, ShaderStages::FRAGMENT)}});
  set.params = device.create_bind_group_layout(
      {"post-vxsl-params", {BindGroupLayoutEntry::uniform(0, ShaderStages::FRAGMENT)}});
  set.layout = device.create_pipeline_layout({"post-vxsl", {set.group0, set.depth, set.params}});
  set.format = gpu.scene_format;
  return set;
}

// Compiles a screen shader at once and returns the index it is stored under. A valid slot is
// replaced in place, so entries that refer to it pick up the new pipeline. A slot past the end is
// appended instead: asking for 7 when there are three pipelines returns 3, so callers must keep
// the returned number.
std::uint32_t build_post_shader_pipeline(PostShaderSet& set, const Gpu& gpu, const std::string& wgsl,
                                         std::optional<std::uint32_t> slot) {
  const ShaderModule module = gpu.device.create_shader_module({"post-vxsl", wgsl});
  // The text has to define both the shared vertex entry "vs" and the fragment entry named here.
  RenderPipeline pipeline = gpu.device.create_render_pipeline(
      full_screen_descriptor(module, set.layout, "post-vxsl", "fs_vxsl_post", set.format));
  if (slot && *slot < set.pipelines.size()) {
    set.pipelines[*slot] = std::move(pipeline);
    return *slot;
  }
  set.pipelines.push_back(std::move(pipeline));
  return static_cast<std::uint32_t>(set.pipelines.size() - 1);
}

// Brings the entries in line with the passes, one for one and in order, since the chain runs them
// by position. A buffer is kept while its size stays the same, so changing only the values costs
// just a write.
void update_post_shader_params(PostShaderSet& set, const Gpu& gpu,
                               std::span<const std::pair<std::uint32_t, std::vector<std::uint8_t>>> passes) {
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const auto& [slot, bytes] = passes[i];
    // A uniform buffer cannot be empty, so a shader without parameters still gets 16 bytes to
    // bind.
    const std::uint64_t size = std::max<std::uint64_t>(bytes.size(), 16);
    if (i < set.entries.size() && set.entries[i].size == size) {
      // Passes may have changed places since the last call, so the slot is refreshed even when the
      // buffer is kept.
      set.entries[i].slot = slot;
    } else {
      PostShaderEntry entry;
      entry.buffer =
          gpu.device.create_buffer({"post-vxsl-params", size, BufferUsages::UNIFORM | BufferUsages::COPY_DST, false});
      entry.group = gpu.device.create_bind_group(
          {"post-vxsl-params", set.params, {BindGroupEntry::of(0, entry.buffer)}});
      entry.slot = slot;
      entry.size = size;
      if (i < set.entries.size())
        set.entries[i] = std::move(entry);
      else
        set.entries.push_back(std::move(entry));
    }
    if (!bytes.empty()) gpu.queue.write_buffer(set.entries[i].buffer, 0, bytes);
  }
  // Entries left over from a longer list would otherwise still be run.
  if (set.entries.size() > passes.size()) set.entries.resize(passes.size());
}

// Both lists go together, because the entries hold indices into the pipelines. The layouts stay,
// so new shaders can be built into the same set.
void clear_post_shaders(PostShaderSet& set) {
  set.pipelines.clear();
  set.entries.clear();
}

// ---- the chain --------------------------------------------------------------------

std::uint32_t dof_taps(std::uint32_t quality) { return quality == 0 ? 16u : std::clamp(quality, 4u, 64u); }
// 0 asks for the default of 12; other values are held between 4 and 32, so 2 becomes 4 and 100
// becomes 32.
std::uint32_t motion_taps(std::uint32_t samples) { return samples == 0 ? 12u : std::clamp(samples, 4u, 32u); }

// Lists the passes in drawing order, each with its source, target and parameters. The size given
// must be the stack's, as texel steps are worked out from it. The screen slots are those of the
// shader entries, and pipelines is the number of pipelines they may index.
std::vector<PostPass> plan_post_chain(const PostSettings& s, bool camera, bool ssao_full_res, std::uint32_t width,
                                      std::uint32_t height, std::span<const std::uint32_t> screen_slots,
                                      std::size_t pipelines, bool occlusion_identity) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  std::vector<PostPass> passes;
  // The scene goes to the output in one pass, with neutral texel and aspect values.
  if (post_chain_is_identity(s, camera, screen_slots.size())) {
    passes.push_back({PostPassKind::Finish, 0, kPostOutput, finish_params(s, Vec2(0.0f), 1.0f)});
    return passes;
  }
  const PostProcessValues v = post_values_in_effect(s);
  // The target that holds the picture at this point. It starts at the scene, and each move then
  // goes to 1 or 2: 0 to 1, 1 to 2, 2 to 1. A pass thus never reads the target it writes, and the
  // scene target is left as it was.
  int current = 0;
  auto other = [&] { return current == 1 ? 2 : 1; };
  // A pass that moves the picture: current -> the other full target.
  auto move = [&](PostPassKind kind, const PostParams& params, std::size_t entry = 0) {
    const int target = other();
    passes.push_back({kind, current, target, params, false, entry});
    current = target;
  };
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  const std::uint32_t hw = std::max(width / 2, 1u), hh = std::max(height / 2, 1u);

  if (s.on && s.ao && camera && occlusion_identity) {
    // Every factor is 1: the apply's picture is its source resampled once,
    // as a copy makes it.
    move(PostPassKind::Copy, PostParams{});
  } else if (s.on && s.ao && camera) {
    // The blur's texel size follows the occlusion targets, not the frame: at 1920x1080 and half
    // size it steps by 1/960 and 1/540.
    const std::uint32_t aw = ssao_full_res ? width : hw, ah = ssao_full_res ? height : hh;
    const float step = ssao_full_res ? 0.5f : 1.0f;
    passes.push_back({PostPassKind::Occlusion, kPostDepthSource, 5, PostParams{}});
    PostParams blur;
    blur.lanes[0] = Vec4(1.0f / static_cast<float>(aw), 1.0f / static_cast<float>(ah), 0.0f, 0.0f);
    // The step sits in z for the first blur and in w for the second, so the two passes blur along
    // one axis each and the result ends in target 5 again.
    blur.lanes[1] = Vec4(0.0f, 0.0f, step, 0.0f);
    passes.push_back({PostPassKind::OcclusionBlur, 5, 6, blur});
    blur.lanes[1] = Vec4(0.0f, 0.0f, 0.0f, step);
    passes.push_back({PostPassKind::OcclusionBlur, 6, 5, blur});
    passes.push_back({PostPassKind::OcclusionApply, 0, 1, PostParams{}});
    // The apply was listed by hand and not through move, so the current target has to be set here.
    // Later passes would otherwise read the scene without its occlusion.
    current = 1;
  }
  // Bright parts go to target 3 and are blurred through 4 and back. The picture is then copied to
  // its next full-size target and the bloom added on top. Starting from the scene, that is 0 to 3,
  // 3 to 4, 4 to 3, a copy of 0 to 1, and 3 added onto 1.
  if (v.bloom) {
    PostParams bright;
    bright.lanes[0] = Vec4(0.0f, 0.0f, v.bloom_threshold, 0.0f);
    passes.push_back({PostPassKind::Bright, current, 3, bright});
    PostParams blur;
    blur.lanes[0] = Vec4(1.0f / static_cast<float>(hw), 1.0f / static_cast<float>(hh), 0.0f, 0.0f);
    blur.lanes[1] = Vec4(0.0f, 0.0f, 1.0f, 0.0f);
    passes.push_back({PostPassKind::Blur, 3, 4, blur});
    blur.lanes[1] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    passes.push_back({PostPassKind::Blur, 4, 3, blur});
    move(PostPassKind::Copy, PostParams{});
    PostParams composite;
    composite.lanes[0] = Vec4(0.0f, 0.0f, 0.0f, v.bloom_intensity);
    passes.push_back({PostPassKind::Composite, 3, current, composite, true});
  }
  const Vec2 texel(1.0f / fw, 1.0f / fh);
  const float aspect = fw / fh;
  if (post_dof_runs(v, camera)) {
    // The ranges are kept at 0.001 or more so the shader has no zero to divide by. A near range of
    // 0 falls back to half the far one: a range of 4 with no near range gives 2.
    PostParams p;
    auto& l = p.lanes;
    l[0] = Vec4(texel, 0.0f, 0.0f);
    l[1] = Vec4(std::max(v.dof_range, 0.001f), static_cast<float>(v.dof_blades), v.dof_blade_rotation,
                std::max(v.dof_highlight, 0.0f));
    l[2] = Vec4(static_cast<float>(dof_taps(v.dof_quality)), v.dof_show_focus ? 1.0f : 0.0f, 0.0f, 0.0f);
    l[5] = Vec4(0.0f, 0.0f, v.dof_focus,
                std::max(v.dof_near_range > 0.0f ? v.dof_near_range : 0.5f * v.dof_range, 0.001f));
    l[6] = Vec4(v.dof_max_blur, aspect, 0.0f, 0.0f);
    move(PostPassKind::DepthOfField, p);
  }
  if (post_motion_runs(s, v, camera)) {
    PostParams p;
    p.lanes[0] = Vec4(texel, 0.0f, 0.0f);
    move(PostPassKind::Motion, p);
  }
  if (v.denoise > 0.0f) {
    PostParams p;
    p.lanes[0] = Vec4(texel, 0.0f, 0.0f);
    p.lanes[5] = Vec4(0.0f, v.denoise, 0.0f, 0.0f);
    move(PostPassKind::Denoise, p);
  }
  // All screen passes carry the same parameters, which run_post_chain counts on when it writes
  // them only for the first. The index passed along is the position in the full list, so it still
  // finds its entry when others are skipped: slots 0, 9 and 1 with two pipelines run entries 0 and
  // 2.
  if (!screen_slots.empty()) {
    PostParams p;
    p.lanes[0] = Vec4(texel, 0.0f, 0.0f);
    p.lanes[4] = Vec4(0.0f, 0.0f, 0.0f, s.time);
    p.lanes[6] = Vec4(0.0f, aspect, 0.0f, 0.0f);
    for (std::size_t i = 0; i < screen_slots.size(); ++i)
      if (screen_slots[i] < pipelines) move(PostPassKind::Screen, p, i);
  }
  // Grading comes after the screen shaders, so what they draw is graded along with the scene.
  if (post_grade_needed(v)) {
    PostParams p;
    p.lanes[2] = Vec4(v.exposure, v.contrast, v.saturation, v.temperature);
    p.lanes[3] = Vec4(v.tint, v.lift, v.grade_gamma, v.gain);
    move(PostPassKind::Grade, p);
  }
  if (v.aberration != 0.0f || v.distortion != 0.0f) {
    PostParams p;
    p.lanes[4] = Vec4(v.aberration, v.distortion, 0.0f, 0.0f);
    p.lanes[6] = Vec4(0.0f, aspect, 0.0f, 0.0f);
    move(PostPassKind::Lens, p);
  }
  if (v.sharpen > 0.0f) {
    PostParams p;
    p.lanes[0] = Vec4(texel, 0.0f, 0.0f);
    p.lanes[5] = Vec4(v.sharpen, 0.0f, 0.0f, 0.0f);
    move(PostPassKind::Sharpen, p);
  }
  // Reads whichever target the last move left current. It is always the final pass and the only
  // one that writes the output.
  passes.push_back({PostPassKind::Finish, current, kPostOutput, finish_params(s, texel, aspect)});
  return passes;
}

// The third parameter is 3 percent of the radius but at least 0.02: a radius of 1 gives 0.03,
// while 0.5 would give 0.015 and is raised to 0.02.
SsaoParams ssao_params_of(const PostSettings& s, const PostCameraInput& camera) {
  SsaoParams out;
  out.proj = camera.proj;
  out.inv_proj = camera.inv_proj;
  out.params = Vec4(s.values.ao_radius, s.values.ao_strength, std::max(0.03f * s.values.ao_radius, 0.02f), 0.0f);
  out.fog = camera.fog;
  return out;
}

// Depth of field, motion blur and screen shaders share this record. Only motion blur needs the
// matrices of this frame and the last, so for the other kinds those fields keep their defaults.
DofCam dof_cam_of(PostPassKind kind, const PostSettings& s, const PostCameraInput& camera) {
  DofCam out;
  out.inv_proj = camera.inv_proj;
  if (kind == PostPassKind::Motion) {
    out.inv_view_proj = s.inv_view_proj;
    out.prev_view_proj = s.prev_view_proj;
    out.motion = Vec4(std::max(s.values.motion_blur, 0.0f), static_cast<float>(motion_taps(s.values.motion_samples)),
                      std::max(s.motion_max_streak, 0.0f), 0.0f);
  }
  return out;
}

namespace {
// A game's first frames often show no surface the occlusion would shade
// (all sky, or all far off while its world loads), and such a frame draws
// it as a clear or a copy. The pipelines it will draw with once a surface
// shows are built then, so that frame does not pay for them on top of its
// own first-use work (about a frame's length on a software GPU). Each is
// built once; what is drawn is the same.
void warm_occlusion_pipelines(PostStack& stack, const PostCameraInput& camera) {
  // The occlusion pipeline stands for the whole group: once it is built, by this function or by a
  // real draw, later frames return here.
  if (stack.occlusion.built()) return;
  (void)stack.occlusion.get();
  (void)stack.occlusion_blur.get();
  (void)(stack.ssao_full_res ? stack.occlusion_apply_blur : stack.occlusion_apply).get();
  // The mask is drawn only where the occlusion target and the scene depth
  // differ in size, as the pass itself decides.
  const std::uint32_t width = std::max(stack.width, 1u), height = std::max(stack.height, 1u);
  const std::uint32_t aw = stack.ssao_full_res ? width : std::max(width / 2, 1u);
  const std::uint32_t ah = stack.ssao_full_res ? height : std::max(height / 2, 1u);
  const Extent3d depth_size = camera.depth->size();
  // Repeats the test made in the Occlusion pass below, and the two must stay the same, or the mask
  // would be built for nothing or be missing when first needed.
  if (depth_size.width != aw || depth_size.height != ah || !(camera.depth->usage() & TextureUsages::RENDER_ATTACHMENT))
    (void)stack.occlusion_mask.get();
}
}  // namespace

// Plans and draws the chain into the output. The stack must have been sized for this frame and its
// scene target already drawn. A null camera leaves out occlusion, depth of field and motion blur.
// The return value is the number of passes planned, which also counts blurs that were skipped
// while running.
std::uint32_t run_post_chain(PostStack& stack, const Gpu& gpu, const PostSettings& settings,
                             const PostCameraInput* camera, const TextureView& output, const PostShaderSet* shaders) {
  // A camera without depth is treated as no camera, so the code below can read the depth wherever
  // a camera is present.
  if (camera && !camera->depth) camera = nullptr;
  std::vector<std::uint32_t> slots;
  if (shaders)
    for (const PostShaderEntry& entry : shaders->entries) slots.push_back(entry.slot);
  // Worked out before planning, because it decides whether occlusion is listed as its four passes
  // or as one copy.
  const bool occlusion_identity = camera && occlusion_is_identity(settings, *camera);
  const std::vector<PostPass> passes =
      plan_post_chain(settings, camera != nullptr, stack.ssao_full_res, stack.width, stack.height, slots,
                      shaders ? shaders->pipelines.size() : 0, occlusion_identity);
  if (settings.on && settings.ao && occlusion_identity) warm_occlusion_pipelines(stack, *camera);
  const PostCameraInput far_camera{&stack.far_depth_view};
  // The frame's own groups over the scene depth, made when first needed.
  BindGroup depth_group;
  // These two carry state from one pass to later ones: whether the shared screen parameters are in
  // place, and whether the occlusion target was simply cleared to 1.
  bool screen_params_written = false;
  bool occlusion_filled = false;
  auto depth_view = [&]() -> const TextureView& { return camera ? *camera->depth : stack.far_depth_view; };
  auto camera_group = [&](const char* label) {
    return gpu.device.create_bind_group(
        {label, stack.dof_layout, {BindGroupEntry::of(0, depth_view()), BindGroupEntry::of(1, stack.dof_cam)}});
  };
  // The chain's own shaders write every pixel of their target unblended, so
  // clearing it first would be wasted; a screen shader may discard, and its
  // target is cleared.
  constexpr bool kDrawnOver = false;
  for (const PostPass& pass : passes) {
    const TextureView& target = pass.target == kPostOutput ? output : post_target(stack, gpu, pass.target).view;
    // Looked up only when a pass asks for it, since the Occlusion pass names the scene depth as
    // its source and that is not an index into the targets.
    auto source = [&]() -> const BindGroup& { return post_target(stack, gpu, pass.source).group; };
    // Later screen passes skip the write: they follow one another directly, so the buffer still
    // holds the same values.
    if (pass.kind != PostPassKind::Screen || !screen_params_written) write_params(gpu, stack, pass.params);
    switch (pass.kind) {
      case PostPassKind::Occlusion: {
        // The camera is not checked for null here because planning lists this pass only when there
        // is one.
        if (camera->far_only) {
          // Every pixel is sky, which the shader answers with 1, and the
          // blurs of a target of ones leave it ones: it is cleared to that.
          clear_post_target(gpu, target, Color{1.0, 0.0, 0.0, 1.0});
          occlusion_filled = true;
          warm_occlusion_pipelines(stack, *camera);
          break;
        }
        write_record(gpu, stack.ssao_params, ssao_params_of(settings, *camera));
        const BindGroup group = gpu.device.create_bind_group(
            {"post-ssao", stack.ssao_layout,
             {BindGroupEntry::of(0, *camera->depth), BindGroupEntry::of(1, stack.ssao_params)}});
        const Extent3d depth_size = camera->depth->size();
        const PostTarget& ao = post_target(stack, gpu, pass.target);
        const TextureView* tested = camera->depth;
        // The scene depth can be tested directly only when it matches the occlusion target in size
        // and allows rendering. Half-size occlusion under a full-size depth fails that, so a depth
        // of the right size is drawn first and tested in its place.
        if (depth_size.width != ao.width || depth_size.height != ao.height ||
            !(camera->depth->usage() & TextureUsages::RENDER_ATTACHMENT)) {
          // The substitute depth is kept between frames and remade only when the occlusion size
          // changes, but its contents are drawn anew each time.
          if (stack.occlusion_depth.width() != ao.width || stack.occlusion_depth.height() != ao.height) {
            stack.occlusion_depth = gpu.device.create_texture(
                {"post-ssao-depth", {ao.width, ao.height, 1}, 1, 1, TextureDimension::D2, TextureFormat::Depth32Float,
                 TextureUsages::RENDER_ATTACHMENT, {}});
            stack.occlusion_depth_view = stack.occlusion_depth.create_view();
          }
          draw_depth_pass(gpu, stack.occlusion_mask.get(), group, stack.occlusion_depth_view);
          tested = &stack.occlusion_depth_view;
        }
        // The shader answers 1 wherever the depth it reads first is 1 (sky),
        // and the tested depth is that one: clearing to 1 and letting the
        // depth test skip those pixels leaves the target as the shader would
        // have written it, while only pixels that show something are shaded.
        draw_post_pass_over_depth(gpu, stack.occlusion.get(), group, target, Color{1.0, 0.0, 0.0, 1.0},
                                  *tested);
        break;
      }
      case PostPassKind::OcclusionBlur:
        if (occlusion_filled) break;
        // Full-size occlusion: the apply blurs B down itself.
        if (stack.ssao_full_res && pass.source == 6) break;
        draw_post_pass(gpu, stack.occlusion_blur.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::OcclusionApply:
        // With full-size occlusion the second blur was skipped, so the half-blurred values are in
        // target 6 and this pipeline finishes them. A cleared target skipped both blurs and holds
        // its ones in target 5, so it goes through the plain apply below.
        if (stack.ssao_full_res && !occlusion_filled) {
          post_target(stack, gpu, 6);
          draw_post_pass(gpu, stack.occlusion_apply_blur.get(), source(), target, kDrawnOver, &stack.ao_group_b);
          break;
        }
        post_target(stack, gpu, 5);
        draw_post_pass(gpu, stack.occlusion_apply.get(), source(), target, kDrawnOver, &stack.ao_group);
        break;
      case PostPassKind::Bright:
        draw_post_pass(gpu, stack.bright.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::Blur:
        draw_post_pass(gpu, stack.blur.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::Copy:
        draw_post_pass(gpu, stack.copy.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::Composite:
        // The target must be loaded here: the pipeline adds the bloom to the picture that the copy
        // just put there.
        draw_post_pass(gpu, stack.composite.get(), source(), target, false);
        break;
      case PostPassKind::DepthOfField:
      case PostPassKind::Motion: {
        // The camera buffer is shared, so it is rewritten for each of these passes. When both run,
        // motion blur needs its matrices and tap count in place of the values written for depth of
        // field.
        write_record(gpu, stack.dof_cam, dof_cam_of(pass.kind, settings, *camera));
        const BindGroup group = camera_group(pass.kind == PostPassKind::Motion ? "post-motion" : "post-dof");
        draw_post_pass(gpu, (pass.kind == PostPassKind::Motion ? stack.motion : stack.dof).get(), source(), target,
                       kDrawnOver, &group);
        break;
      }
      case PostPassKind::Denoise:
        draw_post_pass(gpu, stack.denoise.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::Screen: {
        // The first screen pass writes the camera record and makes the depth group for all of
        // them. It has to write the record again even after motion blur, which leaves its own
        // values in that buffer.
        if (!screen_params_written) {
          // Without a camera the depth is the far fallback seen through no projection.
          write_record(gpu, stack.dof_cam, dof_cam_of(PostPassKind::Screen, settings, camera ? *camera : far_camera));
          depth_group = camera_group("post-vxsl-depth");
          screen_params_written = true;
        }
        // Planning has already dropped entries whose slot has no pipeline, so this entry's slot
        // can be used as an index directly.
        const PostShaderEntry& entry = shaders->entries[pass.entry];
        draw_post_pass(gpu, shaders->pipelines[entry.slot], source(), target, true, &depth_group, &entry.group);
        break;
      }
      case PostPassKind::Grade:
        draw_post_pass(gpu, stack.grade.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::Lens:
        draw_post_pass(gpu, stack.lens.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::Sharpen:
        draw_post_pass(gpu, stack.sharpen.get(), source(), target, kDrawnOver);
        break;
      case PostPassKind::Finish:
        // The finish pipeline is chosen from the same parameters that were written for this pass,
        // so the pipeline and the values it reads agree.
        draw_post_finish(stack, gpu, pass.params, source(), target);
        break;
    }
  }
  return static_cast<std::uint32_t>(passes.size());
}

}  // namespace vexmora_render
