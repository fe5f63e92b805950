/*
 * Runs bake_navmesh on small floors, broken input and a large level, and checks the mesh and links
 * it returns. The small cases share one layout of three floors with a possible drop and a possible
 * jump between them; a 0 passed to ledge_settings switches that kind off, so a case controls which
 * automatic links appear. The checks read link ids and names, the polygon each end lands on and
 * the number of connected components.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "support/bake_shapes.hpp"
#include "support/level_b.hpp"
#include "support/vnav_writer.hpp"
#include "vexmora_nav/mesh.hpp"

using namespace vexmora_nav;
using test_support::add_floor;

namespace {

NavBakeSettings ledge_settings(float drop = 2, float jump = 2) {
  NavBakeSettings s;
  s.cell_size = 0.5f;
  s.agent_height = 2;
  s.step_height = 0.3f;
  s.max_slope = 45;
  s.max_drop = drop;
  s.max_jump = jump;
  return s;
}

/// Floor A at 1.0 over floor B at 0 beside it (a drop), and floor C across a
/// gap from B at the same height (a jump).
std::vector<NavTriangle> ledge_and_gap() {
  // The ledge is 1.0 high and the gap from x 8 to 10 is 2 wide, both within the default limits of
  // 2.
  std::vector<NavTriangle> t;
  add_floor(t, 0, 0, 4, 4, 1);
  add_floor(t, 4, 0, 8, 4, 0);
  add_floor(t, 10, 0, 14, 4, 0);
  return t;
}

OffMeshLink placed(std::uint32_t id, std::string name, Vec3 from, Vec3 to) {
  OffMeshLink l;
  l.id = id;
  l.name = std::move(name);
  l.from = from;
  l.to = to;
  return l;
}

}  // namespace

TEST(BakeNavmesh, NumbersAndNamesAutomaticLinks) {
  const auto tris = ledge_and_gap();
  const auto plain = bake_navmesh(tris, ledge_settings(), {}, {});
  ASSERT_TRUE(plain);
  const auto& links = plain->mesh.links;
  ASSERT_EQ(links.size(), plain->auto_drops + plain->auto_jumps);
  EXPECT_GT(plain->auto_drops, 0u);
  EXPECT_GT(plain->auto_jumps, 0u);
  EXPECT_FALSE(plain->auto_capped);
  // The number counts drops and jumps together, so the second link is "jump 2" and not "jump 1".
  EXPECT_EQ(links[0].name, "drop 1");
  EXPECT_EQ(links[1].name, "jump 2");
  for (std::size_t i = 0; i < links.size(); ++i) {
    const OffMeshLink& l = links[i];
    EXPECT_EQ(l.id, i);
    EXPECT_EQ(l.name, (l.kind == OffMeshLinkKind::Drop ? "drop " : "jump ") + std::to_string(i + 1));
    EXPECT_NE(l.from_poly, kNoPoly);
    EXPECT_NE(l.to_poly, kNoPoly);
  }
  EXPECT_EQ(plain->mesh.coverage().component_count, 1u);  // the links join all three floors

  // After a placed id 10 the automatic ids start at 11.
  auto after = bake_navmesh(tris, ledge_settings(), {}, {placed(10, "door", {1, 1, 1}, {5, 0, 1})});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->mesh.links[0].name, "door");
  EXPECT_EQ(after->mesh.links[1].id, 11u);
  EXPECT_EQ(after->mesh.links[1].name, "drop 1");

  // Names clash without regard to case; ids clash at the top of the range.
  auto clash = bake_navmesh(tris, ledge_settings(0, 2), {},
                            {placed(3, "Jump 1", {1, 1, 1}, {5, 0, 1}), placed(0xFFFFFFFFu, "top", {5, 0, 1}, {6, 0, 1})});
  ASSERT_TRUE(clash);
  ASSERT_GT(clash->mesh.links.size(), 3u);
  EXPECT_EQ(clash->mesh.links[2].name, "jump 1 #0");  // id 4294967295 was taken: handed out 0
  EXPECT_EQ(clash->mesh.links[2].id, 0u);
  EXPECT_EQ(clash->mesh.links[3].id, 1u);
  std::set<std::uint32_t> ids;
  for (const auto& l : clash->mesh.links) EXPECT_TRUE(ids.insert(l.id).second) << l.id;

  // Without the id at the top of the range, counting goes on from 3, and the suffix follows the
  // id.
  auto four = bake_navmesh(tris, ledge_settings(0, 2), {}, {placed(3, "Jump 1", {1, 1, 1}, {5, 0, 1})});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->mesh.links[1].id, 4u);
  EXPECT_EQ(four->mesh.links[1].name, "jump 1 #4");
}

TEST(BakeNavmesh, PlacedLinksAlone) {
  const auto tris = ledge_and_gap();
  const auto r = bake_navmesh(tris, ledge_settings(0, 0), {},
                              {placed(5, "stairs", {1, 1.2f, 1}, {6, 0, 1}), placed(6, "far", {1, 1, 1}, {100, 0, 100})});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->auto_drops + r->auto_jumps, 0u);
  EXPECT_FALSE(r->auto_capped);
  ASSERT_EQ(r->mesh.links.size(), 2u);
  const OffMeshLink& stairs = r->mesh.links[0];
  EXPECT_NE(stairs.from_poly, kNoPoly);
  EXPECT_NE(stairs.to_poly, kNoPoly);
  EXPECT_EQ(stairs.from, Vec3(1, 1, 1));  // moved onto the polygon
  // An end with no polygon near it does not remove the link: it keeps its point and gets kNoPoly.
  const OffMeshLink& far = r->mesh.links[1];
  EXPECT_NE(far.from_poly, kNoPoly);
  EXPECT_EQ(far.to_poly, kNoPoly);
  EXPECT_EQ(far.to, Vec3(100, 0, 100));
  EXPECT_EQ(r->mesh.coverage().component_count, 2u);  // the stairs join A and B; C stays apart
}

TEST(BakeNavmesh, APlacedLinkWithoutAFiniteEndIsDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const auto r = bake_navmesh(ledge_and_gap(), ledge_settings(0, 0), {},
                              {placed(1, "nan", {nan, 1, 1}, {6, 0, 1}), placed(2, "stairs", {1, 1.2f, 1}, {6, 0, 1}),
                               placed(3, "inf", {1, 1, 1}, {6, inf, 1})});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->mesh.links.size(), 1u);
  EXPECT_EQ(r->mesh.links[0].name, "stairs");
  // What the bake gives can be written and read back.
  EXPECT_EQ(navmesh_damage(r->mesh), std::nullopt);
}

TEST(BakeNavmesh, NothingToStandOn) {
  // Both quads stand upright, so no surface is within the 45 degree slope limit.
  std::vector<NavTriangle> walls;
  test_support::add_quad(walls, {0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {0, 0, 1});
  test_support::add_quad(walls, {0, 0, 0}, {0, 0, 4}, {0, 3, 4}, {0, 3, 0}, {1, 0, 0});
  EXPECT_FALSE(bake_navmesh(walls, ledge_settings(), {}, {placed(0, "x", {}, {})}));
  EXPECT_FALSE(bake_navmesh({}, ledge_settings(), {}, {}));
  NavBakeSettings tiny = ledge_settings();
  // 100 / 0.5 asks for 200 rings, far more than floors 8 cells deep have.
  tiny.agent_radius = 100;  // the erosion takes everything
  EXPECT_FALSE(bake_navmesh(ledge_and_gap(), tiny, {}, {}));
}

TEST(BakeNavmesh, HostileInputEndsInBoundedTime) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The clock covers the whole test, so the 60 seconds are shared by all the bakes below.
  const auto start = std::chrono::steady_clock::now();

  auto tris = ledge_and_gap();
  const auto clean = bake_navmesh(tris, ledge_settings(), {}, {});
  tris.push_back({Vec3(nan, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)});
  tris.push_back({Vec3(0, inf, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)});
  tris.push_back({Vec3(-inf, -inf, -inf), Vec3(inf, inf, inf), Vec3(nan, nan, nan)});
  const auto dirty = bake_navmesh(tris, ledge_settings(), {}, {placed(0, "nan", {nan, nan, nan}, {inf, 0, 0})});
  ASSERT_TRUE(clean && dirty);
  // Triangles with a NaN or infinite corner must leave the polygon count as it was without them.
  EXPECT_EQ(dirty->mesh.polys.size(), clean->mesh.polys.size());
  // The link without a finite end is dropped, so the mesh can be cached.
  for (const OffMeshLink& l : dirty->mesh.links) EXPECT_NE(l.name, "nan");
  EXPECT_EQ(navmesh_damage(dirty->mesh), std::nullopt);

  std::vector<NavTriangle> points;
  // All three corners coincide, so each triangle has no area; the result is not checked, just that
  // the call returns.
  for (int i = 0; i < 1000; ++i) {
    const Vec3 p(static_cast<float>(i % 37), static_cast<float>(i % 5), static_cast<float>(i / 37));
    points.push_back({p, p, p});
  }
  (void)bake_navmesh(points, ledge_settings(), {}, {});

  // A million triangles in one cell.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> in_cell(0.1f, 0.2f), height(0.0f, 10.0f);
  std::vector<NavTriangle> pile;
  pile.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) {
    const float y = height(rng);
    pile.push_back({Vec3(in_cell(rng), y, in_cell(rng)), Vec3(in_cell(rng), y, in_cell(rng)),
                    Vec3(in_cell(rng), y + 0.01f, in_cell(rng))});
  }
  (void)bake_navmesh(pile, test_support::level_b_settings(), {}, {});

  NavBakeSettings fine = test_support::level_b_settings();
  // Cells of 1e-6 take a million columns per unit of length, so the bake has to give up early and
  // return nothing.
  fine.cell_size = 1e-6f;
  EXPECT_FALSE(bake_navmesh(test_support::level_b_triangles(), fine, {}, {}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(BakeNavmesh, LevelBIsTheSameOnEveryThread) {
  const auto tris = test_support::level_b_triangles();
  ASSERT_EQ(tris.size(), 133472u);
  const auto settings = test_support::level_b_settings();
  std::vector<std::uint8_t> bytes[2];
  // Both bakes read the same triangles and settings at once, and each thread fills its own entry
  // of bytes.
  std::thread other([&] {
    const auto r = bake_navmesh(tris, settings, {}, {});
    if (r) bytes[1] = test_support::write_vnav(r->mesh);
  });
  const auto r = bake_navmesh(tris, settings, {}, {});
  // The join comes before the ASSERT below: that macro returns from the test on failure, and
  // destroying a thread that is still joinable ends the program. It also makes bytes[1] ready to
  // read.
  other.join();
  ASSERT_TRUE(r);
  bytes[0] = test_support::write_vnav(r->mesh);
  // If the other bake gave no mesh, bytes[1] is still empty and the comparison fails.
  EXPECT_EQ(bytes[0], bytes[1]);
  EXPECT_GT(r->mesh.polys.size(), 100u);
  EXPECT_GT(r->auto_drops + r->auto_jumps, 0u);
  EXPECT_GT(r->mesh.coverage().total_area, 5000.0f);
}
