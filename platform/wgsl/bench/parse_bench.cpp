// Parsing and validating a 200 KB module shaped like the engine's shaders.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "vx_wgsl/wgsl.hpp"

namespace {

std::string data(const std::string& name) {
  std::ifstream in(std::string(VX_WGSL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The forward raster with its field module, the support prelude and a
// generated material, then renamed copies of the prelude up to 200 KB.
const std::string& big_module() {
  static const std::string text = [] {
    std::string prelude = data("support_prelude.wgsl");
    std::string s = data("raster_host.wgsl") + data("field_module.wgsl") + "\n" + prelude + "\n" + data("generated_fragment.wgsl");
    for (int copy = 0; s.size() < 200 * 1024; ++copy)
      s += replace_all(prelude, "vxsl_", "vxsl_c" + std::to_string(copy) + "_");
    return s;
  }();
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
