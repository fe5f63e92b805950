#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace pairs_test {

using namespace sim_fixture;

TEST(Pairs, OverlappingBallsAreSetApartOnceWithARecordPerSide) {
  PhysicsWorld w = world_with_gravity(0);
  const std::size_t a = add_ball_assembly(w, Vec3(0));
  const std::size_t b = add_ball_assembly(w, Vec3(0.9f, 0, 0));
  run_pair_phase(w);
  // The first contact closes the overlap of 0.1, split between equal masses;
  // measured where that left the balls, the other direction finds none.
  ASSERT_EQ(w.assembly_contacts.size(), 2u);
  for (const AssemblyContact& c : w.assembly_contacts) {
    EXPECT_EQ(c.other_kind, 2u);
    expect_vec(c.normal, c.assembly == a ? Vec3(-1, 0, 0) : Vec3(1, 0, 0));
  }
  EXPECT_NE(w.assembly_contacts[0].assembly, w.assembly_contacts[1].assembly);
  EXPECT_NEAR(w.assemblies[b].position.x - w.assemblies[a].position.x, 1.0f, 1e-5f);
}

// The sweep finds exactly the pairs whose bounding spheres meet, as testing
// every two would: balls of mixed sizes strewn over several bands of z, some
// just touching across a band edge, and one that is not a number.
TEST(Pairs, SweepFindsThePairsOfTestingEveryTwo) {
  PhysicsWorld w = world_with_gravity(0);
  for (int i = 0; i < 160; ++i)
    add_ball_assembly(w, Vec3(std::fmod(i * 2.37f, 14.0f), std::fmod(i * 1.13f, 3.0f), std::fmod(i * 3.71f, 30.0f)),
                      0.2f + 0.15f * static_cast<float>(i % 7));
  for (float z : {5.0f, 9.05f, 13.1f}) {  // pairs exactly touching in z, largest radius 1.1
    add_ball_assembly(w, Vec3(40, 0, z), 1.1f);
    add_ball_assembly(w, Vec3(40, 0, z + 2.2f), 1.1f);
  }
  add_ball_assembly(w, Vec3(std::nanf(""), 0, 0));
  run_pair_phase(w);
  const PairScratch& s = w.pair_scratch;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> every;
  for (std::uint32_t m = 0; m < s.centres.size(); ++m)
    for (std::uint32_t c = m + 1; c < s.centres.size(); ++c) {
      const Vec3 d = s.centres[m] - s.centres[c];
      const float r = s.radii[m] + s.radii[c];
      if (glm::dot(d, d) <= r * r) every.emplace_back(m, c);
    }
  EXPECT_GT(every.size(), 50u);
  EXPECT_EQ(s.pairs, every);
}

// Balls at one point: the search keeps at most its bound of pairs for each
// and at most its list's bound in all, says so once, and the pairs it keeps
// are those it met first, the same in every run.
TEST(Pairs, PairsAtOnePointStopAtTheirBounds) {
  auto pile = [](std::size_t n) {
    PhysicsWorld w = world_with_gravity(0);
    for (std::size_t i = 0; i < n; ++i) add_ball_assembly(w, Vec3(0));
    run_pair_phase(w);
    return w;
  };
  for (const std::size_t n : {std::size_t{100}, std::size_t{600}}) {
    SCOPED_TRACE(n);
    const PhysicsWorld w = pile(n);
    const PairScratch& s = w.pair_scratch;
    std::vector<std::size_t> per(n, 0);
    for (const auto& [m, c] : s.pairs) ++per[m], ++per[c];
    EXPECT_LE(*std::max_element(per.begin(), per.end()), kPairsPerObject);
    EXPECT_LE(s.pairs.size(), kPairsPerSubstep);
    EXPECT_EQ(w.contact_cap_hit.has_value(), n == 600);
    if (n == 100) {
      EXPECT_EQ(s.pairs.size(), 4950u) << "a pile within the bounds keeps every pair";
    }
    EXPECT_EQ(s.pairs, pile(n).pair_scratch.pairs);
  }
}

// One body landing on a fixed one (which does not respond).
SimBody landed(float ea, float eb, float fa, float fb, Vec3 v) {
  PhysicsWorld w = world_with_gravity();
  const std::size_t a = add_sphere(w, Vec3(0, 1, 0));
  const std::size_t b = add_sphere(w, Vec3(0));
  w.bodies[a].restitution = ea;
  w.bodies[b].restitution = eb;
  w.bodies[a].friction = fa;
  w.bodies[b].friction = fb;
  w.bodies[a].velocity = v;
  std::vector<CorrectionBudget> budgets(2);
  solve_contact(w, ObjectRef{0, a, 0, true, 0}, ObjectRef{0, b, 0, false, 1}, Vec3(0, 0.5f, 0), Vec3(0, 1, 0),
                0.01f, budgets);
  return w.bodies[a];
}

TEST(Pairs, RestitutionAndFriction) {
  struct Case {
    float ea, eb, fa, fb;
    Vec3 v, expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0, {0, -5, 0}, {0, 0, 0}},          // lands dead
      {0.8f, 0.2f, 0, 0, {0, -5, 0}, {0, 4, 0}},    // the larger restitution
      {0, 0, 0.4f, 0.9f, {10, -1, 0}, {9.4f, 0, 0}},  // sqrt(0.4 * 0.9) = 0.6
      {0, 0, 0, 0.9f, {10, -1, 0}, {10, 0, 0}},     // friction 0 on one side
      {0, 0, 0.5f, 0.5f, {0.1f, -1, 0}, {0, 0, 0}},  // the tangential speed at most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.x + c.ea + c.fa);
    const SimBody b = landed(c.ea, c.eb, c.fa, c.fb, c.v);
    expect_vec(b.velocity, c.expected, 1e-5f);
    EXPECT_NEAR(b.position.y, 1.01f, 1e-6f);
    EXPECT_TRUE(b.grounded);
  }
}

TEST(Pairs, BoxOnBoxStaysWithinTheBudget) {
  PhysicsWorld w = world_with_gravity(0);
  const Vec3 half(0.5f);
  const std::size_t a = add_assembly(w, Vec3(0), {part(AssemblyPart::kBox, half)});
  const std::size_t b = add_assembly(w, Vec3(0.1f, 0.3f, 0), {part(AssemblyPart::kBox, half)});
  run_pair_phase(w);
  EXPECT_GT(w.assembly_contacts.size(), 4u);
  EXPECT_LE(glm::length(w.assemblies[a].position), 0.35f + 1e-5f);
  EXPECT_LE(glm::length(w.assemblies[b].position - Vec3(0.1f, 0.3f, 0)), 0.35f + 1e-5f);
  EXPECT_GT(glm::length(w.assemblies[a].position), 0.1f);  // the budget was used
}

TEST(Pairs, LocksBudgetsAndWaking) {
  PhysicsWorld w = world_with_gravity();
  const std::size_t i = add_sphere(w, Vec3(0));
  w.bodies[i].lock_y = true;
  CorrectionBudget budget;
  apply_contact_response(w, 0, i, Vec3(0), Vec3(0.1f, 0.2f, 0), Vec3(0, 3, 0), budget);
  expect_vec(w.bodies[i].position, {0.1f, 0, 0}, 1e-6f);
  EXPECT_EQ(w.bodies[i].velocity, Vec3(0));
  EXPECT_NEAR(budget.position, 0.35f - glm::length(Vec3(0.1f, 0.2f, 0)), 1e-6f);
  apply_contact_response(w, 0, i, Vec3(0), Vec3(1, 0, 0), Vec3(0), budget);
  EXPECT_EQ(budget.position, 0.0f);  // spent: further corrections shrink to nothing
  EXPECT_NEAR(w.bodies[i].position.x, 0.1f + 0.35f - glm::length(Vec3(0.1f, 0.2f, 0)), 1e-6f);

  const std::size_t s = add_sphere(w, Vec3(5, 0, 0));
  w.bodies[s].asleep = true;
  CorrectionBudget fresh;
  apply_contact_response(w, 0, s, Vec3(0), Vec3(0, 5e-7f, 0), Vec3(0), fresh);
  EXPECT_TRUE(w.bodies[s].asleep);
  apply_contact_response(w, 0, s, Vec3(0), Vec3(0, 2e-6f, 0), Vec3(0), fresh);
  EXPECT_FALSE(w.bodies[s].asleep);
}

TEST(Pairs, GroundingByContactAngle) {
  PhysicsWorld w = world_with_gravity();
  const std::size_t i = add_sphere(w, Vec3(0));
  const auto normal_at = [](float deg) {
    const float a = glm::radians(deg);
    return Vec3(std::sin(a), std::cos(a), 0);
  };
  mark_grounded_by_contact(w, 0, i, normal_at(61));
  EXPECT_FALSE(w.bodies[i].grounded);
  mark_grounded_by_contact(w, 0, i, normal_at(59));
  EXPECT_TRUE(w.bodies[i].grounded);
  expect_vec(*w.bodies[i].ground_normal, normal_at(59));

  PhysicsWorld flat = world_with_gravity(0);
  const std::size_t a = add_ball_assembly(flat, Vec3(0));
  mark_grounded_by_contact(flat, 1, a, Vec3(0, 1, 0));
  EXPECT_FALSE(flat.assemblies[a].grounded);
}

TEST(Pairs, BodiesAloneAreNotPushedApart) {
  PhysicsWorld w = world_with_gravity(0);
  add_sphere(w, Vec3(0));
  add_sphere(w, Vec3(0.5f, 0, 0));
  physics_substep(w, kStep);
  EXPECT_EQ(w.bodies[0].position, Vec3(0));
  EXPECT_EQ(w.bodies[1].position, Vec3(0.5f, 0, 0));
  // With an active assembly somewhere, the pair phase separates them.
  add_ball_assembly(w, Vec3(50, 0, 0));
  physics_substep(w, kStep);
  EXPECT_GT(w.bodies[1].position.x - w.bodies[0].position.x, 0.5f);
}

TEST(Pairs, AssemblyFallsOntoTheFloorAndRests) {
  PhysicsWorld w = world_with_gravity();
  add_slab(w, 0.0f);
  const std::size_t a = add_assembly(w, Vec3(0, 2, 0), {part(AssemblyPart::kBox, Vec3(0.5f))});
  for (int k = 0; k < 240; ++k) physics_substep(w, kStep);
  EXPECT_NEAR(w.assemblies[a].position.y, 0.5f, 0.02f);
  EXPECT_TRUE(w.assemblies[a].grounded);
  EXPECT_LT(glm::length(w.assemblies[a].velocity), 0.05f);
  bool static_record = false;
  for (const AssemblyContact& c : w.assembly_contacts) static_record |= c.other_kind == 0 && c.part_key == 1;
  EXPECT_TRUE(static_record);
}

}  // namespace pairs_test
