// The play step with one fixed tick over 10,000 nodes whose script has only
// `update`, against the per-frame script pass alone on the same world (the
// anchor), in the same run: the fixed and late passes over scripts without
// those hooks must cost little. Prints the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_script/host.hpp"

using namespace vexmora_editor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNodes = 10000;

void BM_PlayStepVersusScriptPass(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("vexmora_play_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "scripts");
  std::ofstream(dir / "scripts" / "mover.lua") << "function update(node, dt)\n  node.x += dt\nend\n";
  {
    app::Editor editor{app::EditorInit{"bench", dir}};
    editor.app.console.echo = false;
    auto& world = editor.world.entities;
    for (int i = 0; i < kNodes; ++i) {
      auto e = world.spawn();
      world.insert(e, vexmora_core::ecs::Transform{});
      world.insert(e, vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"mover"}}});
    }
    play::toggle_play(editor);
    // One tick a frame: the frame's delta time is exactly the tick's length.
    const float dt = editor.frame.tick_length;
    frame::play_frame_step(editor, dt);  // loading
    (void)vexmora_script::drain_console(editor.script);

    double step_s = 0, pass_s = 0;
    std::uint64_t ticks = 0;
    for (auto _ : state) {
      auto t0 = Clock::now();
      frame::play_frame_step(editor, dt);
      step_s += std::chrono::duration<double>(Clock::now() - t0).count();
      ticks += editor.frame.ticks_last_frame;
      auto t1 = Clock::now();
      vexmora_script::run_scene_scripts(editor.script, world, dir / "scripts", dt, editor.frame.game_time);
      pass_s += std::chrono::duration<double>(Clock::now() - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["step_ms"] = step_s / n * 1e3;
    state.counters["pass_ms"] = pass_s / n * 1e3;
    state.counters["ticks_per_step"] = static_cast<double>(ticks) / n;
    state.counters["ratio"] = step_s / pass_s;
    std::printf("play_frame_step / run_scene_scripts = %.3f (limit 1.3)\n", step_s / pass_s);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlayStepVersusScriptPass)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
