// Whole crowds: scenarios that only work when steering, avoidance and
// arrival work together, and the bit-for-bit reproducibility of a large crowd.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/crowd.hpp"
#include "support/fields.hpp"

using namespace vexmora_nav;
using test_support::mesh_from;

// Named after the file: its helpers share a compile unit with other tests.
namespace crowd_test {

NavMesh floor_of(int w, int d) { return mesh_from(std::vector<std::string>(d, std::string(w, '.'))); }

}  // namespace crowd_test

TEST(NavCrowdScenario, FiftyAgentsCrossACircle) {
  const NavMesh m = floor_of(60, 60);
  ASSERT_EQ(m.polys.size(), 1u);
  NavAgents c;
  for (int i = 0; i < 50; ++i) {
    const double a = 2 * std::numbers::pi * i / 50;
    const Vec3 at(static_cast<float>(30 + 20 * std::cos(a)), 0, static_cast<float>(30 + 20 * std::sin(a)));
    c.move_to(c.add(NavAgentParams{}, at), Vec3(60 - at.x, 0, 60 - at.z));
  }
  auto arrived = [&] {
    return std::all_of(c.slots.begin(), c.slots.end(), [](const auto& a) { return a->state == NavAgentState::Arrived; });
  };
  int steps = 0;
  for (; steps < 3600 && !arrived(); ++steps) c.step(&m, 1.0f / 60);
  EXPECT_TRUE(arrived()) << "after " << steps << " steps";
  for (const auto& a : c.slots) EXPECT_LE(std::hypot(a->pos.x - a->target->x, a->pos.z - a->target->z), 2.5f);
}

TEST(NavCrowdScenario, SecondAgentStopsOnTouchingTheFirst) {
  const NavMesh m = floor_of(20, 10);
  NavAgents c;
  const AgentId first = c.add(NavAgentParams{}, Vec3(7, 0, 5));
  const AgentId second = c.add(NavAgentParams{}, Vec3(16, 0, 5));
  c.move_to(first, Vec3(10, 0, 5));
  c.move_to(second, Vec3(10, 0, 5));
  for (int i = 0; i < 600; ++i) c.step(&m, 1.0f / 60);
  const NavAgent& a = *c.get(first);
  const NavAgent& b = *c.get(second);
  EXPECT_EQ(a.state, NavAgentState::Arrived);
  EXPECT_EQ(b.state, NavAgentState::Arrived);
  EXPECT_LE(std::hypot(a.pos.x - 10, a.pos.z - 5), 0.5f);
  EXPECT_GT(std::hypot(b.pos.x - 10, b.pos.z - 5), 0.5f);
  EXPECT_LE(std::hypot(a.pos.x - b.pos.x, a.pos.z - b.pos.z), 1.1f + 1e-4f);
}

// The crowd stepped twice in this process gives the same bits, the second
// time with a stray agent at NaN added last, which must move no one. The
// figure is also the one `nav_harness crowd 1000 600` prints (a test of its
// own), so a second process agrees too.
TEST(NavCrowdScenario, LevelFCrowdIsBitReproducible) {
  const NavMesh m = test_support::level_f_mesh();
  NavAgents plain = test_support::level_f_crowd(1000);
  NavAgents with_stray = test_support::level_f_crowd(1000);
  const AgentId stray = with_stray.add(test_support::level_f_agent(), Vec3(NAN, NAN, NAN));
  const std::uint64_t h1 = test_support::run_crowd(plain, m, 600);
  const std::uint64_t h2 = test_support::run_crowd(with_stray, m, 600, 1000);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(h1, 0x854e718f446d12c4ull) << std::hex << h1;
  EXPECT_TRUE(std::isnan(with_stray.get(stray)->pos.x));
  EXPECT_EQ(with_stray.get(stray)->state, NavAgentState::Idle);
}
