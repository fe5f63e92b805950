// A joiner's confirmation that finds its avatar off and simulates 8 ticks
// again, against 8 bare rounds of what one live tick does for the avatar
// (its two hook passes and two character moves) on the same world in the
// same run: the replay's own upkeep (the snap, the body view, the writes,
// the history) should cost at most 0.3 of the work it repeats. The ratio is
// taken from the two in turns, one of each an iteration: this machine's
// speed drifts over seconds, and the two run one after the other were seen
// 0.9 to 1.7 apart for the same code.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/prediction.hpp"
#include "project/open_project.hpp"
#include "support/project_files.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_physics/sim.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/budget.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using vexmora_editor::bench_support::write_project_file;

namespace {

constexpr std::uint64_t kReplayed = 8;

struct Bench {
  std::unique_ptr<app::Editor> editor;
  vexmora_core::ecs::Entity avatar;
  std::uint64_t tick = 1;
};

Bench& bench() {
  // The project, in a scratch folder of this run's own, held as a root.
  static const vx_bench::Scratch scratch("net-predict-bench");
  static Bench b = [] {
    Bench out;
    const fs::path& root = scratch.path();
    write_project_file(root / "project.ron", "(title: Some(\"Predict\"), entry_scene: Some(\"scenes/main.ron\"))");
    write_project_file(root / "scenes/main.ron",
          "SceneDoc(name: \"Main\", nodes: [(name: \"Avatar\", transform: (translation: (0.0, 1.0, 0.0)), "
          "net: Some((predicted: true)), rigidbody: Some((capsule: true, gravity: false)), "
          "scripts: [(kind: \"walker\")])])");
    write_project_file(root / "scripts/walker.lua", "function fixedUpdate(node, dt) node.vx = 1 end\n");
    out.editor = std::make_unique<app::Editor>(app::EditorInit{"bench", root, std::nullopt, std::nullopt, std::nullopt, 60});
    out.editor->app.console.echo = false;
    project::open_project(*out.editor, root);
    frame::start_play(*out.editor);
    frame::play_frame_step(*out.editor, 0.0f);
    auto& world = out.editor->world.entities;
    out.avatar = world.column<vexmora_core::net::Replicated>()->dense().front().entity;
    world.get_mut<vexmora_core::net::Replicated>(out.avatar.index)->owner = 1;
    if (!net::assign_predicted_slot(*out.editor, true, 1, false)) {
      std::fprintf(stderr, "no avatar to predict\n");
      std::exit(1);
    }
    return out;
  }();
  return b;
}

// A confirmation 1 m off the tick it answers, with 8 later ticks kept; the
// seconds the replay took.
double replay_once(Bench& b) {
  app::Editor& e = *b.editor;
  const std::uint64_t first = b.tick;
  for (std::uint64_t t = first; t <= first + kReplayed; ++t) {
    net::PredictedTick tick;
    tick.tick = t;
    tick.state.position = {1.0, 1.0, 0.0};
    net::record_avatar_tick(*e.net.prediction, tick);
  }
  b.tick += kReplayed + 1;
  vexmora_net::AvatarConfirmation confirmation;
  confirmation.entity = b.avatar;
  confirmation.position = {0.0, 1.0, 0.0};
  const auto start = std::chrono::steady_clock::now();
  net::reconcile_confirmation(e, confirmation, first);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  e.net.prediction->ticks.clear();
  e.net.prediction->offset = {};
  e.app.console.clear();
  return seconds;
}

// 8 bare rounds of a live tick's work for the avatar; the seconds they took.
double bare_rounds_once(Bench& b) {
  app::Editor& e = *b.editor;
  auto* sim = e.world.physics->simulation();
  const std::size_t body = *vexmora_physics::find_body(*sim, b.avatar.index);
  const float dt = e.frame.tick_length;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t k = 0; k < kReplayed; ++k) {
    const float time = static_cast<float>(b.tick++) * dt;
    vexmora_script::run_fixed_hooks(e.script, e.world.entities, b.avatar.index, dt, time, 0);
    vexmora_script::run_fixed_hooks(e.script, e.world.entities, b.avatar.index, dt, time, 1);
    vexmora_physics::move_character(*sim, body, sim->fixed_step);
    vexmora_physics::move_character(*sim, body, sim->fixed_step);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  e.script.velocity_writes->borrow_mut()->clear();
  e.app.console.clear();
  return seconds;
}

void BM_Replay8(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) state.SetIterationTime(replay_once(b));
}

void BM_BareRounds8(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) state.SetIterationTime(bare_rounds_once(b));
}

// One replay and one set of bare rounds an iteration, each timed on its own.
void BM_ReplayAgainstBareRounds(benchmark::State& state) {
  Bench& b = bench();
  double replay = 0, bare = 0;
  for (auto _ : state) {
    const double r = replay_once(b);
    const double a = bare_rounds_once(b);
    replay += r;
    bare += a;
    state.SetIterationTime(r + a);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["replay_us"] = replay / n * 1e6;
  state.counters["bare_us"] = bare / n * 1e6;
  state.counters["ratio"] = bare > 0 ? replay / bare : 0.0;
}

}  // namespace

BENCHMARK(BM_Replay8)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRounds8)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayAgainstBareRounds)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {},
                                   {.print_after =
                                        [](const vx_bench::RatioReporter& r) {
                                          const double ratio = r.counter("BM_ReplayAgainstBareRounds", "ratio");
                                          if (ratio > 0)
                                            std::printf("8-tick replay / 8 bare rounds: %.2f (at most 1.3)\n", ratio);
                                        },
                                    .default_repetitions = 5});
}
