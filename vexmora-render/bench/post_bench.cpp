// The post chain at 1280 x 720 with every effect on and two screen shaders:
// `run_post_chain` waiting for the GPU, against the anchor of the same passes
// drawn by bare GL (the same GLSL, targets, depth and parameter bytes, pass
// by pass from the same plan) on a context of its own, in the same run; and
// the chain's CPU recording time alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "bare_gl.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/post.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace post_bench {

using vexmora_core::math::Mat4;
namespace vr = vexmora_render;

// Measures a full chain of screen passes twice, once replayed by hand in GL and once through the
// library call. Both sides take their settings, camera, screen shaders and flat scene depth from
// the same helpers, so a difference in time does not come from a difference in input. The anchor
// asks the library for its pass plan, then walks it, picking program, uniforms, textures and
// target for each step. Its mean is kept at namespace level and the library benchmark, registered
// after it, turns it into a ratio.
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Two screen shaders: a colour shift, and one that reads the depth helpers.
std::string screen_module(int which) {
  // Variant 0 rotates the channels and keeps a tenth of the original: pure red (1, 0, 0) becomes
  // (0.1, 0, 0.9). Variant 1 caps the depth at 100 before scaling, so the normal shifts the colour
  // by at most a tenth of its length.
  std::string body = which == 0
                         ? "    let c = vxsl_post_color(in.uv).rgb;\n    return vec4<f32>(c.gbr * 0.9 + c * 0.1, 1.0);\n"
                         : "    let n = vxsl_post_normal(in.uv);\n"
                           "    let d = min(vxsl_post_depth(in.uv), 100.0) * 0.001;\n"
                           "    return vec4<f32>(vxsl_post_color(in.uv).rgb + n * d, 1.0);\n";
  // `VsOut` and the `vxsl_` helpers are not declared in the body, so the host text has to come
  // first. The entry name must stay equal to the one the anchor asks for when it builds a screen
  // pass.
  return vr::post_host_text() + "\n@fragment\nfn fs_vxsl_post(in: VsOut) -> @location(0) vec4<f32> {\n" + body + "}\n";
}

// The `RH_ZO` form fixes the depth range at 0 to 1 whatever glm is configured for, matching the
// values kept in the depth texture.
const Mat4 kProj = glm::perspectiveRH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 100.0f);
// Under `kProj` this is a flat surface about 6.26 units away: 0.1 / (1 - 0.985 * 0.999). Being
// below 1, it is nearer than the far plane.
constexpr float kSceneDepth = 0.985f;

vr::PostSettings every_effect() {
  vr::PostSettings s;
  s.on = true;
  s.ao = true;
  // A reference, so the assignments below land in `s`; a copy would be lost on return.
  auto& v = s.values;
  v.bloom = true, v.vignette = true, v.grain = 0.2f, v.tonemap = 2;
  v.exposure = 0.5f, v.contrast = 1.1f, v.saturation = 1.2f;
  v.aberration = 0.5f, v.distortion = 0.1f, v.sharpen = 0.3f, v.denoise = 0.4f;
  v.dof_focus = 1.0f, v.dof_max_blur = 8.0f, v.dof_blades = 6, v.dof_highlight = 1.0f;
  v.motion_blur = 0.5f;
  s.time = 1.5f;
  s.motion_max_streak = 36.0f;
  // Inverting the projection alone means the current view is the identity. The previous matrix has
  // to differ from it for any motion to exist: a shift of 0.05 at the scene's 6.26 units is about
  // 5 pixels at full width.
  s.inv_view_proj = glm::inverse(kProj);
  // Last frame's camera stood a little to the left.
  s.prev_view_proj = kProj * glm::translate(Mat4(1.0f), vexmora_core::math::Vec3(0.05f, 0.0f, 0.0f));
  return s;
}

// Leaves `depth` unset. The library benchmark points it at its own depth view, while the anchor
// binds its depth texture directly.
vr::PostCameraInput camera_block() {
  vr::PostCameraInput c;
  c.proj = kProj;
  c.inv_proj = glm::inverse(kProj);
  return c;
}

// Zero-filled blocks of 16 bytes for shader 0 and 32 for shader 1, used by both benchmarks so that
// they bind equal data.
std::vector<std::uint8_t> screen_params(int which) { return std::vector<std::uint8_t>(which == 0 ? 16 : 32, 0); }

// Stays zero until the anchor finishes its loop; the library benchmark reports no ratio in that
// case.
double anchor_seconds = 0.0;

// The anchor: every pass of the plan as its own program, linked from the
// GLSL the layer emits for that pipeline, with the same bytes uploaded.
void BM_AnchorBareGlPostChain(benchmark::State& state) {
  if (!bare_gl::make_current()) {
    state.SkipWithError("no OpenGL 4.5 core context");
    return;
  }
  const vr::PostSettings settings = every_effect();
  const vr::PostCameraInput camera = camera_block();
  const std::vector<std::uint32_t> slots = {0, 1};
  // Planned once, outside the timer. The two slots name the screen shaders, and the same plan is
  // replayed on every frame.
  const std::vector<vr::PostPass> passes = vr::plan_post_chain(settings, true, false, kWidth, kHeight, slots, 2);

  // Programs by (module, entry, overrides), linked once.
  struct Program {
    GLuint program = 0;
    vx_gpu::BindingMap bindings;
  };
  std::map<std::string, Program> programs;
  std::string failure;
  auto program_for = [&](const std::string& text, const std::string& entry,
                         const vx_wgsl::OverrideValues& overrides) -> const Program* {
    // The key holds only the first 64 characters of the text, so the length has to separate
    // modules with a common start. Both screen modules open with the host text and share an entry
    // name; were their lengths equal too, the second could be handed the first one's program.
    std::string key = text.substr(0, 64) + std::to_string(text.size()) + entry;
    for (const auto& [k, v] : overrides) key += k + std::to_string(v);
    if (auto it = programs.find(key); it != programs.end()) return &it->second;
    auto m = vx_wgsl::compile(text);
    // The comma operator stores the message and then returns null; callers learn the reason from
    // `failure`.
    if (!m) return failure = m.error().to_string(), nullptr;
    auto bindings = vx_wgsl::default_bindings(m->reflection, {"vs", entry});
    if (!bindings) return failure = bindings.error().to_string(), nullptr;
    auto vs = vx_wgsl::emit_glsl(*m->module, "vs", *bindings, overrides);
    auto fs = vx_wgsl::emit_glsl(*m->module, entry, *bindings, overrides);
    if (!vs || !fs) return failure = "a post module did not translate", nullptr;
    const bare_gl::Linked linked = bare_gl::link(*vs, *fs);
    if (!linked.ok) return failure = "a post program did not link", nullptr;
    // Map nodes do not move when others are inserted, so pointers returned earlier stay valid as
    // the cache grows.
    return &(programs[key] = Program{linked.program, *bindings});
  };
  const std::string post(vr::post_shader_text()), ssao(vr::ssao_shader_text());
  const std::string screens[2] = {screen_module(0), screen_module(1)};

  // Targets as the stack makes them, the scene depth, the output.
  GLuint targets[vr::kPostTargets] = {}, fbos[vr::kPostTargets] = {}, output = 0, output_fbo = 0, depth = 0;
  // Targets 0 to 2 are full size; from 3 on they are 640 x 360, and from 5 on they hold a single
  // 8-bit channel. The viewport choice in `draw` relies on the same limit of 3.
  for (std::size_t i = 0; i < vr::kPostTargets; ++i) {
    const bool half = i >= 3;
    glCreateTextures(GL_TEXTURE_2D, 1, &targets[i]);
    glTextureStorage2D(targets[i], 1, i >= 5 ? GL_R8 : GL_RGBA16F, half ? kWidth / 2 : kWidth,
                       half ? kHeight / 2 : kHeight);
    glCreateFramebuffers(1, &fbos[i]);
    glNamedFramebufferTexture(fbos[i], GL_COLOR_ATTACHMENT0, targets[i], 0);
  }
  glCreateTextures(GL_TEXTURE_2D, 1, &output);
  glTextureStorage2D(output, 1, GL_SRGB8_ALPHA8, kWidth, kHeight);
  glCreateFramebuffers(1, &output_fbo);
  glNamedFramebufferTexture(output_fbo, GL_COLOR_ATTACHMENT0, output, 0);
  glCreateTextures(GL_TEXTURE_2D, 1, &depth);
  glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, kWidth, kHeight);
  {
    // This framebuffer exists just to clear the depth texture. Deleting it leaves the texture and
    // its contents alone, and later passes read that texture by sampling.
    GLuint f = 0;
    glCreateFramebuffers(1, &f);
    glNamedFramebufferTexture(f, GL_DEPTH_ATTACHMENT, depth, 0);
    glClearNamedFramebufferfv(f, GL_DEPTH, 0, &kSceneDepth);
    glDeleteFramebuffers(1, &f);
  }
  const GLuint sampler = bare_gl::make_sampler(GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_CLAMP_TO_EDGE);
  GLuint params = 0, ssao_params = 0, dof_cam = 0, screen_ubos[2] = {};
  glCreateBuffers(1, &params);
  glNamedBufferData(params, sizeof(vr::PostParams), nullptr, GL_DYNAMIC_DRAW);
  glCreateBuffers(1, &ssao_params);
  glNamedBufferData(ssao_params, sizeof(vr::SsaoParams), nullptr, GL_DYNAMIC_DRAW);
  glCreateBuffers(1, &dof_cam);
  glNamedBufferData(dof_cam, sizeof(vr::DofCam), nullptr, GL_DYNAMIC_DRAW);
  for (int i = 0; i < 2; ++i) {
    glCreateBuffers(1, &screen_ubos[i]);
    const auto bytes = screen_params(i);
    // Filled here once; unlike the other uniform buffers, these are not written again while
    // drawing.
    glNamedBufferData(screen_ubos[i], GLsizeiptr(bytes.size()), bytes.data(), GL_DYNAMIC_DRAW);
  }
  GLuint vao = 0;
  // It has no attributes because no vertex buffer is read, but a core context still needs a vertex
  // array bound to draw.
  glCreateVertexArrays(1, &vao);

  // Replays the plan and waits for the GPU. Returns false as soon as a program cannot be built,
  // with the reason in `failure`; passes before that one have already been issued.
  auto draw = [&]() -> bool {
    glBindVertexArray(vao);
    for (const vr::PostPass& pass : passes) {
      using K = vr::PostPassKind;
      // `Occlusion` and `Screen` are absent because they use other modules and are handled first.
      // Any other kind needs an entry here, since `at` throws for a missing one.
      static const std::map<K, const char*> entries = {
          {K::OcclusionBlur, "fs_blur_r"}, {K::OcclusionApply, "fs_ssao_apply"}, {K::Bright, "fs_bright"},
          {K::Blur, "fs_blur"},            {K::Copy, "fs_copy"},                 {K::Composite, "fs_composite"},
          {K::DepthOfField, "fs_dof"},     {K::Motion, "fs_motion"},             {K::Denoise, "fs_denoise"},
          {K::Grade, "fs_grade"},          {K::Lens, "fs_lens"},                 {K::Sharpen, "fs_sharpen"},
          {K::Finish, "fs_finish"}};
      vx_wgsl::OverrideValues overrides;
      const Program* program = nullptr;
      if (pass.kind == K::Occlusion) {
        program = program_for(ssao, "fs_ssao", overrides);
      } else if (pass.kind == K::Screen) {
        program = program_for(screens[pass.entry], "fs_vxsl_post", overrides);
      } else {
        if (pass.kind == K::Finish) {
          // The low two bits are the tonemap number and the next three are switches. A value of 26
          // (2 + 8 + 16) gives tonemap 2, vision off, vignette and grain on. Each distinct set of
          // overrides becomes a program of its own.
          const std::uint32_t v = vr::finish_variant(pass.params);
          overrides = {{"finish_tonemap", double(v & 3u)},
                       {"finish_vision", (v & 4u) ? 1.0 : 0.0},
                       {"finish_vignette", (v & 8u) ? 1.0 : 0.0},
                       {"finish_grain", (v & 16u) ? 1.0 : 0.0}};
        }
        program = program_for(post, entries.at(pass.kind), overrides);
      }
      if (!program) return false;
      // One buffer serves the whole chain. GL keeps commands in order, so each draw sees the bytes
      // written just before it and not those of a later pass.
      glNamedBufferSubData(params, 0, sizeof(vr::PostParams), &pass.params);
      if (pass.kind == K::Occlusion) {
        const vr::SsaoParams record = vr::ssao_params_of(settings, camera);
        glNamedBufferSubData(ssao_params, 0, sizeof record, &record);
      }
      if (pass.kind == K::DepthOfField || pass.kind == K::Motion || pass.kind == K::Screen) {
        const vr::DofCam record = vr::dof_cam_of(pass.kind, settings, camera);
        glNamedBufferSubData(dof_cam, 0, sizeof record, &record);
      }
      // What each (group, binding) of the pass holds.
      auto texture_at = [&](vx_gpu::BindingSlot s) -> GLuint {
        // Occlusion reads nothing but depth. For the rest, group 0 is the output of an earlier
        // pass, and any other group is the occlusion in target 5 when applying it, or the scene
        // depth.
        if (pass.kind == K::Occlusion) return depth;
        if (s.group == 0) return targets[pass.source];
        return pass.kind == K::OcclusionApply ? targets[5] : depth;
      };
      // Groups beyond 1 fall through to the screen shaders' buffers, where `pass.entry` must be 0
      // or 1.
      auto buffer_at = [&](vx_gpu::BindingSlot s) -> GLuint {
        if (pass.kind == K::Occlusion) return ssao_params;
        if (s.group == 0) return params;
        if (s.group == 1) return dof_cam;
        return screen_ubos[pass.entry];
      };
      const bool to_output = pass.target == vr::kPostOutput;
      const GLuint fbo = to_output ? output_fbo : fbos[pass.target];
      // The output is ruled out first, so `kPostOutput` is never taken for an index or for a
      // half-size target.
      const bool half = !to_output && pass.target >= 3;
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, half ? kWidth / 2 : kWidth, half ? kHeight / 2 : kHeight);
      // A pass marked `load` keeps what is already in its target; the output is not cleared in
      // either case.
      if (!pass.load && !to_output) {
        const float black[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(fbo, GL_COLOR, 0, black);
      }
      if (pass.kind == K::Composite) {
        glEnable(GL_BLEND);
        // Colour is added to what the target holds, while alpha is replaced by the source: 0.2
        // plus 0.3 gives 0.5, and the old alpha is dropped.
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      } else {
        glDisable(GL_BLEND);
      }
      // Makes GL encode linear colour on its way into the sRGB output, so 0.5 is stored as about
      // 188 of 255. It is switched off after the draw so that the setting does not carry over into
      // the next frame.
      if (to_output) glEnable(GL_FRAMEBUFFER_SRGB);
      glUseProgram(program->program);
      const GLint first_instance = glGetUniformLocation(program->program, "vx_first_instance");
      if (first_instance >= 0) glUniform1i(first_instance, 0);
      // The map links each shader slot to the GL index chosen in translation; the slot decides
      // which buffer goes there.
      for (const auto& b : program->bindings.uniform_buffers)
        glBindBufferBase(GL_UNIFORM_BUFFER, b.index, buffer_at(b.slot));
      for (const auto& t : program->bindings.texture_units) {
        glBindTextureUnit(t.unit, texture_at(t.pair.texture));
        // Binding 0 removes a sampler object left on the unit by an earlier pass, so the texture's
        // own parameters apply.
        glBindSampler(t.unit, t.pair.sampler ? sampler : 0);
      }
      glDrawArrays(GL_TRIANGLES, 0, 3);
      if (to_output) glDisable(GL_FRAMEBUFFER_SRGB);
    }
    // One wait for the whole chain, not one per pass, so the GPU may overlap passes where their
    // dependencies allow.
    glFinish();
    return true;
  };
  // The first run also compiles and links each program the plan needs. The timed runs find them in
  // the cache, which is why their result is not checked.
  if (!draw()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = now_seconds();
    draw();
    total += now_seconds() - t0;
  }
  anchor_seconds = total / double(state.iterations());
  state.counters["ms"] = anchor_seconds * 1e3;
  state.counters["passes"] = double(passes.size());
  // The map kept just the program names, so this is where they are released.
  for (auto& [key, p] : programs) glDeleteProgram(p.program);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &params);
  glDeleteBuffers(1, &ssao_params);
  glDeleteBuffers(1, &dof_cam);
  glDeleteBuffers(2, screen_ubos);
  glDeleteSamplers(1, &sampler);
  glDeleteFramebuffers(GLsizei(vr::kPostTargets), fbos);
  glDeleteFramebuffers(1, &output_fbo);
  glDeleteTextures(GLsizei(vr::kPostTargets), targets);
  glDeleteTextures(1, &output);
  glDeleteTextures(1, &depth);
}
// Much of an iteration is spent waiting, which thread CPU time would miss, so the library sizes
// its runs by real time, at least six seconds.
BENCHMARK(BM_AnchorBareGlPostChain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6);

// `run_post_chain` with the same settings, waiting for the GPU; the time
// spent inside the call (recording and submitting) is counted apart.
void BM_RunPostChainEveryEffect(benchmark::State& state) {
  auto made = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
  if (!made) {
    state.SkipWithError(made.error().message.c_str());
    return;
  }
  vr::Gpu& gpu = *made;
  bool failed = false;
  gpu.device.on_uncaptured_error([&](const vx_gpu::GpuError&) { failed = true; });
  vr::PostStack stack = vr::create_post_resources(gpu, kWidth, kHeight);
  vr::PostShaderSet set = vr::create_post_shader_set(gpu);
  // The modules go in as 0 then 1, the same order as the indices in `entries` and in the anchor's
  // slots.
  vr::build_post_shader_pipeline(set, gpu, screen_module(0));
  vr::build_post_shader_pipeline(set, gpu, screen_module(1));
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries = {{0, screen_params(0)},
                                                                                    {1, screen_params(1)}};
  vr::update_post_shader_params(set, gpu, entries);
  const vr::DepthTarget depth = vr::create_depth_target(gpu.device, kWidth, kHeight);
  {
    // A pass without colour targets or draws, there to give the depth texture the same flat value
    // as the anchor's.
    vx_gpu::CommandEncoder enc = gpu.device.create_command_encoder("depth");
    vx_gpu::RenderPassDescriptor d;
    d.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{depth.view, vx_gpu::Operations{}, kSceneDepth};
    enc.begin_render_pass(d).end();
    gpu.queue.submit(enc.finish());
  }
  const vx_gpu::Texture output = gpu.device.create_texture({"out",
                                                            {kWidth, kHeight, 1},
                                                            1,
                                                            1,
                                                            vx_gpu::TextureDimension::D2,
                                                            gpu.view_format,
                                                            vx_gpu::TextureUsages::RENDER_ATTACHMENT,
                                                            {}});
  const vx_gpu::TextureView output_view = output.create_view();
  const vr::PostSettings settings = every_effect();
  vr::PostCameraInput camera = camera_block();
  // This is a pointer to the view inside `depth`, so that object has to outlive each call that
  // takes `camera`.
  camera.depth = &depth.view;
  std::uint32_t passes = 0;
  auto draw = [&] {
    // The CPU clock is read again before the poll, so the wait for the GPU is not in the returned
    // time. It covers this thread alone; work on a driver thread does not appear.
    const double cpu0 = bare_gl::thread_cpu_seconds();
    passes = vr::run_post_chain(stack, gpu, settings, &camera, output_view, &set);
    const double cpu = bare_gl::thread_cpu_seconds() - cpu0;
    gpu.device.poll(true);
    return cpu;
  };
  // Its return value is dropped on purpose of the mean: first-use costs stay out of both the total
  // and the recording figure.
  draw();
  double total = 0.0, recording = 0.0;
  for (auto _ : state) {
    const double t0 = now_seconds();
    recording += draw();
    total += now_seconds() - t0;
  }
  if (failed) state.SkipWithError("GPU error while running the chain");
  const double per = total / double(state.iterations());
  state.counters["ms"] = per * 1e3;
  // Mean CPU milliseconds per call, to be read beside `ms`, which also includes the wait.
  state.counters["record_cpu_ms"] = recording / double(state.iterations()) * 1e3;
  // The count returned by the library; the anchor reports the length of its plan under the same
  // name, so the two can be compared.
  state.counters["passes"] = double(passes);
  if (anchor_seconds > 0.0) state.counters["ratio_to_anchor"] = per / anchor_seconds;
}
BENCHMARK(BM_RunPostChainEveryEffect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6);

}  // namespace post_bench
