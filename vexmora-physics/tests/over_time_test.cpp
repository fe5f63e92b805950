// Whole seconds of ticks under earth gravity: resting and bouncing.
#include <vector>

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

}  // namespace
