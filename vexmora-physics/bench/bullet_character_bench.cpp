// Walking capsules against Bullet: the same 1,000 capsules (btCapsuleShape of
// radius 0.4 and height 1.8, angular factor 0, velocity set each step) on a
// btBvhTriangleMeshShape of the same 20,000 triangles, stepped at 1/120 s,
// beside our substep in the same run; prints the ratio at the end.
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

#include "character_scene.hpp"
#include "vx_bench/ratios.hpp"

namespace {

using namespace physics_bench;
constexpr float kStep = 1.0f / 120.0f;

// Built on first use and then shared, so both sides walk on the same triangles. It lives until the
// program ends, which the Bullet mesh relies on because it points into these arrays.
const FloorMesh& floor_mesh() {
  static const FloorMesh f = make_floor();
  return f;
}

void BM_Ours_Capsules(benchmark::State& state) {
  const auto walkers = make_walkers(static_cast<int>(state.range(0)));
  vexmora_physics::PhysicsWorld world = make_world(floor_mesh());
  add_walkers(world, walkers);
  long substep = 0;
  // Sixty untimed substeps, half a second at 1/120 s, let the capsules settle first. The timed
  // loop carries on from substep 60, so the walk does not start over.
  for (; substep < 60; ++substep) {
    set_walk(world, walkers, substep);
    vexmora_physics::physics_substep(world, kStep);
  }
  for (auto _ : state) {
    set_walk(world, walkers, substep++);
    vexmora_physics::physics_substep(world, kStep);
  }
}
BENCHMARK(BM_Ours_Capsules)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Bullet_Capsules(benchmark::State& state) {
  const auto walkers = make_walkers(static_cast<int>(state.range(0)));
  const FloorMesh& f = floor_mesh();
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, -9.8f, 0));

  // Bullet keeps these pointers and copies nothing. The strides tell it to read three indices per
  // triangle and to step one whole Vec3 from vertex to vertex.
  btTriangleIndexVertexArray mesh(static_cast<int>(f.indices.size() / 3),
                                  reinterpret_cast<int*>(const_cast<std::uint32_t*>(f.indices.data())),
                                  3 * sizeof(std::uint32_t), static_cast<int>(f.vertices.size()),
                                  const_cast<btScalar*>(&f.vertices[0].x), sizeof(vexmora_physics::Vec3));
  btBvhTriangleMeshShape floor_shape(&mesh, true);
  btDefaultMotionState floor_motion;
  // Mass 0 makes the floor a static body.
  btRigidBody floor(btRigidBody::btRigidBodyConstructionInfo(0, &floor_motion, &floor_shape));
  world.addRigidBody(&floor);

  // Bullet's capsule height is the distance between the two cap centres, so 1.0 plus two radii of
  // 0.4 gives the full 1.8.
  btCapsuleShape capsule(0.4f, 1.0f);
  btVector3 inertia;
  capsule.calculateLocalInertia(1.0f, inertia);
  // Bodies hold raw pointers to their motion states. Declared first, the states are destroyed
  // after the bodies.
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  for (const Walker& w : walkers) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(w.start.x, w.start.y, w.start.z));
    motions.push_back(std::make_unique<btDefaultMotionState>(t));
    bodies.push_back(std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(1.0f, motions.back().get(), &capsule, inertia)));
    // With no angular response, contacts cannot tip a capsule over.
    bodies.back()->setAngularFactor(0.0f);
    // A sleeping capsule would drop out of the work being timed.
    bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(bodies.back().get());
  }
  long substep = 0;
  auto step = [&] {
    for (std::size_t i = 0; i < walkers.size(); ++i) {
      const auto v = walk_at(walkers[i], substep);
      const btVector3 now = bodies[i]->getLinearVelocity();
      // Only x and z are replaced; the vertical speed stays as gravity and the floor contacts left
      // it.
      bodies[i]->setLinearVelocity(btVector3(v.x, now.y(), v.z));
    }
    // With 0 as the substep limit, Bullet takes one step of exactly kStep instead of saving up
    // time for fixed steps.
    world.stepSimulation(kStep, 0);
    ++substep;
  };
  while (substep < 60) step();
  for (auto _ : state) step();
  // The world holds raw pointers and outlives the bodies, so they must leave it before they are
  // destroyed.
  for (auto& b : bodies) world.removeRigidBody(b.get());
  world.removeRigidBody(&floor);
}
// The argument becomes part of the reported name, and main looks the times up with that `/1000`
// ending.
BENCHMARK(BM_Bullet_Capsules)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double ours = r.nanoseconds("BM_Ours_Capsules/1000"), bullet = r.nanoseconds("BM_Bullet_Capsules/1000");
    // The line is printed only when both times are positive, which also keeps the ratio from
    // dividing by zero. Times are in nanoseconds, so 2,000,000 is shown as 2.000 ms.
    if (ours > 0 && bullet > 0)
      std::printf(
          "\n1,000 capsules: ours %.3f ms per substep, Bullet %.3f ms, ours takes %.2fx Bullet's time (target at most "
          "1.0x)\n",
          ours / 1e6, bullet / 1e6, ours / bullet);
  }});
}
