// A 10,000-node world in which 50 nodes' components are written each frame:
// the journal-driven check_scene_resync against a full rebuild of the same
// snapshot, in the same run; reports the ratio.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/script.hpp>

#include "vexmora_script/host.hpp"

namespace {

namespace matter = vexmora_core::matter;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

World make_world() {
  World w;
  for (int i = 0; i < 10000; ++i) {
    auto e = w.spawn();
    w.insert(e, Transform{});
    w.insert(e, matter::Name{"node" + std::to_string(i)});
    if (i % 4 == 0) w.insert(e, matter::Tags{{"enemy", "group" + std::to_string(i % 10)}});
    if (i % 3 == 0) w.insert(e, matter::Matter{matter::Matter::Mesh{"rock.glb"}});
    if (i % 5 == 0) w.insert(e, matter::Layer{"walls"});
    if (i % 7 == 0) {
      vexmora_core::script::Scripts s;
      s.entries.push_back({"enemy"});
      w.insert(e, s);
    }
  }
  return w;
}

void BM_ResyncVersusRebuild(benchmark::State& state) {
  World world = make_world();
  auto host = vexmora_script::make_bare_host();
  vexmora_script::check_scene_resync(host, world);  // first sync
  vexmora_script::NodeSnapshot spare;
  std::uint32_t next = 0;
  double resync_s = 0, rebuild_s = 0;
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) {
      std::uint32_t i = (next++ * 197) % 10000;
      world.insert(vexmora_core::ecs::Entity{i, 0}, matter::Layer{"floor" + std::to_string(k)});
    }
    double t0 = cpu_seconds();
    vexmora_script::check_scene_resync(host, world);
    double t1 = cpu_seconds();
    vexmora_script::rebuild_node_snapshot(spare, world);
    double t2 = cpu_seconds();
    resync_s += t1 - t0;
    rebuild_s += t2 - t1;
  }
  // The World's journal wraps every 16,384 entries (about 330 frames here),
  // and a wrap brings one full rebuild: counted, and part of the figure.
  state.counters["rebuilds"] = static_cast<double>(host.stats.snapshot_rebuilds - 1);
  double n = static_cast<double>(state.iterations());
  state.counters["resync_us"] = resync_s / n * 1e6;
  state.counters["rebuild_us"] = rebuild_s / n * 1e6;
  state.counters["ratio"] = resync_s / rebuild_s;
}
BENCHMARK(BM_ResyncVersusRebuild)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
