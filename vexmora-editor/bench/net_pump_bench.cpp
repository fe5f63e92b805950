// The network pump of a host with 8 joined peers and 1000 replicated nodes
// that move every tick, against the session's own server tick on the same
// world in the same run: everything the pump adds (notices, commands, the
// rewind history, bodies and animators handed over, the status and owner map
// published) should cost at most 0.2 of the server tick it wraps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/host.hpp"
#include "net/net.hpp"
#include "net/rewind.hpp"
#include "project/open_project.hpp"
#include "support/project_files.hpp"
#include "vexmora_core/transform.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;
using vexmora_editor::bench_support::write_project_file;

namespace {

constexpr int kNodes = 1000;
constexpr int kPeers = 8;

struct Bench {
  std::unique_ptr<app::Editor> editor;
  std::vector<vexmora_net::NetSession> clients;
  // Each peer's own copy of the replicated world.
  std::vector<std::unique_ptr<vexmora_core::ecs::World>> client_worlds;
  std::uint64_t tick = 1;
};

// The peers read what the host sent, so the link's queues stay short.
void drain(Bench& b) {
  for (auto& client : b.clients) (void)client.transport->poll_events();
}

// Until they are welcomed, the peers handle their mail as a joined game
// does: welcomed, each shows the host it plays, and is seated for good (a
// peer that never does is closed as idle, and the host would then tick for
// nobody). Past that, applying a thousand nodes' snapshots in eight copies
// would only lengthen the run.
void join(Bench& b) {
  for (std::size_t k = 0; k < b.clients.size(); ++k) b.clients[k].poll_client(*b.client_worlds[k]);
}

void move_nodes(Bench& b) {
  auto& world = b.editor->world.entities;
  for (const auto& entry : world.column<vexmora_core::ecs::Transform>()->dense())
    world.get_mut<vexmora_core::ecs::Transform>(entry.entity.index)->position[0] += 0.01;
}

Bench& bench() {
  // The project, in a scratch folder of this run's own, held as a root.
  static const vx_bench::Scratch scratch("net-pump-bench");
  static Bench b = [] {
    Bench out;
    const fs::path& root = scratch.path();
    write_project_file(root / "project.ron", "(title: Some(\"Pump\"), entry_scene: Some(\"scenes/main.ron\"))");
    std::string nodes;
    for (int k = 0; k < kNodes; ++k)
      nodes += "(name: \"N" + std::to_string(k) + "\", transform: (translation: (" + std::to_string(k % 40) +
               ".0, 0.5, " + std::to_string(k / 40) + ".0)), matter: Empty, net: Some(())),\n";
    write_project_file(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [\n" + nodes + "])");
    out.editor = std::make_unique<app::Editor>(app::EditorInit{"bench", root, std::nullopt, std::nullopt, std::nullopt, 60});
    out.editor->app.console.echo = false;
    project::open_project(*out.editor, root);
    frame::start_play(*out.editor);
    net::host_in_editor(*out.editor);
    for (int k = 0; k < kPeers; ++k) {
      out.clients.push_back(vexmora_net::new_session(vexmora_net::local_hub_connect(out.editor->net.link_hub), true));
      out.clients.back().input_map_hash = out.editor->net.server_session->input_map_hash;
      out.clients.back().hello_pending = true;
      out.clients.back().send_hello(std::nullopt);
      out.client_worlds.push_back(std::make_unique<vexmora_core::ecs::World>());
    }
    for (int k = 0; k < 10; ++k) {
      net::update_network(*out.editor, out.tick++);
      join(out);
    }
    const auto& server = *out.editor->net.server_session;
    if (server.peers.size() != kPeers || !server.unseated.empty()) {
      std::fprintf(stderr, "only %zu of %d peers joined and play\n", server.peers.size() - server.unseated.size(),
                   kPeers);
      std::exit(1);
    }
    return out;
  }();
  return b;
}

// Two ticks (one with snapshots, one without) of `step`, timed, with the
// nodes moved before each and the peers' mail read after.
template <class F>
double timed_pair(Bench& b, F&& step) {
  double seconds = 0;
  for (int k = 0; k < 2; ++k) {
    move_nodes(b);
    const auto start = std::chrono::steady_clock::now();
    step(b);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    drain(b);
    b.editor->app.console.clear();
  }
  return seconds;
}

void server_tick(Bench& b) { b.editor->net.server_session->server_tick(b.editor->world.entities, b.tick++, {}); }
void hosted_pump(Bench& b) { net::update_network(*b.editor, b.tick++); }

// The two take turns, two ticks each, so that both meet the machine in the
// same state: on a shared machine whole seconds run slow, and two
// benchmarks run one after the other compare different seconds. The
// iteration's time is the pump's; the counters hold both, per tick.
void BM_PumpAgainstServerTick(benchmark::State& state) {
  Bench& b = bench();
  double pump = 0, tick = 0;
  for (auto _ : state) {
    tick += timed_pair(b, server_tick);
    const double p = timed_pair(b, hosted_pump);
    pump += p;
    state.SetIterationTime(p / 2);
  }
  // A peer the host closed on the way would leave a tick with less to send.
  if (b.editor->net.server_session->peers.size() != kPeers) state.SkipWithError("a peer was closed while timed");
  const double n = static_cast<double>(state.iterations()) * 2;
  state.counters["pump_us"] = pump / n * 1e6;
  state.counters["server_tick_us"] = tick / n * 1e6;
  state.counters["ratio"] = pump / tick;
}

// For reference: the rewind history's share of the pump.
void BM_RewindRecord(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    state.SetIterationTime(timed_pair(b, [](Bench& b) {
      auto& n = b.editor->net;
      net::record_rewind_tick(b.editor->world.entities, *n.server_session, {}, b.tick++, n.rewind_history);
    }) / 2);
  }
}

}  // namespace

BENCHMARK(BM_PumpAgainstServerTick)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewindRecord)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // The heap's top is otherwise given back and taken again at every tick in
  // some layouts (the snapshot's buffers sit there), which costs more than
  // the work measured and changes from one build to the next: both sides are
  // measured with a heap that keeps what it took.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return vx_bench::run_with_ratios(argc, argv, {},
                                   {.print_after =
                                        [](const vx_bench::RatioReporter& r) {
                                          const double ratio = r.counter("BM_PumpAgainstServerTick", "ratio");
                                          if (ratio > 0) std::printf("hosted pump / server tick: %.2f (at most 1.2)\n", ratio);
                                        },
                                    .default_repetitions = 5});
}
