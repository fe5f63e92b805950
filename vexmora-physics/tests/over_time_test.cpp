// Whole seconds of ticks under earth gravity: resting, bouncing and stacking.
#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "sim_fixture.hpp"

namespace {

using namespace sim_fixture;

constexpr float kTick = 1.0f / 60.0f;

TEST(OverTime, DroppedBallComesToRestAsleep) {
  PhysicsWorld w = world_with_gravity(-9.81f);
  add_slab(w, 0.0f);
  const std::size_t b = add_sphere(w, Vec3(0, 5, 0));
  w.bodies[b].slope_limit = 1.0471976f;  // a floor counts as ground
  for (int k = 0; k < 600; ++k) physics_world_step(w, kTick, std::nullopt);
  EXPECT_NEAR(w.bodies[b].position.y, 0.5f, 0.001f);
  EXPECT_TRUE(w.bodies[b].asleep);
}

// The peaks the ball's bottom reaches after each bounce.
std::vector<float> bounce_peaks(float restitution) {
  PhysicsWorld w = world_with_gravity(-9.81f);
  add_slab(w, 0.0f);
  const std::size_t b = add_sphere(w, Vec3(0, 5, 0));
  w.bodies[b].restitution = restitution;
  std::vector<float> peaks;
  float last_vy = 0.0f;
  bool landed = false;
  for (int k = 0; k < 600; ++k) {
    physics_world_step(w, kTick, std::nullopt);
    const float vy = w.bodies[b].velocity.y;
    if (vy > 0.0f) landed = true;
    if (landed && last_vy > 0.0f && vy <= 0.0f) peaks.push_back(w.bodies[b].position.y - 0.5f);
    last_vy = vy;
  }
  return peaks;
}

TEST(OverTime, RestitutionSetsTheBounce) {
  const std::vector<float> dead = bounce_peaks(0.0f);
  for (float p : dead) EXPECT_LT(p, 0.01f) << "restitution 0 lands dead";

  const std::vector<float> peaks = bounce_peaks(0.8f);
  ASSERT_GE(peaks.size(), 3u);
  float previous = 4.5f;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(peaks[i] / previous, 0.64f, 0.064f) << "bounce " << i;
    previous = peaks[i];
  }
}

TEST(OverTime, BoxBodyOnAStaticBoxEntersOnceThenOnlyStays) {
  PhysicsWorld w = world_with_gravity(-9.81f);
  add_static_box(w, DVec3(0, -0.5, 0), Vec3(5.0f, 0.5f, 5.0f), Quat{}, ColliderTag{1});
  const std::size_t b = add_box_body(w, Vec3(0, 2, 0), Vec3(0.5f));
  w.bodies[b].slope_limit = 0.7853982f;
  BodyLink link;
  link.entity = Entity{2, 0};
  link.body = b;
  w.links.push_back(link);
  std::vector<std::uint8_t> phases;
  float rest = 0.0f;
  for (int k = 1; k <= 600; ++k) {
    physics_world_step(w, kTick, std::nullopt);
    for (const ContactEvent& e : w.contact_events) phases.push_back(e.phase);
    w.contact_events.clear();
    if (k == 120) rest = w.bodies[b].position.y;
    if (k > 120) {
      ASSERT_EQ(w.bodies[b].position.y, rest) << "tick " << k;
    }
  }
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), ContactEvent::kEnter);
  for (std::size_t i = 1; i < phases.size(); ++i) ASSERT_EQ(phases[i], ContactEvent::kStay) << "event " << i;
  EXPECT_NEAR(rest, 0.5f, 0.001f);
  EXPECT_TRUE(w.bodies[b].asleep);
}

// Five one-box assemblies stacked a little apart, each shifted and turned
// against the one below, fall into a stack that then holds still.
TEST(OverTime, FiveStackedBoxesComeToRestAndStay) {
  PhysicsWorld w = world_with_gravity(-9.81f);
  add_slab(w, 0.0f);
  for (int i = 0; i < 5; ++i) {
    const float f = static_cast<float>(i);
    w.assemblies.push_back(build_compound_shape(Vec3(0.05f * f, 0.55f + 1.05f * f, -0.03f * f),
                                                Quat(std::cos(0.02f * f), 0.0f, std::sin(0.02f * f), 0.0f),
                                                {part(AssemblyPart::kBox, Vec3(0.5f), Vec3(0), 1.0f, 1 + i)}));
  }
  for (int k = 0; k < 180; ++k) physics_world_step(w, kTick, std::nullopt);
  std::vector<Vec3> settled;
  for (const Assembly& a : w.assemblies) settled.push_back(a.position);
  for (int k = 0; k < 600; ++k) physics_world_step(w, kTick, std::nullopt);
  for (std::size_t i = 0; i < 5; ++i) {
    const Assembly& a = w.assemblies[i];
    EXPECT_NEAR(a.position.y, 0.5f + static_cast<float>(i), 0.01f) << "box " << i;
    EXPECT_LT(glm::length(a.position - settled[i]), 0.01f) << "box " << i;
    EXPECT_LT(glm::length(a.velocity), 0.05f) << "box " << i;
    // Still upright: its up axis within about 3 degrees of the world's.
    EXPECT_GT(rotate(a.rotation, Vec3(0, 1, 0)).y, 0.9986f) << "box " << i;
  }
}

// Columns of five boxes, each level shifted along x against the one below,
// as the boxes of a pile stand: after settling they hold still for ten
// seconds. Resolved one contact after the other without taking back earlier
// pushes, such a column kept creeping sideways or fell over.
TEST(OverTime, ShiftedColumnsOfBoxesHoldStill) {
  for (const float shift : {0.05f, 0.02f}) {
    SCOPED_TRACE(shift);
    PhysicsWorld w = world_with_gravity(-9.81f);
    add_slab(w, 0.0f);
    for (int i = 0; i < 5; ++i) {
      const float f = static_cast<float>(i);
      w.assemblies.push_back(build_compound_shape(Vec3(shift * f, 0.55f + 1.05f * f, 0.0f), Quat{},
                                                  {part(AssemblyPart::kBox, Vec3(0.5f), Vec3(0), 1.0f, 1 + i)}));
    }
    for (int k = 0; k < 180; ++k) physics_world_step(w, kTick, std::nullopt);
    std::vector<Vec3> settled;
    for (const Assembly& a : w.assemblies) settled.push_back(a.position);
    float fastest = 0.0f;
    for (int k = 0; k < 600; ++k) {
      physics_world_step(w, kTick, std::nullopt);
      for (const Assembly& a : w.assemblies) fastest = std::max(fastest, glm::length(a.velocity));
    }
    EXPECT_LT(fastest, 0.1f);
    for (std::size_t i = 0; i < 5; ++i) {
      const Assembly& a = w.assemblies[i];
      EXPECT_NEAR(a.position.y, 0.5f + static_cast<float>(i), 0.01f) << "box " << i;
      EXPECT_LT(glm::length(a.position - settled[i]), 0.01f) << "box " << i;
    }
  }
}

}  // namespace
