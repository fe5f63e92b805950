// The console is fed from inside the frame, often the same message every
// frame: the repeat path must stay a compare and an increment.
#include <benchmark/benchmark.h>

#include <string>

#include "app/console.hpp"

using namespace vexmora_editor::app;

static void BM_ConsoleRepeat(benchmark::State& state) {
  Console console;
  console.echo = false;
  const std::string text = "missing texture textures/rock_albedo.png \xE2\x80\x94 drawn untextured";
  console_log(console, Level::Warning, text);
  for (auto _ : state) console_log(console, Level::Warning, text);
  benchmark::DoNotOptimize(console.entries().back().count);
}
BENCHMARK(BM_ConsoleRepeat);

static void BM_ConsoleAppendAtCap(benchmark::State& state) {
  Console console;
  console.echo = false;
  for (int i = 0; i < 2000; ++i) console_log(console, Level::Info, "warm " + std::to_string(i));
  std::uint64_t n = 0;
  for (auto _ : state) console_log(console, Level::Info, "message " + std::to_string(n++));
  benchmark::DoNotOptimize(console.entries().size());
}
BENCHMARK(BM_ConsoleAppendAtCap);
