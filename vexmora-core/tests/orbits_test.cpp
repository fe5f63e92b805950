/*
 * Turns position and velocity into orbital elements and back, and checks that both directions
 * agree at the epoch, after a full period and, by energy, on unbound orbits. One shared list of
 * states feeds the loop tests, and those that need a bound or an unbound orbit skip the rest. The
 * frame tests build on the same propagation: the state of a body is the sum of the local states
 * along its parent chain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <glm/geometric.hpp>

#include "vexmora_core/orbits.hpp"

using namespace vexmora_core::orbits;

namespace {

constexpr double kPi = std::numbers::pi;

// Dividing by the length of `want` lets one tolerance serve radii from about 0.2 to 1.5e11. `want`
// must not be the zero vector.
double rel_err(const glm::dvec3& got, const glm::dvec3& want) {
  glm::dvec3 d = got - want;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) / std::sqrt(want.x * want.x + want.y * want.y + want.z * want.z);
}

struct StateCase {
  const char* what;
  glm::dvec3 r, v;
  double mu;
};

// Non-degenerate states covering every branch of the element conversion.
const StateCase kStates[] = {
    {"inclined ellipse", {1.0, 0.3, -0.4}, {0.1, 0.5, 0.9}, 1.0},
    {"inclined ellipse, descending", {-2.0, -0.7, 1.1}, {0.3, 0.2, 0.5}, 1.5},
    {"eccentric ellipse e > 0.8", {0.2, 0.05, 0.0}, {0.0, 0.4, 3.0}, 1.0},
    {"prograde equatorial ellipse", {0.0, 0.0, -2.0}, {0.8, 0.0, 0.0}, 1.0},
    {"retrograde equatorial ellipse", {1.5, 0.0, 0.5}, {-0.2, 0.0, -0.7}, 1.0},
    {"prograde equatorial circle", {0.0, 0.0, -1.0}, {1.0, 0.0, 0.0}, 1.0},
    {"retrograde equatorial circle", {0.0, 0.0, -4.0}, {-0.5, 0.0, 0.0}, 1.0},
    {"inclined circle", {0.0, 2.0 * std::sin(0.5), 2.0 * std::cos(0.5)},
     {-std::sqrt(0.5), 0.0, 0.0}, 1.0},
    {"hyperbola", {1.0, 0.2, 0.1}, {0.3, 1.2, 1.1}, 1.0},
    {"retrograde hyperbola, inbound", {-3.0, 0.5, 2.0}, {1.0, -0.2, -0.9}, 2.0},
    {"planet around a star", {1.496e11, 0.0, 2.0e9}, {-400.0, 1200.0, 29780.0}, 1.327e20},
};

}  // namespace

// Energy is 0.8^2/2 - 1/2 = -0.18, so a = 1/0.36 = 25/9. With angular momentum 1.6, e = 1.6^2/2 -
// 1 = 0.28. The velocity is square to the radius and above circular speed, hence periapsis and a
// mean anomaly of 0.
TEST(OrbitElements, WorkedCaseAtPeriapsis) {
  OrbitElements el = orbit_elements_from_state({0, 0, -2}, {0.8, 0, 0}, 1.0, 3.5);
  EXPECT_NEAR(el.a, 25.0 / 9.0, 1e-12);
  EXPECT_NEAR(el.e, 0.28, 1e-12);
  EXPECT_EQ(el.i, 0.0);
  EXPECT_EQ(el.lan, 0.0);
  EXPECT_NEAR(el.arg_pe, -kPi / 2, 1e-12);
  EXPECT_NEAR(el.m0, 0.0, 1e-12);
  EXPECT_EQ(el.epoch, 3.5);
}

// The sign of `vz` flips the direction of travel, which gives inclination 0 or pi. The comparison
// is exact, so a value merely close to either fails.
TEST(OrbitElements, StatesInTheHorizontalPlaneAreEquatorial) {
  for (double vz : {0.9, -0.9}) {
    OrbitElements el = orbit_elements_from_state({1.2, 0, 0.3}, {0.1, 0, vz}, 1.0, 0.0);
    EXPECT_TRUE(el.i == 0.0 || el.i == kPi) << el.i;
    EXPECT_EQ(el.lan, 0.0);
  }
}

TEST(OrbitElements, ParabolicEnergyGivesHugeSemiMajorAxis) {
  // |v|^2 / 2 == mu / |r| exactly.
  OrbitElements el = orbit_elements_from_state({2, 0, 0}, {0, 0, 1}, 1.0, 0.0);
  // The energy is 1/2 - 1/2 = 0, where -mu / (2 * energy) has no finite value; the conversion
  // answers with this fixed size instead.
  EXPECT_EQ(el.a, 1e12);
}

TEST(OrbitElements, RoundTripAtEpoch) {
  for (const auto& c : kStates) {
    OrbitElements el = orbit_elements_from_state(c.r, c.v, c.mu, 10.0);
    OrbitState s = orbit_state_at_time(el, c.mu, 10.0);
    EXPECT_LT(rel_err(s.position, c.r), 1e-11) << c.what;
    EXPECT_LT(rel_err(s.velocity, c.v), 1e-11) << c.what;
  }
}

// Stated tolerance for a whole period: 1e-9 relative. Kepler's equation is
// solved to 1e-14 and the period multiplies rounding of the mean motion.
TEST(OrbitElements, EllipsesReturnAfterOnePeriod) {
  for (const auto& c : kStates) {
    OrbitElements el = orbit_elements_from_state(c.r, c.v, c.mu, -2.0);
    // Only bound orbits have a period; the hyperbolas get their own test below.
    if (!(el.a > 0.0 && el.e < 1.0)) continue;
    double period = 2.0 * kPi * std::sqrt(el.a * el.a * el.a / c.mu);
    OrbitState half = orbit_state_at_time(el, c.mu, -2.0 + period / 2);
    OrbitState s = orbit_state_at_time(el, c.mu, -2.0 + period);
    // Without the half-period check, a propagator that just returned the starting state would
    // pass.
    EXPECT_GT(rel_err(half.position, c.r), 1e-3) << c.what;  // it did move
    EXPECT_LT(rel_err(s.position, c.r), 1e-9) << c.what;
    EXPECT_LT(rel_err(s.velocity, c.v), 1e-9) << c.what;
  }
}

TEST(OrbitElements, PropagationConservesEnergyOnHyperbolas) {
  for (const auto& c : kStates) {
    OrbitElements el = orbit_elements_from_state(c.r, c.v, c.mu, 0.0);
    if (el.a > 0.0) continue;
    auto energy = [&](const OrbitState& s) {
      return glm::dot(s.velocity, s.velocity) / 2 - c.mu / glm::length(s.position);
    };
    OrbitState later = orbit_state_at_time(el, c.mu, 7.0);
    // The absolute tolerance suits the hyperbolas in the list, whose energies are both near 0.4.
    EXPECT_NEAR(energy(later), energy({c.r, c.v}), 1e-10) << c.what;
    EXPECT_GT(rel_err(later.position, c.r), 0.5) << c.what;
  }
}

TEST(FramePosition, SumsStatesUpTheParentChain) {
  OrbitElements moon_el = orbit_elements_from_state({0.01, 0, 0.002}, {0, 0.001, 0.03}, 0.05, 0.0);
  OrbitElements planet_el = orbit_elements_from_state({1, 0.1, 0}, {0, 0.05, 1}, 1.0, 0.0);
  // Each entry holds parent index, own mu and elements. An orbit is propagated with the mu of its
  // parent: 1.0 for the planet, 0.05 for the moon. The moon's own 0.0 is not used, as nothing
  // orbits it.
  std::vector<ReferenceFrame> table{
      {std::nullopt, 1.0, {}},  // the star rests at the origin
      {0, 0.05, planet_el},
      {1, 0.0, moon_el},
  };
  const double t = 4.25;
  OrbitState star = frame_position(table, 0, t);
  EXPECT_EQ(star.position, glm::dvec3(0.0));
  EXPECT_EQ(star.velocity, glm::dvec3(0.0));

  OrbitState planet_local = orbit_state_at_time(planet_el, 1.0, t);
  OrbitState planet = frame_position(table, 1, t);
  EXPECT_EQ(planet.position, planet_local.position);
  EXPECT_EQ(planet.velocity, planet_local.velocity);

  OrbitState moon_local = orbit_state_at_time(moon_el, 0.05, t);
  OrbitState moon = frame_position(table, 2, t);
  EXPECT_EQ(moon.position, planet_local.position + moon_local.position);
  EXPECT_EQ(moon.velocity, planet_local.velocity + moon_local.velocity);
}

// Floating-point addition depends on order, and the comparison is exact, so the 23 local states
// must be added from the root outwards. The three-frame test can't show this, because its star
// adds zero and swapping two terms changes nothing.
TEST(FramePosition, DeepChainsSumRootFirst) {
  std::vector<ReferenceFrame> table{{std::nullopt, 1.0, {}}};
  for (std::size_t k = 1; k < 24; ++k) {
    double r = 1.0 / static_cast<double>(k);
    table.push_back({k - 1, 1.0, orbit_elements_from_state({r, 0, 0}, {0, 0.1, 1.0 / std::sqrt(r)}, 1.0, 0.0)});
  }
  OrbitState expected;
  for (std::size_t k = 1; k < table.size(); ++k) {
    OrbitState local = orbit_state_at_time(table[k].elements, 1.0, 2.5);
    expected.position += local.position;
    expected.velocity += local.velocity;
  }
  OrbitState got = frame_position(table, table.size() - 1, 2.5);
  EXPECT_EQ(got.position, expected.position);
  EXPECT_EQ(got.velocity, expected.velocity);
}

TEST(FramePositionDeathTest, BadTablesAreBrokenInvariants) {
  std::vector<ReferenceFrame> table{{std::nullopt, 1.0, {}}};
  EXPECT_DEATH(frame_position(table, 3, 0.0), "inside the table");
  // Frames 0 and 1 name each other as parent, so a walk towards the root would never end unless
  // the cycle is detected.
  std::vector<ReferenceFrame> cycle{{1, 1.0, {1, 0, 0, 0, 0, 0, 0}}, {0, 1.0, {1, 0, 0, 0, 0, 0, 0}}};
  EXPECT_DEATH(frame_position(cycle, 0, 0.0), "cycle");
}
