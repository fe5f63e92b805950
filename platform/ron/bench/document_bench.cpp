// Reading and writing a generated scene-like document of about 10 MB.
#include <benchmark/benchmark.h>

#include "vx_ron_testing/sample_records.hpp"

namespace {
namespace ron = vx_ron;

const std::string& scene_text() {
  static const std::string text = [] {
    std::size_t count = 1000;
    std::string t = ron::to_string(vx_ron_testing::sample::generate_scene(count));
    // Grow the node count until the text reaches 10 MB.
    count = count * (10u << 20) / t.size() + 1;
    return ron::to_string(vx_ron_testing::sample::generate_scene(count));
  }();
  return text;
}

// Nothing matched: every entry is skipped as an unknown key.
struct Nothing {};
constexpr auto ron_record(ron::Tag<Nothing>) { return ron::record<Nothing>("SceneDoc"); }

void BM_ReadScene(benchmark::State& state) {
  const std::string& text = scene_text();
  for (auto _ : state) {
    auto scene = ron::from_str<vx_ron_testing::sample::Scene>(text);
    if (!scene) state.SkipWithError(scene.error().to_string().c_str());
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond);

void BM_SkipScene(benchmark::State& state) {
  const std::string& text = scene_text();
  for (auto _ : state) {
    auto r = ron::from_str<Nothing>(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipScene)->Unit(benchmark::kMillisecond);

void BM_WriteScene(benchmark::State& state) {
  auto scene = ron::from_str<vx_ron_testing::sample::Scene>(scene_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = ron::to_string(*scene);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteScene)->Unit(benchmark::kMillisecond);

}  // namespace
