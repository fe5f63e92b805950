// The 2D lighting pass at 1280 x 720 with 1,000 sprites (a tenth of them
// casting) under 16 lights: `draw_light2d_pass` waiting for the GPU,
// against the anchor of the same stages drawn by bare GL (the GLSL the
// layer emits for their pipelines, the same vertex, instance and
// uniform bytes, tiles' lights, textures and G-buffer formats) on a
// context of its own,
// frame for frame in one loop. And its CPU side: batching 10,000 flat
// surfaces by mesh and texture against a bare loop copying their 112-byte
// records. Both figures are ours ÷ the anchor, from the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "bare_gl.hpp"
#include "scene_targets.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/light2d.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_render/raster.hpp"
#include "vx_bench/paired.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace {
using namespace vexmora_render;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// Sprites over a handful of meshes and textures, as a busy 2D scene has them.
std::vector<FlatSurfaceEntry> light2d_bench_items(std::size_t n) {
  std::vector<FlatSurfaceEntry> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    FlatSurfaceEntry& e = items[i];
    e.mesh = static_cast<std::uint32_t>(i % 4);
    if (i % 3 != 0) e.texture = static_cast<std::uint32_t>(i % 7);
    e.model = glm::translate(Mat4(1.0f), Vec3(float(i % 100), float(i / 100), 0.0f));
    e.tint = Vec4(1.0f, 0.5f, 0.25f, 1.0f);
    e.info = Vec4(float(i % 64), float(i % 5 == 0), 0.0f, 0.0f);
  }
  return items;
}

void BM_Light2dBatch(benchmark::State& state) {
  const auto items = light2d_bench_items(static_cast<std::size_t>(state.range(0)));
  std::vector<Light2dInstance> instances;
  instances.reserve(items.size());
  for (auto _ : state) {
    instances.clear();
    auto batches = batch_light2d_items(items, instances);
    benchmark::DoNotOptimize(batches.data());
    benchmark::DoNotOptimize(instances.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Light2dBatch)->Arg(10000);

void BM_Light2dBareCopy(benchmark::State& state) {
  const auto items = light2d_bench_items(static_cast<std::size_t>(state.range(0)));
  std::vector<Light2dInstance> instances;
  instances.reserve(items.size());
  for (auto _ : state) {
    instances.clear();
    for (const FlatSurfaceEntry& e : items) instances.push_back({e.model, e.tint, e.info, e.tile});
    benchmark::DoNotOptimize(instances.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Light2dBareCopy)->Arg(10000);

// ---- the GPU pass ------------------------------------------------------------------

constexpr std::uint32_t kPassWidth = 1280, kPassHeight = 720;
constexpr std::uint32_t kPassSprites = 1000;
constexpr std::uint32_t kPassTextures = 4;
constexpr std::uint32_t kSpriteSide = 32;

// The view: 64 x 36 world units seen from above, so a unit is 20 pixels.
Mat4 pass_view_proj() {
  return glm::orthoRH_ZO(-32.0f, 32.0f, -18.0f, 18.0f, 0.1f, 100.0f) * glm::translate(Mat4(1.0f), Vec3(0, 0, -10));
}

// A round sprite: opaque inside the circle, transparent outside (those
// texels are left out of the G-buffer), tinted per texture.
std::vector<std::uint8_t> sprite_pixels(std::uint32_t which) {
  std::vector<std::uint8_t> px(std::size_t{kSpriteSide} * kSpriteSide * 4);
  for (std::uint32_t y = 0; y < kSpriteSide; ++y)
    for (std::uint32_t x = 0; x < kSpriteSide; ++x) {
      const float dx = float(x) + 0.5f - kSpriteSide / 2.0f, dy = float(y) + 0.5f - kSpriteSide / 2.0f;
      const bool inside = dx * dx + dy * dy <= (kSpriteSide / 2.0f) * (kSpriteSide / 2.0f);
      std::uint8_t* p = &px[(std::size_t{y} * kSpriteSide + x) * 4];
      p[0] = std::uint8_t(255 - 40 * which);
      p[1] = std::uint8_t(160 + 20 * which);
      p[2] = std::uint8_t(90 + 30 * which);
      p[3] = inside ? 255 : 0;
    }
  return px;
}

// 40 x 25 sprites two units wide over the whole view, on four ranks, with
// one in ten casting; one in five draws with the mesh's own (white) binding.
std::vector<FlatSurfaceEntry> pass_items(std::uint32_t mesh, const std::array<std::uint32_t, kPassTextures>& textures) {
  std::vector<FlatSurfaceEntry> items(kPassSprites);
  for (std::uint32_t i = 0; i < kPassSprites; ++i) {
    FlatSurfaceEntry& e = items[i];
    e.mesh = mesh;
    if (i % 5 != 0) e.texture = textures[i % kPassTextures];
    const float x = -31.0f + 1.6f * float(i % 40), y = -17.0f + 1.42f * float(i / 40);
    e.model = glm::scale(glm::translate(Mat4(1.0f), Vec3(x, y, 0.001f * float(i % 7))), Vec3(2.0f, 2.0f, 1.0f));
    e.tint = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    e.info = Vec4(float(i % 4), i % 10 == 3 ? 1.0f : 0.0f, 0.0f, 0.0f);
  }
  return items;
}

// 16 coloured lights on a 4 x 4 grid, each reaching every rank, stopped by
// casters, over a dim ambient.
Lights pass_lights() {
  Lights l;
  l.count = Vec4(16.0f, 1.0f, 0.0f, 0.0f);
  l.ambient = Vec4(0.2f, 0.2f, 0.25f, 0.0f);
  l.inv_view_proj = glm::inverse(pass_view_proj());
  for (std::uint32_t i = 0; i < kLight2dMaxLights; ++i) {
    const float x = -24.0f + 16.0f * float(i % 4), y = -13.5f + 9.0f * float(i / 4);
    l.pos[i] = Vec4(x, y, 1.0f, 10.0f);
    l.color[i] = Vec4(0.6f + 0.1f * float(i % 4), 0.7f, 0.5f + 0.1f * float(i / 4), 0.0f);
    l.falloff[i] = Vec4(1.0f, 2.0f, 1.0f, 0.0f);
    l.mask[i] = {~0u, ~0u, 0u, 0u};
  }
  return l;
}

constexpr float kPassFrameColor[4] = {0.5f, 0.5f, 0.5f, 1.0f};

// The anchor: the fill stage, the caster mask, reach, sole caster and each
// tile's walking lights, and the open and walking resolves over their tiles, as bare GL draws of the programs
// linked from the GLSL the layer emits for them, on the bare context. Every call but `release` expects that
// context current.
struct BarePass {
  struct Program {
    GLuint program = 0;
    vx_gpu::BindingMap bindings;
  };
  Program fill, casters, reach, sole, walks, resolve, walk_resolve;
  MeshData quad;
  std::vector<Light2dBatch> batches;
  std::vector<Light2dInstance> instances;
  Mat4 view_proj = pass_view_proj();
  Lights lights;
  GLuint vertices = 0, indices = 0, instance_buffer = 0, fill_ubo = 0, lights_ubo = 0, sampler = 0;
  GLuint vao = 0, empty_vao = 0, gbuffer_fbo = 0, casters_fbo = 0, reach_fbo = 0, sole_fbo = 0, walks_fbo = 0,
         frame_fbo = 0;
  GLuint albedo = 0, surface = 0, gdepth = 0, caster_mask = 0, caster_reach = 0, caster_sole = 0,
         light_tiles = 0, light_walks = 0, color = 0, depth = 0;
  static constexpr GLsizei kTilesWide = GLsizei((kPassWidth + kLight2dMaskTile - 1) / kLight2dMaskTile);
  static constexpr GLsizei kTilesHigh = GLsizei((kPassHeight + kLight2dMaskTile - 1) / kLight2dMaskTile);
  std::array<GLuint, kPassTextures + 1> textures{};

  std::string setup() {
    if (!bare_gl::make_current()) return "no OpenGL 4.5 core context";
    // The layer's conventions: clip-space top in row 0, depth 0..1.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glDisable(GL_DITHER);
    auto module = vx_wgsl::compile(light2d_shader_text());
    if (!module) return module.error().to_string();
    std::string failure;
    auto program_for = [&](const char* vs_entry, const char* fs_entry,
                           const vx_wgsl::OverrideValues& overrides = {}) -> Program {
      auto bindings = vx_wgsl::default_bindings(module->reflection, {vs_entry, fs_entry});
      if (!bindings) return failure = bindings.error().to_string(), Program{};
      auto vs = vx_wgsl::emit_glsl(*module->module, vs_entry, *bindings, overrides);
      auto fs = vx_wgsl::emit_glsl(*module->module, fs_entry, *bindings, overrides);
      if (!vs || !fs) return failure = "the light2d module did not translate", Program{};
      const bare_gl::Linked linked = bare_gl::link(*vs, *fs);
      if (!linked.ok) return failure = std::string("the program did not link: ") + fs_entry, Program{};
      return Program{linked.program, *bindings};
    };
    fill = program_for("vs_fill", "fs_fill");
    if (fill.program) casters = program_for("vs_full", "fs_caster_mask");
    if (casters.program) reach = program_for("vs_full", "fs_caster_reach");
    if (reach.program) sole = program_for("vs_full", "fs_caster_sole");
    if (sole.program) walks = program_for("vs_full", "fs_walks");
    // Every light falls off with the exponent 2, as the layer finds.
    if (walks.program)
      resolve = program_for("vs_tiles", "fs_resolve", {{"with_walk", 0.0}, {"squares_only", 1.0}});
    if (resolve.program)
      walk_resolve = program_for("vs_tiles", "fs_resolve", {{"with_walk", 1.0}, {"squares_only", 1.0}});
    if (!walk_resolve.program) return failure;

    // The sprite quad, the textures (texture 0 is white: the mesh's own
    // binding draws white), the instances batched as the pass does.
    quad = make_plane_mesh(0.5f);
    glCreateBuffers(1, &vertices);
    glNamedBufferStorage(vertices, GLsizeiptr(quad.vertices.size() * sizeof(MeshVertex)), quad.vertices.data(), 0);
    glCreateBuffers(1, &indices);
    glNamedBufferStorage(indices, GLsizeiptr(quad.indices.size() * 4), quad.indices.data(), 0);
    for (std::uint32_t t = 0; t <= kPassTextures; ++t) {
      glCreateTextures(GL_TEXTURE_2D, 1, &textures[t]);
      const std::uint8_t white[4] = {255, 255, 255, 255};
      const std::uint32_t side = t == 0 ? 1 : kSpriteSide;
      glTextureStorage2D(textures[t], 1, GL_SRGB8_ALPHA8, GLsizei(side), GLsizei(side));
      const std::vector<std::uint8_t> px = t == 0 ? std::vector<std::uint8_t>(white, white + 4) : sprite_pixels(t - 1);
      glTextureSubImage2D(textures[t], 0, 0, 0, GLsizei(side), GLsizei(side), GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    }
    // The raster's sampler for pixelated, repeating textures.
    sampler = bare_gl::make_sampler(GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_REPEAT);
    const std::vector<FlatSurfaceEntry> items = pass_items(0, {1, 2, 3, 4});
    batches = batch_light2d_items(items, instances);
    lights = complete_light2d_lights(pass_lights(), kPassWidth, kPassHeight, view_proj, items);
    glCreateBuffers(1, &instance_buffer);
    glNamedBufferData(instance_buffer, GLsizeiptr(instances.size() * sizeof(Light2dInstance)), nullptr,
                      GL_DYNAMIC_DRAW);
    glCreateBuffers(1, &fill_ubo);
    glNamedBufferData(fill_ubo, sizeof(Mat4), nullptr, GL_DYNAMIC_DRAW);
    glCreateBuffers(1, &lights_ubo);
    glNamedBufferData(lights_ubo, sizeof(Lights), nullptr, GL_DYNAMIC_DRAW);

    // The fill stage's two streams.
    glCreateVertexArrays(1, &vao);
    const GLint mesh_lanes[3][2] = {{3, 0}, {3, 12}, {2, 24}};
    for (GLuint a = 0; a < 3; ++a) {
      glEnableVertexArrayAttrib(vao, a);
      glVertexArrayAttribFormat(vao, a, mesh_lanes[a][0], GL_FLOAT, GL_FALSE, GLuint(mesh_lanes[a][1]));
      glVertexArrayAttribBinding(vao, a, 0);
    }
    for (GLuint a = 0; a < 7; ++a) {
      glEnableVertexArrayAttrib(vao, 3 + a);
      glVertexArrayAttribFormat(vao, 3 + a, 4, GL_FLOAT, GL_FALSE, a * 16);
      glVertexArrayAttribBinding(vao, 3 + a, 1);
    }
    glVertexArrayBindingDivisor(vao, 1, 1);
    glVertexArrayVertexBuffer(vao, 0, vertices, 0, sizeof(MeshVertex));
    glVertexArrayVertexBuffer(vao, 1, instance_buffer, 0, sizeof(Light2dInstance));
    glVertexArrayElementBuffer(vao, indices);
    glCreateVertexArrays(1, &empty_vao);

    // The G-buffer and the frame: colour and the raster's depth.
    auto target = [](GLenum format) {
      GLuint t = 0;
      glCreateTextures(GL_TEXTURE_2D, 1, &t);
      glTextureStorage2D(t, 1, format, kPassWidth, kPassHeight);
      return t;
    };
    albedo = target(GL_RGBA16F), surface = target(GL_RGBA8), gdepth = target(GL_DEPTH_COMPONENT32F);
    auto tile_target = [](GLenum format) {
      GLuint t = 0;
      glCreateTextures(GL_TEXTURE_2D, 1, &t);
      glTextureStorage2D(t, 1, format, kTilesWide, kTilesHigh);
      return t;
    };
    caster_mask = tile_target(GL_RGBA8), caster_reach = tile_target(GL_R8), light_tiles = tile_target(GL_R32F);
    light_walks = tile_target(GL_R32F);
    glCreateFramebuffers(1, &walks_fbo);
    glNamedFramebufferTexture(walks_fbo, GL_COLOR_ATTACHMENT0, light_walks, 0);
    glCreateTextures(GL_TEXTURE_2D, 1, &caster_sole);
    glTextureStorage2D(caster_sole, 1, GL_RGBA8, 1, 1);
    glCreateFramebuffers(1, &sole_fbo);
    glNamedFramebufferTexture(sole_fbo, GL_COLOR_ATTACHMENT0, caster_sole, 0);
    glCreateFramebuffers(1, &casters_fbo);
    glNamedFramebufferTexture(casters_fbo, GL_COLOR_ATTACHMENT0, caster_mask, 0);
    glCreateFramebuffers(1, &reach_fbo);
    glNamedFramebufferTexture(reach_fbo, GL_COLOR_ATTACHMENT0, caster_reach, 0);
    color = target(GL_RGBA16F), depth = target(GL_DEPTH_COMPONENT32F);
    glCreateFramebuffers(1, &gbuffer_fbo);
    glNamedFramebufferTexture(gbuffer_fbo, GL_COLOR_ATTACHMENT0, albedo, 0);
    glNamedFramebufferTexture(gbuffer_fbo, GL_COLOR_ATTACHMENT1, surface, 0);
    glNamedFramebufferTexture(gbuffer_fbo, GL_DEPTH_ATTACHMENT, gdepth, 0);
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glNamedFramebufferDrawBuffers(gbuffer_fbo, 2, both);
    glCreateFramebuffers(1, &frame_fbo);
    glNamedFramebufferTexture(frame_fbo, GL_COLOR_ATTACHMENT0, color, 0);
    glNamedFramebufferTexture(frame_fbo, GL_DEPTH_ATTACHMENT, depth, 0);
    // Clears obey the write masks, which an earlier run left narrowed.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    const float one = 1.0f;
    glClearNamedFramebufferfv(frame_fbo, GL_COLOR, 0, kPassFrameColor);
    glClearNamedFramebufferfv(frame_fbo, GL_DEPTH, 0, &one);
    return {};
  }

  static void bind_uniform(const Program& p, GLuint buffer) {
    for (const auto& b : p.bindings.uniform_buffers) glBindBufferBase(GL_UNIFORM_BUFFER, b.index, buffer);
  }
  static void set_first_instance(const Program& p, GLint first) {
    const GLint at = glGetUniformLocation(p.program, "vx_first_instance");
    if (at >= 0) glProgramUniform1i(p.program, at, first);
  }

  // One pass, waiting for the GPU.
  void draw() {
    glNamedBufferSubData(fill_ubo, 0, sizeof(Mat4), &view_proj);
    glNamedBufferSubData(lights_ubo, 0, sizeof(Lights), &lights);
    glNamedBufferSubData(instance_buffer, 0, GLsizeiptr(instances.size() * sizeof(Light2dInstance)),
                         instances.data());
    // Fill: clear the G-buffer, draw each batch with its texture.
    glBindFramebuffer(GL_FRAMEBUFFER, gbuffer_fbo);
    glViewport(0, 0, kPassWidth, kPassHeight);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    const float clear[4] = {0, 0, 0, 0}, one = 1.0f;
    glClearNamedFramebufferfv(gbuffer_fbo, GL_COLOR, 0, clear);
    glClearNamedFramebufferfv(gbuffer_fbo, GL_COLOR, 1, clear);
    glClearNamedFramebufferfv(gbuffer_fbo, GL_DEPTH, 0, &one);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glUseProgram(fill.program);
    bind_uniform(fill, fill_ubo);
    glBindVertexArray(vao);
    for (const Light2dBatch& b : batches) {
      const GLuint texture = textures[b.texture ? *b.texture : 0];
      for (const auto& t : fill.bindings.texture_units) {
        glBindTextureUnit(t.unit, texture);
        glBindSampler(t.unit, sampler);
      }
      set_first_instance(fill, GLint(b.first_instance));
      glDrawElementsInstancedBaseVertexBaseInstance(GL_TRIANGLES, GLsizei(quad.indices.size()), GL_UNSIGNED_INT,
                                                    nullptr, GLsizei(b.instance_count), 0, b.first_instance);
    }
    // Each tile's lights, as bits.
    const std::vector<float> tiles =
        light2d_tile_lights(lights, kPassWidth, kPassHeight, GLuint(kTilesWide), GLuint(kTilesHigh));
    glTextureSubImage2D(light_tiles, 0, 0, 0, kTilesWide, kTilesHigh, GL_RED, GL_FLOAT, tiles.data());
    const GLuint gbuffer[3] = {albedo, surface, gdepth};
    auto bind_gbuffer = [&](const Program& p) {
      for (const auto& t : p.bindings.texture_units) {
        const auto& slot = t.pair.texture;
        // Group 2 is the caster reach (binding 1), mask (2), the tiles' lights (3), the sole caster (4)
        // and the tiles' walking lights (5).
        const GLuint group2[6] = {0, caster_reach, caster_mask, light_tiles, caster_sole, light_walks};
        glBindTextureUnit(t.unit, slot.group == 2 ? group2[std::min<std::uint32_t>(slot.binding, 5)]
                                                  : gbuffer[slot.binding]);
        glBindSampler(t.unit, 0);
      }
    };
    // The caster mask and reach, a texel per tile, before the lights.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glBindVertexArray(empty_vao);
    if (lights.count.z >= 1.0f) {
      glBindFramebuffer(GL_FRAMEBUFFER, casters_fbo);
      glViewport(0, 0, kTilesWide, kTilesHigh);
      glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glUseProgram(casters.program);
      bind_uniform(casters, lights_ubo);
      bind_gbuffer(casters);
      set_first_instance(casters, 0);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindFramebuffer(GL_FRAMEBUFFER, reach_fbo);
      glUseProgram(reach.program);
      bind_uniform(reach, lights_ubo);
      bind_gbuffer(reach);
      set_first_instance(reach, 0);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindFramebuffer(GL_FRAMEBUFFER, sole_fbo);
      glViewport(0, 0, 1, 1);
      glUseProgram(sole.program);
      bind_uniform(sole, lights_ubo);
      bind_gbuffer(sole);
      set_first_instance(sole, 0);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glBindFramebuffer(GL_FRAMEBUFFER, walks_fbo);
      glViewport(0, 0, kTilesWide, kTilesHigh);
      glUseProgram(walks.program);
      bind_uniform(walks, lights_ubo);
      bind_gbuffer(walks);
      set_first_instance(walks, 0);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glViewport(0, 0, kPassWidth, kPassHeight);
    } else {
      const float none[4] = {0, 0, 0, 0};
      glClearNamedFramebufferfv(walks_fbo, GL_COLOR, 0, none);
    }
    // Resolve: two triangles a tile, the open resolve's tiles and then the
    // walking one's, depth-tested against the raster's depth, colour only.
    glBindFramebuffer(GL_FRAMEBUFFER, frame_fbo);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glEnablei(GL_BLEND, 0);
    glBlendEquationSeparatei(0, GL_FUNC_ADD, GL_FUNC_ADD);
    glBlendFuncSeparatei(0, GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    for (const Program* r : {&resolve, &walk_resolve}) {
      if (r == &walk_resolve && lights.count.z < 1.0f) break;
      glUseProgram(r->program);
      bind_uniform(*r, lights_ubo);
      bind_gbuffer(*r);
      set_first_instance(*r, 0);
      glDrawArrays(GL_TRIANGLES, 0, 6 * kTilesWide * kTilesHigh);
    }
    glDisablei(GL_BLEND, 0);
    glFinish();
  }

  std::vector<std::uint16_t> frame() const {
    std::vector<std::uint16_t> out(std::size_t{kPassWidth} * kPassHeight * 4);
    glGetTextureImage(color, 0, GL_RGBA, GL_HALF_FLOAT, GLsizei(out.size() * 2), out.data());
    return out;
  }

  void release() {
    for (const Program* p : {&fill, &casters, &reach, &sole, &walks, &resolve, &walk_resolve})
      glDeleteProgram(p->program);
    glDeleteVertexArrays(1, &vao);
    glDeleteVertexArrays(1, &empty_vao);
    const GLuint buffers[5] = {vertices, indices, instance_buffer, fill_ubo, lights_ubo};
    glDeleteBuffers(5, buffers);
    glDeleteTextures(GLsizei(textures.size()), textures.data());
    const GLuint targets[10] = {albedo,      surface,     gdepth,      caster_mask, caster_reach,
                                caster_sole, light_tiles, light_walks, color,       depth};
    glDeleteTextures(10, targets);
    glDeleteSamplers(1, &sampler);
    glDeleteFramebuffers(1, &gbuffer_fbo);
    glDeleteFramebuffers(1, &casters_fbo);
    glDeleteFramebuffers(1, &reach_fbo);
    glDeleteFramebuffers(1, &sole_fbo);
    glDeleteFramebuffers(1, &walks_fbo);
    glDeleteFramebuffers(1, &frame_fbo);
  }
};

using bare_gl::on_bare_context;

// `draw_light2d_pass` on the layer's GL back end.
struct LayerPass {
  std::optional<Gpu> gpu;
  std::optional<Raster> raster;
  std::vector<FlatSurfaceEntry> items;
  Lights lights = pass_lights();
  Mat4 view_proj = pass_view_proj();
  vx_gpu::Texture color;
  vx_gpu::TextureView color_view;
  DepthTarget depth;
  bool failed = false;

  std::string setup() {
    auto made = create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
    if (!made) return made.error().message;
    gpu.emplace(std::move(*made));
    gpu->device.on_uncaptured_error([this](const vx_gpu::GpuError&) { failed = true; });
    raster.emplace(create_raster_pipelines(*gpu));
    const std::uint32_t mesh = upload_model_mesh(*raster, *gpu, make_plane_mesh(0.5f), std::optional<Rgba8Image>{});
    std::array<std::uint32_t, kPassTextures> ids{};
    for (std::uint32_t t = 0; t < kPassTextures; ++t) {
      const std::vector<std::uint8_t> px = sprite_pixels(t);
      ids[t] = add_texture(*raster, *gpu, Rgba8Image{kSpriteSide, kSpriteSide, px}, FilterMode::Pixelated,
                           WrapMode::Repeat);
    }
    items = pass_items(mesh, ids);
    color = gpu->device.create_texture({"frame",
                                        {kPassWidth, kPassHeight, 1},
                                        1,
                                        1,
                                        vx_gpu::TextureDimension::D2,
                                        gpu->scene_format,
                                        vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC,
                                        {}});
    color_view = color.create_view();
    depth = create_depth_target(gpu->device, kPassWidth, kPassHeight);
    vx_gpu::CommandEncoder enc = gpu->device.create_command_encoder("frame");
    vx_gpu::RenderPassDescriptor d;
    const auto& c = kPassFrameColor;
    d.color_attachments.push_back(vx_gpu::RenderPassColorAttachment{
        color_view, {vx_gpu::LoadOp::Clear, vx_gpu::StoreOp::Store}, vx_gpu::Color{c[0], c[1], c[2], c[3]}});
    d.depth_stencil_attachment = vx_gpu::RenderPassDepthStencilAttachment{depth.view, vx_gpu::Operations{}, 1.0f};
    enc.begin_render_pass(d).end();
    gpu->queue.submit(enc.finish());
    return {};
  }

  // One pass, waiting for the GPU.
  void draw() {
    draw_light2d_pass(*raster, *gpu, color_view, depth.view, kPassWidth, kPassHeight, view_proj, lights, items);
    gpu->device.poll(true);
  }

  std::vector<std::uint16_t> frame() const { return bench_targets::read_back_halves(*gpu, color, kPassWidth, kPassHeight); }
};

// Both sides in one loop, frame for frame: each iteration draws the anchor's
// pass and the layer's, so both meet the same load on a shared machine; the
// iteration time is the layer's. The first frames of both are compared
// (the same picture within a few half-float steps) before anything is timed.
void BM_Light2dPassAgainstBareGl(benchmark::State& state) {
  LayerPass layer;
  if (const std::string failure = layer.setup(); !failure.empty()) return state.SkipWithError(failure.c_str());
  BarePass bare;
  const std::string failure = on_bare_context([&] { return bare.setup(); });
  if (!failure.empty()) return state.SkipWithError(failure.c_str());

  layer.draw();
  on_bare_context([&] { bare.draw(); });
  const std::vector<std::uint16_t> ours = layer.frame();
  const std::vector<std::uint16_t> theirs = on_bare_context([&] { return bare.frame(); });
  const std::size_t off = bench_targets::halves_off(ours, theirs, 4);
  state.counters["halves_off"] = double(off);
  if (ours.empty() || off > ours.size() / 1000) {
    on_bare_context([&] { bare.release(); });
    return state.SkipWithError("the layer and bare GL drew different frames");
  }

  const vx_bench::PairedMedians t = vx_bench::time_in_pairs(
      state, [&] { on_bare_context([&] { bare.draw(); }); }, [&] { layer.draw(); });
  on_bare_context([&] { bare.release(); });
  if (layer.failed) return state.SkipWithError("GPU error while drawing the pass");
  state.counters["anchor_ms"] = t.anchor_seconds * 1e3;
  state.counters["layer_ms"] = t.ours_seconds * 1e3;
  state.counters["ratio"] = t.ratio;
}
BENCHMARK(BM_Light2dPassAgainstBareGl)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(8);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_Light2dBatch/10000", "BM_Light2dBareCopy/10000", "batching 10k flat surfaces / bare copy", "at most 1.5"}},
      {.print_after = [](const vx_bench::RatioReporter& r) {
        const double ratio = r.counter("BM_Light2dPassAgainstBareGl", "ratio");
        if (ratio > 0)
          std::printf("light2d pass 1280x720 / bare GL, median of paired frames: %.2f (at most 1.15)\n", ratio);
      }});
}
