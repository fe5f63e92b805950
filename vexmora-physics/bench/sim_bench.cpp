// Milliseconds per substep: capsules walking on a 20,000-triangle floor, and
// piles of one-box assemblies on a slab.
#include <benchmark/benchmark.h>

#include "character_scene.hpp"

namespace {

using namespace physics_bench;
using namespace vexmora_physics;

constexpr float kStep = 1.0f / 120.0f;

void BM_WalkingCapsules(benchmark::State& state) {
  // Static because the library may call this function several times for one argument, and the
  // floor is the same each time. The world is rebuilt on every call.
  static const FloorMesh floor = make_floor();
  const auto walkers = make_walkers(static_cast<int>(state.range(0)));
  PhysicsWorld world = make_world(floor);
  add_walkers(world, walkers);
  long substep = 0;
  // Half a second of simulated time, enough to fall the 0.05 gap under each capsule. The counter
  // carries on into the timed loop, so the turning pattern continues from substep 60.
  for (; substep < 60; ++substep) {  // settle onto the floor
    set_walk(world, walkers, substep);
    physics_substep(world, kStep);
  }
  for (auto _ : state) {
    set_walk(world, walkers, substep++);
    physics_substep(world, kStep);
  }
  std::size_t grounded = 0;
  for (const SimBody& b : world.bodies) grounded += b.grounded ? 1 : 0;
  // A value of 1 means that every capsule stood on the floor at the end; a lower one shows that
  // part of the work measured was falling.
  state.counters["grounded"] = static_cast<double>(grounded) / static_cast<double>(walkers.size());
}
BENCHMARK(BM_WalkingCapsules)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_PiledBoxes(benchmark::State& state) {
  PhysicsWorld world = build_physics_world(World{}, {}, {GravitySource::uniform(Vec3(0, -9.8f, 0))}, DVec3(0),
                                           vexmora_core::layers::default_layer_table());
  add_static_box(world, DVec3(0, -0.5, 0), Vec3(50, 0.5f, 50), Quat{}, ColliderTag{});
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) {
    AssemblyPart p;
    p.kind = AssemblyPart::kBox;
    p.size = Vec3(0.5f);
    p.mass = 1.0f;
    p.id = static_cast<std::uint64_t>(i);
    // Columns of five boxes on a grid, slightly staggered.
    const int column = i / 5, level = i % 5;
    // Box 7 is column 1, level 2, and lands at (1.6, 2.65, 0). Levels are 1.05 apart for boxes 1
    // high, so each starts 0.05 clear of the one below.
    const Vec3 at(static_cast<float>(column % 8) * 1.5f + 0.05f * static_cast<float>(level),
                  0.55f + 1.05f * static_cast<float>(level), static_cast<float>(column / 8) * 1.5f);
    world.assemblies.push_back(build_compound_shape(at, Quat{}, {p}));
  }
  // Closes the starting gaps before timing, so the loop measures piles in contact.
  for (int k = 0; k < 60; ++k) physics_substep(world, kStep);
  for (auto _ : state) physics_substep(world, kStep);
}
BENCHMARK(BM_PiledBoxes)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
