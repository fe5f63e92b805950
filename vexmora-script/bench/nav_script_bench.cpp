// 1,000 walkers on level F (400 x 400 cells of 0.25, 200 boxes), each a node
// enrolled with `nav.agent` and sent to its query pair's end, moved by the
// host's agent step; against `NavAgents::step` alone on the same crowd, in
// the same run. Reports the milliseconds per step of both and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/transform.hpp>

#include "../../vexmora-nav/tests/support/crowd.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/nav_api.hpp"

namespace {

namespace vs = vexmora_script;
namespace nts = vexmora_nav::test_support;
using Clock = std::chrono::steady_clock;

constexpr int kWalkers = 1000;
constexpr int kSteps = 120;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A host whose world holds one node per pair start, each enrolled and ordered.
struct WalkerScene {
  vs::ScriptHost host = vs::install_global_api();
  vexmora_core::ecs::World world;

  explicit WalkerScene(const vexmora_nav::NavMesh& mesh) {
    const auto pairs = nts::level_f_pairs();
    for (int i = 0; i < kWalkers; ++i) {
      auto e = world.spawn();
      vexmora_core::ecs::Transform t;
      t.position = {pairs[i].a.x, pairs[i].a.y, pairs[i].a.z};
      world.insert(e, t);
    }
    vs::check_scene_resync(host, world);
    vs::set_navmesh(host, mesh);
    std::string source = "for i = 0, " + std::to_string(kWalkers - 1) + " do\n";
    source += "  local a = nav.agent({__id = i}, {radius = 0.4})\n";
    source += "  a:moveTo(END(i))\nend\n";
    // The ends come from a global function the bench defines first.
    std::string ends = "local e = {";
    for (int i = 0; i < kWalkers; ++i)
      ends += "{" + std::to_string(pairs[i].b.x) + "," + std::to_string(pairs[i].b.y) + "," +
              std::to_string(pairs[i].b.z) + "},";
    ends += "}\nfunction END(i) local p = e[i + 1]; return vec3(p[1], p[2], p[3]) end\n";
    (void)vs::run_chunk(host, ends, "ends");
    (void)vs::run_chunk(host, source, "enrol");
  }
};

void BM_AgentStepVersusCrowdStep(benchmark::State& state) {
  const vexmora_nav::NavMesh mesh = nts::level_f_mesh();
  double hosted = 0.0, bare = 0.0;
  std::size_t walkers = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WalkerScene scene(mesh);
    vexmora_nav::NavAgents crowd = nts::level_f_crowd(kWalkers);
    walkers = scene.host.nav_agents->borrow()->bindings.size();
    state.ResumeTiming();
    auto start = Clock::now();
    for (int s = 0; s < kSteps; ++s) vs::step_nav_agents(scene.host, 1.0f / 60.0f);
    hosted += seconds_since(start);
    start = Clock::now();
    for (int s = 0; s < kSteps; ++s) crowd.step(&mesh, 1.0f / 60.0f);
    bare += seconds_since(start);
    benchmark::DoNotOptimize(crowd.slots.data());
  }
  const double steps = static_cast<double>(state.iterations()) * kSteps;
  state.counters["agent_step_ms"] = hosted / steps * 1e3;
  state.counters["crowd_step_ms"] = bare / steps * 1e3;
  state.counters["ratio"] = hosted / bare;
  state.counters["walkers"] = static_cast<double>(walkers);
}
BENCHMARK(BM_AgentStepVersusCrowdStep)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
