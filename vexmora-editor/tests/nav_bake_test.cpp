// Re-measuring a box of the level: what the gathering takes from the world
// (shapes, layers, area volumes) and what a whole re-measure leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "app/editor.hpp"
#include "vexmora_core/matter.hpp"
#include "world/nav_bake.hpp"

namespace nav_bake_test {

using namespace vexmora_editor;
namespace m = vexmora_core::matter;
using m::Matter;
using vexmora_core::ecs::Entity;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_nav::NavTriangle;

// Builds small worlds by hand and follows a re-measure from the bottom up: the triangle helpers
// alone, then gather_nav_region over nodes, layers and area volumes, then bake_nav_region and
// apply_nav_rebakes with what they leave in the level mesh, the scripts' copy and the console.
// Nodes must be in the world before the gather or bake that should see them. Tests share no state,
// since each makes its own editor; echo is off, so messages are read from the console's entries.
std::unique_ptr<app::Editor> make_editor() {
  auto e = std::make_unique<app::Editor>(app::EditorInit{"t", "elsewhere", std::nullopt, std::nullopt, std::nullopt, 60});
  e->app.console.echo = false;
  return e;
}

// Adds a transform and a matter and nothing else. Such a node gives no triangles, which suits Nav
// Mesh and area nodes; a solid also needs Collidable, which add_solid inserts.
Entity add_node(app::Editor& e, Matter matter, DVec3 at = DVec3(0), Vec3 scale = Vec3(1)) {
  auto& w = e.world.entities;
  const Entity n = w.spawn();
  vexmora_core::ecs::Transform t;
  t.position = at;
  t.scale = scale;
  w.insert(n, t);
  w.insert(n, std::move(matter));
  return n;
}

Entity add_solid(app::Editor& e, Matter::Shape shape, DVec3 at = DVec3(0), Vec3 scale = Vec3(1)) {
  Matter::Primitive p;
  p.shape = shape;
  const Entity n = add_node(e, Matter{p}, at, scale);
  e.world.entities.insert(n, m::Collidable{});
  return n;
}

// Left unnormalized: the direction tells which way the winding faces, and the length is twice the
// area, so a collapsed triangle gives about zero.
Vec3 normal_of(const NavTriangle& t) { return glm::cross(t[1] - t[0], t[2] - t[0]); }

struct Extent {
  // Starts inside out, so the first vertex replaces both corners. An empty list leaves it that
  // way, so the count is checked before the extent is used.
  Vec3 lo{1e9f}, hi{-1e9f};
};
Extent extent_of(const std::vector<NavTriangle>& tris) {
  Extent x;
  for (const auto& t : tris)
    for (const Vec3& v : t) {
      x.lo = glm::min(x.lo, v);
      x.hi = glm::max(x.hi, v);
    }
  return x;
}

// Takes full sizes around the origin and passes on halves: (10, 4, 10) covers x and z from -5 to 5
// and y from -2 to 2.
world::NavRegionInput gather(app::Editor& e, Vec3 size = Vec3(10, 4, 10)) {
  return world::gather_nav_region(e, DVec3(0), Vec3(0), glm::abs(size) / 2.0f, 0.25f);
}

TEST(NavRegionBake, ShapesBecomeTrianglesFacingOut) {
  std::vector<NavTriangle> box;
  world::push_box_triangles(box, Vec3(0), Vec3(1, 2, 3), Quat(1, 0, 0, 0));
  // Six faces of two triangles.
  ASSERT_EQ(box.size(), 12u);
  // The top face is the second, the bottom the first.
  EXPECT_GT(normal_of(box[2]).y, 0);
  EXPECT_GT(normal_of(box[3]).y, 0);
  EXPECT_LT(normal_of(box[0]).y, 0);

  std::vector<NavTriangle> ball;
  world::push_sphere_triangles(ball, Vec3(1, 2, 3), 2.0f);
  ASSERT_EQ(ball.size(), 120u);
  int collapsed = 0;
  for (const auto& t : ball) {
    const Vec3 n = normal_of(t);
    // A collapsed triangle has no direction and would fail the outward check below, so it is
    // counted instead.
    if (glm::length(n) < 1e-5f) {
      ++collapsed;
      continue;
    }
    // The triangle's middle relative to the ball's centre. A normal pointing the same way as this
    // faces out.
    const Vec3 mid = (t[0] + t[1] + t[2]) / 3.0f - Vec3(1, 2, 3);
    EXPECT_GT(glm::dot(n, mid), 0);
  }
  // With ten segments around, the ten triangles touching each pole have two corners in one point:
  // 2 x 10 = 20.
  EXPECT_EQ(collapsed, 20);

  // Each primitive kind at the box's centre, with its stand-in size.
  struct Case {
    Matter::Shape shape;
    Vec3 scale;
    std::size_t triangles;
    Vec3 half;
    float slack_z;  ///< ten segments never reach the sphere's full depth
  };
  const Case cases[] = {{Matter::Shape::Cube, Vec3(1), 12, Vec3(0.7f), 0},
                        {Matter::Shape::Sphere, Vec3(1), 120, Vec3(0.85f), 0.05f},
                        {Matter::Shape::Capsule, Vec3(1, 2, 1), 12, Vec3(0.5f, 1.5f, 0.5f), 0}};
  for (const Case& c : cases) {
    // A fresh editor for each kind, or the triangles of the solids before it would be counted too.
    auto e = make_editor();
    add_solid(*e, c.shape, DVec3(0), c.scale);
    const auto in = gather(*e);
    ASSERT_EQ(in.triangles.size(), c.triangles);
    const Extent x = extent_of(in.triangles);
    for (int a = 0; a < 3; ++a) {
      // Ten segments step by 36 degrees, so z peaks at sin 72 = 0.951 of the radius. For 0.85 that
      // falls about 0.042 short, inside the 0.05 allowed; x and y reach the full radius.
      const float slack = a == 2 ? c.slack_z + 1e-5f : 1e-5f;
      EXPECT_NEAR(x.hi[a], c.half[a], slack) << static_cast<int>(c.shape) << " axis " << a;
      EXPECT_NEAR(x.lo[a], -c.half[a], slack) << static_cast<int>(c.shape) << " axis " << a;
    }
  }
}

TEST(NavRegionBake, GatheringKeepsToCollidingNodesNearTheBox) {
  auto e = make_editor();
  // A unit cube has a half size of 0.7, so this one spans y -0.2 to 1.2 and crosses the slab at 0.
  add_solid(*e, Matter::Shape::Cube, DVec3(0, 0.5, 0));        // reaches the flat slab
  add_solid(*e, Matter::Shape::Cube, DVec3(0, 3, 0));          // above it
  add_solid(*e, Matter::Shape::Cube, DVec3(40, 0, 0));         // beside the box
  add_node(*e, Matter{Matter::Primitive{}}, DVec3(0));         // does not collide
  const Entity off = add_solid(*e, Matter::Shape::Cube);
  e->world.entities.insert(off, m::NavMeshExclude{});
  const Entity gone = add_solid(*e, Matter::Shape::Cube);
  e->world.entities.insert(gone, m::Disabled{});
  // The cube crossing the flat box is taken whole, 12 triangles, not cut at the box. With a height
  // of 8 the box reaches y 4 and also takes the cube spanning 2.3 to 3.7.
  EXPECT_EQ(gather(*e, Vec3(10, 0, 10)).triangles.size(), 12u);
  EXPECT_EQ(gather(*e, Vec3(10, 8, 10)).triangles.size(), 24u);

  // A layer filter of "Default" takes nodes without a layer or with an empty one.
  auto f = make_editor();
  // The filter is read from the Nav Mesh node in the world, which is why this editor has one.
  Matter::NavMesh nav;
  nav.layers = {"Default"};
  add_node(*f, Matter{nav});
  add_solid(*f, Matter::Shape::Cube);
  f->world.entities.insert(add_solid(*f, Matter::Shape::Cube), m::Layer{"Props"});
  f->world.entities.insert(add_solid(*f, Matter::Shape::Cube), m::Layer{""});
  EXPECT_EQ(gather(*f).triangles.size(), 24u);
}

TEST(NavRegionBake, AreaVolumesShareIndicesByName) {
  auto e = make_editor();
  auto area = [&](std::string name, float cost, bool blocks = false, Vec3 half = Vec3(1)) {
    Matter::NavArea a;
    a.area = std::move(name);
    a.cost = cost;
    a.blocks = blocks;
    a.half_extents = half;
    add_node(*e, Matter{a}, DVec3(2, 0, 0));
  };
  area("Mud", 3);
  // Names match without regard to case or outer spaces, so this shares index 1 with "Mud", and the
  // first cost, 3, stands.
  area(" mud ", 5);
  area("WALKABLE", 7);
  area("Lava", 9, true);
  // No height, so it yields neither a volume nor a name in the table.
  area("Ice", 2, false, Vec3(1, 0, 1));
  // The table stops at 32 names. Index 0 is the walkable area and 1 is Mud, which leaves 2 to 31
  // for kind0 to kind29; the last ten names get no volume.
  for (int i = 0; i < 40; ++i) area("kind" + std::to_string(i), 1);
  const auto in = gather(*e);
  ASSERT_EQ(in.area_table.size(), 32u);
  EXPECT_EQ(in.area_table[1].name, "Mud");
  EXPECT_EQ(in.area_table[1].cost, 3.0f);
  // Mud, mud, walkable, the blocking one, then the 30 names that still fit.
  ASSERT_EQ(in.volumes.size(), 4u + 30u);
  EXPECT_EQ(in.volumes[0].area, 1);
  EXPECT_EQ(in.volumes[1].area, 1);
  EXPECT_EQ(in.volumes[2].area, 0);
  EXPECT_FALSE(in.volumes[2].blocks);
  // A blocking volume needs no area of its own: it keeps index 0, and "Lava" takes no place in the
  // table.
  EXPECT_EQ(in.volumes[3].area, 0);
  EXPECT_TRUE(in.volumes[3].blocks);
  EXPECT_EQ(in.volumes.back().area, 31);
  EXPECT_EQ(in.area_table.back().name, "kind29");
  // The volume's matrix maps its own corner onto the unit box's.
  const vexmora_core::math::Vec4 corner = in.volumes[0].to_unit_box * vexmora_core::math::Vec4(3, 1, 1, 1);
  EXPECT_NEAR(corner.x, 1.0f, 1e-5f);
  EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
}

/// The player's rebake fixture in miniature: a Nav Mesh node with no mesh
/// and a collidable floor whose top is at y 0.
std::unique_ptr<app::Editor> floor_level() {
  auto e = make_editor();
  Matter::NavMesh nav;
  nav.cell_size = 0.25f;
  add_node(*e, Matter{nav});
  // The top is at -0.7 + 0.7 = 0. Sideways the floor reaches 7, beyond the 5 of the box measured
  // below, so the polygon's edges there come from the box.
  add_solid(*e, Matter::Shape::Cube, DVec3(0, -0.7, 0), Vec3(10, 1, 10));
  return e;
}

std::vector<std::string> console_texts(const app::Editor& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries())
    if (entry.text.find("navmesh") != std::string::npos) out.push_back(entry.text);
  return out;
}

TEST(NavRegionBake, AReMeasureInstallsSplicesAndHandsOver) {
  auto e = floor_level();
  // The negative width measures the same box as 10 would; the console prints it as given.
  const auto n = world::bake_nav_region(*e, DVec3(0), Vec3(-10, 4, 10));
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, 1u);
  ASSERT_TRUE(e->bake_caches.level_navmesh);
  const auto& poly = e->bake_caches.level_navmesh->polys.at(0);
  EXPECT_EQ(poly.min_x, -5.0f);
  EXPECT_EQ(poly.max_z, 5.0f);
  EXPECT_TRUE(e->script.nav_mesh->borrow()->mesh.has_value());
  const auto lines = console_texts(*e);
  ASSERT_EQ(lines.size(), 1u);
  // The time taken varies between runs, so just the text around it is compared.
  EXPECT_TRUE(lines[0].starts_with("navmesh: re-measured -10x10 m in ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ms (12 triangles, 1 polygons)")) << lines[0];
  EXPECT_EQ(e->app.console.entries().back().level, app::Level::Info);

  // Nothing in a box away from the floor: the box is cleared and no bake runs.
  const auto none = world::bake_nav_region(*e, DVec3(30, 0, 30), Vec3(4, 4, 4));
  ASSERT_TRUE(none.has_value());
  // The result counts the polygons of the whole level mesh: the one from the first bake is still
  // there, though this box added none.
  EXPECT_EQ(*none, 1u);
  EXPECT_TRUE(console_texts(*e).back().ends_with(" ms (0 triangles, 1 polygons)")) << console_texts(*e).back();
}

TEST(NavRegionBake, RequestsThatCannotRunAreWarnings) {
  auto bare = make_editor();
  add_solid(*bare, Matter::Shape::Cube);
  bare->script.rebake_requests->borrow_mut()->push_back({DVec3(0), Vec3(4, 4, 4)});
  world::apply_nav_rebakes(*bare);
  // The queue is emptied even though the request failed, so it is not tried again on a later call.
  EXPECT_TRUE(bare->script.rebake_requests->borrow()->empty());
  ASSERT_EQ(console_texts(*bare).size(), 1u);
  EXPECT_EQ(bare->app.console.entries().back().text,
            "there is no baked navmesh to splice into \xE2\x80\x94 bake the level once first");
  EXPECT_EQ(bare->app.console.entries().back().level, app::Level::Warning);
  EXPECT_FALSE(bare->bake_caches.level_navmesh);

  // No width: the empty level mesh stays installed all the same, and the
  // scripts get nothing.
  auto e = floor_level();
  // This level has a Nav Mesh node, so the request gets past the refusal above and fails on its
  // zero width instead.
  const auto r = world::bake_nav_region(*e, DVec3(0), Vec3(0, 5, 10));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "a region needs a width and a depth");
  ASSERT_TRUE(e->bake_caches.level_navmesh);
  EXPECT_TRUE(e->bake_caches.level_navmesh->polys.empty());
  EXPECT_FALSE(e->script.nav_mesh->borrow()->mesh.has_value());
}

}  // namespace nav_bake_test
