// import_static_model on a GLB of 1M triangles and four 2048x2048 PNGs, with
// the anchor in the same run: the glTF reader's own GLB loading from memory
// with its built-in image decoding. Also the import without images, with its
// peak memory.
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_assets/image_encode.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace {
namespace fs = std::filesystem;

/// The benchmark model, written once per run into a scratch folder held as a
/// root: the importer reads only beneath one.
const fs::path& model_path() {
  // The folder is declared before the path because the path's initialiser writes into it. Both are
  // built on the first call, and later calls hand back the same file.
  static const vx_bench::Scratch scratch("gltf-bench");
  static const fs::path path = [] {
    const fs::path p = scratch / "model.glb";
    constexpr int kW = 1000, kH = 500;  // quads: 1M triangles
    std::vector<std::uint8_t> bin;
    // Pads to a multiple of 4 before copying and returns the offset after the padding, so each
    // view starts aligned: if the bytes so far end at 10, the next block starts at 12.
    auto append = [&](const void* d, std::size_t n) {
      while (bin.size() % 4) bin.push_back(0);
      const std::size_t at = bin.size();
      bin.insert(bin.end(), static_cast<const std::uint8_t*>(d), static_cast<const std::uint8_t*>(d) + n);
      return at;
    };
    std::vector<float> pos, nrm, uv;
    // Both bounds are inclusive because 1000 x 500 quads need 1001 x 501 = 501,501 corners.
    for (int y = 0; y <= kH; ++y)
      for (int x = 0; x <= kW; ++x) {
        // The height is a sine times a cosine, so it stays within -1 and 1, the bounds the
        // position accessor declares below.
        pos.insert(pos.end(), {float(x), std::sin(x * 0.1f) * std::cos(y * 0.1f), float(y)});
        nrm.insert(nrm.end(), {0, 1, 0});
        uv.insert(uv.end(), {float(x) / kW, float(y) / kH});
      }
    std::vector<std::uint32_t> idx;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // A row holds kW + 1 vertices. For x = 0, y = 1 the corners are a = 1001, b = 1002, c =
        // 2002, d = 2003, giving triangles (1001, 2002, 1002) and (1002, 2002, 2003).
        const std::uint32_t a = std::uint32_t(y * (kW + 1) + x), b = a + 1, c = a + kW + 1, d = c + 1;
        idx.insert(idx.end(), {a, c, b, b, c, d});
      }
    nlohmann::json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", {{{"nodes", {0}}}}},
                          {"nodes", {{{"mesh", 0}}}}};
    auto view = [&](std::size_t at, std::size_t n) {
      doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", n}});
      return doc["bufferViews"].size() - 1;
    };
    const std::size_t vcount = pos.size() / 3;
    // The reference to "accessors" is taken before the arguments run, and those add "bufferViews"
    // to the same object. It stays valid because nlohmann::json keeps its keys in a std::map. The
    // push order fixes the accessor numbers the mesh uses: 0 positions, 1 normals, 2 texture
    // coordinates, 3 indices.
    doc["accessors"].push_back({{"bufferView", view(append(pos.data(), pos.size() * 4), pos.size() * 4)},
                                {"componentType", 5126}, {"count", vcount}, {"type", "VEC3"},
                                {"min", {0, -1, 0}}, {"max", {kW, 1, kH}}});
    doc["accessors"].push_back({{"bufferView", view(append(nrm.data(), nrm.size() * 4), nrm.size() * 4)},
                                {"componentType", 5126}, {"count", vcount}, {"type", "VEC3"}});
    doc["accessors"].push_back({{"bufferView", view(append(uv.data(), uv.size() * 4), uv.size() * 4)},
                                {"componentType", 5126}, {"count", vcount}, {"type", "VEC2"}});
    doc["accessors"].push_back({{"bufferView", view(append(idx.data(), idx.size() * 4), idx.size() * 4)},
                                {"componentType", 5125}, {"count", idx.size()}, {"type", "SCALAR"}});
    for (int i = 0; i < 4; ++i) {
      constexpr std::uint32_t kSide = 2048;
      std::vector<std::uint8_t> px(std::size_t(kSide) * kSide * 4);
      for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
          std::uint8_t* p = &px[(std::size_t(y) * kSide + x) * 4];
          // Values wrap at 256: x = 100 in picture 2 gives green 302 - 256 = 46. Only green
          // depends on i, which is enough to make the four pictures differ.
          p[0] = std::uint8_t(x ^ y), p[1] = std::uint8_t(x * 3 + i), p[2] = std::uint8_t(y * 5), p[3] = 255;
        }
      const auto png = vexmora_assets::encode_png(px, kSide, kSide).value();
      doc["images"].push_back({{"bufferView", view(append(png.data(), png.size()), png.size())}, {"mimeType", "image/png"}});
      // Image, texture and material i share one number, so the three lists must grow together.
      doc["textures"].push_back({{"source", i}});
      doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", i}}}}}});
    }
    doc["meshes"] = {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                                       {"indices", 3}, {"material", 0}}}}}};
    while (bin.size() % 4) bin.push_back(0);
    // Taken after the last padding, so the declared length equals the binary chunk's length
    // written below.
    doc["buffers"] = {{{"byteLength", bin.size()}}};
    // The text is padded with spaces, not zeros, so that the chunk remains valid JSON.
    std::string json = doc.dump();
    while (json.size() % 4) json += ' ';
    std::ofstream out(p, std::ios::binary);
    // Writes the host's byte order, which matches GLB's little-endian fields on a little-endian
    // machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    out.write("glTF", 4);
    u32(2);
    // The file header, two 8-byte chunk heads and both padded chunks: 100 bytes of JSON and 200 of
    // binary give 12 + 8 + 100 + 8 + 200 = 328.
    u32(std::uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    u32(std::uint32_t(json.size()));
    u32(0x4E4F534A);
    out.write(json.data(), std::streamsize(json.size()));
    u32(std::uint32_t(bin.size()));
    u32(0x004E4942);
    out.write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    return p;
  }();
  return path;
}

/// Peak resident memory since the last reset, in bytes.
std::size_t peak_rss() {
  // Linux reports this line in kB, so "VmHWM: 2048 kB" becomes 2,097,152 bytes. Without such a
  // line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Linux then lowers the recorded peak to the current resident size, so a reading straight
// afterwards serves as a baseline.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ImportStaticWithImages(benchmark::State& state) {
  // Fetched before the loop so that building the file is not timed.
  const fs::path& p = model_path();
  for (auto _ : state) {
    auto model = vexmora_assets::import_static_model(p, true);
    if (!model) {
      state.SkipWithError(model.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_ImportStaticWithImages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TinygltfLoadBinaryWithImages(benchmark::State& state) {
  const fs::path& p = model_path();
  for (auto _ : state) {
    // The file is read inside the timed loop because import_static_model also starts from a path.
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()), p.parent_path().string()))
      state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_TinygltfLoadBinaryWithImages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ImportStaticWithoutImages(benchmark::State& state) {
  const fs::path& p = model_path();
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak_rss();
    const std::size_t before = peak_rss();
    state.ResumeTiming();
    auto model = vexmora_assets::import_static_model(p, false);
    if (!model) {
      state.SkipWithError(model.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(model);
    state.PauseTiming();
    // Keeps the largest growth over all iterations: a baseline of 50 MiB and a peak of 170 MiB
    // count as 120 MiB.
    peak = std::max(peak, peak_rss() - before);
    // The model is freed after this, so its release is timed, as in the other two benchmarks.
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = double(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportStaticWithoutImages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const int status = vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double ours = r.nanoseconds("BM_ImportStaticWithImages") / 1e6;
    const double anchor = r.nanoseconds("BM_TinygltfLoadBinaryWithImages") / 1e6;
    // Requiring both times to be positive also avoids dividing by zero. The goal is only printed,
    // so missing it leaves the exit status unchanged.
    if (ours > 0 && anchor > 0)
      std::printf("import_static_model %.1f ms, reference GLB loading %.1f ms: ratio %.2f (goal 1.5 or less)\n", ours,
                  anchor, ours / anchor);
  }});
  return status;
}
