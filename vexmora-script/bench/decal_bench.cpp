// `decals.add` on a 10,000-triangle mesh collider against the triangle
// gathering alone on the same box, in the same run: the projection, the
// clipping, the store and the script call together should cost at most four
// times what finding the triangles does.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <lua.h>
}

#include "vexmora_physics/queries.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/decal_api.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
namespace phys = vexmora_physics;

// A 10 x 10 m sheet at y 0 of 100 x 50 cells: 10,000 triangles.
std::vector<phys::StaticCollider> sheet() {
  constexpr int nx = 100, nz = 50;
  std::vector<Vec3> v;
  std::vector<std::uint32_t> idx;
  for (int j = 0; j <= nz; ++j)
    for (int i = 0; i <= nx; ++i) v.emplace_back(i * 0.1f - 5.0f, 0.0f, j * 0.2f - 5.0f);
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      const std::uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      for (std::uint32_t k : {a, c, b, b, c, d}) idx.push_back(k);
    }
  phys::PhysicsWorld w;
  phys::add_static_mesh(w, DVec3(0.0), v, idx, {}, {}, {1, 0, false});
  return std::move(w.statics);
}

// The box a mark of size 1 facing up at (0.3, 0, 0.3) queries.
constexpr Vec3 kCentre{0.3f, 0.0f, 0.3f};
constexpr Vec3 kHalf{0.75f, 0.5f, 0.75f};

void BM_DecalsAdd(benchmark::State& state) {
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  *host.static_colliders->borrow_mut() = sheet();
  if (!vexmora_script::run_chunk(host,
                                 "local opts = {texture = 't.png', pos = vec3(0.3, 0, 0.3), normal = vec3(0, 1, 0), "
                                 "size = 1} function add_mark() return decals.add(opts) end",
                                 "bench"))
    state.SkipWithError("the chunk did not load");
  lua_State* L = host.state();
  for (auto _ : state) {
    lua_getglobal(L, "add_mark");
    if (lua_pcall(L, 0, 1, 0) != 0 || lua_isnil(L, -1)) {
      state.SkipWithError("decals.add laid nothing");
      break;
    }
    lua_pop(L, 1);
  }
}
BENCHMARK(BM_DecalsAdd);

void BM_CollectTrianglesInBox(benchmark::State& state) {
  const auto statics = sheet();
  for (auto _ : state) {
    auto found = phys::collect_triangles_in_box(statics, kCentre - kHalf, kCentre + kHalf, 0xffffffffu);
    benchmark::DoNotOptimize(found.triangles.data());
  }
}
BENCHMARK(BM_CollectTrianglesInBox);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv, {{"BM_DecalsAdd", "BM_CollectTrianglesInBox", "decals.add / collect_triangles_in_box", "at most 4"}});
}
