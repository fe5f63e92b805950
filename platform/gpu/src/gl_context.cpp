// GL 4.5 core contexts: display-less EGL on Mesa for tests and CI, and an SDL2
// window context for the player.
#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>
#include <string>

#include "impl.hpp"

namespace vx_gpu::detail {

using vexmora_core::fail;

namespace {

// Creates the OpenGL 4.5 core contexts that the GL back end runs on and reads from a current
// context what its adapter can offer. Both creation functions follow the same path: let the driver
// load finish, try a context with robust access and then one without, make it current, and check
// the version. The two context types share this per-thread pointer to the context last made
// current through them, so repeated make_current calls cost no driver call. Code that changes the
// current context in another way must reset the pointer, or make_current will skip a switch that
// is needed.
thread_local GlContext* current_context = nullptr;

// Finds a whole name in a space-separated list. A plain substring search is not enough, because
// one extension name can be the start of another: "EGL_EXT_platform_base" must not match inside
// "EGL_EXT_platform_base_more". A null list, which eglQueryString returns on failure, counts as
// having no extensions.
bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

struct EglContext final : GlContext {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;

  ~EglContext() override {
    // The context is released first because EGL puts off destroying a context that is still
    // current. Clearing the pointer also keeps a later context allocated at the same address from
    // being taken for the current one.
    if (current_context == this) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      current_context = nullptr;
    }
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    // The display is shared by every context of the process: it stays open.
  }
  bool make_current() override {
    if (current_context == this) return true;
    // On failure the pointer keeps its old value, which still fits, since a failed eglMakeCurrent
    // leaves the previous context current.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return false;
    current_context = this;
    return true;
  }
  void swap() override {}
  void drawable_size(int& w, int& h) override { w = h = 0; }
  bool set_swap_interval(int) override { return false; }
  bool has_window() const override { return false; }
};

// Wraps a context for a window it does not own: the destructor deletes the GL context and leaves
// the window alone, so the window has to outlive this object.
struct SdlContext final : GlContext {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;

  ~SdlContext() override {
    if (current_context == this) {
      SDL_GL_MakeCurrent(window, nullptr);
      current_context = nullptr;
    }
    if (context) SDL_GL_DeleteContext(context);
  }
  bool make_current() override {
    if (current_context == this) return true;
    if (SDL_GL_MakeCurrent(window, context) != 0) return false;
    current_context = this;
    return true;
  }
  void swap() override { SDL_GL_SwapWindow(window); }
  void drawable_size(int& w, int& h) override { SDL_GL_GetDrawableSize(window, &w, &h); }
  bool set_swap_interval(int interval) override { return SDL_GL_SetSwapInterval(interval) == 0; }
  bool has_window() const override { return true; }

  // The window layer's own framebuffer for the window (shared memory with
  // the X server, for one), written by the CPU and shown without the GL
  // driver, whose swap waits for every queued GPU command. Not every video
  // driver has one; the window layer is kept from making it with a renderer
  // of its own, which would take over the window's GL context.
  // The framebuffer is made on first use and again after each resize; a
  // window that has none (yet) is asked again, which costs little.
  SDL_Surface* window_surface() {
    // SDL reads the hint when it creates the window's framebuffer, so it has to be set before the
    // first SDL_GetWindowSurface call.
    if (!hint_set) {
      hint_set = true;
      SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    }
    SDL_Surface* s = SDL_GetWindowSurface(window);
    // Making the framebuffer must not have changed which GL context is current.
    if (SDL_GL_GetCurrentContext() != context) {
      // Without this reset make_current would see its own address in the pointer and return early,
      // leaving the wrong context bound for the GL calls that follow.
      current_context = nullptr;
      make_current();
    }
    return s;
  }
  bool has_window_pixels() override { return window_surface() != nullptr; }
  std::optional<WindowPixels> window_pixels() override {
    SDL_Surface* s = window_surface();
    // A surface that must be locked has valid pixels only between lock and unlock, which a bare
    // pointer handed to the caller cannot express, so it is turned down.
    if (!s || !s->pixels || SDL_MUSTLOCK(s)) return std::nullopt;
    WindowPixels p;
    switch (s->format->format) {
      // SDL names this format by its packed 32-bit value, 0x00RRGGBB. On a little-endian machine
      // the bytes in memory are therefore blue, green, red, unused, which is why the "RGB" name
      // maps to blue_first.
      case SDL_PIXELFORMAT_RGB888: p.blue_first = true; break;
      case SDL_PIXELFORMAT_BGR888: p.blue_first = false; break;
      default: return std::nullopt;
    }
    p.data = static_cast<uint8_t*>(s->pixels);
    p.width = s->w, p.height = s->h, p.pitch = s->pitch;
    return p;
  }
  bool show_window_pixels() override { return SDL_UpdateWindowSurface(window) == 0; }

  bool hint_set = false;
};

}  // namespace

vexmora_core::Result<std::shared_ptr<GlContext>> create_headless_context() {
  fit_software_raster_threads();
  finish_gl_driver_preload();
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // The client extension string is queried without a display, so this can be checked before one is
  // opened. Both names are needed: one for the platform itself, the other for
  // eglGetPlatformDisplayEXT.
  if (!has_extension(client, "EGL_MESA_platform_surfaceless") || !has_extension(client, "EGL_EXT_platform_base"))
    return fail("EGL offers no surfaceless platform (Mesa's EGL is needed for GL without a display)");
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    return fail("the surfaceless EGL display could not be opened");
  // The bound API is per-thread EGL state and starts as OpenGL ES, so it must be set before
  // eglCreateContext for that call to make a desktop GL context.
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL does not offer desktop OpenGL");
  EGLConfig config = EGL_NO_CONFIG_KHR;
  // With the extension a context needs no config and EGL_NO_CONFIG_KHR is passed on. Otherwise one
  // config is picked; eglChooseConfig can succeed with zero matches, hence the check of n.
  if (!has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint n = 0;
    if (!eglChooseConfig(display, want, &config, 1, &n) || n == 0) return fail("EGL has no OpenGL configuration");
  }
  auto ctx = std::make_shared<EglContext>();
  ctx->display = display;
  // Robust buffer access keeps out-of-range vertex fetches from reading
  // outside buffers; ask for it first and go without when refused.
  for (int robust = 1; robust >= 0 && ctx->context == EGL_NO_CONTEXT; --robust) {
    // In the second round the robust key becomes EGL_NONE, which ends the list there, so the
    // EGL_TRUE after it is not read.
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                              EGL_CONTEXT_MINOR_VERSION, 5,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                              EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE,
                              robust ? EGL_CONTEXT_OPENGL_ROBUST_ACCESS : EGL_NONE, EGL_TRUE,
                              EGL_NONE};
    ctx->context = eglCreateContext(display, config, EGL_NO_CONTEXT, attribs);
  }
  if (ctx->context == EGL_NO_CONTEXT) return fail("EGL could not make an OpenGL 4.5 core context");
  if (!ctx->make_current()) return fail("the EGL context could not be made current");
  // Needs a current context, so it comes after make_current. The version is coded as ten times the
  // major plus the minor: 4.5 gives 45, 4.6 gives 46.
  if (epoxy_gl_version() < 45) return fail("OpenGL 4.5 core is not available");
  return std::shared_ptr<GlContext>(ctx);
}

vexmora_core::Result<std::shared_ptr<GlContext>> create_window_context(void* sdl_window) {
  fit_software_raster_threads();
  finish_gl_driver_preload();
  auto* window = static_cast<SDL_Window*>(sdl_window);
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL))
    return fail("the window was not created for OpenGL (SDL_WINDOW_OPENGL)");
  auto ctx = std::make_shared<SdlContext>();
  ctx->window = window;
  for (int robust = 1; robust >= 0 && !ctx->context; --robust) {
    // SDL takes these attributes from global state at the moment it creates a context, so they are
    // set again in each round, with only the robust flag differing.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS,
                        SDL_GL_CONTEXT_DEBUG_FLAG | (robust ? SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG : 0));
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    ctx->context = SDL_GL_CreateContext(window);
  }
  if (!ctx->context) return fail(std::string("SDL could not make an OpenGL 4.5 core context: ") + SDL_GetError());
  // SDL_GL_CreateContext has already made the new context current without going through
  // make_current. If the next call failed, an old pointer here would let the earlier context skip
  // its own switch.
  current_context = nullptr;
  if (!ctx->make_current()) return fail(std::string("the window's GL context could not be made current: ") + SDL_GetError());
  if (epoxy_gl_version() < 45) return fail("OpenGL 4.5 core is not available");
  return std::shared_ptr<GlContext>(ctx);
}

void query_gl_adapter(AdapterImpl& a) {
  auto str = [](GLenum e) {
    // glGetString may return null, from which a std::string must not be built.
    const auto* s = reinterpret_cast<const char*>(glGetString(e));
    return std::string(s ? s : "");
  };
  a.info.name = str(GL_RENDERER);
  a.info.driver = str(GL_VERSION);
  a.info.backend = BackendType::Gl;
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  // Zero counter bits mean the driver has no usable GPU clock, so neither timestamp feature is
  // offered.
  a.features.bits = bits > 0 ? (Features::TIMESTAMP_QUERY | Features::TIMESTAMP_QUERY_INSIDE_ENCODERS) : 0;
  auto get = [](GLenum e) {
    GLint v = 0;
    glGetIntegerv(e, &v);
    // A negative value becomes 0, since a plain cast would turn -1 into 4294967295 and promise a
    // huge limit. A query that writes nothing also gives 0.
    return uint32_t(v < 0 ? 0 : v);
  };
  auto get64 = [](GLenum e) {
    GLint64 v = 0;
    glGetInteger64v(e, &v);
    return uint64_t(v < 0 ? 0 : v);
  };
  Limits& L = a.limits;
  L.max_texture_dimension_1d = L.max_texture_dimension_2d = get(GL_MAX_TEXTURE_SIZE);
  L.max_texture_dimension_3d = get(GL_MAX_3D_TEXTURE_SIZE);
  L.max_texture_array_layers = get(GL_MAX_ARRAY_TEXTURE_LAYERS);
  L.max_uniform_buffer_binding_size = get64(GL_MAX_UNIFORM_BLOCK_SIZE);
  L.max_storage_buffer_binding_size = get64(GL_MAX_SHADER_STORAGE_BLOCK_SIZE);
  // One limit has to hold for either stage, so the smaller counts: GL lets a driver offer 0
  // storage blocks in vertex shaders, and then the result is 0 even if fragment shaders have 16.
  L.max_storage_buffers_per_shader_stage =
      std::min(get(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS), get(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS));
  L.max_uniform_buffers_per_shader_stage = std::min(get(GL_MAX_VERTEX_UNIFORM_BLOCKS), get(GL_MAX_FRAGMENT_UNIFORM_BLOCKS));
  L.max_sampled_textures_per_shader_stage = L.max_samplers_per_shader_stage =
      std::min(get(GL_MAX_TEXTURE_IMAGE_UNITS), get(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS));
  L.max_vertex_attributes = get(GL_MAX_VERTEX_ATTRIBS);
  L.max_color_attachments = std::min(get(GL_MAX_DRAW_BUFFERS), get(GL_MAX_COLOR_ATTACHMENTS));
  // Capped at 32 even when the driver has more: 192 combined units give 32, 16 give 16.
  L.max_texture_units = std::min(32u, get(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS));
  L.max_storage_textures_per_shader_stage = 0;
}

}  // namespace vx_gpu::detail
