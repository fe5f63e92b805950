// The referee's step of 8 ticks of the two-fighter duel, against its anchor
// in the same run: eight `advance_rollback` ticks of the match itself on the
// same scene. Goal: at most 1.2 x the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "project/open_project.hpp"
#include "rollback/referee.hpp"
#include "rollback/rollback_session.hpp"
#include "support/named_nodes.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"
#include "world/physics_world.hpp"

namespace {
namespace fs = std::filesystem;
namespace rb = vexmora_editor::rollback;
using BenchClock = std::chrono::steady_clock;

constexpr std::uint64_t kStep = 8;

void write_duel_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The duel: two capsule fighters swaying on a counter, on a floor.
void write_duel(const fs::path& root) {
  write_duel_file(root / "project.ron", "(title: Some(\"Duel\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_duel_file(root / "input.ron", "InputMap(players: 2)");
  std::string nodes =
      "(name: \"Gravity\", matter: GravityVolume(radial: false, strength: 9.81, radius: 80.0)),\n"
      "(name: \"Ground\", transform: (translation: (0.0, -0.5, 0.0), scale: (20.0, 1.0, 20.0)),"
      " matter: Primitive(shape: Cube, color: (0.35, 0.45, 0.3)), collidable: true),\n";
  for (const char* fighter : {"Red", "Blue"})
    nodes += std::string("(name: \"") + fighter + "\", transform: (translation: (" + (fighter[0] == 'R' ? "-2" : "2") +
             ".0, 1.5, 0.0)), matter: Primitive(shape: Capsule, color: (0.8, 0.2, 0.2)), rigidbody: Some((capsule: "
             "true, radius: 0.4, height: 1.8)), net: Some((rollback: true)), scripts: [(kind: \"fighter\")]),\n";
  write_duel_file(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [\n" + nodes + "])");
  write_duel_file(root / "scripts/fighter.lua",
                  "local t = 0\n"
                  "function snapshot() return { t = t } end\n"
                  "function restore(s) t = s.t end\n"
                  "function fixedUpdate(node, dt)\n  t = t + 1\n  node.vx = 3 * math.sin(t * 0.05)\nend\n");
}

// A host session nobody has joined yet.
struct NowhereTransport final : vexmora_net::Transport {
  void send(vexmora_net::PeerId, vexmora_net::DeliveryMode, std::span<const std::uint8_t>) override {}
  std::vector<vexmora_net::TransportEvent> poll_events() override { return {}; }
};

// The duel's project is a scratch folder held as a root: its scene and the
// fighters' script are read beneath it. The editor goes before the folder.
struct Duel {
  std::unique_ptr<vx_bench::Scratch> scratch;
  std::unique_ptr<vexmora_editor::app::Editor> editor;
};

using vexmora_editor::bench_support::x_of;

// The duel hosted, its match and referee running, 20 ticks in. A scene or a
// script that did not load would leave nothing to referee: the program
// stops rather than time it.
std::unique_ptr<Duel> host_duel(const std::string& name) {
  auto d = std::make_unique<Duel>();
  d->scratch = std::make_unique<vx_bench::Scratch>("referee-bench-" + name);
  const fs::path& root = d->scratch->path();
  write_duel(root);
  d->editor = std::make_unique<vexmora_editor::app::Editor>(
      vexmora_editor::app::EditorInit{"bench", root, std::nullopt, std::nullopt, std::nullopt, 60});
  auto& e = *d->editor;
  e.app.console.echo = false;
  vexmora_editor::project::open_project(e, root);
  const std::optional<double> red_from = x_of(e, "Red");
  if (!red_from || !x_of(e, "Blue")) vx_bench::stop("the duel's scene did not load its two fighters");
  vexmora_editor::frame::start_play(e);
  vexmora_editor::frame::play_frame_step(e, 0.0f);
  e.net.server_session.emplace(std::make_unique<NowhereTransport>(), false);
  rb::start_referee(e);
  if (!e.rollback.session || !e.rollback.referee) vx_bench::stop("the duel's match did not start a referee");
  for (int i = 0; i < 20; ++i) vexmora_editor::frame::run_fixed_ticks(e, e.frame.tick_length);
  // The fighter's script sways it along x from its first tick on.
  const std::optional<double> red_at = x_of(e, "Red");
  if (!red_at || *red_at < *red_from + 0.01) vx_bench::stop("the fighters' script did not run");
  // The referee drops each logged input once it has simulated its tick, so
  // what shows it ran is its own tick count.
  if (e.rollback.referee->tick == 0) vx_bench::stop("the referee took no tick");
  return d;
}

void BM_RefereeStep(benchmark::State& state) {
  auto duel = host_duel("referee");
  auto& e = *duel->editor;
  rb::Referee& r = *e.rollback.referee;
  vexmora_net::NetSession& hosted = *e.net.server_session;
  // The next tick the host logs: past what the referee still holds, or past
  // the tick it reached when it holds nothing.
  std::uint64_t next = (r.log.entries.empty() ? r.tick : std::max(r.tick, r.log.entries.back().tick)) + 1;
  for (auto _ : state) {
    for (std::uint64_t k = 0; k < kStep; ++k) hosted.new_log_entries.push_back({next++, 0, {}});
    const std::uint64_t before = r.tick;
    const auto a = BenchClock::now();
    rb::step_referee(e, r);
    const auto b = BenchClock::now();
    if (r.tick != before + kStep) state.SkipWithError("the referee did not take eight ticks");
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
  }
}

void BM_MatchTicks(benchmark::State& state) {
  auto duel = host_duel("match");
  auto& e = *duel->editor;
  e.rollback.referee.reset();
  rb::RollbackSession& s = *e.rollback.session;
  rb::RollbackContext context{e.world.entities, *e.world.physics->simulation(), e.script, e.frame.tick_length};
  for (auto _ : state) {
    for (std::uint64_t k = 1; k <= kStep; ++k)
      vexmora_net::store_rollback_input(s.input_store, 0, s.input_store.current_tick + s.input_store.input_delay + k,
                                        {});
    const auto a = BenchClock::now();
    for (std::uint64_t k = 0; k < kStep; ++k) rb::advance_rollback(s, context);
    const auto b = BenchClock::now();
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
  }
}

}  // namespace

BENCHMARK(BM_RefereeStep)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchTicks)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv,
                                   {{"BM_RefereeStep", "BM_MatchTicks", "referee step / eight match ticks",
                                     "at most 1.2"}},
                                   {.default_repetitions = 5});
}
