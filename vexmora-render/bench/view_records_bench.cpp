// The draw records and uniforms of a view of 10,000 Primitive nodes, half of
// them outside the view, against packing 10,000 instances from ready
// matrices in the same run; and the same records with the view's counts
// written, against building them without.
#include <benchmark/benchmark.h>

#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vx_bench/ratios.hpp"

namespace {

namespace m = vexmora_core::matter;
using namespace vexmora_render;
using vexmora_core::ecs::Transform;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;

constexpr int kNodes = 10'000;

struct Scene {
  World world;
  ViewState view;
  DrawStores stores;
};

Scene& scene() {
  static Scene* s = [] {
    auto* out = new Scene;
    for (int i = 0; i < kNodes; ++i) {
      const Entity e = out->world.spawn();
      Transform t;
      // Odd nodes sit far beyond the view's reach.
      t.position = {double(i % 100) * 3.0 + (i % 2 ? 5000.0 : 0.0), double(i % 7), -double(i / 100) * 3.0};
      out->world.insert(e, t);
      out->world.insert(e, m::Matter(m::Matter::Primitive{m::Matter::Shape(i % 4)}));
      out->view.nodes.emplace_back(e, m::Matter(m::Matter::Primitive{m::Matter::Shape(i % 4)}));
    }
    out->view.view_proj = glm::translate(Mat4(1.0f), Vec3(0, 0, 0.5f)) * glm::scale(Mat4(1.0f), Vec3(1e-3f));
    out->stores.primitive_meshes = {0, 1, 2, 3};
    return out;
  }();
  return *s;
}

void BM_ViewRecords(benchmark::State& state) {
  Scene& s = scene();
  const UniformInputs inputs;
  std::size_t instances = 0;
  DrawRecords records;  // kept across views, as the renderer keeps it
  for (auto _ : state) {
    build_draw_records(s.world, s.view, ~0u, std::nullopt, s.stores, records);
    const ViewUniforms uniforms = build_view_uniforms(s.world, s.view, records, inputs);
    benchmark::DoNotOptimize(uniforms.field.params);
    instances = records.meshes.size();
  }
  state.counters["instances"] = double(instances);
}
BENCHMARK(BM_ViewRecords)->Unit(benchmark::kMicrosecond);

// The same view while the profiler counts: the counts of the records and
// the shadow counts of the uniforms are written after each.
void BM_ViewRecordsCounted(benchmark::State& state) {
  Scene& s = scene();
  const UniformInputs inputs;
  DrawRecords records;
  vexmora_core::profile::FrameProfiler profiler;
  for (auto _ : state) {
    build_draw_records(s.world, s.view, ~0u, std::nullopt, s.stores, records);
    write_view_counts(profiler, records, 16, 1, FrameCounts{});
    const ViewUniforms uniforms = build_view_uniforms(s.world, s.view, records, inputs);
    write_shadow_counts(profiler, uniforms, inputs.proxies_found);
    benchmark::DoNotOptimize(uniforms.field.params);
    benchmark::DoNotOptimize(profiler.counts);
  }
}
BENCHMARK(BM_ViewRecordsCounted)->Unit(benchmark::kMicrosecond);

void BM_MakeRasterInstanceAnchor(benchmark::State& state) {
  std::vector<Mat4> matrices;
  for (int i = 0; i < kNodes; ++i) matrices.push_back(glm::translate(Mat4(1.0f), Vec3(float(i), 0, 0)));
  std::vector<RasterInstance> out(kNodes);
  const InstanceParams params;
  for (auto _ : state) {
    for (int i = 0; i < kNodes; ++i) out[i] = make_raster_instance(matrices[i], params);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MakeRasterInstanceAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv,
                                   {{"BM_ViewRecords", "BM_MakeRasterInstanceAnchor",
                                     "view records / make_raster_instance anchor", "goal <= 3x"},
                                    {"BM_ViewRecordsCounted", "BM_ViewRecords",
                                     "view records counted / uncounted", "goal <= 1.1x"}});
}
