// Parsing and validating a 200 KB module shaped like the engine's shaders.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "big_module.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace {

// Built on the first call and shared by both benchmarks, which fetch it before timing, so reading
// and joining the files is not measured. The copies of the prelude get no entry points here.
const std::string& big_module() {
  static const std::string text = vx_wgsl_bench::big_module_text(false);
  return text;
}

void BM_ParseAndValidate200K(benchmark::State& state) {
  const std::string& text = big_module();
  for (auto _ : state) {
    auto r = vx_wgsl::compile(text);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  // Iterations times text size lets the library report a throughput as well as a time.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_ParseAndValidate200K)->Unit(benchmark::kMillisecond);

void BM_ParseOnly200K(benchmark::State& state) {
  const std::string& text = big_module();
  for (auto _ : state) benchmark::DoNotOptimize(vx_wgsl::parse(text));
}
BENCHMARK(BM_ParseOnly200K)->Unit(benchmark::kMillisecond);

}  // namespace
