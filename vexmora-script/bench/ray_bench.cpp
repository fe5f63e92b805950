// 10,000 script `raycast` calls over 1,000 static boxes and 100 bodies
// against the same 10,000 rays cast straight from C++ on the same lists, in
// the same run: the script call, its argument reading and the hit table
// together should cost at most 1.5 times the two queries alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "vexmora_physics/queries.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
namespace phys = vexmora_physics;

constexpr int kRays = 10000;

// Boxes on a 40 x 25 grid 2 m apart, their tops at y 0.5.
std::vector<phys::StaticCollider> boxes() {
  phys::PhysicsWorld w;
  for (int i = 0; i < 1000; ++i)
    phys::add_static_box(w, DVec3((i % 40) * 2.0, 0.0, (i / 40) * 2.0), Vec3(0.5f), Quat(1, 0, 0, 0),
                         {static_cast<std::uint32_t>(i + 1), 0, false});
  return std::move(w.statics);
}

// Balls of radius 0.5 on a 10 x 10 grid at y 3.
std::vector<phys::ColliderRecord> bodies() {
  std::vector<phys::ColliderRecord> out;
  for (int i = 0; i < 100; ++i) {
    phys::ColliderRecord r;
    r.entity = 2000 + i;
    r.radius = 0.5f;
    r.position = Vec3((i % 10) * 8.0f + 1.0f, 3.0f, (i / 10) * 5.0f + 1.0f);
    out.push_back(r);
  }
  return out;
}

// The ray starts, straight down from y 10 over the grid; the script makes
// the same ones.
Vec3 ray_start(int k) { return Vec3(static_cast<float>((k * 37) % 80), 10.0f, static_cast<float>((k * 53) % 50)); }

void BM_ScriptRaycast(benchmark::State& state) {
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  *host.static_colliders->borrow_mut() = boxes();
  *host.collider_snapshot->borrow_mut() = bodies();
  if (!vexmora_script::run_chunk(host, R"(
    function cast_all()
      local hits = 0
      for k = 0, 9999 do
        if raycast((k * 37) % 80, 10, (k * 53) % 50, 0, -1, 0, 20) then hits += 1 end
      end
      return hits
    end)",
                                 "bench"))
    state.SkipWithError("the chunk did not load");
  lua_State* L = host.state();
  for (auto _ : state) {
    lua_getglobal(L, "cast_all");
    if (lua_pcall(L, 0, 1, 0) != 0 || lua_tonumber(L, -1) == 0) {
      state.SkipWithError("the rays hit nothing");
      break;
    }
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_ScriptRaycast)->Unit(benchmark::kMillisecond);

void BM_NativeRaycast(benchmark::State& state) {
  const auto statics = boxes();
  const auto records = bodies();
  const Vec3 down(0.0f, -1.0f, 0.0f);
  for (auto _ : state) {
    int hits = 0;
    for (int k = 0; k < kRays; ++k) {
      auto s = phys::raycast_colliders(statics, ray_start(k), down, 20.0f, 0xffffffffu);
      auto b = phys::raymarch_bodies(records, ray_start(k), down, 20.0f, {}, 0xffffffffu);
      hits += (s || b) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}
BENCHMARK(BM_NativeRaycast)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv, {{"BM_ScriptRaycast", "BM_NativeRaycast", "script raycast / raycast_colliders + raymarch_bodies",
                    "at most 1.5"}});
}
