#pragma once
// The WGSL files of tests/data and the ways the engine's stage wrappers put
// them together, shared by the test programs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vx_wgsl_test {

// A file of tests/data, whole.
inline std::string data(const std::string& name) {
  std::ifstream in(std::string(VEXMORA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// The forward raster's host text with the field module behind it.
inline std::string raster_text() { return data("raster_host.wgsl") + data("field_module.wgsl"); }

}  // namespace vx_wgsl_test
