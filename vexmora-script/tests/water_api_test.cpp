// The `water` table over a host's water volume list: depths in boxes and
// spheres, which of two volumes answers, what `at` reports, frozen water,
// the argument errors and the freeze requests left for the play step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_script/water_api.hpp"

namespace water_api_test {

using vexmora_core::math::DVec3;
using vexmora_script::ScriptHost;
using vexmora_script::WaterVolumeRecord;
using vexmora_script_test::run_error;
using vexmora_script_test::run_lines;

// `half` is measured from the centre, so a pool at y 0 with half height 2 has its surface at y 2
// and its floor at y -2. The rotation keeps its default.
WaterVolumeRecord pool_at(DVec3 centre, DVec3 half, std::uint32_t entity) {
  WaterVolumeRecord r;
  r.centre = centre;
  r.half_extents = half;
  r.entity = entity;
  return r;
}

// The `spherical` flag is set along with the radius; the half extents keep their default. The
// density is set so that a query can be seen to report it.
WaterVolumeRecord sea(DVec3 centre, double radius, std::uint32_t entity) {
  WaterVolumeRecord r;
  r.centre = centre;
  r.radius = radius;
  r.spherical = true;
  r.entity = entity;
  r.density = 1025.0f;
  return r;
}

// Each test makes its own host, so volumes and freeze requests do not carry over between tests.
struct Water {
  ScriptHost host = vexmora_script::install_global_api();
};

TEST(WaterDepth, BoxVolumesMeasureFromTheirTopFace) {
  const WaterVolumeRecord pool = pool_at({0, 0, -20}, {5, 2, 5}, 3);
  const std::pair<DVec3, double> cases[] = {
      {{0, 1, -20}, 1.0},     // below the top face
      {{0, -2, -20}, 4.0},    // on the bottom face: the whole height
      {{0, -2.01, -20}, 0.0}, // under the bottom
      {{5, 0, -20}, 2.0},     // on the side wall: inside
      {{5.01, 0, -20}, 0.0},  // just outside it
      {{0, 3, -20}, 0.0},     // in the air above
  };
  for (const auto& [p, depth] : cases)
    EXPECT_NEAR(vexmora_script::water_volume_depth(pool, p), depth, 1e-12) << p.x << " " << p.y;

  // A tank tipped 90 degrees about z: its own up is world -x.
  WaterVolumeRecord tipped = pool_at({0, 0, 0}, {1, 2, 1}, 4);
  // Sine and cosine of 45 degrees, the half angle of a 90-degree turn; elements 2 and 3 of the
  // quaternion are z and w.
  const double s = std::sqrt(0.5);
  tipped.rotation[2] = s;
  tipped.rotation[3] = s;
  // The half height of 2 now lies along x, putting the surface at x = -2, so x = -1.5 is 0.5 deep.
  EXPECT_NEAR(vexmora_script::water_volume_depth(tipped, {-1.5, 0, 0}), 0.5, 1e-9);
  // An upright tank would give 0.5 here; tipped, the point is 1.5 along a side whose half width is
  // 1, hence outside.
  EXPECT_NEAR(vexmora_script::water_volume_depth(tipped, {0, 1.5, 0}), 0.0, 1e-9);

  WaterVolumeRecord frozen = pool;
  frozen.frozen = true;
  EXPECT_EQ(vexmora_script::water_volume_depth(frozen, {0, 1, -20}), 0.0);
}

TEST(WaterQueries, TheDeepestVolumeAnswersAndTheFirstOfEqualOnes) {
  Water w;
  *w.host.water_volumes->borrow_mut() = {pool_at({0, 0, -20}, {5, 2, 5}, 3), pool_at({0, 0, -20}, {5, 2, 5}, 4),
                                          pool_at({0, 1, -20}, {5, 2, 5}, 5), sea({100, 0, 0}, 10, 6)};
  // At y = -2 pool 5 no longer reaches, so pool 3 answers with 4. In the sphere, (103, 4, 0) is 5
  // from the centre, giving depth 10 - 5 = 5 and up (0.6, 0.8). At the exact centre there is no
  // outward direction, and up is +y.
  EXPECT_EQ(run_lines(w.host, R"(
    print(string.format("%.2f %.2f %.2f %.2f", water.depthAt(0, 1, -20), water.depthAt(vec3(0, -2, -20)),
                        water.depthAt({x = 5, y = 0, z = -20}), water.depthAt(5.01, 0, -20)))
    print(water.isUnderwater(0, 0, -20), water.isUnderwater(0, 10, 0), water.at(0, 10, 0))
    local a = water.at(0, 0, -20)
    print(a.depth, a.node.__id, a.frozen, a.up.y)
    local b = water.at(100, 0, 0)
    print(b.depth, b.density, b.node.__id, b.up.x, b.up.y, b.up.z)
    local c = water.at(103, 4, 0)
    print(string.format("%.1f %.1f %.1f", c.depth, c.up.x, c.up.y))
    local v = water.volumes()
    print(#v, v[1].__id, v[4].__id)
  )"),
            (std::vector<std::string>{"2.00 4.00 3.00 0.00", "true\tfalse\tnil", "3\t5\tfalse\t1",
                                      "10\t1025\t6\t0\t1\t0", "5.0 0.6 0.8", "4\t3\t6"}));
  // Equal depths: the first listed of the two identical pools.
  {
    // The inner scope ends the mutable borrow before the script below reads the list.
    auto volumes = w.host.water_volumes->borrow_mut();
    // Removes pool 5, leaving pools 3 and 4 tied at depth 2.
    volumes->erase(volumes->begin() + 2);
  }
  EXPECT_EQ(run_lines(w.host, "print(water.at(0, 0, -20).node.__id)"), (std::vector<std::string>{"3"}));
}

TEST(WaterQueries, FrozenWaterIsAir) {
  Water w;
  WaterVolumeRecord pool = pool_at({0, 0, -20}, {5, 2, 5}, 3);
  pool.frozen = true;
  *w.host.water_volumes->borrow_mut() = {pool};
  // Unfrozen, this point would be 3 deep.
  EXPECT_EQ(run_lines(w.host, "print(water.depthAt(0, -1, -20), water.isUnderwater(0, -1, -20), water.at(0, -1, -20))"),
            (std::vector<std::string>{"0\tfalse\tnil"}));
}

TEST(WaterQueries, FreezeRequestsWaitForThePlayStep) {
  Water w;
  // The node may be a table with `__id` or a bare number, whose fraction is cut off: 9.9 becomes
  // 9. An omitted flag means not frozen.
  EXPECT_TRUE(run_lines(w.host, "water.setFrozen({__id = 7}, true) water.setFrozen(8) water.setFrozen(9.9, 0)").empty());
  // Copies the list, so the borrow ends with this statement.
  const auto requests = *w.host.water_freezes->borrow();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].entity, 7u);
  EXPECT_TRUE(requests[0].frozen);
  EXPECT_EQ(requests[1].entity, 8u);
  EXPECT_FALSE(requests[1].frozen);
  EXPECT_EQ(requests[2].entity, 9u);
  EXPECT_TRUE(requests[2].frozen);  // 0 is true in a script
}

TEST(WaterQueries, WrongArgumentsRaiseTheCallsMessage) {
  Water w;
  const std::pair<const char*, const char*> cases[] = {
      {"water.depthAt(1, 2)", "water.depthAt(x, y, z) — or a vec3, or a node"},
      {"water.isUnderwater('x')", "water.isUnderwater(x, y, z) — or a vec3, or a node"},
      {"water.at()", "water.at(x, y, z) — or a vec3, or a node"},
      {"water.setFrozen('x', true)", "water.setFrozen(node, frozen) — the first argument is a water node"},
      {"water.setFrozen({}, true)", "water.setFrozen(node, frozen) — the first argument is a water node"},
  };
  for (const auto& [source, message] : cases) {
    const std::string got = run_error(w.host, source);
    // Searches for the message instead of comparing the whole error, so text around it is allowed.
    EXPECT_NE(got.find(message), std::string::npos) << source << " -> " << got;
  }
  // The two refused `setFrozen` calls must not leave a request behind.
  EXPECT_TRUE(w.host.water_freezes->borrow()->empty());
}

}  // namespace water_api_test
