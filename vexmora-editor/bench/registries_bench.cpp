// The material refresh of a project opening over 100,000 entities whose
// materials come from the project's material files, half of them out of
// date, against its anchor in the same run: a plain walk of the same column
// comparing each material with a copy. The refresh should cost at most
// twice the anchor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "project/registries.hpp"
#include "vx_bench/ratios.hpp"

using namespace vexmora_editor;
using vexmora_core::material::Material;

namespace {

constexpr std::size_t kEntities = 100'000;
constexpr std::size_t kNames = 8;

struct Fixture {
  project::MaterialLibrary library;
  vexmora_core::ecs::World world;
  std::vector<Material> initial;  // the column's values before a refresh, in dense order

  Fixture() {
    for (std::size_t n = 0; n < kNames; ++n) {
      Material m;
      m.color = {0.1f * static_cast<float>(n), 0.5f, 0.5f};
      m.texture = "textures/t" + std::to_string(n) + ".png";
      m.source = "materials/m" + std::to_string(n) + ".ron";
      library.emplace_back("m" + std::to_string(n), m);
    }
    for (std::size_t i = 0; i < kEntities; ++i) {
      Material m = library[i % kNames].second;
      if (i % 2) m.color[1] = 0.0f;  // out of date
      auto e = world.spawn();
      world.insert(e.index, e.generation, m);
    }
    for (const auto& entry : world.column<Material>()->dense()) initial.push_back(entry.value);
  }

  void reset() {
    auto dense = world.column_mut<Material>().dense_mut();
    for (std::size_t i = 0; i < dense.size(); ++i) dense[i].value = initial[i];
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_MaterialRefresh(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    project::refresh_world_materials(f.world, f.library);
    benchmark::DoNotOptimize(f.world.changes());
  }
}
BENCHMARK(BM_MaterialRefresh)->Unit(benchmark::kMillisecond);

void BM_CompareWalk(benchmark::State& state) {
  Fixture& f = fixture();
  f.reset();
  const std::vector<Material> copy = f.initial;
  for (auto _ : state) {
    std::size_t same = 0, i = 0;
    for (const auto& entry : f.world.column<Material>()->dense()) same += entry.value == copy[i++];
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_CompareWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double refresh = r.nanoseconds("BM_MaterialRefresh") / 1e6, anchor = r.nanoseconds("BM_CompareWalk") / 1e6;
    if (refresh > 0 && anchor > 0)
      std::printf("material refresh %.2f ms, compare walk %.2f ms: ratio %.2f (goal at most 2.00)\n", refresh, anchor,
                  refresh / anchor);
  }});
}
