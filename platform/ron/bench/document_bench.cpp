// Reading and writing a generated scene-like document of about 10 MB.
#include <benchmark/benchmark.h>

#include "vx_ron_testing/anchor_scene.hpp"
#include "vx_ron_testing/sample_records.hpp"

namespace {
namespace ron = vx_ron;

const std::string& scene_text() { return vx_ron_testing::anchor_scene_text(); }

// Nothing matched: every entry is skipped as an unknown key.
struct Nothing {};
// The record declares no fields, so the reader still has to parse the whole text but stores none
// of it.
constexpr auto ron_record(ron::Tag<Nothing>) { return ron::record<Nothing>("SceneDoc"); }

void BM_ReadScene(benchmark::State& state) { vx_ron_testing::read_anchor_scene(state); }
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond);

void BM_SkipScene(benchmark::State& state) {
  const std::string& text = scene_text();
  for (auto _ : state) {
    auto r = ron::from_str<Nothing>(text);
    // SkipWithError doesn't leave the loop body; the range-for stops at its next step and the run
    // is reported as an error instead of a time.
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipScene)->Unit(benchmark::kMillisecond);

void BM_WriteScene(benchmark::State& state) {
  // Parsed once before the timed loop, so only the writing is measured.
  auto scene = ron::from_str<vx_ron_testing::sample::Scene>(scene_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = ron::to_string(*scene);
    // Overwritten, not summed: each pass writes the same value, so the last size times the
    // iteration count gives the total.
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteScene)->Unit(benchmark::kMillisecond);

}  // namespace
