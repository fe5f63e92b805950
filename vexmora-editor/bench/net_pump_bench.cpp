// The network pump of a host with 8 joined peers and 1000 replicated nodes
// that move every tick, against the session's own server tick on the same
// world in the same run: everything the pump adds (notices, commands, the
// rewind history, bodies and animators handed over, the status and owner map
// published) should cost at most 0.2 of the server tick it wraps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/host.hpp"
#include "net/net.hpp"
#include "project/open_project.hpp"
#include "vexmora_core/transform.hpp"
#include "vx_bench/ratios.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;

namespace {

constexpr int kNodes = 1000;
constexpr int kPeers = 8;

struct Bench {
  std::unique_ptr<app::Editor> editor;
  std::vector<vexmora_net::NetSession> clients;
  std::uint64_t tick = 1;
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The peers read what the host sent, so the link's queues stay short.
void drain(Bench& b) {
  for (auto& client : b.clients) (void)client.transport->poll_events();
}

void move_nodes(Bench& b) {
  auto& world = b.editor->world.entities;
  for (const auto& entry : world.column<vexmora_core::ecs::Transform>()->dense())
    world.get_mut<vexmora_core::ecs::Transform>(entry.entity.index)->position[0] += 0.01;
}

Bench& bench() {
  static Bench b = [] {
    Bench out;
    const fs::path root = fs::temp_directory_path() / "vexmora_net_pump_bench";
    fs::remove_all(root);
    write(root / "project.ron", "(title: Some(\"Pump\"), entry_scene: Some(\"scenes/main.ron\"))");
    std::string nodes;
    for (int k = 0; k < kNodes; ++k)
      nodes += "(name: \"N" + std::to_string(k) + "\", transform: (translation: (" + std::to_string(k % 40) +
               ".0, 0.5, " + std::to_string(k / 40) + ".0)), matter: Empty, net: Some(())),\n";
    write(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [\n" + nodes + "])");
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
    }
    for (int k = 0; k < 10; ++k) {
      net::update_network(*out.editor, out.tick++);
      drain(out);
    }
    if (out.editor->net.server_session->peers.size() != kPeers) {
      std::fprintf(stderr, "only %zu of %d peers joined\n", out.editor->net.server_session->peers.size(), kPeers);
      std::exit(1);
    }
    return out;
  }();
  return b;
}

template <class F>
void timed_ticks(benchmark::State& state, F&& step) {
  Bench& b = bench();
  for (auto _ : state) {
    move_nodes(b);
    const auto start = std::chrono::steady_clock::now();
    step(b);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    drain(b);
    b.editor->app.console.clear();
  }
}

void BM_ServerTick(benchmark::State& state) {
  timed_ticks(state, [](Bench& b) {
    b.editor->net.server_session->server_tick(b.editor->world.entities, b.tick++, {});
  });
}

void BM_HostedPump(benchmark::State& state) {
  timed_ticks(state, [](Bench& b) { net::update_network(*b.editor, b.tick++); });
}

}  // namespace

BENCHMARK(BM_ServerTick)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostedPump)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv, {{"BM_HostedPump", "BM_ServerTick", "hosted pump / server tick", "at most 1.2"}},
      {.default_repetitions = 5});
}
