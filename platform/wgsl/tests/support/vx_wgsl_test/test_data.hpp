#pragma once
// The WGSL files of tests/data, the shader texts the renderer and the shader
// compiler ship, and the ways the engine's stage wrappers put them together,
// shared by the test programs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vx_wgsl_test {

inline std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of tests/data, whole.
inline std::string data(const std::string& name) {
  return read_whole(std::string(VEXMORA_TEST_DATA_DIR) + "/" + name);
}

// A shader text the renderer compiles in, read from its source folder, so a
// changed shader is checked as it ships.
inline std::string render_shader(const std::string& name) {
  return read_whole(std::string(VX_WGSL_RENDER_SHADER_DIR) + "/" + name);
}

// The support prelude the shader compiler places before generated code.
inline std::string support_prelude() { return read_whole(VX_WGSL_SUPPORT_PRELUDE); }

// Replaces a marked region as the renderer's splice does: from the begin
// marker through the end of the end marker's line.
inline std::string splice(const std::string& src, const std::string& begin, const std::string& end,
                          const std::string& code) {
  auto b = src.find(begin);
  auto e = src.find(end);
  if (b == std::string::npos || e == std::string::npos) return src;
  auto nl = src.find('\n', e);
  size_t after = nl == std::string::npos ? src.size() : nl + 1;
  return src.substr(0, b) + code + "\n" + src.substr(after);
}

// The renderer's host texts as its stage wrappers join them: the forward
// raster and the raymarch with the field module behind them; the UI and post
// prefixes with the shims that stand in for the field they do not see.
inline std::string raster_text() { return render_shader("raster.wgsl") + "\n" + render_shader("field.wgsl"); }
inline std::string raymarch_text() {
  return render_shader("raymarch.wgsl") + "\n" + render_shader("field.wgsl");
}
inline std::string ui_host() { return render_shader("ui.wgsl") + "\n" + data("ui_field_shim.wgsl"); }
inline std::string post_host() {
  return render_shader("post_prelude.wgsl") + "\n" + data("post_field_shim.wgsl");
}

}  // namespace vx_wgsl_test
