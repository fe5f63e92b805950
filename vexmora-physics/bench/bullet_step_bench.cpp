// The tick against Bullet's btDiscreteDynamicsWorld: the same piles of unit
// boxes (btBoxShape bodies stepped with stepSimulation(1/60, 2, 1/120)) and
// the same rays (rayTest into a btBvhTriangleMeshShape of the height map with
// 1,000 ball objects), in one run; prints the ratios at the end. The piles
// run twice on Bullet's side: as Bullet does by default, putting settled boxes
// to sleep, and with every box kept awake, as our assemblies always are. The
// kept-awake comparison steps both worlds in turns, a block of ticks each, so
// that a change in the machine's load meets both sides alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <btBulletDynamicsCommon.h>
#pragma GCC diagnostic pop

#include "pile_scene.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace physics_bench;

struct BulletWorld {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btDefaultMotionState>> states;
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  btRigidBody* add(btCollisionShape* shape, Vec3 at, float mass) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(at.x, at.y, at.z));
    states.push_back(std::make_unique<btDefaultMotionState>(t));
    bodies.push_back(std::make_unique<btRigidBody>(mass, states.back().get(), shape, inertia));
    world.addRigidBody(bodies.back().get());
    return bodies.back().get();
  }
  ~BulletWorld() {
    for (auto& b : bodies) world.removeRigidBody(b.get());
  }
};

// Seconds per tick of Bullet's pile; with `keep_awake` every box is kept from
// sleeping, as our assemblies never sleep, so the two rows show what Bullet
// saves by putting the settled boxes to sleep.
std::unique_ptr<BulletWorld> bullet_pile(int count, bool keep_awake) {
  auto b = std::make_unique<BulletWorld>();
  b->world.setGravity(btVector3(0, kGravity, 0));
  b->shapes.push_back(std::make_unique<btBoxShape>(btVector3(kFloorHalf, 0.5f, kFloorHalf)));
  b->add(b->shapes.back().get(), Vec3(0, -0.5f, 0), 0.0f);
  b->shapes.push_back(std::make_unique<btBoxShape>(btVector3(kBoxHalf, kBoxHalf, kBoxHalf)));
  btCollisionShape* box = b->shapes.back().get();
  for (const Vec3& at : pile_lattice(count)) {
    btRigidBody* body = b->add(box, at, 1.0f);
    if (keep_awake) body->setActivationState(DISABLE_DEACTIVATION);
  }
  return b;
}

void step_bullet(BulletWorld& b, int ticks) {
  for (int k = 0; k < ticks; ++k) b.world.stepSimulation(1.0f / 60.0f, 2, 1.0f / 120.0f);
}

void step_ours(vexmora_physics::PhysicsWorld& w, int ticks) {
  for (int k = 0; k < ticks; ++k) {
    vexmora_physics::physics_world_step(w, 1.0f / 60.0f, std::nullopt);
    w.contact_events.clear();
  }
}

double seconds_of(auto step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bullet_pile_seconds_per_tick(int count, bool keep_awake) {
  const auto b = bullet_pile(count, keep_awake);
  step_bullet(*b, kWarmTicks);
  return seconds_of([&] { step_bullet(*b, kTimedTicks); }) / kTimedTicks;
}

void BM_Bullet_PileTick(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(bullet_pile_seconds_per_tick(static_cast<int>(state.range(0)), false));
}
BENCHMARK(BM_Bullet_PileTick)->Arg(200)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Our pile and Bullet's kept awake, both warmed, then their timed ticks in
// turns: each block of ticks is stepped on one side and then the same ticks
// on the other, the side that goes first changing from block to block. The
// iteration's time is ours per tick; `bullet_ms` is Bullet's per tick and
// `ratio` the median of the blocks' paired ratios.
constexpr int kAlternatedBlocks = 27;

void BM_PileTicksAgainstBulletAwake(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vexmora_physics::PhysicsWorld ours = pile_world(count);
    const auto bullet = bullet_pile(count, true);
    step_ours(ours, kWarmTicks);
    step_bullet(*bullet, kWarmTicks);
    double ours_s = 0.0, bullet_s = 0.0;
    std::vector<double> ratios;
    for (int block = 0; block < kAlternatedBlocks; ++block) {
      const int ticks = (block + 1) * kTimedTicks / kAlternatedBlocks - block * kTimedTicks / kAlternatedBlocks;
      double o = 0.0, b = 0.0;
      if (block % 2 == 0) {
        o = seconds_of([&] { step_ours(ours, ticks); });
        b = seconds_of([&] { step_bullet(*bullet, ticks); });
      } else {
        b = seconds_of([&] { step_bullet(*bullet, ticks); });
        o = seconds_of([&] { step_ours(ours, ticks); });
      }
      ours_s += o;
      bullet_s += b;
      ratios.push_back(o / b);
    }
    std::sort(ratios.begin(), ratios.end());
    state.SetIterationTime(ours_s / kTimedTicks);
    state.counters["bullet_ms"] = 1e3 * bullet_s / kTimedTicks;
    state.counters["ratio"] = ratios[ratios.size() / 2];
  }
}
BENCHMARK(BM_PileTicksAgainstBulletAwake)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const HeightMap& terrain() {
  static const HeightMap m = make_height_map();
  return m;
}

const std::vector<Ray>& rays() {
  static const std::vector<Ray> r = make_rays(4096);
  return r;
}

void BM_Ours_SceneRays(benchmark::State& state) {
  const RayScene scene = ray_scene(terrain());
  std::size_t i = 0, hits = 0;
  for (auto _ : state) hits += scene_ray(scene, rays()[i++ & 4095]) ? 1 : 0;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Ours_SceneRays);

void BM_Bullet_SceneRays(benchmark::State& state) {
  const HeightMap& m = terrain();
  btTriangleIndexVertexArray mesh(static_cast<int>(m.indices.size() / 3),
                                  reinterpret_cast<int*>(const_cast<std::uint32_t*>(m.indices.data())),
                                  static_cast<int>(3 * sizeof(std::uint32_t)), static_cast<int>(m.vertices.size()),
                                  const_cast<btScalar*>(&m.vertices[0].x), static_cast<int>(sizeof(Vec3)));
  btBvhTriangleMeshShape shape(&mesh, true, true);
  btSphereShape ball(0.5f);
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  objects.push_back(std::make_unique<btCollisionObject>());
  objects.back()->setCollisionShape(&shape);
  world.addCollisionObject(objects.back().get());
  for (const Vec3& c : proxy_lattice()) {
    objects.push_back(std::make_unique<btCollisionObject>());
    objects.back()->setCollisionShape(&ball);
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(c.x, c.y, c.z));
    objects.back()->setWorldTransform(t);
    world.addCollisionObject(objects.back().get());
  }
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
  for (auto& o : objects) world.removeCollisionObject(o.get());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["hit_share"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Bullet_SceneRays);

void print_bullet_step_figures(const vx_bench::RatioReporter& r) {
  for (const char* n : {"200", "1000"}) {
    const std::string alternated = std::string("BM_PileTicksAgainstBulletAwake/") + n;
    const double ours = r.nanoseconds(alternated);
    const double bullet = r.nanoseconds(std::string("BM_Bullet_PileTick/") + n);
    std::printf("\npile of %s boxes: ours %.3f ms per tick, Bullet %.3f ms, ours takes %.2fx Bullet's time",
                n, ours / 1e6, bullet / 1e6, bullet > 0.0 ? ours / bullet : 0.0);
    std::printf("\npile of %s boxes, Bullet's boxes kept awake: ours %.3f ms per tick, Bullet %.3f ms, ours takes "
                "%.2fx Bullet's time (target at most 1.0x; the median of %d blocks stepped in turns)",
                n, ours / 1e6, r.counter(alternated, "bullet_ms"), r.counter(alternated, "ratio"), kAlternatedBlocks);
  }
  const double ours = r.nanoseconds("BM_Ours_SceneRays"), bullet = r.nanoseconds("BM_Bullet_SceneRays");
  std::printf("\nrays: ours %.0f/s, Bullet %.0f/s, ours %.2fx Bullet's rate (target at least 1.0x)\n",
              ours > 0.0 ? 1e9 / ours : 0.0, bullet > 0.0 ? 1e9 / bullet : 0.0, ours > 0.0 ? bullet / ours : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = print_bullet_step_figures});
}
