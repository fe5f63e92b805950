// The raster tables' CPU work: the mip chain of a 2048 x 2048 image against
// stb's box filter making the same chain in the same run (ratio < 1 means
// ours is faster), and the per-object cost of packing an instance record and
// interning its surface extras.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <vector>

#define STBIR_NO_IMPLEMENTATION_WARNING
#include <stb_image_resize.h>

#include "vexmora_render/raster.hpp"

namespace {
using namespace vexmora_render;

// CPU time of this thread: the machine may be shared, wall time is noisy.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::uint8_t> test_image(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t s = 2463534242u;
  for (auto& b : px) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    b = static_cast<std::uint8_t>(s);
  }
  return px;
}

// stb's box filter, each level made from the one before as ours is.
std::size_t stb_chain(const std::vector<std::uint8_t>& image, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> prev = image, next;
  std::size_t bytes = 0;
  // No alpha channel: every channel is averaged as stored, as ours are.
  while (w > 1 || h > 1) {
    const std::uint32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    next.resize(std::size_t{nw} * nh * 4);
    stbir_resize_uint8_generic(prev.data(), int(w), int(h), 0, next.data(), int(nw), int(nh), 0, 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    bytes += next.size();
    prev.swap(next);
    w = nw, h = nh;
  }
  return bytes;
}

void BM_MipChainVersusStbBox(benchmark::State& state) {
  const std::uint32_t size = 2048;
  const auto image = test_image(size, size);
  double ours = 0, stb = 0;
  for (auto _ : state) {
    double t0 = cpu_seconds();
    auto chain = build_mip_chain({size, size, image});
    benchmark::DoNotOptimize(chain.data());
    double t1 = cpu_seconds();
    benchmark::DoNotOptimize(stb_chain(image, size, size));
    double t2 = cpu_seconds();
    ours += t1 - t0;
    stb += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["stb_ms"] = stb / n * 1e3;
  state.counters["ratio"] = ours / stb;
}
BENCHMARK(BM_MipChainVersusStbBox)->Unit(benchmark::kMillisecond)->MinTime(2);

// A frame's worth of objects over 64 distinct materials.
void BM_InstanceAndExtrasPerObject(benchmark::State& state) {
  constexpr int kObjects = 4096;
  SurfaceExtras store;
  set_surface_retro_defaults(store, 0.5f, false, true, false);
  std::vector<SurfaceExtrasRequest> materials(64);
  for (std::size_t i = 0; i < materials.size(); ++i) {
    materials[i].roughness = 0.1f * static_cast<float>(i % 10);
    materials[i].physical = i % 3 == 0;
    materials[i].fog = i % 5 != 0;
  }
  std::vector<RasterInstance> out(kObjects);
  InstanceParams params;
  params.tiling_mode = 1;
  params.tiling_rotation = -30.0f;
  for (auto _ : state) {
    for (int i = 0; i < kObjects; ++i) {
      vexmora_core::math::Mat4 model(1.0f + 0.001f * static_cast<float>(i));
      model[3] = vexmora_core::math::Vec4(static_cast<float>(i), 1.0f, -2.0f, 1.0f);
      params.extras_index = intern_surface_extras(store, materials[static_cast<std::size_t>(i) % materials.size()]);
      out[static_cast<std::size_t>(i)] = make_raster_instance(model, params);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_object"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kObjects, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InstanceAndExtrasPerObject);

}  // namespace
