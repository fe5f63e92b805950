// The fragment compile entry on a 16-uniform, 8-slot, 500-let shader against
// the WGSL validation of its own output (with the prelude behind a host), in
// the same run; the ratio is printed by the run's own reporter, from the
// medians of its repetitions.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/support/vxsl_hosts.hpp"
#include "vexmora_shader/transpile.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace vexmora_shader;

std::string big_shader() {
  std::string s = "shader Big {\n  stage fragment\n";
  for (int i = 0; i < 16; ++i) s += "  uniform u" + std::to_string(i) + ": float = 0.5\n";
  for (int i = 0; i < 8; ++i) s += "  texture t" + std::to_string(i) + "\n";
  s += "  let l0 = sample(t0, uv).rgb * u0\n";
  for (int i = 1; i < 500; ++i) {
    const std::string prev = "l" + std::to_string(i - 1);
    const std::string u = "u" + std::to_string(i % 16), t = "t" + std::to_string(i % 8);
    s += "  let l" + std::to_string(i) + " = mix(" + prev + ", sample(" + t + ", uv * " + u + ").rgb, 0.5) + vec3(noise(uv * " +
         std::to_string(i) + ".0)) * " + u + "\n";
  }
  s += "  output color = litSurface(l499)\n}\n";
  return s;
}

const std::string& source() {
  static const std::string s = big_shader();
  return s;
}

void BM_CompileFragment(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vxsl_compile_fragment(source());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CompileFragment)->Unit(benchmark::kMillisecond);

void BM_ValidateModuleAnchor(benchmark::State& state) {
  auto r = vxsl_compile_fragment(source());
  if (!r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto f = vxsl_validate_module(vxsl_hosts::kFragmentHost, r->wgsl);
    if (f) state.SkipWithError(f->message.c_str());
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_ValidateModuleAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Both sides run once before either is timed, so that neither is timed
  // against the heap the other left: the allocator's thresholds for handing
  // memory back settle on the larger of the two.
  if (auto r = vxsl_compile_fragment(source())) benchmark::DoNotOptimize(vxsl_validate_module(vxsl_hosts::kFragmentHost, r->wgsl));
  return vx_bench::run_with_ratios(
      argc, argv, {{"BM_CompileFragment", "BM_ValidateModuleAnchor", "vxsl compile / validate anchor", "at most 0.5"}},
      {.default_repetitions = 5});
}
