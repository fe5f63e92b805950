#pragma once
// The 200 KB module the benchmarks measure: the forward raster with its field
// module, the support prelude and a generated material, then renamed copies of
// the prelude. With entry points, each copy gets a fragment entry that calls
// into it, so a translator has every copy to emit.
#include <fstream>
#include <iterator>
#include <string>

namespace vx_wgsl_bench {

inline std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string data(const std::string& name) {
  return read_whole(std::string(VX_WGSL_TEST_DATA_DIR) + "/" + name);
}

// The raster and field texts as the renderer ships them.
inline std::string render_shader(const std::string& name) {
  return read_whole(std::string(VX_WGSL_RENDER_SHADER_DIR) + "/" + name);
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

inline std::string big_module_text(bool with_entry_points) {
  std::string prelude = read_whole(VX_WGSL_SUPPORT_PRELUDE);
  std::string s = render_shader("raster.wgsl") + "\n" + render_shader("field.wgsl") + "\n" + prelude + "\n" +
                  data("generated_fragment.wgsl");
  for (int copy = 0; s.size() < 200 * 1024; ++copy) {
    std::string p = "vxsl_c" + std::to_string(copy) + "_";
    s += replace_all(prelude, "vxsl_", p);
    if (with_entry_points)
      s += "@fragment fn fs_copy" + std::to_string(copy) + "(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
           "    return vec4<f32>(" + p + "fbm3(vec3<f32>(uv, 1.0), 4.0, 2.0, 0.5) + " + p + "worley2(uv) + " + p + "luma(" + p +
           "hue_shift(vec3<f32>(uv, 0.5), 0.25)), " + p + "warp2(uv, 1.0, 0.0, 1.0), 1.0);\n}\n";
  }
  return s;
}

}  // namespace vx_wgsl_bench
