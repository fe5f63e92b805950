// Translating a 1 MB Luau script: MB/s of source.
#include <benchmark/benchmark.h>

#include <string>

#include "vx_luau/translate.hpp"

namespace {

// Measures translation throughput: one numbered Luau unit is repeated until the script is large
// enough, and each iteration translates that same text. The script is built before the timed loop,
// so generating it costs nothing in the result.
std::string make_script(size_t bytes) {
  static const char* const kUnit = R"(
type Enemy = {hp: number, name: string, pos: {x: number, y: number}}
local function step_%d(enemies: {Enemy}, dt: number): number
  local total = 0
  for i, e in enemies do
    if e.hp <= 0 then continue end
    e.hp -= dt * 2
    e.pos.x += math.sin(i) * dt
    total += if e.hp > 50 then 1 else 0
    local label = `{e.name}: {e.hp // 1}`
    total ..= ""
  end
  local s = [[multi
line]] .. tostring(#enemies)
  return total :: number
end
)";
  std::string out;
  char buf[1024];
  for (int i = 0; out.size() < bytes; ++i) {
    // A literal percent sign in the unit must be doubled, and text past 1023 characters would be
    // cut.
    std::snprintf(buf, sizeof buf, kUnit, i);
    out += buf;
  }
  return out;
}

void BM_TranslateOneMegabyte(benchmark::State& state) {
  std::string src = make_script(1 << 20);
  for (auto _ : state) {
    auto out = vx_luau::translate(src, "bench");
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  // Total decimal megabytes, which kIsRate divides by elapsed time: 100 iterations of 1.05 MB in 2
  // s show 52.5.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(src.size()) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranslateOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
