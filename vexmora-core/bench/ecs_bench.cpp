// Creating a million entities with two components, and walking them; each
// case also runs on two plain parallel std::vectors, the floor for the same
// work through the C library's heap, and the ratios to it are printed at the
// end. The store maps its large lists on their own, on large pages where the
// system has them, so its creation can come in under that floor. By default the
// cases run five times in shuffled order (the machine may be shared) and the
// ratios use each case's median CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/transform.hpp"
#include "vx_bench/ratios.hpp"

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

// ---- the floor: the same work on two parallel vectors ----

struct Plain {
  std::vector<Transform> transforms;
  std::vector<Velocity> velocities;
};

void fill(Plain& p, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    Transform t;
    t.position = DVec3{static_cast<double>(i), 0, 0};
    p.transforms.push_back(t);
    p.velocities.push_back(Velocity{1, 2, 3});
  }
}

void BM_Floor_CreateWithTwoComponents(benchmark::State& state) {
  for (auto _ : state) {
    Plain p;
    fill(p, kEntities);
    benchmark::DoNotOptimize(p.transforms.data());
    state.PauseTiming();
    { Plain gone = std::move(p); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Floor_CreateWithTwoComponents)->Unit(benchmark::kMillisecond);

void BM_Floor_RecreateWithTwoComponents(benchmark::State& state) {
  Plain p;
  fill(p, kEntities);
  p.transforms.clear();
  p.velocities.clear();
  for (auto _ : state) {
    fill(p, kEntities);
    benchmark::DoNotOptimize(p.transforms.data());
    state.PauseTiming();
    p.transforms.clear();
    p.velocities.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Floor_RecreateWithTwoComponents)->Unit(benchmark::kMillisecond);

void BM_Floor_IterateTwoComponents(benchmark::State& state) {
  Plain p;
  fill(p, kEntities);
  const double dt = 1.0 / 60.0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < p.transforms.size(); ++i) {
      const Velocity& v = p.velocities[i];
      p.transforms[i].position.x += v.x * dt;
      p.transforms[i].position.y += v.y * dt;
      p.transforms[i].position.z += v.z * dt;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor_IterateTwoComponents)->Unit(benchmark::kMillisecond);

void BM_Floor_GetTwoComponentsByIndex(benchmark::State& state) {
  Plain p;
  fill(p, kEntities);
  for (auto _ : state) {
    double sum = 0;
    for (std::uint32_t i = 0; i < kEntities; ++i) sum += p.transforms[i].position.x * p.velocities[i].x;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Floor_GetTwoComponentsByIndex)->Unit(benchmark::kMillisecond);

void print_ecs_figures(const vx_bench::RatioReporter& r) {
  std::printf("\nentity store against two plain parallel vectors (median CPU ms of the repetitions)\n");
  for (const char* c : {"CreateWithTwoComponents", "RecreateWithTwoComponents", "IterateTwoComponents",
                        "GetTwoComponentsByIndex"}) {
    const double ours = r.nanoseconds(std::string("BM_") + c) / 1e6;
    const double floor = r.nanoseconds(std::string("BM_Floor_") + c) / 1e6;
    if (ours > 0 && floor > 0)
      std::printf("  %-26s store %8.2f ms  vectors %8.2f ms  ratio %5.2fx\n", c, ours, floor, ours / floor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Single runs drift; five interleaved repetitions and their medians compare steadily.
  return vx_bench::run_with_ratios(argc, argv, {},
                                   {.print_after = print_ecs_figures, .default_repetitions = 5});
}
