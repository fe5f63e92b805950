// Packing four 64^3 volumes into the atlas (distance conversion, content
// boxes, upload) against writing the same, already converted bytes with
// write_texture alone into an atlas of the same size, in the same run (ratio
// = packing / writes alone). The first benchmark re-syncs the same list, as
// the scene does after an edit; the second packs into a new atlas each time.
// Runs on the GL device (Mesa's software renderer without a display); each
// side waits for the device before its clock stops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vexmora_render/device.hpp"
#include "vexmora_render/raymarch.hpp"

namespace {
using namespace vexmora_render;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Volume {
  std::vector<float> distances;
  std::vector<std::uint32_t> colors;
  std::vector<std::uint16_t> halves;
};

// A sphere of radius 20 voxels, off centre per volume.
Volume sphere(std::uint32_t n, float offset) {
  Volume v;
  v.distances.resize(std::size_t{n} * n * n);
  v.colors.resize(v.distances.size());
  std::size_t i = 0;
  for (std::uint32_t z = 0; z < n; ++z)
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x, ++i) {
        const float dx = float(x) - 32.0f - offset, dy = float(y) - 30.0f, dz = float(z) - 34.0f + offset;
        v.distances[i] = std::sqrt(dx * dx + dy * dy + dz * dz) - 20.0f;
        v.colors[i] = 0xFF000000u | (x << 16) | (y << 8) | z;
      }
  for (float d : v.distances) v.halves.push_back(distance_to_half(d));
  return v;
}

// Packs four 64³ volumes against writing the same texels into an atlas pair
// of the same size. With `new_atlas`, an empty list is synced before each
// packing, outside the two measured spans, so that every packing needs a new
// pair.
void pack_versus_writes(benchmark::State& state, bool new_atlas) {
  auto made = create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::GL});
  if (!made) {
    state.SkipWithError("no GL device");
    return;
  }
  Gpu& gpu = *made;
  Raymarcher raymarcher = create_raymarcher(gpu);
  constexpr std::uint32_t n = 64;
  std::vector<Volume> volumes;
  std::vector<BakedVolumeView> views;
  for (int k = 0; k < 4; ++k) volumes.push_back(sphere(n, 3.0f * float(k)));
  for (const Volume& v : volumes) views.push_back({{n, n, n}, {8.0f, 8.0f, 8.0f}, v.distances, v.colors});
  auto [distance, color] = create_volume_atlas(gpu, {n, n, 4 * n});

  double packing = 0, writes = 0;
  for (auto _ : state) {
    if (new_atlas) {
      sync_field_volumes(raymarcher, gpu, {});
      gpu.device.poll(true);
    }
    const double t0 = now();
    benchmark::DoNotOptimize(sync_field_volumes(raymarcher, gpu, views));
    gpu.device.poll(true);
    const double t1 = now();
    for (std::uint32_t k = 0; k < 4; ++k) {
      const vx_gpu::Origin3d at{0, 0, k * n};
      gpu.queue.write_texture({distance, 0, at, vx_gpu::TextureAspect::All},
                              {reinterpret_cast<const std::uint8_t*>(volumes[k].halves.data()), volumes[k].halves.size() * 2},
                              {0, n * 2, n}, {n, n, n});
      gpu.queue.write_texture({color, 0, at, vx_gpu::TextureAspect::All},
                              {reinterpret_cast<const std::uint8_t*>(volumes[k].colors.data()), volumes[k].colors.size() * 4},
                              {0, n * 4, n}, {n, n, n});
    }
    gpu.device.poll(true);
    const double t2 = now();
    packing += t1 - t0;
    writes += t2 - t1;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["packing_ms"] = packing / iterations * 1e3;
  state.counters["writes_ms"] = writes / iterations * 1e3;
  state.counters["ratio"] = packing / writes;
}

// A re-sync of the same layout, which keeps its atlas pair and bind groups.
void BM_PackFourVolumesVersusWritesAlone(benchmark::State& state) { pack_versus_writes(state, false); }
BENCHMARK(BM_PackFourVolumesVersusWritesAlone)->Unit(benchmark::kMillisecond)->MinTime(2);

// The first packing of a list, which also makes the atlas pair and the bind
// groups (a re-sync of the same layout above keeps them), against the same
// writes alone.
void BM_PackIntoANewAtlasVersusWritesAlone(benchmark::State& state) { pack_versus_writes(state, true); }
BENCHMARK(BM_PackIntoANewAtlasVersusWritesAlone)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace
