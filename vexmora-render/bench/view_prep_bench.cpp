// A view's preparation on a generated 10,000-node world (1,000 point lights,
// 200 colliders, 500 sorted sprites), against the copy of the world's Matter
// column that the preparation makes anyway, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/view_prep.hpp"

namespace {

namespace m = vexmora_core::matter;
using namespace vexmora_render;
using vexmora_core::ecs::Transform;

// The index alone decides what a node is, so every run builds the same world. The light spawned
// first has no Matter, which leaves exactly 10,000 entries in that column.
World generated_world() {
  World w;
  m::Light light;
  light.shadow_map = true;
  w.insert(w.spawn(), light);
  std::vector<Entity> groups;
  for (int i = 0; i < 10'000; ++i) {
    const Entity e = w.spawn();
    Transform t;
    t.position = {double(i % 100) * 3.0, double(i % 7), -double(i / 100) * 3.0};
    w.insert(e, t);
    if (i < 1'000) {
      m::Matter::PointLight p;
      p.intensity = 1.0f + float(i % 13);
      p.range = 4.0f + float(i % 5);
      p.shadows = i % 4 == 0;
      w.insert(e, m::Matter(p));
    } else if (i < 1'200) {
      w.insert(e, m::Matter(m::Matter::Primitive{m::Matter::Shape(i % 4)}));
      w.insert(e, m::Collidable{});
      if (i % 3 == 0) w.insert(e, m::RigidBody{});
    } else if (i < 1'700) {
      w.insert(e, m::Matter(m::Matter::Sprite{}));
      // Layers alternate, and the order runs from -32 to 31, so many sprites share a layer and
      // order.
      w.insert(e, m::Sorting{i % 2 ? "fg" : "bg", i % 64 - 32, i % 5 == 0});
    } else if (i % 50 == 0) {
      w.insert(e, m::Matter(m::Matter::Empty{}));
      groups.push_back(e);
    } else {
      w.insert(e, i % 3 ? m::Matter(m::Matter::Primitive{}) : m::Matter(m::Matter::Mesh{"m/rock.glb"}));
      // 1700 is a multiple of 50, so a group exists before the first node that needs a parent:
      // 1701 to 1749 hang under 1700, then 1750 starts the next group.
      if (!groups.empty()) w.insert(e, m::Parent{groups.back()});
    }
  }
  return w;
}

// Wall time from a monotonic clock, so waiting and work on other threads count too.
double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_ViewPrepVersusMatterCopy(benchmark::State& state) {
  const World w = generated_world();
  ViewRequest request;
  // The middle of the grid, which spans 0 to 297 in x and 0 to -297 in z.
  request.camera_position = {150, 3, -150};
  request.sorting_layers = {"Default", "bg", "fg"};
  double prep = 0, copy = 0;
  for (auto _ : state) {
    const double t0 = seconds();
    ViewState view = prepare_view(w, request);
    benchmark::DoNotOptimize(view.nodes.data());
    const double t1 = seconds();
    std::vector<std::pair<Entity, m::Matter>> nodes;
    const auto* matter = w.column<m::Matter>();
    // Reserving up front keeps regrowth out of the baseline. Both `view` and `nodes` are destroyed
    // at the end of the iteration, after t2, so freeing them is not timed.
    nodes.reserve(matter->size());
    for (const auto& entry : matter->dense()) nodes.emplace_back(entry.entity, entry.value);
    benchmark::DoNotOptimize(nodes.data());
    const double t2 = seconds();
    prep += t1 - t0;
    copy += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["prep_us"] = prep / n * 1e6;
  state.counters["copy_us"] = copy / n * 1e6;
  state.counters["ratio"] = prep / copy;
}
BENCHMARK(BM_ViewPrepVersusMatterCopy)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
