// A rollback correction of 8 ticks for 200 scripted capsule fighters:
// restore the state ring's tick and re-simulate up to the present through
// the driver's own path, against its anchor in the same run, eight plain
// simulated ticks of the same match. Goals: at most 16.6 ms (eight ticks
// re-simulated inside one 60 Hz frame) and at most 1.3 x the anchor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"
#include "rollback/rollback.hpp"
#include "rollback/rollback_session.hpp"
#include "support/named_nodes.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vx_bench/scratch.hpp"
#include "world/physics_world.hpp"

namespace {
namespace fs = std::filesystem;
namespace rb = vexmora_editor::rollback;
using BenchClock = std::chrono::steady_clock;

constexpr int kFighters = 200;
constexpr std::uint64_t kDepth = 8;

void write_bench_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

fs::path write_arena(const fs::path& root) {
  write_bench_file(root / "project.ron", "(title: Some(\"Arena\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_bench_file(root / "input.ron", "InputMap(players: " + std::to_string(kFighters) + ")");
  std::string nodes =
      "(name: \"Gravity\", matter: GravityVolume(radial: false, strength: 9.81, radius: 500.0)),\n"
      "(name: \"Ground\", transform: (translation: (0.0, -0.5, 0.0), scale: (120.0, 1.0, 120.0)),"
      " matter: Primitive(shape: Cube, color: (0.3, 0.3, 0.3)), collidable: true),\n";
  for (int i = 0; i < kFighters; ++i) {
    const int x = i % 20, z = i / 20;
    nodes += "(name: \"F" + std::to_string(i) + "\", transform: (translation: (" + std::to_string(x * 3 - 30) +
             ".0, 1.1, " + std::to_string(z * 3 - 15) +
             ".0)), matter: Primitive(shape: Capsule, color: (0.8, 0.2, 0.2)), rigidbody: Some((capsule: true, "
             "radius: 0.4, height: 1.8)), net: Some((rollback: true)), scripts: [(kind: \"fighter\")]),\n";
  }
  write_bench_file(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [\n" + nodes + "])");
  write_bench_file(root / "scripts/fighter.lua",
                   "local t = 0\n"
                   "function snapshot() return { t = t } end\n"
                   "function restore(s) t = s.t end\n"
                   "function fixedUpdate(node, dt)\n  t = t + 1\n  node.vx = 3 * math.sin(t * 0.05)\nend\n");
  return root;
}

// The arena's project is a scratch folder held as a root: its scene and the
// fighters' script are read beneath it. The editor goes before the folder.
struct Arena {
  std::unique_ptr<vx_bench::Scratch> scratch;
  std::unique_ptr<vexmora_editor::app::Editor> editor;
};

using vexmora_editor::bench_support::x_of;

// The arena in a rollback match, 20 ticks in. A scene or a script that did
// not load would leave nothing to correct: the program stops rather than
// time it.
Arena open_arena() {
  Arena a;
  a.scratch = std::make_unique<vx_bench::Scratch>("rollback-bench");
  const fs::path& root = a.scratch->path();
  write_arena(root);
  a.editor = std::make_unique<vexmora_editor::app::Editor>(
      vexmora_editor::app::EditorInit{"bench", root, std::nullopt, std::nullopt, std::nullopt, 60});
  auto& e = *a.editor;
  e.app.console.echo = false;
  vexmora_editor::project::open_project(e, root);
  const std::optional<double> first_from = x_of(e, "F0");
  if (!first_from || !x_of(e, "F" + std::to_string(kFighters - 1)))
    vx_bench::stop("the arena's scene did not load its fighters");
  vexmora_editor::frame::start_play(e);
  vexmora_editor::frame::play_frame_step(e, 0.0f);
  rb::announce_rollback_match(e, 0, {0}, 2, 1);
  if (!e.rollback.session) vx_bench::stop("the arena's rollback match did not start");
  for (int i = 0; i < 20; ++i) vexmora_editor::frame::run_fixed_ticks(e, e.frame.tick_length);
  vexmora_editor::project::log_asset_messages(e.app.console, e.script);
  // The fighter's script sways it along x from its first tick on.
  const std::optional<double> first_at = x_of(e, "F0");
  if (!first_at || *first_at < *first_from + 0.01) vx_bench::stop("the fighters' script did not run");
  return a;
}

void BM_RollbackCorrectionVersusPlainTicks(benchmark::State& state) {
  Arena arena = open_arena();
  auto& e = *arena.editor;
  rb::RollbackSession& s = *e.rollback.session;
  rb::RollbackContext context{e.world.entities, *e.world.physics->simulation(), e.script, e.frame.tick_length};
  const std::uint64_t last = s.input_store.current_tick;
  const std::uint64_t confirmed = s.input_store.confirmed_tick;
  double correction_s = 0.0, plain_s = 0.0;
  std::int64_t n = 0;
  for (auto _ : state) {
    // The correction alone: a confirmed frontier far enough back stalls the
    // new tick, so the advance only restores and re-simulates.
    s.pending_correction = last - kDepth + 1;
    s.input_store.confirmed_tick = last - s.input_store.max_lead - 1;
    const auto a = BenchClock::now();
    rb::advance_rollback(s, context);
    const auto b = BenchClock::now();
    s.input_store.confirmed_tick = confirmed;
    for (std::uint64_t t = last - kDepth + 1; t <= last; ++t)
      rb::simulate_rollback_tick(s, context, t, vexmora_net::rollback_inputs_for_tick(s.input_store, t));
    const auto c = BenchClock::now();
    correction_s += std::chrono::duration<double>(b - a).count();
    plain_s += std::chrono::duration<double>(c - b).count();
    ++n;
  }
  if (n > 0) {
    state.counters["correction_ms"] = correction_s / n * 1e3;
    state.counters["plain_ms"] = plain_s / n * 1e3;
    state.counters["ratio"] = correction_s / plain_s;
  }
}
BENCHMARK(BM_RollbackCorrectionVersusPlainTicks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

