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
#include "anim/runtime.hpp"
#include "vexmora_core/matter.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace vexmora_editor::anim;

constexpr int kInstances = 1000;
constexpr std::uint32_t kJoints = 60;
constexpr int kKeys = 16;

vexmora_anim::Skeleton bench_skeleton() {
  std::vector<vexmora_anim::Joint> joints;
  for (std::uint32_t i = 0; i < kJoints; ++i) {
    vexmora_anim::Joint j;
    if (i > 0) j.parent = i < 4 ? i - 1 : (i - 1) / 2 + 1;
    j.name = "bone" + std::to_string(i);
    j.rest.translation = vexmora_anim::Vec3(0.0f, 0.2f, 0.0f);
    joints.push_back(std::move(j));
  }
  return vexmora_anim::Skeleton(std::move(joints));
}

vexmora_scene::AnimClipDoc bench_clip(float phase) {
  vexmora_scene::AnimClipDoc doc;
  doc.duration = 1.0f;
  for (std::uint32_t j = 0; j < kJoints; ++j) {
    vexmora_scene::AnimChannelDoc c;
    c.node = "bone" + std::to_string(j);
    vexmora_scene::AnimTrackDoc3 t;
    vexmora_scene::AnimTrackDoc4 r;
    for (int k = 0; k < kKeys; ++k) {
      const float time = float(k) / float(kKeys - 1);
      const float a = phase + time * 6.28f + float(j);
      t.times.push_back(time);
      t.values.push_back({std::sin(a), 0.2f, 0.0f});
      r.times.push_back(time);
      r.values.push_back({std::sin(a) * 0.2f, 0.0f, 0.0f, 1.0f});
    }
    c.translation = std::move(t);
    c.rotation = std::move(r);
    doc.channels.push_back(std::move(c));
  }
  doc.events = {{0.25f, "onStep"}, {0.75f, "onStep"}};
  return doc;
}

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

    anim.library->clips = {
        {"anims/run", bench_clip(1.0f)}, {"anims/walk", bench_clip(0.0f)}, {"anims/wave", bench_clip(2.0f)}};
    vexmora_scene::AnimControllerDoc controller;
    vexmora_scene::AnimLayerDoc base, upper;
    base.name = "Base";
    base.states = {{.name = "Walk", .clip = "walk"}, {.name = "Run", .clip = "run"}};
    base.default_state = "Walk";
    upper.name = "Upper";
    upper.states = {{.name = "Wave", .clip = "wave"}};
    upper.default_state = "Wave";
    upper.weight = 0.5f;
    controller.layers = {base, upper};
    anim.library->controllers = {{"ctl/hero", controller}};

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
