// The static-collider grid against Bullet's btDbvtBroadphase on the same
// 10,000 boxes and the same 100,000 sphere queries (as aabbTest over each
// sphere's box), in one run; prints the ratios at the end.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <btBulletCollisionCommon.h>
#pragma GCC diagnostic pop

#include "grid_boxes.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace physics_bench;

const std::vector<GridBox>& boxes() {
  static const std::vector<GridBox> b = make_boxes();
  return b;
}

const std::vector<GridQuery>& queries() {
  static const std::vector<GridQuery> q = make_queries();
  return q;
}

btVector3 bt(Vec3 v) { return btVector3(v.x, v.y, v.z); }

void fill_broadphase(btDbvtBroadphase& bp, btCollisionDispatcher& dispatcher) {
  int i = 0;
  for (const GridBox& b : boxes())
    bp.createProxy(bt(b.centre - b.half), bt(b.centre + b.half), BOX_SHAPE_PROXYTYPE,
                   reinterpret_cast<void*>(static_cast<std::intptr_t>(++i)), 1, -1, &dispatcher);
}

struct Counter : btBroadphaseAabbCallback {
  std::size_t found = 0;
  bool process(const btBroadphaseProxy*) override {
    ++found;
    return true;
  }
};

void BM_Ours_Rebuild(benchmark::State& state) {
  auto w = world_with_boxes(boxes());
  for (auto _ : state) {
    w.grid_fingerprint = 0;  // force a full pass
    vexmora_physics::rebuild_static_grid(w);
  }
}
BENCHMARK(BM_Ours_Rebuild)->Unit(benchmark::kMillisecond);

void BM_Bullet_Insert(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  for (auto _ : state) {
    state.PauseTiming();  // making and tearing down the tree is not insertion
    auto bp = std::make_unique<btDbvtBroadphase>();
    state.ResumeTiming();
    fill_broadphase(*bp, dispatcher);
    benchmark::DoNotOptimize(bp.get());
    state.PauseTiming();
    bp.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Bullet_Insert)->Unit(benchmark::kMillisecond);

// Runs every query through `query` (one of the grid queries) into one list.
template <auto query>
void ours_queries(benchmark::State& state) {
  auto w = world_with_boxes(boxes());
  vexmora_physics::rebuild_static_grid(w);
  std::vector<std::uint32_t> out;
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const GridQuery& q : queries()) {
      out.clear();
      query(w, q.centre, q.radius, out);
      found += out.size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}

// The overlap query answers what aabbTest answers: the colliders whose
// boxes overlap the query box (ours: bounding-sphere boxes, a little larger).
void BM_Ours_Queries(benchmark::State& state) { ours_queries<&vexmora_physics::grid_query_overlaps>(state); }
BENCHMARK(BM_Ours_Queries)->Unit(benchmark::kMillisecond);

// The cell query: everything filed in the touched cells, for reference.
void BM_Ours_CellQueries(benchmark::State& state) { ours_queries<&vexmora_physics::grid_query_sphere>(state); }
BENCHMARK(BM_Ours_CellQueries)->Unit(benchmark::kMillisecond);

void BM_Bullet_Queries(benchmark::State& state) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase bp;
  fill_broadphase(bp, dispatcher);
  std::size_t found = 0;
  for (auto _ : state) {
    Counter c;
    for (const GridQuery& q : queries()) bp.aabbTest(bt(q.centre - Vec3(q.radius)), bt(q.centre + Vec3(q.radius)), c);
    found = c.found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_Bullet_Queries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double rebuild = r.nanoseconds("BM_Ours_Rebuild"), insert = r.nanoseconds("BM_Bullet_Insert");
    if (rebuild > 0 && insert > 0)
      std::printf(
          "\ngrid rebuild: ours %.3f ms, Bullet insertion %.3f ms, ours takes %.2fx Bullet's time (target at most "
          "1.0x)\n",
          rebuild / 1e6, insert / 1e6, rebuild / insert);
    const double queries = r.nanoseconds("BM_Ours_Queries"), bullet = r.nanoseconds("BM_Bullet_Queries");
    if (queries > 0 && bullet > 0)
      std::printf("queries: ours %.0f/s, Bullet %.0f/s, ours %.2fx Bullet's rate (target at least 1.0x)\n",
                  1e5 * 1e9 / queries, 1e5 * 1e9 / bullet, bullet / queries);
    const double cells = r.nanoseconds("BM_Ours_CellQueries");
    if (cells > 0 && bullet > 0)
      std::printf("cell queries (every collider of the touched cells): ours %.0f/s, %.2fx Bullet's rate\n",
                  1e5 * 1e9 / cells, bullet / cells);
  }});
}
