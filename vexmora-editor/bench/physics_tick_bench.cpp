// One fixed tick of a Play frame with 1,000 boxes resting on a Collidable
// ground, against the physics step alone on the same world (the anchor), in
// the same run: what the tick adds around the step (the scripts' body
// views, the script writes, the contact hooks) must stay below 0.3 of the
// step. Prints the ratio of the overhead to the step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_physics/world.hpp"
#include "vx_bench/scratch.hpp"

using namespace vexmora_editor;
using Clock = std::chrono::steady_clock;
namespace m = vexmora_core::matter;

namespace {

void BM_FixedTickVersusPhysicsStep(benchmark::State& state) {
  // The project is an empty scratch folder of this run's own, held as a root.
  const vx_bench::Scratch scratch("physics-tick-bench");
  const std::filesystem::path& dir = scratch.path();
  {
    app::Editor editor{app::EditorInit{"bench", dir}};
    editor.app.console.echo = false;
    auto& world = editor.world.entities;
    auto gravity = world.spawn();
    world.insert(gravity, vexmora_core::ecs::Transform{});
    world.insert(gravity, m::Matter{m::Matter::GravityVolume{}});
    auto ground = world.spawn();
    vexmora_core::ecs::Transform g;
    g.position = {0.0, -0.5, 0.0};
    g.scale = {80.0f, 1.0f, 80.0f};
    world.insert(ground, g);
    world.insert(ground, m::Matter{m::Matter::Primitive{}});
    world.insert(ground, m::Collidable{});
    for (int i = 0; i < 1000; ++i) {
      auto e = world.spawn();
      vexmora_core::ecs::Transform t;
      t.position = {(i % 32) * 1.5 - 24.0, 0.75, (i / 32) * 1.5 - 24.0};
      world.insert(e, t);
      m::RigidBody body;
      body.shape = m::RigidBody::kBox;
      world.insert(e, body);
    }
    play::toggle_play(editor);
    const float dt = editor.frame.tick_length;
    for (int i = 0; i < 300; ++i) frame::run_fixed_ticks(editor, dt);  // settle

    vexmora_physics::PhysicsWorld& sim = *editor.world.physics->simulation();
    double tick_s = 0, step_s = 0;
    for (auto _ : state) {
      auto t0 = Clock::now();
      frame::run_fixed_ticks(editor, dt);
      tick_s += std::chrono::duration<double>(Clock::now() - t0).count();
      auto t1 = Clock::now();
      vexmora_physics::physics_world_step(sim, dt, std::nullopt);
      step_s += std::chrono::duration<double>(Clock::now() - t1).count();
      sim.contact_events.clear();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tick_ms"] = tick_s / n * 1e3;
    state.counters["step_ms"] = step_s / n * 1e3;
    state.counters["overhead"] = (tick_s - step_s) / step_s;
    std::printf("(run_fixed_ticks - physics_world_step) / physics_world_step = %.3f (limit 0.3)\n",
                (tick_s - step_s) / step_s);
  }
}
BENCHMARK(BM_FixedTickVersusPhysicsStep)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
