// Parsing and checking a generated 100 KB shader of 2,000 lets, against the
// anchor of the WGSL front end parsing its own 200 KB module, per byte, in
// the same run; the ratio is of the medians of their repetitions, which
// interleave.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "big_module.hpp"
#include "vexmora_shader/ir.hpp"
#include "vexmora_shader/text.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace {

// Lets of every kind of node, each reading earlier ones, about 50 bytes each (100 KB in all).
std::string generated_shader() {
  std::string s = "shader Generated {\n  stage fragment\n  uniform speed: float = 0.5 range(0, 2)\n"
                  "  uniform tint: color = #ff8020\n  texture ramp\n  let ly0 = time\n  let ly1 = uv.x\n";
  for (int i = 2; i < 2000; ++i) {
    std::string a = "ly" + std::to_string(i - 1), b = "ly" + std::to_string(i - 2);
    std::string e;
    switch (i % 5) {
      case 0: e = "mix(" + a + ", " + b + ", 0.25) * speed"; break;
      case 1: e = "fbm(uv * " + a + ", octaves: 3) + " + b; break;
      case 2: e = "sample(ramp, vec2(" + a + ", " + b + ")).r - 0.5"; break;
      case 3: e = "-(" + a + " + " + b + ") / 2.0 * tint.g"; break;
      default: e = "sin(" + a + " * 1.5) + abs(" + b + ")"; break;
    }
    s += "   let ly" + std::to_string(i) + " = " + e + "\n";
  }
  s += "  output color = vec3(ly1999) * tint.rgb\n}\n";
  return s;
}


template <class F>
double ns_per_byte(benchmark::State& state, size_t bytes, F&& run) {
  double ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["bytes"] = double(bytes);
  return state.iterations() ? ns / double(state.iterations()) / double(bytes) : 0;
}

void BM_AnchorWgslParse(benchmark::State& state) {
  static const std::string text = vx_wgsl_bench::big_module_text(false);
  state.counters["ns_per_byte"] = ns_per_byte(state, text.size(), [&] {
    auto r = vx_wgsl::parse(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_AnchorWgslParse)->Unit(benchmark::kMillisecond);

void BM_VxslParseAndCheck(benchmark::State& state) {
  static const std::string text = generated_shader();
  state.counters["ns_per_byte"] = ns_per_byte(state, text.size(), [&] {
    auto ast = vexmora_shader::vxsl_parse(text);
    if (!ast) {
      state.SkipWithError(ast.error().message.c_str());
      return;
    }
    auto checked = vexmora_shader::vxsl_check_shader(*ast);
    if (!checked) state.SkipWithError(checked.error().front().message.c_str());
    benchmark::DoNotOptimize(checked);
  });
}
BENCHMARK(BM_VxslParseAndCheck)->Unit(benchmark::kMillisecond);

}  // namespace

// Printed once both have run, from the medians: the goal is at most 1.0.
int main(int argc, char** argv) {
  // Both sides run once before either is timed, so that neither is timed
  // against the heap the other left: the allocator's thresholds for handing
  // memory back settle on the larger of the two.
  benchmark::DoNotOptimize(vx_wgsl::parse(vx_wgsl_bench::big_module_text(false)));
  if (auto ast = vexmora_shader::vxsl_parse(generated_shader()))
    benchmark::DoNotOptimize(vexmora_shader::vxsl_check_shader(*ast));
  const auto report = [](const vx_bench::RatioReporter& r) {
    const double anchor = r.counter("BM_AnchorWgslParse", "ns_per_byte");
    const double front = r.counter("BM_VxslParseAndCheck", "ns_per_byte");
    if (anchor > 0 && front > 0)
      std::printf("vxsl parse+check per byte / WGSL parse per byte: %.2fx\n", front / anchor);
  };
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = report, .default_repetitions = 5});
}
