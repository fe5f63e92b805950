// Rays from scripts against a small lent world whose physics origin sits 100
// units along x (so every hit also shows the origin added back): a floor and
// a wall of static boxes and one ball body resting on the floor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script_support.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_script/perf_api.hpp"
#include "vexmora_script/ray_api.hpp"
#include "vexmora_script/shape_api.hpp"

namespace ray_api_test {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_script::ScriptHost;
using vexmora_script_test::run_error;
using vexmora_script_test::run_lines;
namespace phys = vexmora_physics;

// The ids differ so that the node id a script prints tells which body the ray hit.
constexpr std::uint32_t kWall = 5, kFloor = 6, kBall = 9;

// Fills the host's cells by hand instead of stepping physics. The static boxes are built in a
// temporary world and moved into the host, together with that world's origin. Tests may change a
// cell afterwards, such as the ball's position, and the next ray sees it.
struct Scene {
  ScriptHost host = vexmora_script::install_global_api();
  Scene() {
    phys::PhysicsWorld w;
    w.origin = DVec3(100, 0, 0);
    // Floor: its top at y 0, reaching 5 each way.
    phys::add_static_box(w, DVec3(0, -1, 0), Vec3(5, 1, 5), Quat(1, 0, 0, 0), {kFloor, 0, false});
    // Wall: from z 4.3 on, up to y 1.2, on layer "Walls".
    phys::add_static_box(w, DVec3(0, 0.5, 5), Vec3(0.7f), Quat(1, 0, 0, 0), {kWall, 1, false});
    *host.static_colliders->borrow_mut() = std::move(w.statics);
    *host.floating_origin->borrow_mut() = w.origin;
    *host.project_layers->borrow_mut() = {"Default", "Walls"};
    // The ball, radius 0.5, on the floor at (3, 0.5, 0) in world terms.
    phys::ColliderRecord ball;
    ball.entity = kBall;
    ball.radius = 0.5f;
    // Collider positions are relative to the physics origin, so x is 3 - 100 = -97. The height
    // equals the radius, which puts the ball's lowest point at the floor's top, y 0.
    ball.position = Vec3(-97, 0.5f, 0);
    host.collider_snapshot->borrow_mut()->push_back(ball);
  }
  // Sets the entity the script runs as; rays skip that entity's own body.
  void run_as(std::uint32_t entity) { *host.current_script->borrow_mut() = {entity, std::string("probe")}; }
};

// From y 5 the floor's top at y 0 is 5 away, and the ball's top at 0.5 + 0.5 = 1 is 4 away. A
// limit of 4.9 therefore just misses the floor, and x 9 lies beyond its edge at 5. A zero
// direction gives nil and not an error. The direction's length doesn't scale the distance or the
// limit: (0, -5, 0) still reports 5.
TEST(Raycasts, BothFormsFindTheNearestHitInWorldUnits) {
  Scene s;
  EXPECT_EQ(run_lines(s.host, R"(
    local function show(h)
      if not h then return "nil" end
      return string.format("%d %.2f %.2f %.2f %.2f %.2f", h.node and h.node.__id or -1, h.x, h.y, h.z, h.ny, h.distance)
    end
    print(show(raycast(1, 5, 0, 0, -1, 0, 10)))
    print(show(raycast(vec3(1, 5, 0), vec3(0, -1, 0), 10)))
    -- A long direction still measures along the unit direction.
    print(show(raycast(vec3(1, 5, 0), vec3(0, -5, 0), 10)))
    -- The ball is nearer than the floor under it.
    print(show(raycast(3, 5, 0, 0, -1, 0, 10)))
    -- Too short, no direction, and a NaN-free miss past the floor's edge.
    print(show(raycast(1, 5, 0, 0, -1, 0, 4.9)), show(raycast(1, 5, 0, 0, 0, 0, 10)), show(raycast(9, 5, 0, 0, -1, 0, 10)))
    -- Extra arguments are not read.
    print(show(raycast(vec3(1, 5, 0), vec3(0, -1, 0), 10, nil, "extra")))
  )"),
            (std::vector<std::string>{"6 1.00 0.00 0.00 1.00 5.00", "6 1.00 0.00 0.00 1.00 5.00",
                                      "6 1.00 0.00 0.00 1.00 5.00", "9 3.00 1.00 0.00 1.00 4.00", "nil\tnil\tnil",
                                      "6 1.00 0.00 0.00 1.00 5.00"}));
}

TEST(Raycasts, OwnAndIgnoredBodiesArePassedButNotStaticGeometry) {
  Scene s;
  s.run_as(kBall);
  // Without the ball's own body in the way, the ray goes on to the floor below it.
  EXPECT_EQ(run_lines(s.host, R"(
    print(raycast(3, 5, 0, 0, -1, 0, 10).node.__id)
  )"),
            (std::vector<std::string>{"6"}));
  *s.host.current_script->borrow_mut() = {};
  // The ignore argument as a number, a handle-like table and an option; the
  // wall's node as ignore does not make the wall's box transparent.
  EXPECT_EQ(run_lines(s.host, R"(
    print(raycast(3, 5, 0, 0, -1, 0, 10, 9).node.__id,
          raycast(vec3(3, 5, 0), vec3(0, -1, 0), 10, {__id = 9}).node.__id,
          raycast(vec3(3, 5, 0), vec3(0, -1, 0), 10, {ignore = {__id = 9}}).node.__id,
          raycast(vec3(3, 5, 0), vec3(0, -1, 0), 10, "anything").node.__id)
    print(raycast(0, 0.5, 0, 0, 0, 1, 10, 5).node.__id)
  )"),
            (std::vector<std::string>{"6\t6\t6\t9", "5"}));
}

// Compares a body and a static box at equal distance, then moves the body slightly nearer to show
// that the static one wins only the tie.
TEST(Raycasts, AStaticHitAtTheBodysDistanceWins) {
  Scene s;
  // The ball sunk so its top is level with the floor: both are 5 away.
  s.host.collider_snapshot->borrow_mut()->at(0).position = Vec3(-97, -0.5f, 0);
  EXPECT_EQ(run_lines(s.host, "print(raycast(3, 5, 0, 0, -1, 0, 10).node.__id)"), (std::vector<std::string>{"6"}));
  // The ball's top is now at -0.4 + 0.5 = 0.1, so it is 4.9 away against the floor's 5 and is hit
  // first.
  s.host.collider_snapshot->borrow_mut()->at(0).position = Vec3(-97, -0.4f, 0);
  EXPECT_EQ(run_lines(s.host, "print(raycast(3, 5, 0, 0, -1, 0, 10).node.__id)"), (std::vector<std::string>{"9"}));
}

TEST(Raycasts, LayersNarrowWhatIsHit) {
  Scene s;
  // The wall is on layer 1, "Walls", and the floor on layer 0, "Default". The first line casts
  // along z at the wall, the second down at the floor, so each filter is seen both to admit and to
  // hide a box. `layers` takes a name, a list of names or a number.
  EXPECT_EQ(run_lines(s.host, R"(
    print(raycast(0, 0.5, 0, 0, 0, 1, 10, {layers = "Walls"}).node.__id, raycast(0, 0.5, 0, 0, 0, 1, 10, {layers = "Default"}))
    print(raycast(1, 5, 0, 0, -1, 0, 10, {layers = {"Walls"}}), raycast(1, 5, 0, 0, -1, 0, 10, {layers = 3}).node.__id)
  )"),
            (std::vector<std::string>{"5\tnil", "nil\t6"}));
}

TEST(Raycasts, BadArgumentsRaiseTheirForm) {
  Scene s;
  // The general message answers a call that fits neither form: a missing or NaN distance, or a
  // string such as '-1' among the numbers, which isn't converted. Once the first argument is a
  // vec3, a wrong direction or distance gets a message of its own.
  const std::string two_forms =
      "raycast(origin, dir, max [, ignore]) or raycast(ox,oy,oz, dx,dy,dz, max [, ignore])";
  // For `raycastMany` the counts are compared in rays, not numbers: six numbers make 2 origins and
  // three make 1 direction. Positions in messages count from one, so `maxes[2]` is the first
  // distance missing from a list of one.
  const std::pair<const char*, std::string> cases[] = {
      {"raycast(0, 1, 0, 0, -1, 0)", two_forms},
      {"raycast(0, 1, 0, 0, -1, 0, 0/0)", two_forms},
      {"raycast(0, 1, 0, 0, '-1', 0, 10)", two_forms},
      {"raycast(vec3(0, 1, 0), vec3(0, -1, 0))", two_forms},
      {"raycast(vec3(0, 1, 0), 5, 10)",
       "raycast(origin, dir, max [, ignore]) — origin and dir are vec3s (or a node, or anything with x/y/z)"},
      {"raycast(vec3(0, 1, 0), vec3(0, -1, 0), 'far')", "raycast(origin, dir, max) — max is a distance in metres"},
      {"raycast(vec3(0, 1, 0), vec3(0, -1, 0), 10, {ignore = {__id = 9}, range = 5})",
       "raycast: no option called `range` (it reads: ignore, layers)"},
      {"raycast(0, 1, 0, 0, -1, 0, 10, {layers = 'Wals'})",
       "raycast: no layer named 'Wals' (project layers: Default, Walls)"},
      {"raycastMany({1, 5, 0, 3, 5, 0}, {0, -1, 0}, 10)", "raycastMany: 2 origins and 1 dirs — one of each per ray"},
      {"raycastMany({1, 5, 0, 3, 5, 0}, {0, -1, 0, 0, -1, 0}, {10})", "raycastMany: `maxes[2]` is not a distance"},
      {"raycastMany({1, 5, 0}, {0, -1, 0}, 'far')", "raycastMany: `maxes` is a distance, or a list of one per ray"},
      {"raycastMany({1, 5}, {0, -1, 0}, 10)",
       "raycastMany: a flat `origins` list is x,y,z triples, but this one has 2 numbers"},
      {"raycastMany({vec3(1, 5, 0)}, {true}, 10)", "raycastMany: `dirs[1]` is not a vec3 or {x,y,z}"},
      {"raycastMany({1, 5, 0}, {0, -1, 0}, 10, {layers = 'Wals'})",
       "raycastMany: no layer named 'Wals' (project layers: Default, Walls)"},
  };
  for (const auto& [source, message] : cases) {
    // Only the end of the error is compared, so text in front of the message doesn't matter.
    const std::string got = run_error(s.host, source);
    EXPECT_TRUE(got.ends_with(message)) << source << " -> " << got;
  }
  // For nil origins the test requires some error but doesn't fix its wording.
  EXPECT_FALSE(run_error(s.host, "raycastMany(nil, {}, 10)").empty());
}

// A miss is stored as `false`, not nil, because a nil would leave a hole in the list and `#` would
// no longer be a reliable count of the rays. Results stay at the index of their ray.
TEST(Raycasts, ManyRaysAnswerOneEntryEach) {
  Scene s;
  // Origins and directions may be flat lists of numbers or lists of vectors, and a table with x, y
  // and z works as a vector too. In the second call the ball is 4 away and its limit is 3, so that
  // entry is false while the first ray still hits at 5. With no rays at all, a nil distance is
  // accepted. Hits from both functions share one metatable.
  EXPECT_EQ(run_lines(s.host, R"(
    local many = raycastMany({1, 5, 0, 3, 5, 0, 9, 5, 0}, {0, -1, 0, 0, -1, 0, 0, -1, 0}, 10)
    print(#many, many[1].node.__id, many[2].node.__id, many[3])
    -- One distance per ray: the second falls short of the ball.
    local each = raycastMany({vec3(1, 5, 0), {x = 3, y = 5, z = 0}}, {vec3(0, -1, 0), vec3(0, -1, 0)}, {10, 3})
    print(#each, each[1].distance, each[2])
    print(#raycastMany({}, {}, nil), getmetatable(many[1]) == getmetatable(raycast(1, 5, 0, 0, -1, 0, 10)))
  )"),
            (std::vector<std::string>{"3\t6\t9\tfalse", "2\t5\tfalse", "0\ttrue"}));
}

TEST(Raycasts, TheFramesRaysAreCountedOnlyWhileTheProfilerCollects) {
  Scene s;
  // The test and the host share this cell, so counts made while a script runs can be read here
  // directly.
  auto profiler = std::make_shared<vexmora_core::profile::ProfilerCell>();
  vexmora_script::attach_profiler(s.host, profiler);
  // One single ray and two from the list make 3. The ray at x 9 hits nothing but is counted all
  // the same.
  const char* cast = "raycast(1, 5, 0, 0, -1, 0, 10) raycastMany({1, 5, 0, 9, 5, 0}, {0, -1, 0, 0, -1, 0}, 10)";
  run_lines(s.host, cast);
  // The profiler is attached but not yet enabled, so the rays cast so far leave the counter at 0.
  EXPECT_EQ(profiler->borrow_mut()->rays, 0u);
  profiler->borrow_mut()->profile_enable(true);
  run_lines(s.host, cast);
  EXPECT_EQ(profiler->borrow_mut()->rays, 3u);
  // A call that raises casts and counts nothing.
  run_error(s.host, "raycastMany({1, 5, 0, 9, 5, 0}, {0, -1, 0, 0, -1, 0}, {10})");
  // Still 3: the list of distances is too short for the second ray, and the first isn't counted
  // either, so the arguments are checked before any ray is added.
  EXPECT_EQ(profiler->borrow_mut()->rays, 3u);
  // Closing the frame makes its count available as `last_rays`.
  profiler->borrow_mut()->profile_frame();
  EXPECT_EQ(profiler->borrow_mut()->last_rays, 3u);
}

}  // namespace ray_api_test
