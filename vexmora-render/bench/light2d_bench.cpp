// The 2D lighting pass's CPU side: batching 10,000 flat surfaces by mesh and
// texture against a bare loop copying their 112-byte records in the same
// run (the figure printed is ours ÷ the loop).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "vexmora_render/light2d.hpp"
#include "vx_bench/ratios.hpp"

namespace {
using namespace vexmora_render;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// Sprites over a handful of meshes and textures, as a busy 2D scene has them.
std::vector<FlatSurfaceEntry> light2d_bench_items(std::size_t n) {
  std::vector<FlatSurfaceEntry> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    FlatSurfaceEntry& e = items[i];
    e.mesh = static_cast<std::uint32_t>(i % 4);
    if (i % 3 != 0) e.texture = static_cast<std::uint32_t>(i % 7);
    e.model = glm::translate(Mat4(1.0f), Vec3(float(i % 100), float(i / 100), 0.0f));
    e.tint = Vec4(1.0f, 0.5f, 0.25f, 1.0f);
    e.info = Vec4(float(i % 64), float(i % 5 == 0), 0.0f, 0.0f);
  }
  return items;
}

void BM_Light2dBatch(benchmark::State& state) {
  const auto items = light2d_bench_items(static_cast<std::size_t>(state.range(0)));
  std::vector<Light2dInstance> instances;
  instances.reserve(items.size());
  for (auto _ : state) {
    instances.clear();
    auto batches = batch_light2d_items(items, instances);
    benchmark::DoNotOptimize(batches.data());
    benchmark::DoNotOptimize(instances.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Light2dBatch)->Arg(10000);

void BM_Light2dBareCopy(benchmark::State& state) {
  const auto items = light2d_bench_items(static_cast<std::size_t>(state.range(0)));
  std::vector<Light2dInstance> instances;
  instances.reserve(items.size());
  for (auto _ : state) {
    instances.clear();
    for (const FlatSurfaceEntry& e : items) instances.push_back({e.model, e.tint, e.info, e.tile});
    benchmark::DoNotOptimize(instances.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Light2dBareCopy)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_Light2dBatch/10000", "BM_Light2dBareCopy/10000", "batching 10k flat surfaces / bare copy", "at most 1.5"}});
}
