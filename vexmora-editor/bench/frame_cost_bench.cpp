// What a frame costs a player, in one run, round by round so that the load
// of the machine falls on both sides alike:
// - a frame of each fixture a player meets (the example's title and round,
//   the 2D level's title and round, at 1280 x 720 and with the retro image,
//   and the lamp cave: a walled cave with the sun's map, two lamps that cast
//   shadows and four skinned figures, retro), played through the player's own
//   window loop on an offscreen window, against a bare clear and read-back of
//   a 1280 x 720 texture;
// - the lamp cave's opaque pass as the GPU timer measures it, against the
//   same pass of the same cave with its lamps' shadows off, and against bare
//   GL drawing the cave's solids at the same size, lit by the sun alone;
// - the 2D lighting pass of a level like the fixture's (a floor, a casting
//   wall grid, 20 sprites, 14 lights) at 1280 x 720, against the same lights
//   drawn by bare GL as plain additive quads of their radius.
// Runs on Mesa's software renderer without a display; pin it to two cores
// (scripts/bench with VEXMORA_BENCH_CPUS) to read the frame times as a
// player on such a machine would. An argument keeps only the figures whose
// name holds it ("round", "2D lighting", "lamp cave").
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "app/editor.hpp"
#include "bare_gl.hpp"
#include "frame/frame.hpp"
#include "frame/frame_capture.hpp"
#include "support/player_frames.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/light2d.hpp"
#include "vexmora_render/mesh.hpp"
#include "vexmora_render/raster.hpp"
#include "window/window.hpp"
#include "window/window_loop.hpp"
#include "vx_bench/scratch.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using namespace vx_gpu;
using namespace vexmora_editor::bench_support;
using Clock = std::chrono::steady_clock;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr int kRounds = 5;
constexpr int kFrames = 4;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- fixture frames ------------------------------------------------------------------

struct Fixture {
  const char* name;
  const char* source;  ///< below the source tree
  const char* scene;   ///< entry scene, or none for the project's own
  bool retro;
};

// A copy of the fixture to play, its entry scene and retro image set.
fs::path prepare(const fs::path& root, const Fixture& f, const std::string& tag = {}) {
  const fs::path dir = root / (std::string("game-") + std::to_string(std::hash<std::string>{}(f.name)) + tag);
  std::error_code ec;
  fs::copy(fs::path(VEXMORA_SOURCE_DIR) / f.source, dir, fs::copy_options::recursive, ec);
  if (ec) vx_bench::stop(std::string(f.name) + ": " + f.source + " cannot be copied: " + ec.message());
  std::string config = read_text(dir / "project.ron");
  if (f.scene)
    config = std::regex_replace(config, std::regex(R"(entry_scene: *Some\("[^"]*"\))"),
                                std::string("entry_scene: Some(\"") + f.scene + "\")");
  config = std::regex_replace(config, std::regex(R"(\bretro: *(true|false))"), f.retro ? "retro: true" : "retro: false");
  write_text(dir / "project.ron", config);
  return dir;
}

// A project whose entry scene was refused plays an empty fallback, whose
// frame would flatter the player: the program stops instead.
void expect_entry_scene(const PlayerFrames& player, const fs::path& dir, const Fixture& f) {
  std::smatch m;
  const std::string config = read_text(dir / "project.ron");
  if (!std::regex_search(config, m, std::regex(R"re(entry_scene: *Some\("([^"]*)"\))re")))
    vx_bench::stop(std::string(f.name) + ": its project names no entry scene");
  if (player.editor->project.scene_ref != m[1].str())
    vx_bench::stop(std::string(f.name) + ": the project opened " + player.editor->project.scene_ref +
                   " instead of its entry scene " + m[1].str());
}

struct FrameFigures {
  double frame_ms = 0.0, anchor_ms = 0.0, ratio = 0.0;
};

FrameFigures time_fixture(const fs::path& root, const Fixture& f, Bare& bare) {
  const fs::path dir = prepare(root, f);
  PlayerFrames player(dir);
  // Start-up frames (scene loads, first shader builds) are not a player's
  // steady frame.
  player.redraws(6);
  player.finish();
  expect_entry_scene(player, dir, f);
  std::vector<double> frames, anchors, ratios;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) (void)clear_and_read_back(bare);
    const double anchor = ms_since(t0) / kFrames;
    t0 = Clock::now();
    player.redraws(kFrames);
    player.finish();
    const double frame = ms_since(t0) / kFrames;
    frames.push_back(frame);
    anchors.push_back(anchor);
    ratios.push_back(frame / anchor);
  }
  return {median(frames), median(anchors), median(ratios)};
}

// ---- the lamp cave's opaque pass against the same with the lamps' shadows off -----------

constexpr const char* kCave = "vexmora-player/tests/fixtures/lamp-cave";
constexpr const char* kOpaqueScope = "opaque + lighting";

// The opaque pass of the last frame the timer read back, or a negative
// value when it holds none.
double opaque_ms(PlayerFrames& player) {
  const auto& timer = player.editor->window.gpu_timer;
  if (!timer) return -1.0;
  for (const auto& [label, ms] : timer->results)
    if (label == kOpaqueScope) return ms;
  return -1.0;
}

struct PassFigures {
  double shadowed_ms = 0.0, plain_ms = 0.0, ratio = 0.0;
  double bare_ms = 0.0, bare_ratio = 0.0;
  bool timed = false;
  std::string bare_failure;
};

// Runs `work` on the bare context, then gives the calling thread its own
// context back.
template <class Work>
void on_bare(Work&& work) {
  const EGLDisplay display = eglGetCurrentDisplay();
  const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
  const EGLContext context = eglGetCurrentContext();
  bare_gl::make_current();
  work();
  if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, draw, read, context);
}

// The anchor of the cave's opaque pass: its solids (floor, walls, ridge,
// spurs, and the pillars as the boxes around them) as the scene places
// them, seen from its camera at the pass's size, depth-tested and lit by
// the sun alone, on a bare context; timed from an idle driver to the end of
// its work (the driver's elapsed-time query closes before its rasteriser
// has run).
struct BareCave {
  struct Solid {
    Vec3 at;
    float turn_y;  // the quaternion's y lane, about the vertical axis
    Vec3 size;
  };
  static constexpr std::array<Solid, 13> kSolids{{
      {{0, -0.5f, 0}, 0, {40, 1, 40}},
      {{0, 3, -20.5f}, 0, {42, 6, 1}},
      {{0, 3, 20.5f}, 0, {42, 6, 1}},
      {{-20.5f, 3, 0}, 0, {1, 6, 40}},
      {{20.5f, 3, 0}, 0, {1, 6, 40}},
      {{0, 1, -6}, 0.0499792f, {18, 2, 3}},
      {{-10.5f, 0.75f, -2.5f}, 0.1986693f, {3, 1.5f, 8}},
      {{10.5f, 0.75f, -2.5f}, -0.1986693f, {3, 1.5f, 8}},
      {{-12, 2.5f, 8}, 0, {1.2f, 5, 1.2f}},
      {{12, 2.5f, 8}, 0, {1.2f, 5, 1.2f}},
      {{-5, 2.5f, 2}, 0, {1.2f, 5, 1.2f}},
      {{5, 2.5f, 2}, 0, {1.2f, 5, 1.2f}},
      {{0, 2.5f, -14}, 0, {1.2f, 5, 1.2f}},
  }};
  GLuint program = 0, vao = 0, fbo = 0, color = 0, depth = 0;
  std::uint32_t width = 0, height = 0;
  std::array<Mat4, kSolids.size()> mvp{}, model{};

  std::string setup(std::uint32_t w, std::uint32_t h) {
    if (!bare_gl::make_current()) return "no OpenGL 4.5 core context";
    width = w, height = h;
    // A unit cube from the vertex index: 6 faces of 2 triangles.
    const char* vs = R"(#version 450 core
uniform mat4 mvp;
uniform mat4 model;
out vec3 normal;
// Each face's in-plane axes and normal axis.
const ivec3 kFaces[3] = ivec3[3](ivec3(0, 1, 2), ivec3(1, 2, 0), ivec3(2, 0, 1));
const vec2 kCorners[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
void main() {
  int face = gl_VertexID / 6;
  ivec3 axes = kFaces[face >> 1];
  float side = (face & 1) == 0 ? 1.0 : -1.0;
  vec2 c = kCorners[gl_VertexID % 6];
  if (side < 0.0) c.x = -c.x;
  vec3 p;
  p[axes.x] = c.x * 0.5;
  p[axes.y] = c.y * 0.5;
  p[axes.z] = side * 0.5;
  vec3 n = vec3(0.0);
  n[axes.z] = side;
  normal = mat3(model) * n;
  gl_Position = mvp * vec4(p, 1.0);
})";
    const char* fs = R"(#version 450 core
in vec3 normal;
layout(location = 0) out vec4 color;
void main() {
  vec3 n = normalize(normal);
  vec3 sun = normalize(vec3(-0.4, 0.8, -0.45));
  color = vec4(vec3(0.42, 0.38, 0.34) * (vec3(0.16, 0.16, 0.2) + max(dot(n, sun), 0.0)), 1.0);
})";
    const bare_gl::Linked linked = bare_gl::link(vs, fs);
    if (!linked.ok) return "the cave program did not link";
    program = linked.program;
    // The scene's camera, camera-relative as the renderer draws.
    const glm::quat turn(0.9915619f, -0.1296341f, 0.0f, 0.0f);
    const Vec3 eye(0.0f, 4.5f, 15.0f);
    const Mat4 view = glm::mat4_cast(glm::conjugate(turn));
    const Mat4 proj = glm::perspectiveRH_ZO(1.0471976f, float(w) / float(h), 0.1f, 1000.0f);
    for (std::size_t i = 0; i < kSolids.size(); ++i) {
      const Solid& s = kSolids[i];
      const glm::quat q(std::sqrt(1.0f - s.turn_y * s.turn_y), 0.0f, s.turn_y, 0.0f);
      model[i] = glm::translate(Mat4(1.0f), s.at - eye) * glm::mat4_cast(q) * glm::scale(Mat4(1.0f), s.size);
      mvp[i] = proj * view * model[i];
    }
    glCreateVertexArrays(1, &vao);
    glCreateTextures(GL_TEXTURE_2D, 1, &color);
    glTextureStorage2D(color, 1, GL_RGBA16F, GLsizei(w), GLsizei(h));
    glCreateTextures(GL_TEXTURE_2D, 1, &depth);
    glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, GLsizei(w), GLsizei(h));
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
    return {};
  }
  // The pass's milliseconds.
  double draw() {
    glFinish();
    const auto start = Clock::now();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glDisable(GL_SCISSOR_TEST);
    glDisablei(GL_BLEND, 0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    // Both faces, as the raster draws them.
    glDisable(GL_CULL_FACE);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const float clear[4] = {0.7f, 0.7f, 0.75f, 1.0f};
    glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
    glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, 1.0f, 0);
    glUseProgram(program);
    glBindVertexArray(vao);
    const GLint mvp_at = glGetUniformLocation(program, "mvp"), model_at = glGetUniformLocation(program, "model");
    for (std::size_t i = 0; i < kSolids.size(); ++i) {
      glProgramUniformMatrix4fv(program, mvp_at, 1, GL_FALSE, &mvp[i][0][0]);
      glProgramUniformMatrix4fv(program, model_at, 1, GL_FALSE, &model[i][0][0]);
      glDrawArrays(GL_TRIANGLES, 0, 36);
    }
    glFinish();
    const double ms = ms_since(start);
    glDisable(GL_DEPTH_TEST);
    return ms;
  }
  void release() {
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &color);
    glDeleteTextures(1, &depth);
  }
};

// Both caves played side by side, their GPU timers on, a round of frames of
// each in turn; each round's figure is the median of its frames' opaque pass.
PassFigures time_cave_opaque(const fs::path& root) {
  const Fixture cave{"the lamp cave", kCave, nullptr, true};
  const fs::path shadowed_dir = prepare(root, cave, "-opaque");
  const fs::path plain_dir = prepare(root, cave, "-plain");
  const fs::path scene = plain_dir / "scenes" / "cave.ron";
  write_text(scene, std::regex_replace(read_text(scene), std::regex(R"(shadows: true)"), "shadows: false"));
  PlayerFrames shadowed(shadowed_dir), plain(plain_dir);
  for (PlayerFrames* p : {&shadowed, &plain}) {
    p->editor->window.gpu_timing = true;
    p->redraws(6);
    p->finish();
  }
  expect_entry_scene(shadowed, shadowed_dir, cave);
  expect_entry_scene(plain, plain_dir, cave);
  auto round_of = [](PlayerFrames& p) {
    std::vector<double> ms;
    for (int i = 0; i < kFrames; ++i) {
      p.redraws(1);
      p.finish();
      if (const double t = opaque_ms(p); t >= 0.0) ms.push_back(t);
    }
    return ms.empty() ? -1.0 : median(ms);
  };
  // The bare draw at the size the cave's view is drawn at.
  BareCave bare;
  std::string failure = "the cave has no post targets";
  if (const auto& stack = shadowed.editor->window.post_stack)
    on_bare([&] { failure = bare.setup(stack->width, stack->height); });
  // The first draw of a new context sets its state up.
  if (failure.empty()) on_bare([&] { (void)bare.draw(); });
  auto bare_round = [&] {
    std::vector<double> ms;
    on_bare([&] {
      for (int i = 0; i < kFrames; ++i) ms.push_back(bare.draw());
    });
    return median(ms);
  };
  std::vector<double> on, off, ratios, bare_ms, bare_ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double a = round_of(plain), b = round_of(shadowed);
    const double c = failure.empty() ? bare_round() : -1.0;
    if (a <= 0.0 || b < 0.0) continue;
    off.push_back(a), on.push_back(b), ratios.push_back(b / a);
    if (c > 0.0) bare_ms.push_back(c), bare_ratios.push_back(b / c);
  }
  if (failure.empty()) on_bare([&] { bare.release(); });
  if (ratios.empty()) return {};
  if (failure.empty() && bare_ratios.empty()) failure = "its draws took no time";
  return {median(on), median(off), median(ratios), median(bare_ms), median(bare_ratios), true, failure};
}

// ---- the 2D lighting pass against additive quads ---------------------------------------

using namespace vexmora_render;

constexpr std::uint32_t kLights = 14;
constexpr float kPixelsPerUnit = 36.0f;  // 20 units of height in 720 rows, as the fixture's camera

Mat4 level_view_proj() {
  const float hw = 0.5f * kWidth / kPixelsPerUnit, hh = 0.5f * kHeight / kPixelsPerUnit;
  return glm::orthoRH_ZO(-hw, hw, -hh, hh, 0.1f, 100.0f) * glm::translate(Mat4(1.0f), Vec3(0, 0, -10));
}

// The fixture's rooms: a floor over the view, walls every 12 units across
// and 10 down with gaps for doors (one casting quad per wall run), and 20
// round sprites.
std::vector<FlatSurfaceEntry> level_items(std::uint32_t mesh, std::uint32_t sprite_texture) {
  std::vector<FlatSurfaceEntry> items;
  auto quad = [&](float x, float y, float w, float h, float z, float rank, bool casts, float surface) {
    FlatSurfaceEntry e;
    e.mesh = mesh;
    e.model = glm::scale(glm::translate(Mat4(1.0f), Vec3(x, y, z)), Vec3(w, h, 1.0f));
    e.info = Vec4(rank, casts ? 1.0f : 0.0f, 0.0f, surface);
    items.push_back(e);
    return &items.back();
  };
  quad(0.0f, 0.0f, 48.0f, 32.0f, 0.0f, 0.0f, false, 1.0f)->tint = Vec4(0.42f, 0.35f, 0.28f, 1.0f);
  for (float x : {-12.0f, 0.0f, 12.0f})
    for (float y : {-10.0f, 0.0f, 10.0f}) quad(x + 0.5f, y + 2.5f, 1.0f, 4.0f, 0.01f, 1.0f, true, 2.0f)->tint = Vec4(0.25f);
  for (float y : {-10.0f, 0.0f, 10.0f})
    for (float x : {-24.0f, -12.0f, 0.0f, 12.0f}) quad(x + 2.5f, y + 0.5f, 5.0f, 1.0f, 0.01f, 1.0f, true, 2.0f)->tint = Vec4(0.25f);
  for (std::uint32_t i = 0; i < 20; ++i) {
    FlatSurfaceEntry* s =
        quad(-16.0f + 1.7f * float(i), -8.0f + float((i * 7) % 17), 0.8f, 0.8f, 0.02f, 2.0f, false, 3.0f + float(i));
    s->texture = sprite_texture;
  }
  return items;
}

Lights level_lights() {
  Lights l;
  l.count = Vec4(float(kLights), 1.0f, 0.0f, 0.0f);
  l.ambient = Vec4(0.25f, 0.25f, 0.3f, 0.0f);
  l.inv_view_proj = glm::inverse(level_view_proj());
  for (std::uint32_t i = 0; i < kLights; ++i) {
    const float x = -15.0f + 5.0f * float(i % 7), y = i < 7 ? 4.5f : -4.5f;
    l.pos[i] = Vec4(x, y, 1.0f, 5.0f + float(i % 3));
    l.color[i] = Vec4(1.0f, 0.85f - 0.05f * float(i % 4), 0.6f + 0.1f * float(i % 4), 0.0f) * 1.2f;
    l.falloff[i] = Vec4(0.0f, 2.0f, 1.0f, 0.0f);
    l.mask[i] = {~0u, ~0u, 0u, 0u};
  }
  return l;
}

std::vector<std::uint8_t> round_sprite() {
  constexpr std::uint32_t side = 32;
  std::vector<std::uint8_t> px(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const float dx = float(x) + 0.5f - 16.0f, dy = float(y) + 0.5f - 16.0f;
      std::uint8_t* p = &px[(std::size_t{y} * side + x) * 4];
      p[0] = 216, p[1] = 192, p[2] = 112, p[3] = dx * dx + dy * dy <= 13.0f * 13.0f ? 255 : 0;
    }
  return px;
}

// `draw_light2d_pass` on the layer's GL back end, over a frame the raster
// pass would have left.
struct LayerPass {
  std::optional<Gpu> gpu;
  std::optional<Raster> raster;
  std::vector<FlatSurfaceEntry> items;
  Lights lights = level_lights();
  Mat4 view_proj = level_view_proj();
  Texture color;
  TextureView color_view;
  DepthTarget depth;
  bool failed = false;

  std::string setup() {
    auto made = create_headless_gpu(Backends{Backends::GL});
    if (!made) return made.error().message;
    gpu.emplace(std::move(*made));
    gpu->device.on_uncaptured_error([this](const GpuError&) { failed = true; });
    raster.emplace(create_raster_pipelines(*gpu));
    const std::uint32_t mesh = upload_model_mesh(*raster, *gpu, make_plane_mesh(0.5f), std::optional<Rgba8Image>{});
    const std::uint32_t sprite =
        add_texture(*raster, *gpu, Rgba8Image{32, 32, round_sprite()}, vexmora_render::FilterMode::Pixelated,
                    vexmora_render::WrapMode::Repeat);
    items = level_items(mesh, sprite);
    color = gpu->device.create_texture({"frame", {kWidth, kHeight, 1}, 1, 1, TextureDimension::D2, gpu->scene_format,
                                        TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    color_view = color.create_view();
    depth = create_depth_target(gpu->device, kWidth, kHeight);
    return {};
  }
  void draw() {
    CommandEncoder enc = gpu->device.create_command_encoder("frame");
    RenderPassDescriptor d;
    d.color_attachments.push_back(RenderPassColorAttachment{color_view, {LoadOp::Clear, StoreOp::Store}, {0.4, 0.35, 0.3, 1.0}});
    d.depth_stencil_attachment = RenderPassDepthStencilAttachment{depth.view, Operations{}, 1.0f};
    enc.begin_render_pass(d).end();
    gpu->queue.submit(enc.finish());
    draw_light2d_pass(*raster, *gpu, color_view, depth.view, kWidth, kHeight, view_proj, lights, items);
    gpu->device.poll(true);
  }
};

// The anchor: each light as a quad of its radius, one constant colour added
// over a cleared 1280 x 720 half-float frame, on a bare context.
struct BareQuads {
  GLuint program = 0, vao = 0, fbo = 0, color = 0;
  std::array<Vec4, kLights> rects{};  // clip-space x0, y0, x1, y1
  std::array<Vec4, kLights> colors{};

  std::string setup() {
    if (!bare_gl::make_current()) return "no OpenGL 4.5 core context";
    // One light per draw: its rectangle and colour are the draw's uniforms.
    const char* vs = R"(#version 450 core
uniform vec4 rect;
void main() {
  vec2 corner = vec2((gl_VertexID & 1) != 0 ? rect.z : rect.x, (gl_VertexID & 2) != 0 ? rect.w : rect.y);
  gl_Position = vec4(corner, 0.0, 1.0);
})";
    const char* fs = R"(#version 450 core
uniform vec4 tint;
layout(location = 0) out vec4 color;
void main() { color = tint; }
)";
    const bare_gl::Linked linked = bare_gl::link(vs, fs);
    if (!linked.ok) return "the quad program did not link";
    program = linked.program;
    const Lights l = level_lights();
    const Mat4 vp = level_view_proj();
    for (std::uint32_t i = 0; i < kLights; ++i) {
      const Vec4 lo = vp * Vec4(Vec3(l.pos[i]) - Vec3(l.pos[i].w, l.pos[i].w, 0.0f), 1.0f);
      const Vec4 hi = vp * Vec4(Vec3(l.pos[i]) + Vec3(l.pos[i].w, l.pos[i].w, 0.0f), 1.0f);
      rects[i] = Vec4(lo.x / lo.w, lo.y / lo.w, hi.x / hi.w, hi.y / hi.w);
      colors[i] = l.color[i];
    }
    glCreateVertexArrays(1, &vao);
    glCreateTextures(GL_TEXTURE_2D, 1, &color);
    glTextureStorage2D(color, 1, GL_RGBA16F, kWidth, kHeight);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    return {};
  }
  void draw() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const float clear[4] = {0.4f, 0.35f, 0.3f, 1.0f};
    glClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
    glEnablei(GL_BLEND, 0);
    glBlendFuncSeparatei(0, GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    glBlendEquationSeparatei(0, GL_FUNC_ADD, GL_FUNC_ADD);
    glUseProgram(program);
    glBindVertexArray(vao);
    const GLint rect_at = glGetUniformLocation(program, "rect"), tint_at = glGetUniformLocation(program, "tint");
    for (std::uint32_t i = 0; i < kLights; ++i) {
      glProgramUniform4fv(program, rect_at, 1, &rects[i].x);
      glProgramUniform4fv(program, tint_at, 1, &colors[i].x);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glDisablei(GL_BLEND, 0);
    glFinish();
  }
  void release() {
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &color);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // scripts/bench passes Google Benchmark's output options to every
  // program: only a plain word is a filter.
  std::string only;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--", 2) != 0) only = argv[i];
  const auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
  // The fixtures are copied into a scratch folder of this run's own, held as
  // a root: the player reads them beneath it.
  const vx_bench::Scratch scratch("frame-cost-bench");
  const fs::path& root = scratch.path();
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The player's own shader cache, warm after the first frames, as a
  // player's later runs have it.
  ::setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
  ::setenv("MESA_SHADER_CACHE_DIR", (root / "mesa-cache").c_str(), 1);

  int status = 0;
  {
    std::unique_ptr<Bare> bare = make_bare(kWidth, kHeight);
    const Fixture fixtures[] = {
        {"the example's title", "example", nullptr, true},
        {"the example's round", "example", "scenes/level.ron", true},
        {"the 2D level's title", "vexmora-player/tests/fixtures/level-2d", nullptr, false},
        {"the 2D level's title, retro", "vexmora-player/tests/fixtures/level-2d", nullptr, true},
        {"the 2D level's round", "vexmora-player/tests/fixtures/level-2d", "scenes/level.ron", false},
        {"the 2D level's round, retro", "vexmora-player/tests/fixtures/level-2d", "scenes/level.ron", true},
        {"the lamp cave", kCave, nullptr, true},
    };
    for (const Fixture& f : fixtures) {
      if (!wanted(std::string("frame of ") + f.name)) continue;
      const FrameFigures fig = time_fixture(root, f, *bare);
      std::printf("frame of %s %.1f ms, clear + read-back %.2f ms: ratio %.2f\n", f.name, fig.frame_ms, fig.anchor_ms,
                  fig.ratio);
      std::printf("frame of %s: %.1f ms\n", f.name, fig.frame_ms);
      std::fflush(stdout);
    }
  }

  if (wanted("opaque pass of the lamp cave")) {
    const PassFigures fig = time_cave_opaque(root);
    if (fig.timed) {
      std::printf("opaque pass of the lamp cave %.1f ms, the lamps' shadows off %.1f ms: ratio %.2f\n", fig.shadowed_ms,
                  fig.plain_ms, fig.ratio);
      if (fig.bare_failure.empty())
        std::printf("opaque pass of the lamp cave %.1f ms, bare GL drawing its solids lit by the sun %.2f ms: ratio %.2f\n",
                    fig.shadowed_ms, fig.bare_ms, fig.bare_ratio);
      else
        std::fprintf(stderr, "opaque pass of the lamp cave against bare GL: %s\n", fig.bare_failure.c_str());
    } else {
      std::fprintf(stderr, "opaque pass of the lamp cave: the GPU timer gave no \"%s\" scope\n", kOpaqueScope);
      status = 1;
    }
    std::fflush(stdout);
  }

  if (!wanted("2D lighting pass")) {
    return status;
  }
  LayerPass layer;
  BareQuads quads;
  std::string failure = layer.setup();
  if (failure.empty()) {
    // The bare context is made current only for its own draws; the layer's
    // context is restored after each.
    const EGLDisplay display = eglGetCurrentDisplay();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    const EGLContext context = eglGetCurrentContext();
    auto on_bare = [&](auto&& work) {
      bare_gl::make_current();
      work();
      eglMakeCurrent(display, draw, read, context);
    };
    on_bare([&] { failure = quads.setup(); });
    if (failure.empty()) {
      layer.draw();
      on_bare([&] { quads.draw(); });
      std::vector<double> pass_ms, quad_ms, ratios;
      for (int round = 0; round < 3 * kRounds; ++round) {
        auto t0 = Clock::now();
        on_bare([&] { quads.draw(); });
        const double q = ms_since(t0);
        t0 = Clock::now();
        layer.draw();
        const double p = ms_since(t0);
        pass_ms.push_back(p), quad_ms.push_back(q), ratios.push_back(p / q);
      }
      on_bare([&] { quads.release(); });
      if (layer.failed) failure = "GPU error while drawing the pass";
      else
        std::printf("2D lighting pass of a level, 14 lights %.1f ms, the lights as additive quads %.2f ms: ratio %.2f\n",
                    median(pass_ms), median(quad_ms), median(ratios));
    }
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "2D lighting pass: %s\n", failure.c_str());
    status = 1;
  }
  return status;
}
