// 100,000 `apply_component_property` writes of a part material's `roughness`
// ("Material:Body") and of the lighting's `fogStart` ("Light") across a
// 1,000-node world, against the same fields stored through `World::get_mut`
// in a bare loop, in the same run; reports both ratios and the allocations a
// counting allocator saw on the number path (which should be none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/material.hpp>
#include <vexmora_core/matter.hpp>

#include "vexmora_script/components.hpp"

namespace {

// Counts calls to the replaced operator new over the whole program; the benchmark reads it before
// and after the timed writes and keeps the difference.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Replacement allocation functions must sit at global scope, which is why the unnamed namespace is
// closed around them.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for zero bytes, but operator new must not, so a zero request asks for
  // one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using Clock = std::chrono::steady_clock;

// With 100,000 writes over 1,000 nodes, each loop visits every node 100 times.
constexpr int kNodes = 1000;
constexpr int kWrites = 100000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ComponentWritesVersusGetMut(benchmark::State& state) {
  World world;
  std::vector<Entity> nodes;
  for (int i = 0; i < kNodes; ++i) {
    Entity e = world.spawn();
    world.insert(e, vexmora_core::ecs::Transform{});
    world.insert(e, vexmora_core::matter::Light{});
    vexmora_core::material::ObjectMaterials parts;
    // The part has to exist under this key before timing starts, because the bare loop
    // dereferences the result of its find without a check.
    parts.parts["Body"] = vexmora_core::material::Material{};
    world.insert(e, parts);
    nodes.push_back(e);
  }
  // One untimed round warms the part-name scratch and the World's journal.
  for (int i = 0; i < kWrites; ++i) {
    vexmora_script::apply_component_property(world, nodes[i % kNodes], "Material:Body", "roughness", 0.5);
    vexmora_script::apply_component_property(world, nodes[i % kNodes], "Light", "fogStart", 1.0);
  }

  double path_material = 0, bare_material = 0, path_light = 0, bare_light = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    // Taken after setup and the warming round, so only allocations in the two property-path loops
    // are added; the bare loops run after the difference is taken.
    const std::uint64_t before = g_allocations.load();
    auto t = Clock::now();
    // Values run from 0 to 0.99999. Node 0 gets 0 at write 0 and 0.01 at write 1,000, so
    // successive writes to a node always change the value.
    for (int i = 0; i < kWrites; ++i)
      vexmora_script::apply_component_property(world, nodes[i % kNodes], "Material:Body", "roughness", i * 1e-5);
    path_material += seconds_since(t);
    t = Clock::now();
    for (int i = 0; i < kWrites; ++i)
      vexmora_script::apply_component_property(world, nodes[i % kNodes], "Light", "fogStart", i * 1e-3);
    path_light += seconds_since(t);
    allocations += g_allocations.load() - before;

    t = Clock::now();
    for (int i = 0; i < kWrites; ++i) {
      // The component is looked up again on every write, as a single property write would need;
      // hoisting the pointer out would change what the ratio compares.
      auto* parts = world.get_mut<vexmora_core::material::ObjectMaterials>(nodes[i % kNodes].index);
      parts->parts.find("Body")->second.roughness = static_cast<float>(i * 1e-5);
    }
    bare_material += seconds_since(t);
    t = Clock::now();
    for (int i = 0; i < kWrites; ++i)
      world.get_mut<vexmora_core::matter::Light>(nodes[i % kNodes].index)->fog_start = static_cast<float>(i * 1e-3);
    bare_light += seconds_since(t);
    benchmark::ClobberMemory();
  }
  // Times are averaged per iteration, while the ratios divide the totals, where the iteration
  // count cancels out. The allocation counter stays a sum: 2 allocations in each of 5 iterations
  // would show as 10.
  const double n = static_cast<double>(state.iterations());
  state.counters["material_path_ms"] = path_material / n * 1e3;
  state.counters["material_bare_ms"] = bare_material / n * 1e3;
  state.counters["material_ratio"] = path_material / bare_material;
  state.counters["light_path_ms"] = path_light / n * 1e3;
  state.counters["light_bare_ms"] = bare_light / n * 1e3;
  state.counters["light_ratio"] = path_light / bare_light;
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ComponentWritesVersusGetMut)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
