// The triangle-mesh collider against Bullet's btBvhTriangleMeshShape on the
// same 100,000-triangle height map and the same rays, in one run; prints the
// ratios at the end.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <btBulletCollisionCommon.h>
#pragma GCC diagnostic pop

#include "height_map.hpp"
#include "vexmora_physics/mesh_shape.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace physics_bench;

const HeightMap& terrain() {
  static const HeightMap m = make_height_map();
  return m;
}

const std::vector<Ray>& rays() {
  static const std::vector<Ray> r = make_rays(4096);
  return r;
}

std::unique_ptr<btTriangleIndexVertexArray> bullet_mesh() {
  const HeightMap& m = terrain();
  return std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(m.indices.size() / 3), reinterpret_cast<int*>(const_cast<std::uint32_t*>(m.indices.data())),
      static_cast<int>(3 * sizeof(std::uint32_t)), static_cast<int>(m.vertices.size()),
      const_cast<btScalar*>(&m.vertices[0].x), static_cast<int>(sizeof(Vec3)));
}

void BM_Ours_Build(benchmark::State& state) {
  for (auto _ : state) {
    auto shape = vexmora_physics::build_mesh_shape(terrain().vertices, terrain().indices, {}, {});
    benchmark::DoNotOptimize(shape.get());
  }
}
BENCHMARK(BM_Ours_Build)->Unit(benchmark::kMillisecond);

void BM_Bullet_Build(benchmark::State& state) {
  auto mesh = bullet_mesh();
  for (auto _ : state) {
    btBvhTriangleMeshShape shape(mesh.get(), true, true);
    benchmark::DoNotOptimize(&shape);
  }
}
BENCHMARK(BM_Bullet_Build)->Unit(benchmark::kMillisecond);

void BM_Ours_Ray(benchmark::State& state) {
  auto shape = vexmora_physics::build_mesh_shape(terrain().vertices, terrain().indices, {}, {});
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& r = rays()[i++ & 4095];
    hits += shape->ray_cast(r.origin, r.dir, r.length).tag == vexmora_physics::RayTag::Hit;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Ours_Ray);

void BM_Bullet_Ray(benchmark::State& state) {
  auto mesh = bullet_mesh();
  btBvhTriangleMeshShape shape(mesh.get(), true, true);
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  btCollisionObject object;
  object.setCollisionShape(&shape);
  world.addCollisionObject(&object);
  world.updateAabbs();
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& r = rays()[i++ & 4095];
    const btVector3 from(r.origin.x, r.origin.y, r.origin.z);
    const Vec3 end = r.origin + r.dir * r.length;
    const btVector3 to(end.x, end.y, end.z);
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    world.rayTest(from, to, cb);
    hits += cb.hasHit();
  }
  world.removeCollisionObject(&object);
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Bullet_Ray);

void BM_Ours_NearestPoint(benchmark::State& state) {
  auto shape = vexmora_physics::build_mesh_shape(terrain().vertices, terrain().indices, {}, {});
  const auto points = make_near_points(4096);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vexmora_physics::closest_point_on_mesh(*shape, points[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ours_NearestPoint);

void print_bullet_figures(const vx_bench::RatioReporter& r) {
  const double ours_build = r.nanoseconds("BM_Ours_Build"), bullet_build = r.nanoseconds("BM_Bullet_Build");
  const double ours_ray = r.nanoseconds("BM_Ours_Ray"), bullet_ray = r.nanoseconds("BM_Bullet_Ray");
  std::printf("\nbuild: ours %.2f ms, Bullet %.2f ms, ours takes %.2fx Bullet's time (target at most 1.0x)\n",
              ours_build / 1e6, bullet_build / 1e6, bullet_build > 0 ? ours_build / bullet_build : 0.0);
  std::printf("rays: ours %.0f/s, Bullet %.0f/s, ours %.2fx Bullet's rate (target at least 1.0x)\n", 1e9 / ours_ray,
              1e9 / bullet_ray, ours_ray > 0 ? bullet_ray / ours_ray : 0.0);
  std::printf("nearest points within 1 unit: %.0f/s (target at least 500000/s)\n",
              1e9 / r.nanoseconds("BM_Ours_NearestPoint"));
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Both builds allocate megabytes and free them each iteration. Left to
  // itself the allocator sometimes hands that memory back to the system and
  // sometimes keeps it, depending on earlier allocations, and on a virtual
  // machine first touches of returned memory can cost more than the build:
  // the times then jump between runs. Keeping freed memory makes every run
  // measure the same thing for both sides; GLIBC_TUNABLES cannot override
  // this, so comment it out to time builds into fresh memory.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = print_bullet_figures});
}
