// The orbital clock: the warp the scripts ask for, celestial bodies on their
// rails, bodies that qualify for rails of their own, and far assemblies
// parked and released as the viewer comes and goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "glm/geometric.hpp"
#include "play/play.hpp"
#include "play/space.hpp"
#include "support/play_scene.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/space_api.hpp"

namespace space_test {

using namespace vexmora_editor;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;

constexpr double kTick = 1.0 / 60.0;
const std::string kSurfaceDrop = "time-warp dropped to 1× — surface proximity";

struct Sky : test_support::PlayScene {
  Sky() : PlayScene("space_") {}
  Entity body(const std::string& name, DVec3 at, double mu, double radius, std::string parent = "", double a = 0.0) {
    Entity e = node(name, at);
    m::CelestialBody b;
    b.mu = mu;
    b.body_radius = radius;
    b.parent = std::move(parent);
    b.a = a;
    w().insert(e, b);
    return e;
  }
  void warp(double x) { *editor.script.warp_request->borrow_mut() = x; }
  void tick() { play::update_space(editor, kTick); }
  world::SpaceState& space() { return play::space_state(editor); }
  bool logged(const std::string& text) {
    for (const auto& entry : editor.app.console.entries())
      if (entry.text == text) return true;
    return false;
  }
  DVec3 at(Entity e) { return vexmora_core::ecs::world_transform(w(), e.index).position; }
};

TEST(Space, WithoutCelestialBodiesTheClockStandsStill) {
  Sky s;
  s.node("Rock");
  s.warp(50.0);
  for (int i = 0; i < 3; ++i) s.tick();
  EXPECT_EQ(s.space().time, 0.0);
  EXPECT_EQ(*s.editor.script.space->borrow(), vexmora_script::SpaceSnapshot{});
  EXPECT_TRUE(s.editor.app.console.entries().empty());
}

TEST(Space, WarpRequestsAreClampedAndABadStoredWarpResets) {
  struct Case {
    double request, warp;
  } cases[] = {{0.5, 1.0}, {250000.0, 100000.0}, {20.0, 20.0}, {-3.0, 1.0}};
  for (const Case& c : cases) {
    Sky s;
    s.body("Sun", DVec3(0.0), 1e6, 30.0);
    s.warp(c.request);
    s.tick();
    EXPECT_EQ(s.space().warp, c.warp) << c.request;
    EXPECT_DOUBLE_EQ(s.space().time, c.warp * kTick) << c.request;
    EXPECT_FALSE(s.editor.script.warp_request->borrow()->has_value());
    const auto snap = *s.editor.script.space->borrow();
    EXPECT_EQ(snap.warp, c.warp);
    EXPECT_EQ(snap.bodies.size(), 1u);
  }
  Sky s;
  s.body("Sun", DVec3(0.0), 1e6, 30.0);
  s.space().warp = 0.0;
  s.tick();
  EXPECT_EQ(s.space().warp, 1.0);
}

// A moon circles the root's scene position, written in its parent's frame;
// the root stays put; a body whose parent names nothing sits on the anchor;
// a parent loop does not hang the step.
TEST(Space, MoonsRideTheirRailsInTheirParentsFrame) {
  Sky s;
  const Entity sun = s.body("Sun", DVec3(10, 0, 0), 1e6, 30.0);
  const Entity moon = s.body("Moon", DVec3(0, 0, 0), 1e3, 2.0, "Sun", 100.0);
  const Entity holder = s.node("Holder", DVec3(0, 5, 0), Vec3(2.0f));
  s.w().insert(moon, m::Parent{holder});
  const Entity stray = s.body("Stray", DVec3(7, 7, 7), 10.0, 1.0, "Nobody");
  const Entity loop = s.body("Loop", DVec3(0, 0, 0), 10.0, 1.0, "Loop", 40.0);
  s.tick();
  EXPECT_EQ(s.at(sun), DVec3(10, 0, 0));
  const DVec3 rel = s.at(moon) - DVec3(10, 0, 0);
  EXPECT_NEAR(std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z), 100.0, 1e-6);
  // Local = (world - parent position) / parent scale.
  const DVec3 local = s.w().get<Transform>(moon.index)->position;
  EXPECT_NEAR(local.x, (s.at(moon).x - 0.0) / 2.0, 1e-6);
  EXPECT_NEAR(local.y, (s.at(moon).y - 5.0) / 2.0, 1e-6);
  EXPECT_EQ(s.at(stray), DVec3(10, 0, 0));
  (void)loop;
  const auto snap = *s.editor.script.space->borrow();
  ASSERT_EQ(snap.bodies.size(), 4u);
  EXPECT_TRUE(std::isinf(snap.bodies[0].soi));
  EXPECT_NEAR(snap.bodies[1].soi, 100.0 * std::pow(1e-3, 0.4), 1e-9);
  EXPECT_TRUE(std::isinf(snap.bodies[2].soi));
  // A second on, the moon has gone round by v t / r radians.
  const DVec3 first = rel;
  for (int i = 0; i < 60; ++i) s.tick();
  const DVec3 later = s.at(moon) - DVec3(10, 0, 0);
  const double cosang = (first.x * later.x + first.y * later.y + first.z * later.z) / (100.0 * 100.0);
  const double expected = std::sqrt(1e6 / 100.0) * (60.0 * kTick) / 100.0;
  EXPECT_NEAR(std::acos(std::clamp(cosang, -1.0, 1.0)), expected, 1e-6);
}

// Under warp a free body goes on a rail only beyond surface radius + 8 and
// above speed² 0.01; this one is then inside radius + 25, so the warp drops.
// A planet whose terrain streams in drops the warp inside 60 of its radii,
// ahead of the surface check; a circular orbit at 100 keeps its rail.
TEST(Space, RailThresholdsAndTheSurfaceDrop) {
  const std::string streaming_drop = "time-warp dropped to 1× — streaming Planet's terrain in (re-warp in a moment)";
  struct Case {
    double distance, speed;
    bool grounded, drops;
    bool streams = false, railed = false;
  } cases[] = {{10.0, 0.2, false, true},
               {9.0, 0.2, false, false},
               {10.0, 0.09, false, false},
               {10.0, 0.2, true, false},
               {10.0, 0.2, false, true, true},
               {100.0, std::sqrt(10.0), false, false, true, true}};
  for (const Case& c : cases) {
    Sky s;
    const Entity planet = s.body("Planet", DVec3(0.0), 1000.0, 1.0);
    const Entity ball = s.node("Ball", DVec3(c.distance, 0, 0));
    m::RigidBody rb;
    rb.gravity = false;
    s.w().insert(ball, rb);
    play::toggle_play(s.editor);
    auto* sim = s.editor.world.physics->simulation();
    ASSERT_NE(sim, nullptr);
    auto& b = sim->bodies[*vexmora_physics::find_body(*sim, ball.index)];
    b.velocity = Vec3(0.0f, 0.0f, static_cast<float>(c.speed));
    b.grounded = c.grounded;
    if (c.streams) s.editor.terrain.streamed_terrains.insert(planet.to_bits());
    s.warp(100000.0);
    s.tick();
    EXPECT_EQ(s.logged(kSurfaceDrop), c.drops && !c.streams) << c.distance << " " << c.speed;
    EXPECT_EQ(s.logged(streaming_drop), c.drops && c.streams) << c.distance;
    EXPECT_EQ(s.space().warp, c.drops ? 1.0 : 100000.0);
    EXPECT_EQ(s.space().body_rails.contains(ball.index), c.railed) << c.distance;
  }
}

// Far from the viewer a flying assembly is parked on a rail; between 500
// and 700 nothing changes; inside 500 it is released.
TEST(Space, FarAssembliesParkAndComeBack) {
  Sky s;
  s.body("Sun", DVec3(0.0), 1e6, 30.0);
  const Entity cam = s.node("Cam");
  m::Matter::Camera c;
  c.active = true;
  s.w().insert(cam, m::Matter{c});
  const Entity craft = s.node("Craft", DVec3(800, 0, 0));
  m::RigidBody rb;
  rb.assembly = true;
  s.w().insert(craft, rb);
  const Entity part = s.node("Part", DVec3(0, 0, 0));
  s.w().insert(part, m::Parent{craft});
  s.w().insert(part, m::RigidBody{});
  play::toggle_play(s.editor);
  auto* sim = s.editor.world.physics->simulation();
  ASSERT_EQ(sim->assemblies.size(), 1u);
  sim->assemblies[0].velocity = Vec3(0.0f, 0.0f, 3.0f);
  s.tick();
  ASSERT_TRUE(s.space().parked.contains(craft.index));
  EXPECT_TRUE(s.space().parked[craft.index].on_rail);
  EXPECT_TRUE(sim->assemblies[0].anchored);
  EXPECT_EQ(sim->assemblies[0].velocity, Vec3(0.0f));
  auto place_viewer = [&](double distance) {
    const DVec3 p = DVec3(sim->assemblies[0].position) + sim->origin;
    s.w().get_mut<Transform>(cam.index)->position = p - DVec3(distance, 0, 0);
  };
  place_viewer(600.0);
  s.tick();
  EXPECT_TRUE(s.space().parked.contains(craft.index));
  EXPECT_GT(sim->assemblies[0].position.z, 0.0f);  // carried along its orbit
  place_viewer(499.0);
  s.tick();
  EXPECT_FALSE(s.space().parked.contains(craft.index));
  EXPECT_FALSE(sim->assemblies[0].anchored);
  EXPECT_NEAR(glm::length(sim->assemblies[0].velocity), 3.0f, 0.01f);
}

}  // namespace space_test
