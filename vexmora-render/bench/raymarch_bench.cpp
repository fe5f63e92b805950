// The raymarch pass on Mesa's software renderer, each against bare GL in the
// same run: `draw_raymarch` over 1280 x 720 with one 64^3 volume and two
// blobs, against the same GLSL and uniform bytes drawn straight on the driver
// with textures of the same sizes; and `set_raymarch_sky_code` with the first
// draw it makes possible, against the bare compile and link of its GLSL.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bare_gl.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace raymarch_bench {
using namespace vexmora_render;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// Both sides of each comparison take their sizes from these constants, so changing one here
// changes the layer and the bare GL together and the ratio still compares equal work. One volume
// holds 64 x 64 x 64 = 262,144 voxels.
constexpr std::uint32_t kWidth = 1280, kHeight = 720, kDim = 64;
// BM_SetRaymarchSkyCode searches this text for "0.5 + " and replaces its first occurrence. An edit
// must keep that substring, spaces included, or the replace throws std::out_of_range.
const char* const kSky = "fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> { return 0.5 + 0.5 * dir; }";

// A rolling ground: distances of y - bumps, colours opaque white.
struct Volume {
  // One value per voxel in both arrays, with x running fastest, then y, then z. That is also the
  // order glTextureSubImage3D reads, so the bare side can upload them without reordering.
  std::vector<float> distances;
  std::vector<std::uint32_t> colors;
  Volume() {
    distances.resize(std::size_t{kDim} * kDim * kDim);
    // With all four bytes 0xFF, the byte order inside the word cannot matter when bare_texture
    // uploads these as GL_RGBA bytes. A colour other than white would make it matter.
    colors.assign(distances.size(), 0xFFFFFFFFu);
    for (std::uint32_t z = 0; z < kDim; ++z)
      for (std::uint32_t y = 0; y < kDim; ++y)
        for (std::uint32_t x = 0; x < kDim; ++x) {
          // Samples sit at voxel centres of a cube from -8 to 8: index 0 gives -8 + 16 * 0.5 / 64
          // = -7.875 and index 63 gives 7.875. The range has to agree with the half extent of 8
          // passed in each BakedVolumeView and in vol_half.
          const float wx = -8.0f + 16.0f * (x + 0.5f) / kDim, wy = -8.0f + 16.0f * (y + 0.5f) / kDim,
                      wz = -8.0f + 16.0f * (z + 0.5f) / kDim;
          // Negative below the ground and positive above it. The bumps reach at most 0.6 either
          // way, so the zero surface stays between -2.6 and -1.4 in the volume's own y. The value
          // is the height above the ground, not the exact nearest distance.
          distances[(std::size_t{z} * kDim + y) * kDim + x] = wy + 2.0f - 0.6f * std::sin(wx) * std::cos(wz);
        }
  }
};

// The layer's Field and the bare draw both start from this block, so the two render the same view,
// lights, blobs and volume. Fields not set here keep the defaults of RaymarchGlobals.
RaymarchGlobals frame_globals() {
  RaymarchGlobals g;
  CameraInput camera;
  camera.vertical_extent = 1.0471976f;
  camera.far = 300.0f;
  // The casts keep the aspect ratio at about 1.78; dividing the integers would give 1.
  g.view_proj = camera_view_proj(camera, float(kWidth) / float(kHeight));
  // Derived from the line above, so any change to view_proj has to come before it.
  g.inv_view_proj = glm::inverse(g.view_proj);
  g.bg = Vec4(0.2f, 0.3f, 0.6f, 1.0f);
  g.light_dir = Vec4(glm::normalize(Vec3(0.3f, 1.0f, 0.2f)), 0.0f);
  g.light_color = Vec4(1.0f);
  g.ambient = Vec4(0.2f);
  g.params = Vec4(0.0f, 2.0f, 0.1f, 0.0f);
  g.blobs[0] = Vec4(-1.5f, 0.5f, -7.0f, 1.0f);
  g.blobs[1] = Vec4(1.5f, 0.8f, -8.0f, 0.8f);
  for (int i = 0; i < 2; ++i) {
    g.blob_tint[i] = Vec4(1.0f);
    g.blob_params[i] = Vec4(16.0f, 0.2f, 0.0f, 1.0f);
  }
  g.terrain_tint = Vec4(1.0f, 1.0f, 1.0f, 0.0f);
  g.terrain_params = Vec4(16.0f, 0.0f, 0.0f, 1.0f);
  g.vol_center[0] = Vec4(0.0f, -1.0f, -10.0f, 1.0f);
  g.vol_half[0] = Vec4(8.0f, 8.0f, 8.0f, 0.0f);
  g.sky_params = Vec4(0.0f);
  g.shape_meta = Vec4(0.0f);
  return g;
}

// Members are destroyed in reverse order, so the textures and the raymarcher go before the Gpu
// they were created from. Keep gpu first.
struct Field {
  Gpu gpu;
  Raymarcher raymarcher;
  vx_gpu::Texture color, depth;
  RaymarchGlobals globals;
};

// Built on the first call and then shared by BM_DrawRaymarch and BM_SetRaymarchSkyCode. A failure
// is kept too: without a device, later calls return null again without another attempt. The sky
// benchmark replaces the sky on this shared raymarcher, so a draw benchmark placed after it would
// draw with that sky.
Field* field() {
  static std::optional<Field> f = []() -> std::optional<Field> {
    auto gpu = create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
    if (!gpu) return std::nullopt;
    Field out{std::move(*gpu), {}, {}, {}, frame_globals()};
    // The handler captures nothing, so it stays valid when out is moved into the static.
    out.gpu.device.on_uncaptured_error([](const vx_gpu::GpuError& e) { std::fprintf(stderr, "GPU error: %s\n", e.description.c_str()); });
    out.raymarcher = create_raymarcher(out.gpu);
    static const Volume volume;
    const BakedVolumeView view{{kDim, kDim, kDim}, Vec3(8.0f), volume.distances, volume.colors};
    sync_field_volumes(out.raymarcher, out.gpu, {&view, 1});
    auto target = [&](const char* label, vx_gpu::TextureFormat format) {
      return out.gpu.device.create_texture({label, {kWidth, kHeight, 1}, 1, 1, vx_gpu::TextureDimension::D2, format,
                                            vx_gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    };
    out.color = target("bench-color", out.gpu.scene_format);
    out.depth = target("bench-depth", vx_gpu::TextureFormat::Depth32Float);
    return out;
  }();
  return f ? &*f : nullptr;
}

// Averages per iteration, written by the bare benchmarks and read by the layer ones, which are
// registered after them. Zero means the anchor was filtered out or skipped, and the ratio counter
// is then left out instead of dividing by zero.
double bare_draw_seconds = 0.0, bare_compile_seconds = 0.0;

struct Glsl {
  std::string vs, fs;
  vx_gpu::BindingMap bindings;
};
// One binding map is made from both entry points and given to both emits, so the two stages agree
// on their indices. The map is returned as well, because BM_BareGlDraw needs it to bind buffers
// and textures where the GLSL expects them. Any failing step gives nothing.
std::optional<Glsl> glsl_of(const std::string& text) {
  auto m = vx_wgsl::compile(text);
  if (!m) return std::nullopt;
  auto bindings = vx_wgsl::default_bindings(m->reflection, {"vs", "fs"});
  if (!bindings) return std::nullopt;
  auto vs = vx_wgsl::emit_glsl(*m->module, "vs", *bindings);
  auto fs = vx_wgsl::emit_glsl(*m->module, "fs", *bindings);
  if (!vs || !fs) return std::nullopt;
  return Glsl{*vs, *fs, *bindings};
}

// The bare-GL anchors run first: the layer's device, made after them, makes
// its own context current.

// The raymarch's textures in bare GL: the same formats and sizes, the same
// voxels in the atlas.
GLuint bare_texture(std::uint32_t binding) {
  // The binding is the texture's number in the WGSL text, not its GL unit. The caller owns the
  // returned texture and deletes it. Each upload here has rows that are a multiple of four bytes,
  // which suits GL's default unpack alignment.
  GLuint t = 0;
  static const Volume volume;
  switch (binding) {
    case 1: {
      std::vector<std::uint16_t> half(volume.distances.size());
      for (std::size_t i = 0; i < half.size(); ++i) half[i] = distance_to_half(volume.distances[i]);
      glCreateTextures(GL_TEXTURE_3D, 1, &t);
      glTextureStorage3D(t, 1, GL_R16F, kDim, kDim, kDim);
      glTextureSubImage3D(t, 0, 0, 0, 0, kDim, kDim, kDim, GL_RED, GL_HALF_FLOAT, half.data());
      break;
    }
    case 2:
      glCreateTextures(GL_TEXTURE_3D, 1, &t);
      glTextureStorage3D(t, 1, GL_RGBA8, kDim, kDim, kDim);
      glTextureSubImage3D(t, 0, 0, 0, 0, kDim, kDim, kDim, GL_RGBA, GL_UNSIGNED_BYTE, volume.colors.data());
      break;
    case 4:
    case 10: {
      // The palette's stand-in, as the raymarcher binds it until terrain is drawn.
      const std::uint32_t layers = 2, side = 1;
      const std::vector<std::uint8_t> white(std::size_t{side} * side * layers * 4, 0xFF);
      glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &t);
      glTextureStorage3D(t, 1, GL_SRGB8_ALPHA8, side, side, layers);
      glTextureSubImage3D(t, 0, 0, 0, 0, side, side, layers, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
      break;
    }
    case 6: {
      const std::uint8_t white[4] = {255, 255, 255, 255};
      glCreateTextures(GL_TEXTURE_2D, 1, &t);
      glTextureStorage2D(t, 1, GL_SRGB8_ALPHA8, 1, 1);
      glTextureSubImage2D(t, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
      break;
    }
    case 7: {
      const float one = 1.0f;
      glCreateTextures(GL_TEXTURE_2D, 1, &t);
      glTextureStorage2D(t, 1, GL_R32F, 1, 1);
      glTextureSubImage2D(t, 0, 0, 0, 1, 1, GL_RED, GL_FLOAT, &one);
      break;
    }
    // Any binding without a case above gets four RGBA texels of zeros, which takes exactly the 16
    // floats.
    default: {
      const float zeros[16] = {};
      glCreateTextures(GL_TEXTURE_3D, 1, &t);
      glTextureStorage3D(t, 1, GL_RGBA32F, 4, 1, 1);
      glTextureSubImage3D(t, 0, 0, 0, 0, 4, 1, 1, GL_RGBA, GL_FLOAT, zeros);
      break;
    }
  }
  return t;
}

void BM_BareGlDraw(benchmark::State& state) {
  if (!bare_gl::make_current()) return state.SkipWithError("no OpenGL 4.5 core context");
  auto glsl = glsl_of(build_raymarch_shader(std::nullopt, std::nullopt, ""));
  if (!glsl) return state.SkipWithError("the raymarch text did not translate");
  const bare_gl::Linked program = bare_gl::link(glsl->vs, glsl->fs);
  if (!program.ok) return state.SkipWithError("the raymarch GLSL did not link");
  glUseProgram(program.program);

  // The block as the layer uploads it: the volume packed alone at the origin.
  RaymarchGlobals globals = frame_globals();
  static const Volume volume;
  const BakedVolumeView view{{kDim, kDim, kDim}, Vec3(8.0f), volume.distances, volume.colors};
  AtlasEntry entry;
  entry.dims = {kDim, kDim, kDim};
  // When no box comes back, the entry keeps its default content bounds.
  if (auto box = volume_content_box(view, {0, 0, 0}, {kDim, kDim, kDim})) std::tie(entry.content_min, entry.content_max) = *box;
  const AtlasEntry entries[] = {entry};
  complete_raymarch_globals(entries, globals);
  GLuint ubo = 0;
  glCreateBuffers(1, &ubo);
  glNamedBufferData(ubo, sizeof globals, &globals, GL_DYNAMIC_DRAW);
  // The same buffer goes behind each uniform binding in the map.
  for (const auto& u : glsl->bindings.uniform_buffers) glBindBufferBase(GL_UNIFORM_BUFFER, u.index, ubo);
  std::vector<GLuint> textures, samplers;
  for (const auto& unit : glsl->bindings.texture_units) {
    textures.push_back(bare_texture(unit.pair.texture.binding));
    glBindTextureUnit(unit.unit, textures.back());
    GLuint s = 0;
    glCreateSamplers(1, &s);
    // A texture read without a sampler counts as 0 here and so gets nearest filtering and
    // GL_REPEAT. Binding 3 gets clamp with linear, 8 gets repeat with nearest, and other bindings
    // get repeat with linear.
    const std::uint32_t sb = unit.pair.sampler ? unit.pair.sampler->binding : 0;
    const GLint wrap = sb == 3 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    const GLint filter = sb == 8 || sb == 0 ? GL_NEAREST : GL_LINEAR;
    for (GLenum axis : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) glSamplerParameteri(s, axis, wrap);
    // The textures have a single level, so the mipmap filters still read level 0.
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, filter == GL_LINEAR ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter);
    glBindSampler(unit.unit, s);
    samplers.push_back(s);
  }
  GLuint color = 0, depth = 0, fbo = 0, vao = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &color);
  glTextureStorage2D(color, 1, GL_RGBA16F, kWidth, kHeight);
  glCreateTextures(GL_TEXTURE_2D, 1, &depth);
  glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, kWidth, kHeight);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
  glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glCreateVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glViewport(0, 0, kWidth, kHeight);
  glEnable(GL_DEPTH_TEST);
  // Depth is cleared to 1, so a fragment at exactly 1 still passes.
  glDepthFunc(GL_LEQUAL);
  // WGSL clip space has depth from 0 to 1, while GL's default is -1 to 1.
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);

  auto draw = [&] {
    // The uniform upload is inside the timed draw, so its cost counts.
    glNamedBufferSubData(ubo, 0, sizeof globals, &globals);
    const float bg[4] = {globals.bg.x, globals.bg.y, globals.bg.z, globals.bg.w};
    const float one = 1.0f;
    glClearBufferfv(GL_COLOR, 0, bg);
    glClearBufferfv(GL_DEPTH, 0, &one);
    // No vertex buffer is bound, so the vertex shader makes the triangle from the vertex index. A
    // core context still needs the empty vertex array bound above.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Without this wait the timer would cover little more than queuing the commands.
    // BM_DrawRaymarch does the same with poll(true).
    glFinish();
  };
  draw();  // warm
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    draw();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  bare_draw_seconds = total / double(state.iterations());
  // The kept context outlives this function, so its objects are deleted by hand.
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &color);
  glDeleteTextures(1, &depth);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &ubo);
  for (GLuint t : textures) glDeleteTextures(1, &t);
  for (GLuint s : samplers) glDeleteSamplers(1, &s);
  program.release();
}
BENCHMARK(BM_BareGlDraw)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareGlSkyCompile(benchmark::State& state) {
  if (!bare_gl::make_current()) return state.SkipWithError("no OpenGL 4.5 core context");
  auto glsl = glsl_of(build_raymarch_shader(std::nullopt, std::string(kSky), ""));
  if (!glsl) return state.SkipWithError("the sky text did not translate");
  // The true asks for a new context for each compile. A failure before this line leaves the shared
  // figure at zero.
  bare_compile_seconds =
      bare_gl::time_compile_and_link(state, true, glsl->vs, glsl->fs, "the sky GLSL did not link").seconds;
}
BENCHMARK(BM_BareGlSkyCompile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DrawRaymarch(benchmark::State& state) {
  Field* f = field();
  if (!f) return state.SkipWithError("no GL device");
  // The views are made once, outside the timed draws.
  const vx_gpu::TextureView color = f->color.create_view(), depth = f->depth.create_view();
  auto draw = [&] {
    draw_raymarch(f->raymarcher, f->gpu, color, depth, f->globals);
    f->gpu.device.poll(true);
  };
  draw();  // builds the pipeline
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    draw();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double layer = total / double(state.iterations());
  state.counters["bare_gl_ms"] = bare_draw_seconds * 1e3;
  if (bare_draw_seconds > 0.0) state.counters["ratio_to_bare_gl"] = layer / bare_draw_seconds;
}
BENCHMARK(BM_DrawRaymarch)->Unit(benchmark::kMillisecond)->Iterations(5);

// The setter, then the pipeline it leaves built when the pass first draws
// (the layer links its programs when a pipeline is made).
void BM_SetRaymarchSkyCode(benchmark::State& state) {
  Field* f = field();
  if (!f) return state.SkipWithError("no GL device");
  double total = 0.0;
  int variant = 0;
  for (auto _ : state) {
    // A new text each time: the layer shares programs by their GLSL.
    const std::string code = std::string(kSky).replace(std::string(kSky).find("0.5 + "), 6,
                                                        std::to_string(0.25 + 0.001 * ++variant) + " + ");
    // The clock starts after the text is built. The first variant turns "0.5 + 0.5 * dir" into
    // "0.251000 + 0.5 * dir", the next starts with 0.252000.
    const auto start = std::chrono::steady_clock::now();
    set_raymarch_sky_code(f->raymarcher, f->gpu, CustomSkyCode{code, ""});
    (void)f->raymarcher.pipeline.get();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double layer = total / double(state.iterations());
  state.counters["bare_gl_ms"] = bare_compile_seconds * 1e3;
  if (bare_compile_seconds > 0.0) state.counters["ratio_to_bare_gl"] = layer / bare_compile_seconds;
}
BENCHMARK(BM_SetRaymarchSkyCode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace raymarch_bench
