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

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_script/host.hpp"
#include "vx_bench/scratch.hpp"

using namespace vexmora_editor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNodes = 10000;

void BM_PlayStepVersusScriptPass(benchmark::State& state) {
  // The project is a scratch folder held as a root: its script is read
  // beneath it.
  const vx_bench::Scratch scratch("play-step-bench");
  const std::filesystem::path& dir = scratch.path();
  std::filesystem::create_directories(dir / "scripts");
  std::ofstream(dir / "scripts" / "mover.lua") << "function update(node, dt)\n  node.x += dt\nend\n";
  {
    app::Editor editor{app::EditorInit{"bench", dir}};
    editor.app.console.echo = false;
    auto& world = editor.world.entities;
    const auto first = world.spawn();
    world.insert(first, vexmora_core::ecs::Transform{});
    world.insert(first, vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"mover"}}});
    for (int i = 1; i < kNodes; ++i) {
      auto e = world.spawn();
      world.insert(e, vexmora_core::ecs::Transform{});
      world.insert(e, vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"mover"}}});
    }
    play::toggle_play(editor);
    // One tick a frame: the frame's delta time is exactly the tick's length.
    const float dt = editor.frame.tick_length;
    frame::play_frame_step(editor, dt);  // loading
    frame::play_frame_step(editor, dt);
    (void)vexmora_script::drain_console(editor.script);
    // A script that did not load moves nothing: both sides would time an
    // empty pass.
    const auto* moved = world.get<vexmora_core::ecs::Transform>(first.index);
    if (moved == nullptr || moved->position.x <= 0) {
      state.SkipWithError("the mover script did not run");
      return;
    }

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
}
BENCHMARK(BM_PlayStepVersusScriptPass)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
