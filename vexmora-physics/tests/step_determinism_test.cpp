// Whole ticks give the same bits: twice here from freshly built worlds and
// once in another process; a body gone bad (NaN) changes no other body.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "same_bits.hpp"
#include "sim_fixture.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace step_determinism_test {

using namespace sim_fixture;

constexpr float kTick = 1.0f / 60.0f;

std::array<std::uint32_t, 3> bits(Vec3 v) {
  return {std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y), std::bit_cast<std::uint32_t>(v.z)};
}

// 200 balls, 20 box assemblies, an owned floor and a trigger box.
PhysicsWorld make_world(bool with_nan_body) {
  PhysicsWorld w = world_with_gravity(-9.81f);
  add_slab(w, 0.0f, 1.0f, 40.0f);
  w.statics.back().owner = 1;
  add_static_box(w, DVec3(0, 1, 0), Vec3(4, 1, 4), Quat{}, ColliderTag{2, 0, true});
  for (std::uint32_t i = 0; i < 200; ++i) {
    const float x = -15.0f + 1.5f * static_cast<float>(i % 20), z = -7.0f + 1.5f * static_cast<float>(i / 20);
    const std::size_t b = add_sphere(w, Vec3(x, 1.0f + 0.3f * static_cast<float>(i % 5), z), 0.4f + 0.02f * (i % 3));
    w.bodies[b].slope_limit = 1.0f;
    w.bodies[b].restitution = 0.2f * static_cast<float>(i % 3);
    w.links.push_back(BodyLink{Quat{}, Entity{100 + i, 0}, b});
  }
  for (std::uint32_t i = 0; i < 20; ++i) {
    add_assembly(w, Vec3(-10.0f + 1.3f * static_cast<float>(i), 3.0f + 0.5f * static_cast<float>(i % 4), 10.0f),
                 {part(AssemblyPart::kBox, Vec3(0.5f), Vec3(0), 1.0f, 400 + i)});
    w.assemblies.back().angular_velocity = Vec3(0.3f, 0.1f * static_cast<float>(i % 3), 0);
    w.assembly_links.push_back(AssemblyLink{Entity{400 + i, 0}, w.assemblies.size() - 1});
  }
  if (with_nan_body) {
    const std::size_t b = add_sphere(w, Vec3(std::numeric_limits<float>::quiet_NaN(), 2, 0));
    w.links.push_back(BodyLink{Quat{}, Entity{999, 0}, b});
  }
  return w;
}

// The pose hash after the ticks, folded with every event on the way.
std::uint64_t run(int ticks) {
  PhysicsWorld w = make_world(false);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (int k = 0; k < ticks; ++k) {
    physics_world_step(w, kTick, std::nullopt);
    for (const ContactEvent& e : w.contact_events)
      h = (h ^ (static_cast<std::uint64_t>(e.a) << 32 | e.b) ^ (e.phase << 4 | e.kind)) * 0x100000001b3ull;
    w.contact_events.clear();
  }
  return h ^ pose_hash(w);
}

TEST(StepDeterminism, SameBitsFromRebuiltWorldsAndAnotherProcess) {
  // One second keeps the test quick under the sanitizers; the balls have
  // landed and bounced and the assemblies hit the floor by then.
  constexpr int kTicks = 60;
  expect_same_bits_three_ways([&] { return run(kTicks); });
}

TEST(StepDeterminism, ANaNBodyLeavesTheOthersBits) {
  PhysicsWorld plain = make_world(false);
  PhysicsWorld with_nan = make_world(true);
  for (int k = 0; k < 30; ++k) {
    physics_world_step(plain, kTick, std::nullopt);
    physics_world_step(with_nan, kTick, std::nullopt);
  }
  for (std::size_t i = 0; i < plain.bodies.size(); ++i) {
    ASSERT_EQ(bits(plain.bodies[i].position), bits(with_nan.bodies[i].position))
        << "body " << i;
    ASSERT_EQ(bits(plain.bodies[i].velocity), bits(with_nan.bodies[i].velocity))
        << "body " << i;
  }
  for (std::size_t i = 0; i < plain.assemblies.size(); ++i)
    ASSERT_EQ(bits(plain.assemblies[i].position),
              bits(with_nan.assemblies[i].position))
        << "assembly " << i;
}

}  // namespace
