// The GLSL emitted for the engine's shaders compiles and links on a real
// OpenGL 4.5 core driver (Mesa's software renderer, no display).
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "vx_wgsl/glsl.hpp"
#include "vx_wgsl/module_check.hpp"

namespace {

std::string data(const std::string& name) {
  std::ifstream in(std::string(VEXMORA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string splice(const std::string& src, const std::string& begin, const std::string& end, const std::string& code) {
  auto b = src.find(begin);
  auto e = src.find(end);
  if (b == std::string::npos || e == std::string::npos) return src;
  auto nl = src.find('\n', e);
  return src.substr(0, b) + code + "\n" + src.substr(nl == std::string::npos ? src.size() : nl + 1);
}

class Gl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) return;
    display_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (context_ != EGL_NO_CONTEXT) ready_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  static void TearDownTestSuite() {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    if (display_ != EGL_NO_DISPLAY) eglTerminate(display_);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no OpenGL 4.5 core context available";
  }

  static GLuint shader(GLenum kind, const std::string& text, std::string& log) {
    GLuint s = glCreateShader(kind);
    const char* p = text.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char buf[4096] = {};
      glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
      log = buf;
      glDeleteShader(s);
      return 0;
    }
    return s;
  }

  // Emits both entries with one binding map, compiles and links them.
  static void link(const std::string& wgsl, const std::string& vs, const std::string& fs, const vx_wgsl::OverrideValues& ov = {}) {
    auto m = vx_wgsl::compile(wgsl);
    ASSERT_TRUE(m) << m.error().to_string();
    auto b = vx_wgsl::default_bindings(*m->module, {vs, fs});
    ASSERT_TRUE(b) << b.error().to_string();
    auto vtext = vx_wgsl::emit_glsl(*m->module, vs, *b, ov);
    ASSERT_TRUE(vtext) << vtext.error().to_string();
    auto ftext = vx_wgsl::emit_glsl(*m->module, fs, *b, ov);
    ASSERT_TRUE(ftext) << ftext.error().to_string();
    std::string log;
    GLuint v = shader(GL_VERTEX_SHADER, *vtext, log);
    ASSERT_TRUE(v) << vs << ": " << log << "\n" << *vtext;
    GLuint f = shader(GL_FRAGMENT_SHADER, *ftext, log);
    ASSERT_TRUE(f) << fs << ": " << log << "\n" << *ftext;
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    char buf[4096] = {};
    glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
    EXPECT_TRUE(ok) << vs << " + " << fs << ": " << buf;
    glDeleteProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
  }

  static EGLDisplay display_;
  static EGLContext context_;
  static bool ready_;
};

EGLDisplay Gl::display_ = EGL_NO_DISPLAY;
EGLContext Gl::context_ = EGL_NO_CONTEXT;
bool Gl::ready_ = false;

TEST_F(Gl, DriverRejectsBrokenGlsl) {
  // Makes sure the checks below are really compiled by the driver.
  std::string log;
  EXPECT_EQ(shader(GL_FRAGMENT_SHADER, "#version 450 core\nvoid main() { undefined_fn(); }\n", log), 0u);
  EXPECT_FALSE(log.empty());
}

std::string raster() { return data("raster_host.wgsl") + data("field_module.wgsl"); }

TEST_F(Gl, ForwardRasterPrograms) {
  std::string text = raster();
  link(text, "vs", "fs");
  link(text, "vs_skin", "fs_depth");
  link(text, "vs", "fs_mask");
}

TEST_F(Gl, FragmentMaterialProgram) {
  link(vx_wgsl::assemble_module(raster(), data("support_prelude.wgsl"), data("generated_fragment.wgsl")), "vs", "fs_vxsl");
}

TEST_F(Gl, UiAndPostPrograms) {
  link(vx_wgsl::assemble_module(data("ui_host.wgsl") + "\n" + data("ui_field_shim.wgsl"), data("support_prelude.wgsl"),
                                data("generated_ui.wgsl")),
       "vs_main", "fs_vxsl_ui");
  link(vx_wgsl::assemble_module(data("post_host.wgsl") + "\n" + data("post_field_shim.wgsl"), data("support_prelude.wgsl"),
                                data("generated_post.wgsl")),
       "vs", "fs_vxsl_post");
}

TEST_F(Gl, RaymarchWithShapesAndSky) {
  std::string text = data("raymarch_host.wgsl") + "\n" + data("field_module.wgsl");
  text = splice(text, "//[vxsl-field-custom-begin]", "//[vxsl-field-custom-end]", data("generated_field.wgsl"));
  text = splice(text, "//[vxsl-color-custom-begin]", "//[vxsl-color-custom-end]", data("generated_color.wgsl"));
  text = splice(text, "//[vxsl-sky-custom-begin]", "//[vxsl-sky-custom-end]", data("generated_sky.wgsl"));
  text += "\n" + data("support_prelude.wgsl");
  link(text, "vs", "fs");
  link(text, "vs", "fs_mask");
  link(text, "vs", "fs_env");
}

}  // namespace
