// Same inputs give the same bits, in this process and in another; a substep
// in the steady state allocates nothing.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "same_bits.hpp"
#include "sim_fixture.hpp"

namespace {
// Runs one fixed scene of walking capsules, falling boxes and a pool through physics_substep and
// checks three things: that a hash of its state repeats bit for bit, that a body at NaN changes no
// other, and that settled substeps do not allocate. make_scene and substep serve all three tests,
// and Fnv folds the state into 64 bits. For the last test the global operator new is replaced for
// the whole program; it counts only while g_counting is set.
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would read as out of memory, so at least one byte is asked
  // for.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Must be free, since both forms of new here take their memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace sim_fixture;

struct Scene {
  PhysicsWorld world = world_with_gravity();
  // walk[i] is the horizontal velocity for bodies[i], so the capsules must be the first bodies
  // added.
  std::vector<Vec3> walk;
};

Scene make_scene(bool with_nan_body) {
  Scene s;
  add_mesh_floor(s.world, 4, 60.0f);
  WaterVolume pool;
  pool.kind = 1;
  pool.centre = Vec3(20, -1, 20);
  pool.extents = Vec3(8, 1.5f, 8);
  pool.density = 0.5f;
  pool.angular_drag = 0.5f;
  s.world.water_volumes.push_back(pool);
  for (int i = 0; i < 100; ++i) {
    const float x = -20.0f + 4.0f * static_cast<float>(i % 10), z = -20.0f + 4.0f * static_cast<float>(i / 10);
    add_capsule(s.world, Vec3(x, 0.9f + 0.01f * static_cast<float>(i % 7), z), 0.4f, 0.5f);
    s.world.bodies.back().friction = 0.3f;
    const float a = 0.37f * static_cast<float>(i);
    s.walk.push_back(Vec3(std::cos(a), 0, std::sin(a)) * 2.0f);
  }
  // Added after the capsules, so index i means the same body with and without it, and it gets no
  // walk entry.
  if (with_nan_body) add_sphere(s.world, Vec3(std::numeric_limits<float>::quiet_NaN(), 1, 0));
  for (int i = 0; i < 20; ++i) {
    const float x = -18.0f + 2.0f * static_cast<float>(i % 5) + 0.3f * static_cast<float>(i / 5);
    add_assembly(s.world, Vec3(x, 2.0f + 1.1f * static_cast<float>(i / 5), -2.0f + 0.1f * static_cast<float>(i)),
                 {part(AssemblyPart::kBox, Vec3(0.5f), Vec3(0), 1.0f, 100 + i)});
    s.world.assemblies.back().angular_velocity = Vec3(0.1f * static_cast<float>(i % 3), 0.2f, 0);
  }
  return s;
}

void substep(Scene& s) {
  for (std::size_t i = 0; i < s.walk.size(); ++i) {
    SimBody& b = s.world.bodies[i];
    if (b.asleep) continue;
    // Only x and z are set; y is left alone, so falling and landing stay with the solver.
    b.velocity.x = s.walk[i].x;
    b.velocity.z = s.walk[i].z;
  }
  physics_substep(s.world, kStep);
}

struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void byte(std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void v3(Vec3 v) { f(v.x), f(v.y), f(v.z); }
};

void hash_body(Fnv& h, const SimBody& b) {
  h.v3(b.position), h.v3(b.prev_position), h.v3(b.velocity), h.v3(b.up), h.f(b.rest_timer);
  for (const auto& n : {b.last_normal, b.ground_normal, b.wall_normal}) {
    // The presence byte keeps a missing normal from hashing like a shifted run of later values.
    h.byte(n ? 1 : 0);
    if (n) h.v3(*n);
  }
  // The shift binds tighter than the or: grounded is bit 0 and asleep bit 1, so both together give
  // 3.
  h.byte(static_cast<std::uint8_t>(b.grounded | b.asleep << 1));
}

void hash_assembly(Fnv& h, const Assembly& a) {
  h.v3(a.position), h.v3(a.prev_position), h.v3(a.velocity), h.v3(a.angular_velocity);
  h.f(a.rotation.x), h.f(a.rotation.y), h.f(a.rotation.z), h.f(a.rotation.w);
  h.byte(a.grounded ? 1 : 0);
}

std::uint64_t run(int substeps) {
  Scene s = make_scene(false);
  Fnv h;
  for (int k = 0; k < substeps; ++k) {
    substep(s);
    // Hashing after each substep also catches a difference that later fades.
    for (const SimBody& b : s.world.bodies) hash_body(h, b);
    for (const Assembly& a : s.world.assemblies) hash_assembly(h, a);
  }
  return h.h;
}

TEST(Determinism, SameBitsTwiceHereAndOnceInAnotherProcess) {
  constexpr int kSubsteps = 1200;
  expect_same_bits_three_ways([&] { return run(kSubsteps); });
}

TEST(Determinism, ANaNBodyLeavesTheOthersAlone) {
  Scene plain = make_scene(false);
  Scene with_nan = make_scene(true);
  for (int k = 0; k < 240; ++k) {
    substep(plain);
    substep(with_nan);
  }
  for (std::size_t i = 0; i < plain.world.bodies.size(); ++i) {
    Fnv a, b;
    hash_body(a, plain.world.bodies[i]);
    hash_body(b, with_nan.world.bodies[i]);
    ASSERT_EQ(a.h, b.h) << "body " << i;
  }
  for (std::size_t i = 0; i < plain.world.assemblies.size(); ++i) {
    Fnv a, b;
    hash_assembly(a, plain.world.assemblies[i]);
    hash_assembly(b, with_nan.world.assemblies[i]);
    ASSERT_EQ(a.h, b.h) << "assembly " << i;
  }
}

TEST(Determinism, SteadySubstepsAllocateNothing) {
  Scene s = make_scene(false);
  // Lets buffers grow to their working size before anything is counted.
  for (int k = 0; k < 240; ++k) substep(s);
  // Keep the once-a-second sleep check (which refreshes contact caches) out
  // of the window.
  s.world.sleep_clock = 0.0f;
  g_allocations = 0;
  g_counting = true;
  for (int k = 0; k < 100; ++k) substep(s);
  // Counting ends before the check, so nothing the test framework allocates there is counted.
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0u);
}

}  // namespace
