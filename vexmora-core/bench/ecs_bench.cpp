// Creating a million entities with two components, and walking them.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"

using namespace vexmora_core::ecs;

namespace {

struct Velocity {
  static constexpr std::string_view component_type_name = "vexmora_bench::Velocity";
  double x = 0, y = 0, z = 0;
};

constexpr std::int64_t kEntities = 1'000'000;

void fill(World& w, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    const Entity e = w.spawn();
    Transform t;
    t.position = DVec3{static_cast<double>(i), 0, 0};
    w.insert(e, t);
    w.insert(e, Velocity{1, 2, 3});
  }
}

void BM_CreateWithTwoComponents(benchmark::State& state) {
  for (auto _ : state) {
    World w;
    fill(w, kEntities);
    benchmark::DoNotOptimize(w.changes());
    state.PauseTiming();
    { World gone = std::move(w); }  // teardown is not part of creation
    state.ResumeTiming();
  }
  state.counters["entities/s"] =
      benchmark::Counter(static_cast<double>(kEntities), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CreateWithTwoComponents)->Unit(benchmark::kMillisecond);

// The same into a World whose lists and maps have already grown once (its
// slots freed again): creation without fresh memory from the system.
void BM_RecreateWithTwoComponents(benchmark::State& state) {
  World w;
  fill(w, kEntities);
  auto clear = [&] {
    for (std::uint32_t i = 0; i < kEntities; ++i) w.despawn(i, w.generations()[i]);
  };
  clear();
  for (auto _ : state) {
    fill(w, kEntities);
    benchmark::DoNotOptimize(w.changes());
    state.PauseTiming();
    clear();
    state.ResumeTiming();
  }
  state.counters["entities/s"] =
      benchmark::Counter(static_cast<double>(kEntities), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RecreateWithTwoComponents)->Unit(benchmark::kMillisecond);

// Walks the Transform column densely and reaches each entity's Velocity by
// index, the way systems join two components.
void BM_IterateTwoComponents(benchmark::State& state) {
  World w;
  fill(w, kEntities);
  const double dt = 1.0 / 60.0;
  for (auto _ : state) {
    ComponentColumn<Transform>& transforms = w.column_mut<Transform>();
    const ComponentColumn<Velocity>* velocities = w.column<Velocity>();
    for (auto& entry : transforms.dense_mut()) {
      if (const Velocity* v = velocities->value_of(entry.entity.index)) {
        entry.value.position.x += v->x * dt;
        entry.value.position.y += v->y * dt;
        entry.value.position.z += v->z * dt;
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["entities/s"] =
      benchmark::Counter(static_cast<double>(kEntities), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IterateTwoComponents)->Unit(benchmark::kMillisecond);

// The same walk through the typed get, as code outside a whole-column pass does.
void BM_GetTwoComponentsByIndex(benchmark::State& state) {
  World w;
  fill(w, kEntities);
  for (auto _ : state) {
    double sum = 0;
    for (std::uint32_t i = 0; i < kEntities; ++i) {
      const Transform* t = w.get<Transform>(i);
      const Velocity* v = w.get<Velocity>(i);
      if (t && v) sum += t->position.x * v->x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["entities/s"] =
      benchmark::Counter(static_cast<double>(kEntities), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GetTwoComponentsByIndex)->Unit(benchmark::kMillisecond);

}  // namespace
