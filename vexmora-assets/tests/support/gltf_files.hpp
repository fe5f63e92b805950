#pragma once
// Small glTF and GLB files made in the test: a JSON document, a binary chunk
// the accessors point into, and the file forms.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vexmora_assets/image_encode.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace vexmora_assets::test_support {

/// A fresh folder for the running case, standing for its project: held as a
/// root of the file door until the case ends.
inline std::filesystem::path fresh_dir() {
  auto dir = std::filesystem::path(testing::TempDir()) /
             ("assets_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return vexmora_core::testing_support::hold_root_for_case(dir);
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  write_bytes(p, std::vector<std::uint8_t>(text.begin(), text.end()));
}

inline std::vector<std::uint8_t> png_file(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba = {200, 100, 50, 255}) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
  return encode_png(px, w, h).value();
}

struct Gltf {
  nlohmann::json doc = {{"asset", {{"version", "2.0"}}}};
  std::vector<std::uint8_t> bin;

  /// A buffer view over new bytes of the binary chunk (buffer 0).
  int view(const void* data, std::size_t size) {
    while (bin.size() % 4) bin.push_back(0);
    const std::size_t offset = bin.size();
    bin.insert(bin.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}});
    return int(doc["bufferViews"].size() - 1);
  }
  int accessor(const void* data, std::size_t size, int component, std::size_t count, const char* type) {
    const int v = view(data, size);
    doc["accessors"].push_back({{"bufferView", v}, {"componentType", component}, {"count", count}, {"type", type}});
    return int(doc["accessors"].size() - 1);
  }
  int vec3(const std::vector<std::array<float, 3>>& p) { return accessor(p.data(), p.size() * 12, 5126, p.size(), "VEC3"); }
  int indices(const std::vector<std::uint32_t>& i) { return accessor(i.data(), i.size() * 4, 5125, i.size(), "SCALAR"); }

  /// A mesh of one triangle primitive; returns its index.
  int mesh(const nlohmann::json& attributes, int indices_accessor = -1, int material = -1, int mode = 4) {
    nlohmann::json prim = {{"attributes", attributes}, {"mode", mode}};
    if (indices_accessor >= 0) prim["indices"] = indices_accessor;
    if (material >= 0) prim["material"] = material;
    doc["meshes"].push_back({{"primitives", nlohmann::json::array({prim})}});
    return int(doc["meshes"].size() - 1);
  }
  int node(nlohmann::json n) {
    doc["nodes"].push_back(std::move(n));
    return int(doc["nodes"].size() - 1);
  }
  void scene(std::vector<int> roots) { doc["scenes"].push_back({{"nodes", roots}}); }

  /// The GLB file; buffer 0 (when there are views) is the binary chunk.
  std::vector<std::uint8_t> glb() {
    nlohmann::json d = doc;
    if (!bin.empty() && !d.contains("buffers")) d["buffers"] = nlohmann::json::array({{{"byteLength", bin.size()}}});
    std::string json = d.dump();
    while (json.size() % 4) json += ' ';
    std::vector<std::uint8_t> b = bin;
    while (b.size() % 4) b.push_back(0);
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    u32(std::uint32_t(12 + 8 + json.size() + (b.empty() ? 0 : 8 + b.size())));
    u32(std::uint32_t(json.size()));
    u32(0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    if (!b.empty()) {
      u32(std::uint32_t(b.size()));
      u32(0x004E4942);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }

  /// The JSON file with the binary chunk as an external file beside it.
  std::string gltf(const std::filesystem::path& dir, const std::string& bin_name = "model.bin") {
    nlohmann::json d = doc;
    if (!bin.empty()) {
      write_bytes(dir / bin_name, bin);
      if (!d.contains("buffers")) d["buffers"] = nlohmann::json::array({{{"byteLength", bin.size()}, {"uri", bin_name}}});
    }
    return d.dump();
  }
};

/// A one-triangle document: node 0 shows mesh 0.
inline Gltf triangle() {
  Gltf g;
  const int pos = g.vec3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  g.mesh({{"POSITION", pos}});
  g.scene({g.node({{"mesh", 0}})});
  return g;
}

}  // namespace vexmora_assets::test_support
