// Shape queries from scripts against a small lent world: a wall and a floor
// (static boxes of nodes), a mesh with named surfaces and one body. Casts
// and overlaps, their filters and errors, the hit table's lazy `material`,
// and the point lists of the ray queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "script_support.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_script/shape_api.hpp"

namespace shape_api_test {

using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_script::ScriptHost;
using vexmora_script_test::run_error;
using vexmora_script_test::run_lines;
namespace phys = vexmora_physics;

constexpr std::uint32_t kWall = 5, kFloor = 6, kMesh = 7, kBall = 9;

// The physics origin sits 100 units along x, so every answer also shows the
// origin being added back.
struct Scene {
  ScriptHost host = vexmora_script::install_global_api();
  Scene() {
    phys::PhysicsWorld w;
    w.origin = DVec3(100, 0, 0);
    // Wall: a box reaching from z 4.3 and up to y 1.2, on layer 1.
    phys::add_static_box(w, DVec3(0, 0.5, 5), Vec3(0.7f), Quat(1, 0, 0, 0), {kWall, 1, false});
    // Floor: its top at y 0, away from the wall.
    phys::add_static_box(w, DVec3(-10, -1, 0), Vec3(3, 1, 3), Quat(1, 0, 0, 0), {kFloor, 0, false});
    // A quad facing up at y 0 around x 20 whose two triangles are "mud"
    // (where x > z) and "rock".
    const std::vector<Vec3> v = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    const std::vector<std::uint32_t> idx = {0, 2, 1, 0, 3, 2};
    const std::vector<std::uint16_t> surfaces = {0, 1};
    phys::add_static_mesh(w, DVec3(20, 0, 0), v, idx, surfaces, {"mud", "rock"}, {kMesh, 0, false});
    *host.static_colliders->borrow_mut() = std::move(w.statics);
    *host.floating_origin->borrow_mut() = w.origin;
    *host.project_layers->borrow_mut() = {"Default", "Walls"};
    // A ball of radius 0.5 at (0, 0.5, 10) in world terms.
    phys::ColliderRecord ball;
    ball.entity = kBall;
    ball.radius = 0.5f;
    ball.position = Vec3(-100, 0.5f, 10);
    host.collider_snapshot->borrow_mut()->push_back(ball);
  }
  void run_as(std::uint32_t entity) { *host.current_script->borrow_mut() = {entity, std::string("probe")}; }
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ShapeQueries, SphereCastsStopWhereTheSphereTouches) {
  Scene s;
  EXPECT_EQ(run_lines(s.host, R"(
    local h = spherecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.5, 20)
    print(string.format("%.2f %.2f %.2f %.2f %d", h.distance, h.x, h.z, h.nz, h.node.__id))
    print(spherecast(vec3(0, 0.5, 0), vec3(0, 0, 0), 0.5, 20), spherecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.5, -1))
    print(spherecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.5, 2))
  )"),
            (std::vector<std::string>{"3.80 0.00 4.30 -1.00 5", "nil\tnil", "nil"}));
}

TEST(ShapeQueries, AStartInsideHitsAtOnceUnlessItIsIgnored) {
  Scene s;
  // The sphere starts sunk 0.2 into the floor: it hits the floor at 0, or
  // shrinks clear of it and sweeps on over it to nothing.
  EXPECT_EQ(run_lines(s.host, R"(
    local a = spherecast(vec3(-10, 0.3, 0), vec3(0, 0, 1), 0.5, 20)
    local b = spherecast(vec3(-10, 0.3, 0), vec3(0, 0, 1), 0.5, 20, {ignoreStart = true})
    print(a.distance, a.node.__id, b)
  )"),
            (std::vector<std::string>{"0\t6\tnil"}));
}

TEST(ShapeQueries, ACapsuleShorterThanItsRadiusIsASphere) {
  Scene s;
  EXPECT_EQ(run_lines(s.host, R"(
    local a = spherecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.4, 20)
    local b = capsulecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.4, 0.3, 20)
    print(a.distance == b.distance, a.z == b.z)
    -- A taller capsule reaches the wall with its upper sphere first.
    local c = capsulecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.2, 0.9, 20)
    print(c ~= nil and c.node.__id)
  )"),
            (std::vector<std::string>{"true\ttrue", "5"}));
}

TEST(ShapeQueries, OverlapsComeDeepestFirstWithoutTheCallersOwnBody) {
  Scene s;
  EXPECT_EQ(run_lines(s.host, R"(
    local hits = overlapSphere(vec3(0, 0.5, 4), 1)
    print(#hits, string.format("%d %.2f %.2f", hits[1].node.__id, hits[1].distance, hits[1].z))
  )"),
            (std::vector<std::string>{"1\t5 0.70 4.30"}));
  // Near both: the ball is 1.0 deep, the wall 0.4.
  EXPECT_EQ(run_lines(s.host, R"(
    local hits = overlapSphere(vec3(0, 0.5, 7.9), 2.6)
    print(#hits, hits[1].node.__id, hits[2].node.__id)
  )"),
            (std::vector<std::string>{"2\t9\t5"}));
  // The running node's body, a node passed as the options, an id and an
  // `ignore` node all drop the ball; the static wall stays.
  for (const char* opts : {"nil", "{__id = 9}", "9", "9.7", "{ignore = {__id = 9}}"}) {
    if (std::string(opts) == "nil") s.run_as(kBall);
    EXPECT_EQ(run_lines(s.host, std::string("local hits = overlapSphere(vec3(0, 0.5, 7.9), 2.6, ") + opts +
                      ") print(#hits, hits[1].node.__id)"),
              (std::vector<std::string>{"1\t5"}))
        << opts;
    *s.host.current_script->borrow_mut() = {};
  }
}

TEST(ShapeQueries, EqualDepthsKeepTheStaticColliderFirst) {
  Scene s;
  // A box and a ball each 0.5 deep into the sphere, the ball listed first
  // among the bodies but the box first of all.
  phys::PhysicsWorld w;
  phys::add_static_box(w, DVec3(0, 0, 0), Vec3(0.5f), Quat(1, 0, 0, 0), {11, 0, false});
  *s.host.static_colliders->borrow_mut() = std::move(w.statics);
  *s.host.floating_origin->borrow_mut() = DVec3(0.0);
  s.host.collider_snapshot->borrow_mut()->at(0).position = Vec3(3, 0, 0);
  EXPECT_EQ(run_lines(s.host, R"(
    local hits = overlapSphere(vec3(1.5, 0, 0), 1.5)
    print(#hits, hits[1].node.__id, hits[2].node.__id, hits[1].distance, hits[2].distance)
  )"),
            (std::vector<std::string>{"2\t11\t9\t0.5\t0.5"}));
}

TEST(ShapeQueries, LayersNarrowTheStaticColliders) {
  Scene s;
  EXPECT_EQ(run_lines(s.host, R"(
    print(#overlapSphere(vec3(0, 0.5, 4), 1, {layers = {}}))
    print(#overlapSphere(vec3(0, 0.5, 4), 1, {layers = "Default"}))
    print(#overlapSphere(vec3(0, 0.5, 4), 1, {layers = {"Walls"}}))
    print(spherecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.5, 20, {layers = "Default"}) ~= nil)
  )"),
            (std::vector<std::string>{"1", "0", "1", "true"}));  // the cast reaches the ball behind
  const std::string bad = run_error(s.host, "overlapSphere(vec3(0, 0, 0), 1, {layers = 'Wal'})");
  EXPECT_TRUE(ends_with(bad, "overlapSphere: no layer named 'Wal' (project layers: Default, Walls)")) << bad;
  const std::string key = run_error(s.host, "spherecast(vec3(0, 0, 0), vec3(1, 0, 0), 1, 2, {ignorestart = true})");
  EXPECT_NE(key.find("ignoreStart"), std::string::npos) << key;
  // An unknown key is refused for overlapSphere, which takes no ignoreStart.
  EXPECT_NE(run_error(s.host, "overlapSphere(vec3(0, 0, 0), 1, {ignoreStart = true})").find("overlapSphere"),
            std::string::npos);
}

TEST(ShapeQueries, ArgumentErrorsComeBeforeTheOptions) {
  Scene s;
  const std::pair<const char*, const char*> cases[] = {
      {"overlapSphere(1, 2)", "overlapSphere(center, radius [, opts]) — center is a vec3 (or a node)"},
      {"overlapSphere(vec3(0, 0, 0), 'x', {layers = 'Wal'})",
       "overlapSphere(center, radius [, opts]) — radius is a number"},
      {"spherecast(vec3(0, 0, 0), vec3(0, 0, 1), 1)",
       "spherecast(origin, dir, radius, max [, opts]) — origin and dir are vec3s (or a node), radius and max are "
       "numbers"},
      {"capsulecast(vec3(0, 0, 0), nil, 1, 1, 1)", "capsulecast(origin, dir, radius, halfHeight, max [, opts])"},
  };
  for (const auto& [source, message] : cases) {
    const std::string got = run_error(s.host, source);
    EXPECT_TRUE(ends_with(got, message)) << source << " -> " << got;
  }
}

TEST(ShapeQueries, MaterialIsTheNearestTriangleOfAStaticMesh) {
  Scene s;
  // Straight down onto each triangle of the quad at x 120 (world 20 + 100).
  EXPECT_EQ(run_lines(s.host, R"(
    local a = spherecast(vec3(20.5, 2, -0.6), vec3(0, -1, 0), 0.1, 5)
    local b = spherecast(vec3(19.5, 2, 0.6), vec3(0, -1, 0), 0.1, 5)
    print(a.material, b.material, a.node.__id)
    -- The field is read from the table at the moment: a moved point asks again.
    a.x, a.z = 19.5, 0.6
    print(a.material, a.other)
    -- A box and a body have none.
    print(spherecast(vec3(0, 0.5, 0), vec3(0, 0, 1), 0.5, 20).material,
          overlapSphere(vec3(0, 0.5, 10), 0.2)[1].material)
  )"),
            (std::vector<std::string>{"mud\trock\t7", "rock\tnil", "nil\tnil"}));
}

TEST(ShapeQueries, PointListsAreTriplesOrVectors) {
  ScriptHost host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  auto read = [&](const char* expr) {
    const std::string chunk = std::string("return ") + expr;
    EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
    auto out = vexmora_script::read_point_list(L, -1, "origins");
    lua_pop(L, 1);
    return out;
  };
  auto flat = read("{1, 2, 3, 4, 5, 6}");
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(*flat, (std::vector<DVec3>{{1, 2, 3}, {4, 5, 6}}));
  auto vectors = read("{vec3(1, 2, 3), {x = 4, y = 5}}");
  ASSERT_TRUE(vectors.has_value());
  EXPECT_EQ(*vectors, (std::vector<DVec3>{{1, 2, 3}, {4, 5, 0}}));
  EXPECT_TRUE(read("{}").value().empty());
  EXPECT_EQ(read("{1, 2, 3, 4}").error().message,
            "raycastMany: a flat `origins` list is x,y,z triples, but this one has 4 numbers");
  EXPECT_EQ(read("{vec3(1, 2, 3), 4}").error().message, "raycastMany: `origins[2]` is not a vec3 or {x,y,z}");
}

}  // namespace shape_api_test
