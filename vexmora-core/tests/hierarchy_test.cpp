#include "vexmora_core/hierarchy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <vector>

using namespace vexmora_core::ecs;
using vexmora_core::camera2d::Camera2D;
using vexmora_core::matter::Disabled;
using vexmora_core::matter::Matter;
using vexmora_core::matter::Name;
using vexmora_core::matter::Parent;
using vexmora_core::matter::Persistent;
using vexmora_core::matter::Visible;

namespace {

Quat about_z(double degrees) {
  const double half = degrees * std::numbers::pi / 360.0;
  return vexmora_core::math::quat_xyzw(0, 0, static_cast<float>(std::sin(half)),
                                       static_cast<float>(std::cos(half)));
}

Transform at(double x, double y, double z) {
  Transform t;
  t.position = DVec3{x, y, z};
  return t;
}

void expect_near(const DVec3& got, const DVec3& want, double tol = 1e-5) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// A chain root → ... → leaf of n entities, each placed at (1, 0, 0) under the previous.
std::vector<Entity> chain(World& w, int n) {
  std::vector<Entity> out;
  for (int i = 0; i < n; ++i) {
    const Entity e = w.spawn();
    w.insert(e, at(1, 0, 0));
    if (i > 0) w.insert(e, Parent{out.back()});
    out.push_back(e);
  }
  return out;
}

}  // namespace

TEST(TransformMaths, ComposeScalesRotatesThenTranslates) {
  Transform parent;
  parent.scale = Vec3{2, 2, 2};
  parent.rotation = about_z(90);
  parent.position = DVec3{10, 0, 0};
  const Transform world = compose_transform(parent, at(1, 0, 0));
  expect_near(world.position, DVec3{10, 2, 0});
  EXPECT_EQ(world.scale, (Vec3{2, 2, 2}));
}

TEST(TransformMaths, RelativeTransformInvertsComposition) {
  Transform parent;
  parent.scale = Vec3{2, 0.5f, 4};
  parent.rotation = about_z(30);
  parent.position = DVec3{-3, 7, 1};
  Transform local;
  local.rotation = about_z(-75);
  local.position = DVec3{0.25, -2, 9};
  local.scale = Vec3{1, 3, 0.5f};
  const Transform back = relative_transform(parent, compose_transform(parent, local));
  expect_near(back.position, local.position);
  EXPECT_NEAR(back.rotation.z, local.rotation.z, 1e-6);
  EXPECT_NEAR(back.rotation.w, local.rotation.w, 1e-6);
  EXPECT_NEAR(back.scale.y, 3.0f, 1e-6);
}

TEST(TransformMaths, RelativeTransformGuardsAZeroScale) {
  Transform parent;
  parent.scale = Vec3{0, 1, -0.0f};
  Transform world = at(1, 1, 1);
  const Transform local = relative_transform(parent, world);
  EXPECT_TRUE(std::isfinite(local.position.x));
  EXPECT_NEAR(local.position.x, 1.0 / static_cast<double>(1e-8f), 1.0);
  EXPECT_EQ(local.position.y, 1.0);
  EXPECT_LT(local.position.z, -1e7);  // -0 keeps its sign: divided by -1e-8
  EXPECT_TRUE(std::isfinite(local.scale.x));
}

TEST(TransformMaths, PointConversionsIgnoreScale) {
  Transform t;
  t.rotation = about_z(90);
  t.position = DVec3{5, 0, 0};
  t.scale = Vec3{3, 3, 3};
  const DVec3 w = transform_point_to_world(t, DVec3{1, 0, 0});
  expect_near(w, DVec3{5, 1, 0});
  expect_near(transform_point_to_local(t, w), DVec3{1, 0, 0});
  // The identity pose returns the point untouched, bit for bit.
  const DVec3 odd{0.1, -0.2, 1e300};
  EXPECT_EQ(transform_point_to_world(Transform{}, odd), odd);
  EXPECT_EQ(transform_point_to_local(Transform{}, odd), odd);
}

TEST(TransformMaths, MatricesAreColumnMajorTRS) {
  Transform t;
  t.rotation = about_z(90);
  t.position = DVec3{1e9 + 3, 2, 1};
  t.scale = Vec3{2, 1, 1};
  const DMat4 m = transform_to_matrix(t);
  // Column 0 is the rotated x axis times 2: (0, 2, 0, 0).
  EXPECT_NEAR(m[0][0], 0, 1e-6);
  EXPECT_NEAR(m[0][1], 2, 1e-6);
  EXPECT_EQ(m[0][3], 0);
  EXPECT_EQ(m[3][0], 1e9 + 3);
  EXPECT_EQ(m[3][3], 1);
  // Relative to an origin near the position, the translation keeps its precision.
  const Mat4 r = transform_to_matrix_relative(t, DVec3{1e9, 0, 0});
  EXPECT_EQ(r[3][0], 3.0f);
  EXPECT_EQ(r[3][1], 2.0f);
  EXPECT_NEAR(r[0][1], 2.0f, 1e-6);
}

TEST(WorldTransform, DefaultsAndChains) {
  World w;
  const Entity lone = w.spawn();
  EXPECT_EQ(world_transform(w, lone.index), Transform::identity());

  // A child under a parent scaled 2, turned 90° about z, placed at (10, 0, 0).
  const Entity parent = w.spawn(), child = w.spawn();
  Transform pt;
  pt.scale = Vec3{2, 2, 2};
  pt.rotation = about_z(90);
  pt.position = DVec3{10, 0, 0};
  w.insert(parent, pt);
  w.insert(child, at(1, 0, 0));
  w.insert(child, Parent{parent});
  expect_near(world_transform(w, child.index).position, DVec3{10, 2, 0});

  // An ancestor without a transform counts as the identity.
  w.remove<Transform>(parent.index, parent.generation);
  expect_near(world_transform(w, child.index).position, DVec3{1, 0, 0});
}

TEST(WorldTransform, AppliesAtMost64Ancestors) {
  World w;
  const auto nodes = chain(w, 70);
  // Its own (1, 0, 0) plus the 64 nearest ancestors' (1, 0, 0) each.
  EXPECT_DOUBLE_EQ(world_transform(w, nodes.back().index).position.x, 65.0);
  EXPECT_DOUBLE_EQ(world_transform(w, nodes[10].index).position.x, 11.0);
}

TEST(WorldTransform, ParentCycleEndsAfter64Steps) {
  World w;
  const Entity a = w.spawn(), b = w.spawn();
  w.insert(a, at(1, 0, 0));
  w.insert(b, at(1, 0, 0));
  w.insert(a, Parent{b});
  w.insert(b, Parent{a});
  EXPECT_DOUBLE_EQ(world_transform(w, a.index).position.x, 65.0);
  EXPECT_FALSE(is_disabled(w, a.index));
  EXPECT_FALSE(is_persistent(w, a.index));
  w.insert(b, Disabled{});
  EXPECT_TRUE(is_disabled(w, a.index));
}

TEST(Hierarchy, DisabledAndPersistentReachAtMost63Ancestors) {
  struct Case {
    int ancestor;  // which ancestor of the leaf carries the mark
    bool expected;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{63, true}, Case{64, false}}) {
    World w;
    const auto nodes = chain(w, 70);
    const Entity leaf = nodes.back();
    const Entity marked = nodes[nodes.size() - 1 - c.ancestor];
    w.insert(marked, Disabled{});
    w.insert(marked, Persistent{});
    EXPECT_EQ(is_disabled(w, leaf.index), c.expected) << "ancestor " << c.ancestor;
    EXPECT_EQ(is_persistent(w, leaf.index), c.expected) << "ancestor " << c.ancestor;
  }
}

TEST(Hierarchy, VisibilityCombinesOwnFlagWithDisabledAncestors) {
  World w;
  const Entity root = w.spawn(), child = w.spawn(), hidden = w.spawn();
  w.insert(child, Parent{root});
  w.insert(child, Visible{true});
  w.insert(hidden, Visible{false});
  EXPECT_TRUE(HierarchyView(w).is_visible(child.index));
  EXPECT_FALSE(HierarchyView(w).is_visible(hidden.index));
  w.insert(root, Visible{false});  // an ancestor's own flag does not count
  EXPECT_TRUE(HierarchyView(w).is_visible(child.index));
  w.insert(root, Disabled{});
  EXPECT_FALSE(HierarchyView(w).is_visible(child.index));
}

TEST(Hierarchy, ViewOfLookedUpColumnsAnswersAsTheWorldQueries) {
  World w;
  const auto nodes = chain(w, 70);
  const Entity loop_a = w.spawn(), loop_b = w.spawn(), bare = w.spawn();
  w.insert(loop_a, Parent{loop_b});
  w.insert(loop_b, Parent{loop_a});
  w.insert(loop_b, Disabled{});
  w.insert(nodes[5], Disabled{});
  w.insert(nodes[40], Visible{false});
  const HierarchyView view(w);
  std::vector<Entity> all = nodes;
  all.insert(all.end(), {loop_a, loop_b, bare});
  for (const Entity e : all) {
    EXPECT_EQ(view.world_transform(e.index), world_transform(w, e.index)) << e.index;
    EXPECT_EQ(view.is_disabled(e.index), is_disabled(w, e.index)) << e.index;
    EXPECT_EQ(view.is_visible(e.index), e != nodes[40] && !is_disabled(w, e.index)) << e.index;
  }
  // A World without the columns: identity, enabled, visible.
  World empty;
  const Entity lone = empty.spawn();
  const HierarchyView none(empty);
  EXPECT_EQ(none.world_transform(lone.index), Transform::identity());
  EXPECT_FALSE(none.is_disabled(lone.index));
  EXPECT_TRUE(none.is_visible(lone.index));
}

TEST(Hierarchy, ActiveCameraIsTheEarliestEnabledActiveCamera) {
  World w;
  EXPECT_FALSE(active_camera(w).has_value());
  const Entity mesh = w.spawn(), first = w.spawn(), second = w.spawn(), idle = w.spawn();
  w.insert(mesh, Matter{Matter::Mesh{}});
  w.insert(idle, Matter{Matter::Camera{false, false}});
  w.insert(first, Matter{Matter::Camera{true, false}});
  w.insert(second, Matter{Matter::Camera{true, true}});
  EXPECT_EQ(active_camera(w), first);
  w.insert(first, Disabled{});
  EXPECT_EQ(active_camera(w), second);
  EXPECT_TRUE(is_ortho_camera(w, second.index));
  EXPECT_FALSE(is_ortho_camera(w, first.index));
  EXPECT_FALSE(is_ortho_camera(w, mesh.index));
  EXPECT_FALSE(is_ortho_camera(w, 999));
}

TEST(Camera2DStep, DeadZoneSmoothingAndLimits) {
  Camera2D c;
  c.dead_zone = Vec2{2, 2};
  // Target inside the dead zone: follow_pos stays.
  DVec2 p = camera2d_step(c, 0, 0, DVec2{1.5, -1}, 0.016f, 0);
  EXPECT_EQ(c.follow_pos, (DVec2{0, 0}));
  EXPECT_EQ(p, (DVec2{0, 0}));
  // No smoothing: lands exactly on the dead-zone edge in one step.
  p = camera2d_step(c, p.x, p.y, DVec2{10, -5}, 0.016f, 0);
  EXPECT_EQ(p, (DVec2{8, -3}));
  // Smoothing moves part of the way: 1 - e^(-1) of it with dt equal to the constant.
  c.smoothing = 0.5f;
  p = camera2d_step(c, p.x, p.y, DVec2{20, -3}, 0.5f, 0);
  EXPECT_NEAR(p.x, 8 + (18 - 8) * (1 - std::exp(-1.0)), 1e-9);
  // A negative dt counts as 0: no movement under smoothing.
  const DVec2 before = c.follow_pos;
  camera2d_step(c, p.x, p.y, DVec2{100, 100}, -1.0f, 0);
  EXPECT_EQ(c.follow_pos, before);

  // Crossed limits pin the axis at their middle; a non-finite limit is off.
  Camera2D l;
  l.limits_on = true;
  l.limit_min = Vec2{5, -INFINITY};
  l.limit_max = Vec2{1, 0};
  p = camera2d_step(l, 40, 40, std::nullopt, 0.016f, 0);
  EXPECT_EQ(p, (DVec2{3, 40}));
  EXPECT_EQ(l.follow_pos, (DVec2{3, 40}));
}

TEST(Camera2DStep, PixelSnapOffsetsOnlyTheDrawnPosition) {
  Camera2D c;
  c.pixel_snap = 16;
  DVec2 p = camera2d_step(c, 1.03, 0, std::nullopt, 0.016f, 0);
  EXPECT_EQ(p.x, 1.0);
  EXPECT_NEAR(c.draw_offset.x, -0.03, 1e-12);
  // The next step works from the undisturbed 1.03 again.
  camera2d_step(c, p.x, p.y, std::nullopt, 0.016f, 0);
  EXPECT_NEAR(c.follow_pos.x, 1.03, 1e-12);
}

TEST(Camera2DStep, ShakeFadesOutAndEnds) {
  Camera2D c;
  c.shake_amount = 0.5f;
  c.shake_left = 0.3f;
  c.shake_time = 0.3f;
  double x = 0, y = 0;
  float time = 0;
  bool moved = false;
  // 18 frames of 1/60 s: 0.3 s in all.
  for (int frame = 0; frame < 18; ++frame) {
    EXPECT_GT(c.shake_amount, 0.0f) << frame;
    const DVec2 p = camera2d_step(c, x, y, std::nullopt, 1.0f / 60, time += 1.0f / 60);
    moved = moved || p != DVec2{0, 0};
    x = p.x;
    y = p.y;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(c.shake_left, 0.0f);
  EXPECT_EQ(c.shake_amount, 0.0f);
  // Once over, the camera is drawn at its undisturbed position again.
  const DVec2 p = camera2d_step(c, x, y, std::nullopt, 1.0f / 60, time);
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 0, 1e-12);
}

TEST(Cameras2D, FollowANamedTargetInsideTheParentFrame) {
  World w;
  const Entity rig = w.spawn(), cam = w.spawn(), hero = w.spawn(), twin = w.spawn();
  Transform rig_t = at(100, 0, 0);
  rig_t.scale = Vec3{2, 2, 2};
  w.insert(rig, rig_t);
  w.insert(cam, Parent{rig});
  w.insert(cam, at(0, 0, 5));
  w.insert(cam, Matter{Matter::Camera{true, true}});
  Camera2D settings;
  settings.follow = "Hero";
  w.insert(cam, settings);
  // Two entities named "Hero": the smaller index wins.
  w.insert(hero, Name{"Hero"});
  w.insert(hero, at(110, 4, 0));
  w.insert(twin, Name{"Hero"});
  w.insert(twin, at(-50, -50, 0));

  const auto journal = w.journal().size();
  update_cameras_2d(w, 0.016f, 1.0f);
  const Transform moved = world_transform(w, cam.index);
  EXPECT_NEAR(moved.position.x, 110, 1e-9);
  EXPECT_NEAR(moved.position.y, 4, 1e-9);
  EXPECT_NEAR(moved.position.z, 10, 1e-9);  // z kept in world space
  // The local position is in the parent's scaled frame.
  EXPECT_NEAR(w.get<Transform>(cam.index)->position.x, 5, 1e-9);
  // Camera2D was changed through get_mut: journaled once; the transform not.
  ASSERT_EQ(w.journal().size(), journal + 1);
  EXPECT_EQ(w.journal().back().label, "Camera2D");

  // A perspective or disabled camera is left alone.
  w.insert(cam, Matter{Matter::Camera{true, false}});
  w.insert(hero, at(0, 0, 0));
  update_cameras_2d(w, 0.016f, 1.0f);
  EXPECT_NEAR(world_transform(w, cam.index).position.x, 110, 1e-9);
}

// The play step's call: a paused step leaves a smoothed camera where it is,
// a disabled camera never moves, and a camera under a moved, scaled parent
// lands on its target with its local z kept.
TEST(Cameras2D, PausedDisabledAndParentedCameras) {
  World w;
  const Entity rig = w.spawn(), cam = w.spawn(), off = w.spawn(), hero = w.spawn();
  Transform rig_t = at(10, 0, 0);
  rig_t.scale = Vec3{2, 2, 2};
  w.insert(rig, rig_t);
  w.insert(hero, Name{"Hero"});
  w.insert(hero, at(3, 1, 0));
  Camera2D follow;
  follow.follow = "Hero";
  follow.smoothing = 0.15f;
  for (Entity e : {cam, off}) {
    w.insert(e, at(0, 0, 4));
    w.insert(e, Matter{Matter::Camera{true, true}});
    w.insert(e, follow);
  }
  w.insert(cam, Parent{rig});
  w.insert(off, Disabled{});

  update_cameras_2d(w, 0.0f, 1.0f);
  expect_near(w.get<Transform>(cam.index)->position, DVec3{0, 0, 4});
  expect_near(w.get<Transform>(off.index)->position, DVec3{0, 0, 4});

  w.get_mut<Camera2D>(cam.index)->smoothing = 0.0f;
  w.get_mut<Camera2D>(off.index)->smoothing = 0.0f;
  update_cameras_2d(w, 0.016f, 1.016f);
  // World (3, 1) under a parent at (10, 0, 0) scaled 2: ((3 - 10) / 2, 1 / 2).
  expect_near(w.get<Transform>(cam.index)->position, DVec3{-3.5, 0.5, 4});
  expect_near(w.get<Transform>(off.index)->position, DVec3{0, 0, 4});
}

TEST(MapIds, OneAboveTheLargestInUse) {
  World w;
  EXPECT_EQ(next_map_id(w, std::span<const std::uint32_t>{}), 0u);
  const Entity a = w.spawn(), b = w.spawn();
  w.insert(a, Matter{Matter::MapMesh{7}});
  w.insert(b, Matter{Matter::MapMesh{3}});
  EXPECT_EQ(next_map_id(w, std::span<const std::uint32_t>{}), 8u);
  const std::map<std::uint32_t, int> table{{2, 0}, {11, 0}};
  EXPECT_EQ(next_map_id(w, table), 12u);
  // With the largest id taken, one above would wrap onto a used id: the
  // smallest free id is handed out instead.
  const std::vector<std::uint32_t> keys{0, 1, 0xFFFFFFFFu};
  EXPECT_EQ(next_map_id(w, keys), 2u);
}
