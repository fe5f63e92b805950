/*
 * Drives NavAgents over small hand-made meshes and checks the agents after one or more steps. The
 * cases share one pattern: add an agent, usually give it an order with move_to, call step, then
 * read position, velocity, state and route back from its slot. They pin down step times, arrival,
 * repeated or impossible orders, slot reuse, link crossings and how neighbours steer or push each
 * other. Where movement has to match exactly, two crowds are compared bit for bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "support/fields.hpp"
#include "vexmora_nav/agent.hpp"

using namespace vexmora_nav;
using test_support::mesh_from;

namespace {

/// An open floor of w × d cells of 1 unit at height 0: one polygon.
NavMesh floor_of(int w, int d) { return mesh_from(std::vector<std::string>(d, std::string(w, '.'))); }

// Stricter than ==: 0.0 and -0.0 differ here, and a NaN matches itself if its bits agree.
bool same_bits(Vec3 a, Vec3 b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

NavAgentParams params(float radius = 0.5f) {
  NavAgentParams p;
  p.radius = radius;
  return p;
}

}  // namespace

TEST(NavAgentCrowd, StepTimeIsClampedAndBadTimesDoNothing) {
  const NavMesh m = floor_of(20, 5);
  auto walker = [&] {
    NavAgents c;
    c.move_to(c.add(params(), Vec3(1, 0, 2.5f)), Vec3(18, 0, 2.5f));
    c.step(&m, 1.0f / 60);
    return c;
  };
  NavAgents one_second = walker(), quarter = walker();
  // A step of 1 second has to move the agent no further than one of 0.25, which puts the cap on
  // the step time at 0.25 or below.
  one_second.step(&m, 1.0f);
  quarter.step(&m, 0.25f);
  EXPECT_TRUE(same_bits(one_second.slots[0]->pos, quarter.slots[0]->pos));
  EXPECT_TRUE(same_bits(one_second.slots[0]->vel, quarter.slots[0]->vel));

  for (const float dt : {0.0f, -1.0f, NAN}) {
    NavAgents c;
    const AgentId id = c.add(params(), Vec3(1, 0, 2.5f));
    c.move_to(id, Vec3(18, 0, 2.5f));
    c.step(&m, dt);
    c.step(nullptr, 0.1f);
    // needs_path still being set shows that neither the bad time nor the null mesh got as far as
    // planning.
    EXPECT_TRUE(c.get(id)->needs_path) << dt;
    EXPECT_TRUE(c.get(id)->corners.empty());
    EXPECT_EQ(c.get(id)->pos, Vec3(1, 0, 2.5f));
  }
}

TEST(NavAgentCrowd, WalksToItsTargetAndArrives) {
  // An L-shaped floor: the route turns one corner.
  const NavMesh m = mesh_from({"..........", "..........", "########..", "########..", "########.."});
  NavAgents c;
  const AgentId id = c.add(params(0.4f), Vec3(0.5f, 0, 0.5f));
  c.move_to(id, Vec3(9, 0, 4.5f));
  c.step(&m, 1.0f / 60);
  EXPECT_EQ(c.get(id)->state, NavAgentState::Moving);
  EXPECT_EQ(c.get(id)->corners.size(), 2u);
  EXPECT_TRUE(c.get(id)->complete);
  // At most 600 steps, which is 10 seconds of walking, so a stuck agent ends the loop instead of
  // hanging it.
  for (int i = 0; i < 600 && c.get(id)->state != NavAgentState::Arrived; ++i) c.step(&m, 1.0f / 60);
  const NavAgent& a = *c.get(id);
  EXPECT_EQ(a.state, NavAgentState::Arrived);
  EXPECT_TRUE(a.corners.empty());
  EXPECT_LE(std::hypot(a.pos.x - 9, a.pos.z - 4.5f), 0.5f);
  // Withdrawing the order leaves it idle where it stands.
  c.clear_target(id);
  EXPECT_EQ(c.get(id)->state, NavAgentState::Idle);
  EXPECT_FALSE(c.get(id)->target.has_value());
}

TEST(NavAgentCrowd, OrdersAndTheirEdges) {
  const NavMesh m = floor_of(20, 5);
  {
    SCOPED_TRACE("the same point again keeps route and stall tracking");
    NavAgents c;
    const AgentId id = c.add(params(), Vec3(1, 0, 2.5f));
    c.move_to(id, Vec3(18, 0, 2.5f));
    for (int i = 0; i < 30; ++i) c.step(&m, 1.0f / 60);
    NavAgent& a = *c.get(id);
    // A stall time set by hand makes a reset visible: it has to survive the repeated order and
    // return to 0 with the new one.
    a.stall_time = 0.3f;
    const auto corners = a.corners;
    const float best = a.best_remaining;
    // 0.00005 off counts as the same point; the 0.001 of the second order does not.
    EXPECT_TRUE(c.move_to(id, Vec3(18.00005f, 0, 2.5f)));
    EXPECT_FALSE(a.needs_path);
    EXPECT_EQ(a.corners, corners);
    EXPECT_EQ(a.stall_time, 0.3f);
    EXPECT_EQ(a.best_remaining, best);
    EXPECT_TRUE(c.move_to(id, Vec3(18.001f, 0, 2.5f)));
    EXPECT_TRUE(a.needs_path);
    EXPECT_EQ(a.stall_time, 0.0f);
  }
  {
    SCOPED_TRACE("a target far from the mesh");
    NavAgents c;
    const AgentId id = c.add(params(), Vec3(1, 0, 2.5f));
    c.move_to(id, Vec3(100, 0, 100));
    c.step(&m, 1.0f / 60);
    EXPECT_EQ(c.get(id)->state, NavAgentState::Blocked);
    EXPECT_TRUE(c.get(id)->off_mesh);
    EXPECT_TRUE(c.get(id)->corners.empty());
    // A changed mesh sends it searching again.
    ++c.revision;
    c.step(&m, 1.0f / 60);
    EXPECT_EQ(c.get(id)->state, NavAgentState::Blocked);
    EXPECT_TRUE(c.get(id)->off_mesh);
  }
  for (const float bad : {NAN, INFINITY}) {
    SCOPED_TRACE("an agent at a non-finite point is blocked and never snaps");
    NavAgents c;
    const AgentId id = c.add(params(), Vec3(bad, 0, 2.5f));
    c.move_to(id, Vec3(5, 0, 2.5f));
    for (int i = 0; i < 3; ++i) c.step(&m, 1.0f / 60);
    EXPECT_EQ(c.get(id)->state, NavAgentState::Blocked);
    EXPECT_TRUE(c.get(id)->off_mesh);
    // NaN never equals itself, so the check asks whether both are NaN; for infinity both sides
    // have to be false.
    EXPECT_EQ(std::isnan(c.get(id)->pos.x), std::isnan(bad));
    EXPECT_EQ(c.get(id)->pos.z, 2.5f);
  }
  {
    SCOPED_TRACE("no acceleration never moves, then gives up");
    NavAgents c;
    NavAgentParams p = params();
    p.accel = 0;
    const AgentId id = c.add(p, Vec3(1, 0, 2.5f));
    c.move_to(id, Vec3(18, 0, 2.5f));
    for (int i = 0; i < 300; ++i) c.step(&m, 1.0f / 60);
    EXPECT_EQ(c.get(id)->pos, Vec3(1, 0, 2.5f));
    EXPECT_EQ(c.get(id)->vel, Vec3(0));
    EXPECT_EQ(c.get(id)->state, NavAgentState::Blocked);
  }
  {
    SCOPED_TRACE("slots are reused with a new generation");
    NavAgents c;
    const AgentId a = c.add(params(), Vec3(1, 0, 1));
    c.add(params(), Vec3(2, 0, 1));
    c.remove(a);
    const AgentId b = c.add(params(), Vec3(3, 0, 1));
    EXPECT_EQ(b.index, a.index);
    EXPECT_EQ(b.generation, a.generation + 1);
    // An id holds a slot index and a generation. Removing through the old id a must leave b, which
    // now holds the same slot, untouched.
    c.remove(a);
    ASSERT_NE(c.get(b), nullptr);
    EXPECT_FALSE(c.move_to(a, Vec3(0)));
    c.clear();
    // clear also resets the generations: the next id is index 0, generation 0 again.
    EXPECT_EQ(c.add(params(), Vec3(0)), (AgentId{0, 0}));
  }
}

TEST(NavAgentCrowd, LinkCrossingsFollowTheirArcs) {
  // A ledge at 0.9 (x 0..3) and a floor at 0 (x 5..8) with a gap between.
  struct Case {
    const char* name;
    OffMeshLinkKind kind;
    float duration, speed;
    float want_duration;
    float want_mid_y;  ///< height half way over
  };
  const float length = std::sqrt(3.0f * 3.0f + 0.9f * 0.9f);
  // Half way, the drop has lost a quarter of its height, as progress squared would give: 0.9 -
  // 0.225 = 0.675. The jump rises min(0.22 * 3.13, 1), about 0.69, above the straight line's 0.45.
  // With no duration given, the time is length over speed, with the speed raised to at least 0.01
  // and the result to at least 0.05 seconds.
  const Case cases[] = {
      {"placed", OffMeshLinkKind::Placed, 1.0f, 3.5f, 1.0f, 0.45f},
      {"drop", OffMeshLinkKind::Drop, 1.0f, 3.5f, 1.0f, 0.9f - 0.9f * 0.25f},
      {"jump", OffMeshLinkKind::Jump, 1.0f, 3.5f, 1.0f, 0.45f + 4 * 0.25f * std::min(0.22f * length, 1.0f)},
      {"untimed at speed 0", OffMeshLinkKind::Placed, 0.0f, 0.0f, length / 0.01f, -1},
      {"untimed and fast", OffMeshLinkKind::Placed, 0.0f, 1e6f, 0.05f, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NavMesh m = mesh_from({"999##..."});
    // The link names polygons 0 and 1 directly, which needs the ledge and the floor to be one
    // polygon each.
    ASSERT_EQ(m.polys.size(), 2u);
    OffMeshLink l;
    l.id = 42;
    l.from = Vec3(2.5f, 0.9f, 0.5f);
    l.to = Vec3(5.5f, 0, 0.5f);
    l.from_poly = 0;
    l.to_poly = 1;
    l.kind = k.kind;
    l.duration = k.duration;
    l.bidirectional = false;
    m.links.push_back(l);
    NavAgents c;
    NavAgentParams p = params(0.4f);
    p.speed = k.speed;
    // Starting on the link's entry, the entry corner is kept and crossed at once.
    const AgentId id = c.add(p, l.from);
    c.move_to(id, Vec3(7.5f, 0, 0.5f));
    c.step(&m, 0.25f);
    const NavAgent& a = *c.get(id);
    ASSERT_EQ(a.state, NavAgentState::Crossing);
    EXPECT_EQ(a.traversal.link, 42u);
    EXPECT_EQ(a.traversal.direction, 1);
    EXPECT_FLOAT_EQ(a.traversal.duration, k.want_duration);
    // The step that enters the link does not advance along it, so progress starts from 0 in the
    // next step.
    EXPECT_EQ(a.pos, l.from);
    // A negative height marks a case that checks just the duration.
    if (k.want_mid_y < 0) continue;
    c.step(&m, 0.25f);
    c.step(&m, 0.25f);
    // Two steps of 0.25 over a duration of 1 give 0.5, so x is 2.5 + 0.5 * 3 = 4.
    EXPECT_FLOAT_EQ(a.traversal.progress, 0.5f);
    EXPECT_FLOAT_EQ(a.pos.x, 4.0f);
    EXPECT_NEAR(a.pos.y, k.want_mid_y, 1e-6f);
    c.step(&m, 0.25f);
    c.step(&m, 0.25f);
    EXPECT_EQ(a.traversal.direction, kNotOnLink);
    EXPECT_EQ(a.pos, l.to);
    EXPECT_EQ(a.state, NavAgentState::Moving);
    // The far end of a one-way link is no way back.
    c.move_to(id, Vec3(0.5f, 0.9f, 0.5f));
    c.step(&m, 0.25f);
    EXPECT_EQ(a.state, NavAgentState::Moving);
    // A route that falls short of its target is marked as not complete, yet the agent still moves
    // along it.
    EXPECT_FALSE(a.complete);
  }
}

TEST(NavAgentCrowd, AvoidanceAndSeparation) {
  const NavMesh m = floor_of(20, 10);
  // Agent 0 walks east along z = 5; a standing neighbour sits ahead of it.
  auto run = [&](std::optional<Vec3> other, float own_priority, float other_priority) {
    NavAgents c;
    NavAgentParams p = params();
    p.priority = own_priority;
    c.move_to(c.add(p, Vec3(5, 0, 5)), Vec3(15, 0, 5));
    if (other) {
      NavAgentParams q = params();
      q.priority = other_priority;
      c.add(q, *other);
    }
    c.step(&m, 1.0f / 60);
    return c;
  };
  const NavAgents alone = run(std::nullopt, 0.5f, 0.5f);
  {
    NavAgentParams p = params();
    p.avoid = false;
    NavAgents c;
    c.move_to(c.add(p, Vec3(5, 0, 5)), Vec3(15, 0, 5));
    c.step(&m, 1.0f / 60);
    EXPECT_TRUE(same_bits(alone.slots[0]->vel, c.slots[0]->vel));
    EXPECT_FALSE(alone.slots[0]->crowd_slowed);
  }
  {
    SCOPED_TRACE("an equal neighbour ahead: both turns score alike and the positive angle wins");
    // The centres are 1.5 apart and the radii add up to 1, so the two do not touch yet.
    const NavAgents c = run(Vec3(6.5f, 0, 5), 0.5f, 0.5f);
    EXPECT_GT(c.slots[0]->vel.z, 0.0f);
    EXPECT_FALSE(same_bits(c.slots[0]->vel, alone.slots[0]->vel));
  }
  {
    SCOPED_TRACE("a neighbour 0.5 lower in priority is not avoided");
    const NavAgents c = run(Vec3(6.5f, 0, 5), 0.5f, 0.0f);
    EXPECT_TRUE(same_bits(c.slots[0]->vel, alone.slots[0]->vel));
    EXPECT_FALSE(c.slots[0]->crowd_slowed);
  }
  {
    SCOPED_TRACE("but it still pushes apart when they overlap");
    // Centres 0.6 apart with radii adding up to 1 overlap by 0.4.
    const NavAgents c = run(Vec3(5.6f, 0, 5), 0.5f, 0.0f);
    EXPECT_GT(c.slots[1]->pos.x, 5.6f);
    EXPECT_LT(c.slots[0]->pos.x, alone.slots[0]->pos.x);
  }
  {
    SCOPED_TRACE("agents on the same spot do not push each other");
    NavAgents c;
    c.add(params(), Vec3(5, 0, 5));
    c.add(params(), Vec3(5, 0, 5));
    // Coincident centres give no direction to push along.
    c.step(&m, 1.0f / 60);
    EXPECT_EQ(c.slots[0]->pos, Vec3(5, 0, 5));
    EXPECT_EQ(c.slots[1]->pos, Vec3(5, 0, 5));
  }
}
