// The animator runtime's per-frame bookkeeping for 1,000 unchanged instances
// of one rigged model (60 joints, a controller of two layers): the staleness
// test of every instance plus the frame's animator table, against its anchor
// in the same run: one pose evaluation of each of the same 1,000 animators.
// Goal: the bookkeeping at most 0.1 x the evaluations (median CPU times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "anim/library.hpp"
#include "anim_bench_scene.hpp"
#include "anim/runtime.hpp"
#include "vexmora_core/matter.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace vexmora_editor::anim;

constexpr int kInstances = 1000;
using anim_bench::bench_skeleton;

struct BenchScene {
  ShellAnim anim;
  World world;
  RigMap rigs;
  std::vector<Entity> entities;

  BenchScene() {
    RigBinding rig;
    rig.skeleton = bench_skeleton();
    vexmora_editor::project::LoadedModel model;
    model.rig = std::move(rig);
    rigs.emplace("models/hero.glb", std::move(model));

    anim_bench::bench_library(*anim.library);

    namespace m = vexmora_core::matter;
    for (int i = 0; i < kInstances; ++i) {
      Entity e = world.spawn();
      world.insert(e, m::Name{"hero" + std::to_string(i)});
      world.insert(e, m::Matter{m::Matter::Mesh{"models/hero.glb"}});
      world.insert(e, m::AnimController{"hero"});
      auto built = build_animator_instance(anim, world, rigs, e);
      if (!built) std::abort();
      vexmora_anim::anim_evaluate_pose(built->animator, 0.001f * float(i));
      anim.runtime.instances.emplace(e, std::move(*built));
      entities.push_back(e);
    }
  }
};

BenchScene& bench_scene() {
  static BenchScene scene;
  return scene;
}

void BM_StalenessAndFrameTable(benchmark::State& state) {
  BenchScene& s = bench_scene();
  for (auto _ : state) {
    std::size_t stale = 0;
    for (const Entity e : s.entities) stale += animator_is_stale(s.anim.runtime, s.world, s.rigs, e);
    FrameAnimatorTable table = frame_animator_table(s.anim.runtime);
    if (stale != 0 || table.size() != s.entities.size())
      state.SkipWithError("an unchanged instance went stale");
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_StalenessAndFrameTable)->Unit(benchmark::kMicrosecond);

void BM_EvaluatePoses(benchmark::State& state) {
  BenchScene& s = bench_scene();
  for (auto _ : state) {
    for (auto& [entity, instance] : s.anim.runtime.instances) {
      vexmora_anim::anim_evaluate_pose(instance.animator, 1.0f / 60.0f);
      instance.animator.fired_events.clear();
    }
    benchmark::DoNotOptimize(s.anim.runtime.instances.begin()->second.animator.output.data());
  }
}
BENCHMARK(BM_EvaluatePoses)->Unit(benchmark::kMicrosecond);

void print_anim_runtime_figures(const vx_bench::RatioReporter& r) {
  const double ours = r.nanoseconds("BM_StalenessAndFrameTable") / 1e3, anchor = r.nanoseconds("BM_EvaluatePoses") / 1e3;
  if (ours > 0 && anchor > 0)
    std::printf(
        "\n1000 staleness tests + frame table %.1f us, 1000 pose evaluations %.1f us: ratio %.3f (goal at "
        "most 0.100)\n",
        ours, anchor, ours / anchor);
}

}  // namespace

int main(int argc, char** argv) {
  // Single runs drift; five interleaved repetitions and their medians compare steadily.
  return vx_bench::run_with_ratios(argc, argv, {},
                                   {.print_after = print_anim_runtime_figures, .default_repetitions = 5});
}
