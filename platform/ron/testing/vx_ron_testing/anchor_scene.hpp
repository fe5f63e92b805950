#pragma once
// The anchor of every RON reading figure: a ~10 MB scene-like document of the
// sample records, read back as those records. For benchmark programs only.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "vx_ron/ron.hpp"
#include "vx_ron_testing/sample_records.hpp"

namespace vx_ron_testing {

/// The anchor document's text, made once per program.
inline const std::string& anchor_scene_text() {
  static const std::string text = [] {
    const std::size_t count = 1000;
    const std::size_t size = vx_ron::to_string(sample::generate_scene(count)).size();
    return vx_ron::to_string(sample::generate_scene(count * (10u << 20) / size + 1));
  }();
  return text;
}

/// The body of a `BM_ReadScene` benchmark: reads the anchor text as its
/// records each iteration, counting its bytes (and its size in MB).
inline void read_anchor_scene(benchmark::State& state) {
  const std::string& text = anchor_scene_text();
  for (auto _ : state) {
    auto scene = vx_ron::from_str<sample::Scene>(text);
    if (!scene) state.SkipWithError(scene.error().to_string().c_str());
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

}  // namespace vx_ron_testing
