// One frame of the lit scene read back, against its anchors in the same
// run: clearing a 1280 x 720 target and reading it back, and the same frame
// made in bare GL (below), which the frame should cost at most 1.4 times; the
// time from making the renderer to the first finished frame is measured once
// and printed (goal: under 0.5 s).
// Runs on Mesa's software renderer without a display.
//
// The ratio is of the calling thread's CPU time: what the frame asks of the
// main thread (the player's own work and the driver's, which shades the
// vertices and bins the triangles there), not the rasteriser threads' work,
// which only the wall clock sees; both are printed. The layer's clear and
// read-back is checked against the same clear and read-back made with bare
// GL on a context of its own, so that the anchor stays the floor it stands
// for.
//
// The frame's floor is the same frame made in bare GL: every GL call one
// frame of the layer makes is recorded (through libepoxy's function
// pointers, with a copy of what each call reads from memory) and played back
// as a flat list on the same context. The programs are the GLSL the layer
// emitted, the draws, uniform uploads, passes and read-back are the frame's,
// and nothing of the player's or the layer's own work runs around them.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/editor.hpp"
#include "frame/frame.hpp"
#include "frame/render_scene.hpp"
#include "project/open_project.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using namespace vx_gpu;

namespace {
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

struct Bench {
  std::unique_ptr<app::Editor> editor;
  Texture target;
  TextureView view;
  double first_frame_ms = 0.0;
};

Bench& bench() {
  // The project, copied into a scratch folder of this run's own, held as a
  // root.
  static const vx_bench::Scratch scratch("frame-bench");
  static Bench b = [] {
    Bench out;
    const fs::path root = scratch / "example";
    fs::copy(VEXMORA_LIT_SCENE_DIR, root, fs::copy_options::recursive);
    out.editor = std::make_unique<app::Editor>(app::EditorInit{"bench", root, std::nullopt, std::nullopt, std::nullopt, 60});
    auto gpu = vexmora_render::create_headless_gpu(Backends{Backends::GL});
    if (!gpu) {
      std::fprintf(stderr, "no GPU device: %s\n", gpu.error().message.c_str());
      std::exit(1);
    }
    gpu->config.width = kWidth;
    gpu->config.height = kHeight;
    out.editor->window.gpu = std::move(*gpu);
    vexmora_render::Gpu& g = *out.editor->window.gpu;
    out.target = g.device.create_texture({"bench-frame", {kWidth, kHeight, 1}, 1, 1, TextureDimension::D2, g.view_format,
                                          TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC, {}});
    out.view = out.target.create_view();
    const auto start = std::chrono::steady_clock::now();
    frame::create_scene_renderers(*out.editor);
    project::open_project(*out.editor, root);
    frame::render_main_view(*out.editor, out.view, [](std::string_view) {});
    (void)frame::read_back_frame(g, out.target);
    out.first_frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
  }();
  return b;
}

void BM_ClearAndReadBack(benchmark::State& state) {
  Bench& b = bench();
  vexmora_render::Gpu& g = *b.editor->window.gpu;
  for (auto _ : state) {
    CommandEncoder enc = g.device.create_command_encoder("bench-clear");
    {
      RenderPassDescriptor d;
      d.color_attachments.push_back(RenderPassColorAttachment{b.view, {LoadOp::Clear, StoreOp::Store}, {0.5, 0.5, 0.52, 1.0}});
      enc.begin_render_pass(d).end();
    }
    g.queue.submit(enc.finish());
    benchmark::DoNotOptimize(frame::read_back_frame(g, b.target));
  }
}
BENCHMARK(BM_ClearAndReadBack)->Unit(benchmark::kMillisecond);

// A bare GL context on the layer's display, made current only while the
// bare anchor runs; the layer's own context is restored after. Kept to the
// end of the process, as the layer's device is.
struct BareGl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint texture = 0, fbo = 0;
  std::vector<std::uint8_t> pixels;
};

BareGl* bare_gl() {
  static BareGl* made = [] () -> BareGl* {
    (void)bench();
    auto* b = new BareGl;
    b->display = eglGetCurrentDisplay();
    const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    const EGLContext layer = eglGetCurrentContext();
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    if (b->display != EGL_NO_DISPLAY)
      b->context = eglCreateContext(b->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (b->context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(b->display, EGL_NO_SURFACE, EGL_NO_SURFACE, b->context)) {
      eglMakeCurrent(b->display, draw, read, layer);
      return nullptr;
    }
    glCreateTextures(GL_TEXTURE_2D, 1, &b->texture);
    glTextureStorage2D(b->texture, 1, GL_SRGB8_ALPHA8, kWidth, kHeight);
    glCreateFramebuffers(1, &b->fbo);
    glNamedFramebufferTexture(b->fbo, GL_COLOR_ATTACHMENT0, b->texture, 0);
    b->pixels.resize(std::size_t{kWidth} * kHeight * 4);
    eglMakeCurrent(b->display, draw, read, layer);
    return b;
  }();
  return made;
}

// The same clear and read-back as the layer's anchor, in bare GL: the clear
// colour into an sRGB 1280 x 720 texture, read back tight into memory.
void BM_BareGlClearAndReadBack(benchmark::State& state) {
  BareGl* b = bare_gl();
  if (!b) {
    state.SkipWithError("no bare GL context");
    return;
  }
  const EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
  const EGLContext layer = eglGetCurrentContext();
  eglMakeCurrent(b->display, EGL_NO_SURFACE, EGL_NO_SURFACE, b->context);
  const float clear[4] = {0.5f, 0.5f, 0.52f, 1.0f};
  for (auto _ : state) {
    glClearNamedFramebufferfv(b->fbo, GL_COLOR, 0, clear);
    glGetTextureImage(b->texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(b->pixels.size()), b->pixels.data());
    benchmark::DoNotOptimize(b->pixels.data());
  }
  eglMakeCurrent(b->display, draw, read, layer);
}
BENCHMARK(BM_BareGlClearAndReadBack)->Unit(benchmark::kMillisecond);

// ---- the frame's GL calls, recorded and played back ----
namespace tape {
using Call = std::function<void()>;
// Where the calls go while a frame is recorded; null otherwise.
std::vector<Call>* recording = nullptr;
// The first call the tape could not play back, empty when none.
std::string unplayable;
// The fences of the played frame, by the fence the recorded frame made.
std::map<GLsync, GLsync> fences;
// Where played read-backs write.
std::vector<std::uint8_t> scratch;

void cannot_play(const char* name) {
  if (recording && unplayable.empty()) unplayable = name;
}

// A call whose arguments are all plain values is played as it was made;
// one that reads or writes memory, or makes something it returns, needs its
// own recorder below, and without one spoils the tape.
template <auto* Slot, class Fn = std::remove_cvref_t<decltype(*Slot)>>
struct Hook;
template <auto* Slot, class R, class... A>
struct Hook<Slot, R (*)(A...)> {
  static inline R (*real)(A...) = nullptr;
  static inline const char* name = "";
  static R call(A... a) {
    if (recording) {
      if constexpr ((std::is_pointer_v<A> || ...) || !std::is_void_v<R>)
        cannot_play(name);
      else
        recording->push_back([a...] { real(a...); });
    }
    return real(a...);
  }
  static void install(const char* n) {
    name = n;
    real = *Slot;
    *Slot = &call;
  }
  static void remove() { *Slot = real; }
};


#define VX_REAL(f) Hook<&f>::real

void buffer_sub_data(GLuint buffer, GLintptr offset, GLsizeiptr size, const void* data) {
  if (recording) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    recording->push_back([=, copy = std::vector<std::uint8_t>(bytes, bytes + size)] {
      VX_REAL(glNamedBufferSubData)(buffer, offset, size, copy.data());
    });
  }
  VX_REAL(glNamedBufferSubData)(buffer, offset, size, data);
}
void clear_framebuffer(GLuint framebuffer, GLenum buffer, GLint draw_buffer, const GLfloat* value) {
  if (recording) {
    std::array<GLfloat, 4> v{};
    std::memcpy(v.data(), value, (buffer == GL_COLOR ? 4 : 1) * sizeof(GLfloat));
    recording->push_back([=] { VX_REAL(glClearNamedFramebufferfv)(framebuffer, buffer, draw_buffer, v.data()); });
  }
  VX_REAL(glClearNamedFramebufferfv)(framebuffer, buffer, draw_buffer, value);
}
void get_texture_sub_image(GLuint texture, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height,
                           GLsizei depth, GLenum format, GLenum type, GLsizei size, void* pixels) {
  if (recording) {
    if (scratch.size() < std::size_t(size)) scratch.resize(std::size_t(size));
    recording->push_back([=] {
      VX_REAL(glGetTextureSubImage)(texture, level, x, y, z, width, height, depth, format, type, size, scratch.data());
    });
  }
  VX_REAL(glGetTextureSubImage)(texture, level, x, y, z, width, height, depth, format, type, size, pixels);
}
GLsync fence_sync(GLenum condition, GLbitfield flags) {
  const GLsync made = VX_REAL(glFenceSync)(condition, flags);
  if (recording) recording->push_back([=] { fences[made] = VX_REAL(glFenceSync)(condition, flags); });
  return made;
}
// A fence made before the recorded frame was long passed when the frame
// waited for it: the played frame has none to wait for.
GLenum client_wait_sync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
  if (recording)
    recording->push_back([=] {
      if (auto it = fences.find(sync); it != fences.end()) (void)VX_REAL(glClientWaitSync)(it->second, flags, timeout);
    });
  return VX_REAL(glClientWaitSync)(sync, flags, timeout);
}
void delete_sync(GLsync sync) {
  if (recording)
    recording->push_back([=] {
      if (auto it = fences.find(sync); it != fences.end()) {
        VX_REAL(glDeleteSync)(it->second);
        fences.erase(it);
      }
    });
  VX_REAL(glDeleteSync)(sync);
}
void framebuffer_draw_buffers(GLuint framebuffer, GLsizei n, const GLenum* bufs) {
  if (recording)
    recording->push_back([=, copy = std::vector<GLenum>(bufs, bufs + n)] {
      VX_REAL(glNamedFramebufferDrawBuffers)(framebuffer, n, copy.data());
    });
  VX_REAL(glNamedFramebufferDrawBuffers)(framebuffer, n, bufs);
}
void invalidate_framebuffer(GLuint framebuffer, GLsizei n, const GLenum* attachments) {
  if (recording)
    recording->push_back([=, copy = std::vector<GLenum>(attachments, attachments + n)] {
      VX_REAL(glInvalidateNamedFramebufferData)(framebuffer, n, copy.data());
    });
  VX_REAL(glInvalidateNamedFramebufferData)(framebuffer, n, attachments);
}
// The indices "pointer" is an offset into the bound element buffer.
void draw_elements(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances, GLint base_vertex,
                   GLuint base_instance) {
  if (recording)
    recording->push_back([=] {
      VX_REAL(glDrawElementsInstancedBaseVertexBaseInstance)(mode, count, type, indices, instances, base_vertex,
                                                             base_instance);
    });
  VX_REAL(glDrawElementsInstancedBaseVertexBaseInstance)(mode, count, type, indices, instances, base_vertex,
                                                         base_instance);
}
// Clears to zeros, which is what a null pointer asks for.
void clear_buffer_sub_data(GLuint buffer, GLenum internal, GLintptr offset, GLsizeiptr size, GLenum format,
                           GLenum type, const void* data) {
  if (recording) {
    if (data)
      cannot_play("glClearNamedBufferSubData");
    else
      recording->push_back([=] {
        VX_REAL(glClearNamedBufferSubData)(buffer, internal, offset, size, format, type, nullptr);
      });
  }
  VX_REAL(glClearNamedBufferSubData)(buffer, internal, offset, size, format, type, data);
}
void clear_buffer_data(GLuint buffer, GLenum internal, GLenum format, GLenum type, const void* data) {
  if (recording) {
    if (data)
      cannot_play("glClearNamedBufferData");
    else
      recording->push_back([=] { VX_REAL(glClearNamedBufferData)(buffer, internal, format, type, nullptr); });
  }
  VX_REAL(glClearNamedBufferData)(buffer, internal, format, type, data);
}
void clear_tex_image(GLuint texture, GLint level, GLenum format, GLenum type, const void* data) {
  if (recording) {
    if (data)
      cannot_play("glClearTexImage");
    else
      recording->push_back([=] { VX_REAL(glClearTexImage)(texture, level, format, type, nullptr); });
  }
  VX_REAL(glClearTexImage)(texture, level, format, type, data);
}
void clear_tex_sub_image(GLuint texture, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height,
                         GLsizei depth, GLenum format, GLenum type, const void* data) {
  if (recording) {
    if (data)
      cannot_play("glClearTexSubImage");
    else
      recording->push_back([=] {
        VX_REAL(glClearTexSubImage)(texture, level, x, y, z, width, height, depth, format, type, nullptr);
      });
  }
  VX_REAL(glClearTexSubImage)(texture, level, x, y, z, width, height, depth, format, type, data);
}

// Every GL function the layer calls goes through a recorder while the hooks
// are in. The hooks go in after the frames that resolved the functions, so
// that libepoxy's resolver does not replace them.
void install() {
#define VX_HOOK(f) Hook<&f>::install(#f);
#define VX_SPECIAL(f, with) \
  Hook<&f>::install(#f);    \
  f = &with;
  VX_HOOK(glAttachShader)
  VX_HOOK(glBindBuffer)
  VX_HOOK(glBindBufferRange)
  VX_HOOK(glBindFramebuffer)
  VX_HOOK(glBindSampler)
  VX_HOOK(glBindTextureUnit)
  VX_HOOK(glBindVertexArray)
  VX_HOOK(glBlendColor)
  VX_HOOK(glBlendEquationSeparatei)
  VX_HOOK(glBlendFuncSeparatei)
  VX_HOOK(glBlitNamedFramebuffer)
  VX_HOOK(glClipControl)
  VX_HOOK(glColorMaski)
  VX_HOOK(glCompileShader)
  VX_HOOK(glCopyImageSubData)
  VX_HOOK(glCopyNamedBufferSubData)
  VX_HOOK(glCreateBuffers)
  VX_HOOK(glCreateFramebuffers)
  VX_HOOK(glCreateProgram)
  VX_HOOK(glCreateQueries)
  VX_HOOK(glCreateSamplers)
  VX_HOOK(glCreateShader)
  VX_HOOK(glCreateTextures)
  VX_HOOK(glCreateVertexArrays)
  VX_HOOK(glCullFace)
  VX_HOOK(glDebugMessageCallback)
  VX_HOOK(glDebugMessageControl)
  VX_HOOK(glDeleteBuffers)
  VX_HOOK(glDeleteFramebuffers)
  VX_HOOK(glDeleteProgram)
  VX_HOOK(glDeleteQueries)
  VX_HOOK(glDeleteSamplers)
  VX_HOOK(glDeleteShader)
  VX_HOOK(glDeleteTextures)
  VX_HOOK(glDeleteVertexArrays)
  VX_HOOK(glDepthFunc)
  VX_HOOK(glDepthMask)
  VX_HOOK(glDepthRangef)
  VX_HOOK(glDetachShader)
  VX_HOOK(glDisable)
  VX_HOOK(glDisablei)
  VX_HOOK(glDrawArraysInstancedBaseInstance)
  VX_HOOK(glEnable)
  VX_HOOK(glEnableVertexArrayAttrib)
  VX_HOOK(glEnablei)
  VX_HOOK(glFlush)
  VX_HOOK(glFrontFace)
  VX_HOOK(glGenTextures)
  VX_HOOK(glGetInteger64v)
  VX_HOOK(glGetIntegerv)
  VX_HOOK(glGetNamedBufferSubData)
  VX_HOOK(glGetProgramInfoLog)
  VX_HOOK(glGetProgramiv)
  VX_HOOK(glGetQueryBufferObjectui64v)
  VX_HOOK(glGetQueryiv)
  VX_HOOK(glGetShaderInfoLog)
  VX_HOOK(glGetShaderiv)
  VX_HOOK(glGetString)
  VX_HOOK(glGetUniformLocation)
  VX_HOOK(glLinkProgram)
  VX_HOOK(glNamedBufferStorage)
  VX_HOOK(glNamedFramebufferDrawBuffer)
  VX_HOOK(glNamedFramebufferReadBuffer)
  VX_HOOK(glNamedFramebufferTexture)
  VX_HOOK(glPixelStorei)
  VX_HOOK(glProgramUniform1i)
  VX_HOOK(glQueryCounter)
  VX_HOOK(glSamplerParameterf)
  VX_HOOK(glSamplerParameteri)
  VX_HOOK(glScissor)
  VX_HOOK(glShaderSource)
  VX_HOOK(glTextureStorage2D)
  VX_HOOK(glTextureStorage3D)
  VX_HOOK(glTextureSubImage2D)
  VX_HOOK(glTextureSubImage3D)
  VX_HOOK(glTextureView)
  VX_HOOK(glUseProgram)
  VX_HOOK(glVertexArrayAttribBinding)
  VX_HOOK(glVertexArrayAttribFormat)
  VX_HOOK(glVertexArrayAttribIFormat)
  VX_HOOK(glVertexArrayBindingDivisor)
  VX_HOOK(glVertexArrayElementBuffer)
  VX_HOOK(glVertexArrayVertexBuffer)
  VX_HOOK(glViewportIndexedf)
  VX_SPECIAL(glNamedBufferSubData, buffer_sub_data)
  VX_SPECIAL(glClearNamedFramebufferfv, clear_framebuffer)
  VX_SPECIAL(glGetTextureSubImage, get_texture_sub_image)
  VX_SPECIAL(glFenceSync, fence_sync)
  VX_SPECIAL(glClientWaitSync, client_wait_sync)
  VX_SPECIAL(glDeleteSync, delete_sync)
  VX_SPECIAL(glNamedFramebufferDrawBuffers, framebuffer_draw_buffers)
  VX_SPECIAL(glInvalidateNamedFramebufferData, invalidate_framebuffer)
  VX_SPECIAL(glDrawElementsInstancedBaseVertexBaseInstance, draw_elements)
  VX_SPECIAL(glClearNamedBufferSubData, clear_buffer_sub_data)
  VX_SPECIAL(glClearNamedBufferData, clear_buffer_data)
  VX_SPECIAL(glClearTexImage, clear_tex_image)
  VX_SPECIAL(glClearTexSubImage, clear_tex_sub_image)
#undef VX_SPECIAL
#undef VX_HOOK
}

// The functions as libepoxy resolved them, once the frame is recorded.
void remove() {
  Hook<&glAttachShader>::remove();
  Hook<&glBindBuffer>::remove();
  Hook<&glBindBufferRange>::remove();
  Hook<&glBindFramebuffer>::remove();
  Hook<&glBindSampler>::remove();
  Hook<&glBindTextureUnit>::remove();
  Hook<&glBindVertexArray>::remove();
  Hook<&glBlendColor>::remove();
  Hook<&glBlendEquationSeparatei>::remove();
  Hook<&glBlendFuncSeparatei>::remove();
  Hook<&glBlitNamedFramebuffer>::remove();
  Hook<&glClipControl>::remove();
  Hook<&glColorMaski>::remove();
  Hook<&glCompileShader>::remove();
  Hook<&glCopyImageSubData>::remove();
  Hook<&glCopyNamedBufferSubData>::remove();
  Hook<&glCreateBuffers>::remove();
  Hook<&glCreateFramebuffers>::remove();
  Hook<&glCreateProgram>::remove();
  Hook<&glCreateQueries>::remove();
  Hook<&glCreateSamplers>::remove();
  Hook<&glCreateShader>::remove();
  Hook<&glCreateTextures>::remove();
  Hook<&glCreateVertexArrays>::remove();
  Hook<&glCullFace>::remove();
  Hook<&glDebugMessageCallback>::remove();
  Hook<&glDebugMessageControl>::remove();
  Hook<&glDeleteBuffers>::remove();
  Hook<&glDeleteFramebuffers>::remove();
  Hook<&glDeleteProgram>::remove();
  Hook<&glDeleteQueries>::remove();
  Hook<&glDeleteSamplers>::remove();
  Hook<&glDeleteShader>::remove();
  Hook<&glDeleteTextures>::remove();
  Hook<&glDeleteVertexArrays>::remove();
  Hook<&glDepthFunc>::remove();
  Hook<&glDepthMask>::remove();
  Hook<&glDepthRangef>::remove();
  Hook<&glDetachShader>::remove();
  Hook<&glDisable>::remove();
  Hook<&glDisablei>::remove();
  Hook<&glDrawArraysInstancedBaseInstance>::remove();
  Hook<&glEnable>::remove();
  Hook<&glEnableVertexArrayAttrib>::remove();
  Hook<&glEnablei>::remove();
  Hook<&glFlush>::remove();
  Hook<&glFrontFace>::remove();
  Hook<&glGenTextures>::remove();
  Hook<&glGetInteger64v>::remove();
  Hook<&glGetIntegerv>::remove();
  Hook<&glGetNamedBufferSubData>::remove();
  Hook<&glGetProgramInfoLog>::remove();
  Hook<&glGetProgramiv>::remove();
  Hook<&glGetQueryBufferObjectui64v>::remove();
  Hook<&glGetQueryiv>::remove();
  Hook<&glGetShaderInfoLog>::remove();
  Hook<&glGetShaderiv>::remove();
  Hook<&glGetString>::remove();
  Hook<&glGetUniformLocation>::remove();
  Hook<&glLinkProgram>::remove();
  Hook<&glNamedBufferStorage>::remove();
  Hook<&glNamedFramebufferDrawBuffer>::remove();
  Hook<&glNamedFramebufferReadBuffer>::remove();
  Hook<&glNamedFramebufferTexture>::remove();
  Hook<&glPixelStorei>::remove();
  Hook<&glProgramUniform1i>::remove();
  Hook<&glQueryCounter>::remove();
  Hook<&glSamplerParameterf>::remove();
  Hook<&glSamplerParameteri>::remove();
  Hook<&glScissor>::remove();
  Hook<&glShaderSource>::remove();
  Hook<&glTextureStorage2D>::remove();
  Hook<&glTextureStorage3D>::remove();
  Hook<&glTextureSubImage2D>::remove();
  Hook<&glTextureSubImage3D>::remove();
  Hook<&glTextureView>::remove();
  Hook<&glUseProgram>::remove();
  Hook<&glVertexArrayAttribBinding>::remove();
  Hook<&glVertexArrayAttribFormat>::remove();
  Hook<&glVertexArrayAttribIFormat>::remove();
  Hook<&glVertexArrayBindingDivisor>::remove();
  Hook<&glVertexArrayElementBuffer>::remove();
  Hook<&glVertexArrayVertexBuffer>::remove();
  Hook<&glViewportIndexedf>::remove();
  Hook<&glNamedBufferSubData>::remove();
  Hook<&glClearNamedFramebufferfv>::remove();
  Hook<&glGetTextureSubImage>::remove();
  Hook<&glFenceSync>::remove();
  Hook<&glClientWaitSync>::remove();
  Hook<&glDeleteSync>::remove();
  Hook<&glNamedFramebufferDrawBuffers>::remove();
  Hook<&glInvalidateNamedFramebufferData>::remove();
  Hook<&glDrawElementsInstancedBaseVertexBaseInstance>::remove();
  Hook<&glClearNamedBufferSubData>::remove();
  Hook<&glClearNamedBufferData>::remove();
  Hook<&glClearTexImage>::remove();
  Hook<&glClearTexSubImage>::remove();
}
#undef VX_REAL
}  // namespace tape

// One frame of the layer as a tape of GL calls, recorded after a few frames
// have settled the layer's caches and the driver's shader variants.
struct SameFrame {
  std::vector<tape::Call> calls;
  std::string unplayable;  // why the tape cannot stand for the frame, if it cannot
};

SameFrame* same_frame() {
  static SameFrame* made = [] {
    Bench& b = bench();
    for (int i = 0; i < 3; ++i) {
      frame::render_main_view(*b.editor, b.view, [](std::string_view) {});
      (void)frame::read_back_frame(*b.editor->window.gpu, b.target);
    }
    auto* f = new SameFrame;
    tape::install();
    tape::recording = &f->calls;
    frame::render_main_view(*b.editor, b.view, [](std::string_view) {});
    const auto drawn = frame::read_back_frame(*b.editor->window.gpu, b.target);
    tape::recording = nullptr;
    tape::remove();
    f->unplayable = tape::unplayable;
    // The played frame must draw the recorded frame's picture over another.
    if (f->unplayable.empty()) {
      vexmora_render::Gpu& g = *b.editor->window.gpu;
      CommandEncoder enc = g.device.create_command_encoder("bench-other-picture");
      {
        RenderPassDescriptor d;
        d.color_attachments.push_back(
            RenderPassColorAttachment{b.view, {LoadOp::Clear, StoreOp::Store}, {1.0, 0.0, 1.0, 1.0}});
        enc.begin_render_pass(d).end();
      }
      g.queue.submit(enc.finish());
      const auto other = frame::read_back_frame(g, b.target);
      if (!other || (drawn && other->pixels == drawn->pixels)) f->unplayable = "a picture that differs from a clear";
    }
    if (f->unplayable.empty()) {
      for (const tape::Call& call : f->calls) call();
      b.editor->window.gpu->device.poll(true);
      const auto played = frame::read_back_frame(*b.editor->window.gpu, b.target);
      if (!drawn || !played || drawn->pixels != played->pixels) f->unplayable = "nothing that draws the same picture";
    }
    return f;
  }();
  return made;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The layer's frame and the recorded frame played on the layer's own
// context as bare GL, one after the other in every iteration, so that the
// machine's load falls on both alike; each side's main-thread CPU time is a
// counter.
void BM_FrameAgainstSameFrame(benchmark::State& state) {
  SameFrame* f = same_frame();
  if (!f->unplayable.empty()) {
    state.SkipWithError(("the recorded frame cannot be played back: " + f->unplayable).c_str());
    return;
  }
  Bench& b = bench();
  double layer = 0, bare = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    frame::render_main_view(*b.editor, b.view, [](std::string_view) {});
    benchmark::DoNotOptimize(frame::read_back_frame(*b.editor->window.gpu, b.target));
    const double t1 = thread_cpu_ms();
    for (const tape::Call& call : f->calls) call();
    benchmark::DoNotOptimize(tape::scratch.data());
    layer += t1 - t0;
    bare += thread_cpu_ms() - t1;
  }
  const auto n = double(state.iterations());
  state.counters["layer_ms"] = layer / n;
  state.counters["same_frame_ms"] = bare / n;
  state.counters["gl_calls"] = double(f->calls.size());
}
BENCHMARK(BM_FrameAgainstSameFrame)->Unit(benchmark::kMillisecond);

void BM_ExampleFrame(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    frame::render_main_view(*b.editor, b.view, [](std::string_view) {});
    benchmark::DoNotOptimize(frame::read_back_frame(*b.editor->window.gpu, b.target));
  }
}
BENCHMARK(BM_ExampleFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double frame = r.nanoseconds("BM_ExampleFrame") / 1e6, anchor = r.nanoseconds("BM_ClearAndReadBack") / 1e6;
    if (frame > 0 && anchor > 0)
      std::printf("example frame %.2f ms, clear + read-back %.2f ms: ratio %.2f\n", frame, anchor,
                  frame / anchor);
    const double bare = r.nanoseconds("BM_BareGlClearAndReadBack") / 1e6;
    if (frame > 0 && bare > 0 && anchor > 0)
      std::printf("the layer's clear + read-back %.2f ms, bare GL's %.2f ms: ratio %.2f; example frame / bare GL: %.2f\n",
                  anchor, bare, anchor / bare, frame / bare);
    const double layer = r.counter("BM_FrameAgainstSameFrame", "layer_ms"),
                 same = r.counter("BM_FrameAgainstSameFrame", "same_frame_ms");
    if (layer > 0 && same > 0 && anchor > 0)
      std::printf("bare GL, the same frame %.2f ms, example frame %.2f ms, alternated: ratio %.2f; "
                  "bare GL same frame / clear + read-back: %.2f (goal: the ratio at most 1.40)\n",
                  same, layer, layer / same, same / anchor);
    const double frame_wall = r.real_nanoseconds("BM_ExampleFrame") / 1e6,
                 anchor_wall = r.real_nanoseconds("BM_ClearAndReadBack") / 1e6;
    if (frame_wall > 0 && anchor_wall > 0)
      std::printf("wall clock: example frame %.2f ms, clear + read-back %.2f ms: ratio %.2f\n", frame_wall,
                  anchor_wall, frame_wall / anchor_wall);
    std::printf("start to first frame %.0f ms (goal under 500 ms)\n", bench().first_frame_ms);
  }});
}
