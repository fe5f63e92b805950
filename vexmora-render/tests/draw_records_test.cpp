// Draw records of a view: material surfaces, node culling, the per-node
// records, the counters and the two uniform records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/layers.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/draw_records.hpp"
#include "support/render_fixture.hpp"

using namespace vexmora_render;
namespace m = vexmora_core::matter;
namespace mat = vexmora_core::material;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// Scales that no sane node has; the culling and palette tests use them to pin down what happens to
// values that are not finite.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Spawns an entity with a matter and a transform and hands it back, so that a test can add a
// material, tint or layer. Spawn order matters to the callers: they index the resulting records in
// the order in which they made the nodes.
Entity node(World& w, m::Matter matter, DVec3 at = {}, Vec3 scale = {1, 1, 1}) {
  const Entity e = w.spawn();
  w.insert(e, std::move(matter));
  Transform t;
  t.position = at;
  t.scale = scale;
  w.insert(e, t);
  return e;
}

/// A view that sees x and y within +-1000 and z within +-500 of the camera.
ViewState wide_view(const World& w) {
  ViewState v;
  // The scale maps x = 1000 to clip 1. Depth has to lie in 0..1, so the shift by 0.5 centres it: z
  // = -500 gives -0.5 + 0.5 = 0 and z = 500 gives 1.
  v.view_proj = glm::translate(Mat4(1.0f), Vec3(0, 0, 0.5f)) * glm::scale(Mat4(1.0f), Vec3(1e-3f));
  // The node list is taken at the moment of the call. Fill the world first, and build a new view
  // after changing a matter, or the records will not show the change.
  if (const auto* matter = w.column<m::Matter>())
    for (const auto& entry : matter->dense()) v.nodes.emplace_back(entry.entity, entry.value);
  return v;
}

// Stores with the built-in meshes and nothing else. The four ids differ, so a record's mesh id
// tells which shape was picked: the tests find spheres under 11 and sprite planes under 13. Raster
// is left at its default, and tests that need textures' sizes or surface extras turn it on.
DrawStores primitive_stores() {
  DrawStores s;
  s.primitive_meshes = {10, 11, 12, 13};
  return s;
}

}  // namespace

// ---- material surface ---------------------------------------------------------

TEST(MaterialSurface, SheetFramesAndTilings) {
  // One sheet or tiling setup and the surface expected of it. In tile, xy is the scale and zw the
  // offset; mode is 0 for none, 1 for a UV window or UV tiling and 2 for triplanar.
  struct Row {
    const char* name;
    std::uint32_t cols, rows, cell;
    std::optional<mat::Tiling> tiling;
    Vec2 inset;
    Vec4 tile;
    int mode;
    float rotation;
  };
  const mat::UvTiling uv{{2, 3}, {0.1f, 0}, 45.0f};
  // A cell's offset is the distance of its centre from the sheet's centre. Cell 9 of a 4 x 2 sheet
  // is held to the last one, 7, in column 3 and row 1: x is 3.5 / 4 - 0.5 = 0.375 and y is 1.5 / 2
  // - 0.5 = 0.25. An inset shrinks the window but leaves that centre where it is.
  const Row rows[] = {
      {"last cell past the end", 4, 2, 9, std::nullopt, {}, {0.25f, 0.5f, 0.375f, 0.25f}, 1, 0},
      {"first cell", 4, 2, 0, std::nullopt, {}, {0.25f, 0.5f, -0.375f, -0.25f}, 1, 0},
      {"inset", 4, 4, 0, std::nullopt, Vec2(1.0f / 256), {0.25f - 1.0f / 256, 0.25f - 1.0f / 256, -0.375f, -0.375f}, 1, 0},
      {"sheet overrides tiling", 2, 1, 1, mat::Tiling{uv}, {}, {0.5f, 1, 0.25f, 0}, 1, 0},
      {"uv tiling", 1, 1, 0, mat::Tiling{uv}, {}, {2, 3, 0.1f, 0}, 1, 45},
      {"0 x 0 sheet keeps the tiling", 0, 0, 3, mat::Tiling{uv}, {}, {2, 3, 0.1f, 0}, 1, 45},
      {"triplanar", 1, 1, 0, mat::Tiling{mat::TriplanarTiling{4, 0.5f}}, {}, {4, 0.5f, 0, 0}, 2, 0},
      {"none", 1, 1, 0, std::nullopt, {}, {0, 0, 0, 0}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    mat::Material material;
    material.sheet_cols = r.cols;
    material.sheet_rows = r.rows;
    material.cell = r.cell;
    material.tiling = r.tiling;
    // A zero inset stands for the plain function, so one table covers both entry points.
    const InstanceParams p = r.inset == Vec2(0) ? material_surface(material) : material_surface_inset(material, r.inset);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.tile[i], r.tile[i], 1e-6f) << i;
    EXPECT_EQ(p.tiling_mode, r.mode);
    EXPECT_EQ(p.tiling_rotation, r.rotation);
  }
}

TEST(MaterialSurface, CopiesColoursAndLeavesCallerValuesZero) {
  mat::Material material;
  material.color = {0.1f, 0.2f, 0.3f};
  material.emissive = {1, 0, 0};
  material.emissive_strength = 2;
  material.shininess = 40;
  material.specular_strength = 0.5f;
  material.rim = {0, 1, 0};
  material.rim_strength = 0.25f;
  material.ambient = 0.5f;
  material.alpha = 0.4f;
  material.unlit = true;
  const InstanceParams p = material_surface(material);
  EXPECT_EQ(p.tint, Vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(p.emissive, Vec3(1, 0, 0));
  EXPECT_EQ(p.emissive_strength, 2);
  EXPECT_EQ(p.shininess, 40);
  EXPECT_EQ(p.specular_strength, 0.5f);
  EXPECT_EQ(p.rim, Vec3(0, 1, 0));
  EXPECT_EQ(p.rim_strength, 0.25f);
  EXPECT_EQ(p.ambient, 0.5f);
  EXPECT_EQ(p.opacity, 0.4f);
  EXPECT_TRUE(p.unlit);
  // These two are indices into stores that a material knows nothing about, so they stay 0 until
  // the code that builds the records sets them.
  EXPECT_EQ(p.vpaint_base, 0u);
  EXPECT_EQ(p.extras_index, 0u);
}

// ---- culling ------------------------------------------------------------------------

namespace {

/// Inside is x >= 0; the other five planes reject nothing.
Frustum half_space() {
  Frustum f;
  f.planes.fill(Vec4(0, 0, 0, 1));
  // The signed distance to this plane is simply x, so a node at x = -d is culled once d exceeds
  // its radius. That lets the tests below read a bounding radius straight from a position.
  f.planes[0] = Vec4(1, 0, 0, 0);
  return f;
}

// Holds the tables that culling reads, empty unless a test fills them, so a case can be asked
// about many nodes.
struct CullCase {
  World world;
  SpriteTable sprites;
  MeshExtents meshes;
  JointTable joints;

  // Places a new node at x on the axis and asks for its answer with the camera at the origin. The
  // transform is built a second time because the cull call takes it as an argument; both copies
  // have to agree.
  bool culled_at(const m::Matter& matter, double x, Vec3 scale = Vec3(1), std::optional<Vec2> texture = {}) {
    const Entity e = node(world, matter, {x, 0, 0}, scale);
    Transform t;
    t.position = {x, 0, 0};
    t.scale = scale;
    return node_culled_by_frustum(world, sprites, meshes, joints, e, matter, t, DVec3(0),
                                  cull_frustum(half_space()), texture);
  }
};

}  // namespace

TEST(NodeCull, KindsWithoutABoundAreNeverCulled) {
  CullCase c;
  c.meshes["known.glb"] = 0.0f;
  EXPECT_FALSE(c.culled_at(m::Matter::Mesh{"unknown.glb"}, -1000));
  EXPECT_FALSE(c.culled_at(m::Matter::Mesh{"known.glb"}, -1000));  // extent 0: infinite radius
  EXPECT_FALSE(c.culled_at(m::Matter::SpriteBatch{}, -1000));
  // An infinite scale makes the radius infinite, and such a sphere reaches over any plane, however
  // far away the node is.
  EXPECT_FALSE(c.culled_at(m::Matter::Primitive{}, -1000, Vec3(1, kInf, 1)));
  EXPECT_FALSE(c.culled_at(m::Matter::Primitive{}, -1000, Vec3(kNaN)));  // no number at all
  // The radius comes from the largest scale that is a number. With (NaN, 1, 1) that is 1, leaving
  // an ordinary radius of about 1.21 and a node that can be culled.
  EXPECT_TRUE(c.culled_at(m::Matter::Primitive{}, -1000, Vec3(kNaN, 1, 1)));  // a NaN is passed over
  EXPECT_FALSE(c.culled_at(m::Matter::Camera{}, -1000));
  EXPECT_FALSE(c.culled_at(m::Matter::PointLight{}, -1000));
  // The same node becomes cullable once its extent is known, which shows that the extent of 0 was
  // what kept it above.
  c.meshes["known.glb"] = 2.0f;
  EXPECT_TRUE(c.culled_at(m::Matter::Mesh{"known.glb"}, -1000));
}

// Reads the radius of each kind by placing a node just short of it and just beyond it on the far
// side of the plane.
TEST(NodeCull, RadiusReachesAcrossThePlane) {
  m::Matter::Sprite centred;
  centred.size = 2;
  m::Matter::Sprite corner = centred;
  corner.pivot = {0, 0};
  // No size is set here: the world size has to come from the texture's pixels divided by ppu.
  m::Matter::Sprite by_pixels;
  by_pixels.ppu = 32;
  m::Matter::WaterVolume pool;
  pool.pool = true;
  pool.half_extents = {3, 4, 0};
  struct Row {
    const char* name;
    m::Matter matter;
    float radius;
    std::optional<Vec2> texture;
  };
  // A primitive's radius is 0.7 * sqrt(3), the half diagonal of a box with edge 1.4. A centred 2 x
  // 2 sprite reaches sqrt(2), but with its pivot in a corner the whole diagonal of 2 * sqrt(2)
  // counts. 64 x 32 pixels at 32 per unit are 2 x 1 units, so sqrt(1 + 0.25). The pool takes the
  // length of (3, 4, 0), which is 5.
  const Row rows[] = {
      {"primitive", m::Matter::Primitive{}, 1.2124355f, {}},
      {"sprite", centred, 1.4142135f, {}},
      {"sprite pivot corner", corner, 2.8284271f, {}},
      {"sprite 64 x 32 at 32 ppu", by_pixels, std::sqrt(0.5f * 0.5f * 4 + 0.25f), Vec2(64, 32)},
      {"pool", pool, 5.0f, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CullCase c;
    // The margin of 0.01 on either side catches a radius that is too large as well as one that is
    // too small.
    EXPECT_FALSE(c.culled_at(r.matter, -(r.radius - 0.01), Vec3(1), r.texture));
    EXPECT_TRUE(c.culled_at(r.matter, -(r.radius + 0.01), Vec3(1), r.texture));
  }
  CullCase c;
  EXPECT_FALSE(c.culled_at(m::Matter::Primitive{}, -1.0));
  EXPECT_TRUE(c.culled_at(m::Matter::Primitive{}, -1.3));
}

TEST(NodeCull, JointsOnlyWidenTheSphere) {
  CullCase c;
  // Two identity joints multiply the radius by sqrt(3), from 1.212 to 2.1. Without the joints the
  // node at 2.09 would be culled.
  const float widened = 1.2124355f * 1.7320508f;
  const Entity e = node(c.world, m::Matter::Primitive{}, {-(widened - 0.01), 0, 0});
  // Joints are looked up by the entity's bits, so the entry has to be made for the same entity
  // that is passed to the cull call.
  c.joints[e.to_bits()] = {Mat4(1.0f), Mat4(1.0f)};
  Transform t;
  t.position = {-(widened - 0.01), 0, 0};
  EXPECT_FALSE(node_culled_by_frustum(c.world, c.sprites, c.meshes, c.joints, e, m::Matter::Primitive{}, t,
                                      DVec3(0), cull_frustum(half_space()), {}));
  // Just the argument moves; the transform stored in the world stays put. The answer changes all
  // the same, so the argument is what decides.
  t.position.x = -(widened + 0.01);
  EXPECT_TRUE(node_culled_by_frustum(c.world, c.sprites, c.meshes, c.joints, e, m::Matter::Primitive{}, t,
                                     DVec3(0), cull_frustum(half_space()), {}));
}

TEST(NodeCull, AFrustumWithItsLengthsGivenCullsAsItsPlanes) {
  // Planes of unequal, and one of no, length: each node's answer is the
  // plain sphere test's, on spheres near every plane.
  Frustum odd = frustum_from_view_proj(glm::perspectiveRH_ZO(1.1f, 1.7f, 0.3f, 40.0f) *
                                       glm::lookAt(Vec3(2, 1, 5), Vec3(0, 0, -10), Vec3(0, 1, 0)));
  // A plane without a normal has no length to divide by. The reference below holds the length to
  // at least 0.000001, which turns this plane's distance into 1 / 0.000001, so it rejects nothing.
  odd.planes[5] = Vec4(0, 0, 0, 1);
  CullCase c;
  const CullFrustum cull = cull_frustum(odd);
  const Entity e = node(c.world, m::Matter::Primitive{}, {0, 0, 0});
  int culled = 0, kept = 0;
  for (int i = 0; i < 4000; ++i) {
    Transform t;
    // Three step sizes that do not share a rhythm scatter the spheres over x within 15.5, y within
    // 11.5 and z from 0 down to -45, which puts them on both sides of the frustum's planes.
    t.position = {std::fmod(i * 0.37, 31.0) - 15.5, std::fmod(i * 0.61, 23.0) - 11.5, -std::fmod(i * 0.29, 45.0)};
    const bool got = node_culled_by_frustum(c.world, c.sprites, c.meshes, c.joints, e, m::Matter::Primitive{}, t,
                                            DVec3(0), cull, {});
    // The slow form of the test: a sphere is inside when its signed distance to each plane, in
    // units of length, is greater than minus its radius. The precomputed form has to give the same
    // answer for all 4000 positions.
    bool inside = true;
    for (const Vec4& plane : odd.planes)
      inside = inside && (glm::dot(Vec3(plane), Vec3(t.position)) + plane.w) /
                                 std::max(glm::length(Vec3(plane)), 0.000001f) >
                             -1.2124355f;
    ASSERT_EQ(got, !inside) << i;
    ++(got ? culled : kept);
  }
  // Guards the loop against passing for a trivial reason, such as all spheres lying on one side.
  EXPECT_GT(culled, 100);
  EXPECT_GT(kept, 100);
}

// ---- draw records ---------------------------------------------------------------------

TEST(ViewRecords, PrimitivesOutsideTheViewAreCountedNotDrawn) {
  World w;
  node(w, m::Matter::Primitive{m::Matter::Shape::Sphere, {0.5f, 0.25f, 1}}, {1, 2, 3});
  node(w, m::Matter::Primitive{}, {5000, 0, 0});
  node(w, m::Matter::Empty{});
  ViewState view = wide_view(w);
  // The view matrix works on camera-relative positions, so moving the camera shifts the nodes: the
  // sphere at (1, 2, 3) ends up at (0, 0, 3), and the far one at x = 4999 is still well outside
  // 1000.
  view.camera_position = {1, 2, 0};
  const DrawRecords r = build_draw_records(w, view, ~0u, std::nullopt, primitive_stores());
  // All three nodes are counted, including the Empty one, which yields no record and is not
  // counted as culled either.
  EXPECT_EQ(r.nodes, 3u);
  EXPECT_EQ(r.culled, 1u);
  ASSERT_EQ(r.meshes.size(), 1u);
  EXPECT_EQ(r.meshes[0].mesh, 11u);
  EXPECT_FALSE(r.meshes[0].texture);
  EXPECT_EQ(r.meshes[0].instance.m3, Vec4(0, 0, 3, 1));  // camera-relative
  EXPECT_EQ(r.meshes[0].instance.color, Vec4(0.5f, 0.25f, 1, 1));
}

TEST(ViewRecords, WaterVolumeLooks) {
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen);
    World w;
    m::Matter::WaterVolume water;
    water.frozen = frozen;
    // The built-in sphere has a radius of 0.85, so this water radius gives a scale of exactly 1.
    // Any other value would show up as radius / 0.85.
    water.radius = 0.85f;
    node(w, water);
    const DrawRecords r = build_draw_records(w, wide_view(w), ~0u, std::nullopt, primitive_stores());
    ASSERT_EQ(r.meshes.size(), 1u);
    const RasterInstance& i = r.meshes[0].instance;
    EXPECT_EQ(r.meshes[0].mesh, 11u);
    EXPECT_FLOAT_EQ(i.m0.x, 1.0f);
    EXPECT_FLOAT_EQ(i.color.w, frozen ? 1.0f : 0.55f);
    EXPECT_FLOAT_EQ(i.params.x, frozen ? 8.0f : 96.0f);
    EXPECT_FLOAT_EQ(i.specular.w, frozen ? 0.15f : 0.9f);
  }
}

// A primitive's material reaches the surface-extras store, so Physical
// shading and transmission take effect; without a raster there is no store.
TEST(ViewRecords, PrimitiveMaterialsInternTheirSurfaceExtras) {
  mat::Material glass;
  glass.shading = mat::Shading::Physical;
  glass.transmission = 1.0f;
  glass.reflectivity = 0.0f;
  World w;
  const Entity pane = node(w, m::Matter::Primitive{});
  w.insert(pane, glass);
  w.insert(node(w, m::Matter::Primitive{}, {2, 0, 0}), glass);
  node(w, m::Matter::Primitive{}, {4, 0, 0});  // no material: the neutral entry

  SurfaceExtras store;
  // The store has to start with the neutral entry, since index 0 is what instances without special
  // extras refer to. An entry takes three lanes.
  store.lanes = {Vec4(1, 0, 1, 1), Vec4(0, 0, 1, 0), Vec4(1.5f, 0.5f, 0, 0)};
  DrawStores stores = primitive_stores();
  stores.raster = true;
  stores.extras = &store;
  const DrawRecords r = build_draw_records(w, wide_view(w), ~0u, std::nullopt, stores);
  ASSERT_EQ(r.meshes.size(), 3u);
  // n1.w carries the entry index times two, leaving the lowest bit for the modulate flag of paint
  // layers. Entry 1 therefore reads 2.0 and the neutral entry 0.0.
  EXPECT_EQ(r.meshes[0].instance.n1.w, 2.0f) << "entry 1";
  EXPECT_EQ(r.meshes[1].instance.n1.w, 2.0f) << "the same extras share their entry";
  EXPECT_EQ(r.meshes[2].instance.n1.w, 0.0f);
  // Two panes with equal extras add one entry to the neutral one. It starts at lane 3, so lane 4
  // is its second lane.
  ASSERT_EQ(store.lanes.size(), 2 * EXT_LANES);
  EXPECT_EQ(store.lanes[4], Vec4(float(EXT_PHYSICAL), 0, 0, 1)) << "flags, jitter, reflectivity, transmission";
  EXPECT_TRUE(any_glass_instance(store, r.meshes));

  // The extras store is still handed over here; the raster switch alone keeps the panes on the
  // neutral entry.
  DrawStores no_raster = primitive_stores();
  no_raster.extras = &store;
  const DrawRecords plain = build_draw_records(w, wide_view(w), ~0u, std::nullopt, no_raster);
  ASSERT_EQ(plain.meshes.size(), 3u);
  EXPECT_EQ(plain.meshes[0].instance.n1.w, 0.0f);
}

// A pass cannot sample the texture it is writing to, so a view that renders into texture 5 draws
// the mirror without it, while other targets and the window keep it.
TEST(ViewRecords, TheViewsOwnTargetIsDrawnUntextured) {
  World w;
  const Entity e = node(w, m::Matter::Primitive{});
  mat::Material material;
  material.texture = "rt:mirror";
  w.insert(e, material);
  DrawStores stores = primitive_stores();
  stores.texture_names["rt:mirror"] = 5;
  EXPECT_EQ(build_draw_records(w, wide_view(w), ~0u, 5u, stores).meshes.at(0).texture, std::nullopt);
  EXPECT_EQ(build_draw_records(w, wide_view(w), ~0u, 6u, stores).meshes.at(0).texture, 5u);
  EXPECT_EQ(build_draw_records(w, wide_view(w), ~0u, std::nullopt, stores).meshes.at(0).texture, 5u);
}

TEST(ViewRecords, TintTouchesOnlyItsOwnNode) {
  // A tint and what the node should look like afterwards, on a material with alpha 0.5 and a rim
  // of strength 0.4.
  struct Row {
    const char* name;
    mat::Tint tint;
    Vec4 color;
    Vec4 rim;  // rgb and strength
  };
  // A tint whose rgb is all 1 leaves the colour alone, alpha included, so the 2 in the first row
  // has no effect. Once a channel differs, alpha counts too: 0.5 * 2 = 1 in the second row. A rim
  // strength of 0 keeps the material's rim; above 0 the tint's rim takes its place.
  const Row rows[] = {
      {"neutral with alpha 2", {{1, 1, 1, 2}, {0, 0, 0, 0}, 1}, {1, 1, 1, 0.5f}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"blue halved", {{1, 1, 0.5f, 2}, {0, 0, 0, 0}, 1}, {1, 1, 0.5f, 1}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"rim replaced", {{1, 1, 1, 1}, {1, 0, 0, 0.3f}, 1}, {1, 1, 1, 0.5f}, {1, 0, 0, 0.3f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    mat::Material material;
    material.alpha = 0.5f;
    material.rim = {0.1f, 0.2f, 0.3f};
    material.rim_strength = 0.4f;
    const Entity tinted = node(w, m::Matter::Primitive{});
    w.insert(tinted, material);
    w.insert(tinted, r.tint);
    // An untinted neighbour, spawned after the tinted node, shows that the tint does not carry
    // over to the next record.
    node(w, m::Matter::Primitive{});
    const DrawRecords out = build_draw_records(w, wide_view(w), ~0u, std::nullopt, primitive_stores());
    ASSERT_EQ(out.meshes.size(), 2u);
    EXPECT_EQ(out.meshes[0].instance.color, r.color);
    EXPECT_EQ(Vec3(out.meshes[0].instance.rim), Vec3(r.rim));
    EXPECT_EQ(out.meshes[0].instance.params.y, r.rim.w);
    EXPECT_EQ(out.meshes[1].instance.color, Vec4(1));
  }
}

TEST(ViewRecords, LayersAreTestedModulo32) {
  // Layer 33 falls on bit 33 % 32 = 1, the bit set in 0b10.
  EXPECT_TRUE(layer_drawn(0b10u, 33));
  EXPECT_FALSE(layer_drawn(~0b10u, 33));
  World w;
  const Entity e = node(w, m::Matter::Primitive{});
  w.insert(e, m::Layer{"Walls"});
  ViewState view = wide_view(w);
  // A layer's place in this list is its bit, so "Walls" is bit 1. The node is dropped by a mask
  // with just that bit cleared and kept by a mask with just that bit set.
  view.layers = vexmora_core::layers::normalize_layers({"Default", "Walls"}, {});
  EXPECT_TRUE(build_draw_records(w, view, ~0b10u, std::nullopt, primitive_stores()).meshes.empty());
  EXPECT_EQ(build_draw_records(w, view, 0b10u, std::nullopt, primitive_stores()).meshes.size(), 1u);
}

TEST(ViewRecords, SpriteSizePivotAndFlip) {
  World w;
  m::Matter::Sprite sprite;
  sprite.ppu = 32;
  sprite.pivot = {0.5f, 0};
  const Entity e = node(w, sprite);
  mat::Material material;
  material.texture = "hero";
  // The cell, not the whole texture, gives the size: 64 x 32 pixels in two columns make a cell of
  // 32 x 32, which at 32 pixels per unit is 1 x 1.
  material.sheet_cols = 2;
  w.insert(e, material);
  DrawStores stores = primitive_stores();
  stores.raster = true;
  // The value is an index into texture_sizes, so the two have to be filled together.
  stores.texture_names["hero"] = 0;
  stores.texture_sizes = {{64, 32}};
  const DrawRecords plain = build_draw_records(w, wide_view(w), ~0u, std::nullopt, stores);
  ASSERT_EQ(plain.meshes.size(), 1u);
  const RasterInstance& i = plain.meshes[0].instance;
  EXPECT_EQ(plain.meshes[0].mesh, 13u);
  EXPECT_FLOAT_EQ(i.m0.x, 1 / 1.4f);  // 1 x 1 world unit on the 1.4 plane
  EXPECT_FLOAT_EQ(i.m1.y, 1 / 1.4f);
  EXPECT_FLOAT_EQ(i.m3.y, 0.5f);  // bottom edge on the origin
  EXPECT_EQ(static_cast<int>(i.rim.w) % 4, 1);  // the sheet cell's UV window

  // Flipping mirrors x and leaves z positive. A half turn about y would negate m2.z as well, which
  // the last check rules out.
  sprite.flip_x = true;
  w.insert(e, m::Matter{sprite});
  const DrawRecords flipped = build_draw_records(w, wide_view(w), ~0u, std::nullopt, stores);
  EXPECT_FLOAT_EQ(flipped.meshes.at(0).instance.m0.x, -1 / 1.4f);
  EXPECT_FLOAT_EQ(flipped.meshes.at(0).instance.m2.z, 1 / 1.4f);
}

TEST(ViewRecords, SpriteBatchSpritesAndReceivers) {
  World w;
  // A batch size of 1.4 equals the edge of the plane mesh, so a sprite of scale 1 comes out with a
  // matrix scale of 1.
  const Entity batch = node(w, m::Matter::SpriteBatch{1.4f});
  const Entity empty = node(w, m::Matter::SpriteBatch{});
  DrawStores stores = primitive_stores();
  BatchSprite zero;
  // A scale of 0 would collapse the matrix, so it is raised to 1e-6 and the sprite still gets its
  // record.
  zero.scale = {0, 0};
  zero.tint = {1, 0.5f, 1, 0.5f};
  stores.sprites[batch.to_bits()] = {zero, BatchSprite{}};
  // A batch that is listed but holds no sprites adds no records, which keeps the total at two.
  stores.sprites[empty.to_bits()] = {};
  // The receivers are optional, and the table has to exist before the next line may dereference
  // it.
  stores.receivers.emplace();
  (*stores.receivers)[batch.to_bits()] = Receiver{3, true};
  const DrawRecords r = build_draw_records(w, wide_view(w), ~0u, std::nullopt, stores);
  ASSERT_EQ(r.meshes.size(), 2u);
  EXPECT_FLOAT_EQ(r.meshes[0].instance.m0.x, 1e-6f);
  EXPECT_EQ(r.meshes[0].instance.color, Vec4(1, 0.5f, 1, 0.5f));
  EXPECT_FLOAT_EQ(r.meshes[1].instance.m0.x, 1.0f);
  // The flat records run beside the mesh records, one for each sprite of the batch, and repeat the
  // receiver of the batch: its number in x and its flag in y.
  ASSERT_EQ(r.flat.size(), 2u);
  EXPECT_EQ(r.flat[0].info.x, 3.0f);
  EXPECT_EQ(r.flat[0].info.y, 1.0f);
  EXPECT_EQ(static_cast<int>(r.meshes[0].instance.params.z) & 1, 1);  // lit by the 2D pass
}

TEST(ViewRecords, CustomShaderAndPaintLayers) {
  World w;
  const Entity e = node(w, m::Matter::Primitive{});
  w.insert(e, m::TexturePaint{7});
  w.insert(e, mat::Tint{{0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0}, 1});
  DrawStores stores = primitive_stores();
  // A custom shader moves the node itself from the mesh list to the material list. What remains in
  // the mesh list are its two paint layers.
  stores.custom_shaders[e.to_bits()] = 2;
  // Each layer names a plain base and a brush base. A brush base of 0 means none, so the first
  // layer uses 20; the second uses 30 and is marked as modulated.
  stores.texture_paint[7] = {{4, 10, 20, 0}, {4, 10, 20, 30}};
  const DrawRecords r = build_draw_records(w, wide_view(w), ~0u, std::nullopt, stores);
  ASSERT_EQ(r.meshes.size(), 2u);  // the layers stay plain and untinted
  EXPECT_EQ(r.meshes[0].instance.color, Vec4(1, 1, 1, 0.998f));
  // params.z holds the base times two, with the lowest bit free for the 2D light flag: 20 becomes
  // 40 and 30 becomes 60.
  EXPECT_EQ(r.meshes[0].instance.params.z, 40.0f);  // plain base 20
  EXPECT_EQ(r.meshes[1].instance.params.z, 60.0f);  // brush base 30
  EXPECT_EQ(r.meshes[1].instance.n1.w, 1.0f);       // modulated
  ASSERT_EQ(r.materials.size(), 1u);
  EXPECT_EQ(r.materials[0].material, 2u);
  EXPECT_EQ(r.materials[0].instance.color, Vec4(0.5f, 0.5f, 0.5f, 1));
}

// ---- sky and counters ---------------------------------------------------------------------

TEST(ViewRecords, SkyDefaultsAndTheFirstEnabledSkybox) {
  World w;
  EXPECT_EQ(view_sky(w).color, Vec3(0.02f, 0.02f, 0.05f));
  EXPECT_EQ(view_sky(w).size, 0.0f);
  m::Matter::Skybox off;
  off.color = {1, 0, 0};
  // The disabled skybox is spawned first on purpose: if the search did not skip it, its red would
  // win.
  w.insert(node(w, off), m::Disabled{});
  m::Matter::Skybox on;
  on.color = {0, 1, 0};
  on.texture = "sky.png";
  node(w, on);
  const SkyValues sky = view_sky(w);
  EXPECT_EQ(sky.color, Vec3(0, 1, 0));
  EXPECT_EQ(sky.size, 500.0f);
  EXPECT_TRUE(sky.textured);
}

TEST(ViewRecords, PointLightNoteOnlyWhenTheSceneAndTheCountChange) {
  // The state remembers what was last noted. The calls below share it, so their order is part of
  // the test.
  LightNoteState state;
  const auto note = point_light_note(state, 0, 1);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->rfind("💡 1 point light(s) are past the 16-light cap this frame", 0), 0u);
  EXPECT_FALSE(point_light_note(state, 0, 1));  // no change of the scene
  EXPECT_FALSE(point_light_note(state, 1, 1));  // changed, same count
  // Both the scene and the count have changed, so the note is written again. A count of 0 on the
  // next line is a change too, but leaves nothing to report.
  EXPECT_TRUE(point_light_note(state, 2, 2));
  EXPECT_FALSE(point_light_note(state, 3, 0));
}

TEST(ViewRecords, DrawsCountDistinctKeys) {
  DrawRecords r;
  // Records with the same texture and mesh fall into one instanced draw, so ten equal ones count
  // once. The instance data is no part of the key.
  for (int i = 0; i < 10; ++i) r.meshes.push_back({std::nullopt, 1, {}});
  EXPECT_EQ(count_draws(r), 1u);
  for (int i = 0; i < 10; ++i) r.meshes[i].texture = i % 2 ? 7u : 8u;
  EXPECT_EQ(count_draws(r), 2u);
  // Texture 7 and mesh 1 also occur in the mesh list, yet this adds a draw: records of the two
  // lists are not merged.
  r.materials.push_back({7u, 1, 0, {}});
  EXPECT_EQ(count_draws(r), 3u);
  // Thousands of records in any order, with keys that differ in one part only.
  DrawRecords many;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    // 7919 and 700 share no factor, so 700 steps in a row visit each k from 0 to 699 once, in
    // scattered order. Every k makes its own mesh key, through the texture or, when k is a
    // multiple of 3, through the mesh alone; the materials differ in k % 40.
    const std::uint32_t k = (i * 7919u) % 700u;
    many.meshes.push_back({k % 3 ? std::optional(k) : std::nullopt, k / 3, {}});
    many.materials.push_back({std::nullopt, 5, k % 40, {}});
  }
  EXPECT_EQ(count_draws(many), 700u + 40u);

  vexmora_core::profile::ProfilerCell cell;
  r.nodes = 12;
  r.culled = 2;
  write_view_counts(*cell.borrow_mut(), r, 16, 1);
  const auto& c = cell.borrow_mut()->counts;
  EXPECT_EQ(c[0], 12u);
  EXPECT_EQ(c[1], 2u);
  // Slot 2 is what remains to be drawn: 12 nodes less 2 culled.
  EXPECT_EQ(c[2], 10u);
  EXPECT_EQ(c[3], 3u);
  EXPECT_EQ(c[9], 16u);
  EXPECT_EQ(c[10], 1u);
}

// ---- uniforms ------------------------------------------------------------------------------

namespace {

// Registers a terrain in the entity list and its volume under the entity's bits. A slot needs
// both, along with the transform in the world. The volume's centre is off the origin so that it
// can be recognised in the slot.
Entity terrain_at(World& w, UniformInputs& in, Transform t) {
  const Entity e = w.spawn();
  w.insert(e, m::Matter{m::Matter::Terrain{}});
  w.insert(e, t);
  in.terrain_entities.push_back(e);
  in.terrain_volumes[e.to_bits()] = TerrainVolume{{1, 0, 0}, {4, 4, 4}};
  return e;
}

// Reads the kind of the first n volume slots from the w of their centre: 3 is a terrain, 2 a bake
// and 0 an empty slot.
std::vector<float> kinds(const ViewUniforms& u, std::size_t n) {
  std::vector<float> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(u.field.vol_center[k].w);
  return out;
}

}  // namespace

TEST(ViewRecords, VolumeSlotsTerrainFirstThenTheNearestBakes) {
  World w;
  UniformInputs in;
  terrain_at(w, in, Transform{});
  Transform tall;
  tall.scale = {1, 1, 2};  // only x is tested
  terrain_at(w, in, tall);
  for (std::uint32_t i = 0; i < 5; ++i)
    in.bakes.push_back({10 + i, DVec3(100.0 - 10 * i, 0, 0), Vec3(1), i});  // the last is nearest
  ViewState view;
  // Four slots for two terrains and five bakes. The terrains go first, and the two left over go to
  // the bakes nearest the camera, at x = 60 and 70.
  in.shadow_volumes = 4;
  const ViewUniforms u = build_view_uniforms(w, view, {}, in);
  EXPECT_EQ(kinds(u, 5), (std::vector<float>{3, 3, 2, 2, 0}));
  EXPECT_EQ(u.field.vol_center[0], Vec4(1, 0, 0, 3));
  EXPECT_EQ(u.field.vol_half[0], Vec4(4, 4, 4, 0.6f));
  EXPECT_EQ(u.field.vol_center[2], Vec4(60, 0, 0, 2));
  // The atlas lane stores the bake's last number plus one: the nearest bake was given 4.
  EXPECT_EQ(u.field.vol_atlas[2].w, 5.0f);
  EXPECT_EQ(u.field.vol_center[3], Vec4(70, 0, 0, 2));
  EXPECT_EQ(u.volumes, 4u);
  vexmora_core::profile::FrameProfiler profiler;
  write_shadow_counts(profiler, u, 3);
  EXPECT_EQ(profiler.counts[15], 4u);  // shadowVolumes
  EXPECT_EQ(profiler.counts[14], 3u);  // no proxies kept, three found

  // The limit cuts bakes but not terrains: at 0 both terrains keep their slots.
  in.shadow_volumes = 0;
  EXPECT_EQ(build_view_uniforms(w, view, {}, in).volumes, 2u);
  // With room for all seven volumes distance plays no part. Slot 2 then holds the bake with the
  // lowest entity, 10, at x = 100, and the order does not change as the camera moves.
  in.shadow_volumes = 32;  // all fit: by entity
  EXPECT_EQ(build_view_uniforms(w, view, {}, in).field.vol_center[2], Vec4(100, 0, 0, 2));
}

// A bake shared across rotations: the slot carries the turn from the world
// into the bake's frame, the inverse of the node's; an unturned one none.
TEST(ViewRecords, ABakesSlotCarriesTheTurnIntoItsOwnFrame) {
  World w;
  UniformInputs in;
  // A tilted axis and an odd angle, so that a swapped axis or a missing inverse cannot pass by
  // symmetry.
  const auto turn = glm::angleAxis(glm::radians(40.0f), glm::normalize(Vec3(1, 2, 0)));
  in.bakes.push_back({1, DVec3(5, 0, 0), Vec3(1), 0, turn});
  in.bakes.push_back({2, DVec3(9, 0, 0), Vec3(1), 0});
  in.shadow_volumes = 4;
  const ViewUniforms u = build_view_uniforms(w, ViewState{}, {}, in);
  const auto into = volume_turn(u.field, 0);
  const Vec3 p(0.3f, -1.0f, 2.0f);
  // Turning into the bake's frame and back with the node's own rotation has to return the point,
  // which holds if the slot carries the inverse.
  const Vec3 back = turn * (into * p);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], p[a], 1e-5f) << a;
  EXPECT_EQ(Vec3(u.field.vol_center[0]), Vec3(5, 0, 0));
  EXPECT_EQ(volume_turn(u.field, 1), vexmora_core::math::Quat{});
  EXPECT_EQ(u.field.vol_dims[1].w, 0.0f);
}

TEST(ViewRecords, RotatedTerrainSkipsItsSlotWithOneNote) {
  World w;
  UniformInputs in;
  Transform turned;
  turned.rotation = glm::angleAxis(glm::radians(10.0f), Vec3(0, 1, 0));
  terrain_at(w, in, turned);
  testing::internal::CaptureStderr();
  const ViewUniforms u = build_view_uniforms(w, ViewState{}, {}, in);
  // The second build is there for its output alone: the note must not be written again in the next
  // frame.
  build_view_uniforms(w, ViewState{}, {}, in);
  const std::string err = testing::internal::GetCapturedStderr();
  // A kind of 0 means that the rotated terrain took no slot at all.
  EXPECT_EQ(u.field.vol_center[0].w, 0.0f);
  // Once per run: another test may already have written it.
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
  if (!err.empty()) {
    EXPECT_EQ(err.rfind("[terrain] a rotated/scaled terrain skips", 0), 0u);
  }
}

TEST(ViewRecords, KnobsAreClamped) {
  struct Row {
    std::uint32_t reflection_steps, fog_steps;
    float anisotropy;
    float steps, fog, aniso;
  };
  // The first row lies below the lower limits of 8 steps, 2 fog steps and -0.95; the second
  // exceeds the upper limit of 64 for both step counts and has an anisotropy in range, which
  // passes unchanged.
  for (const Row& r : {Row{3, 1, -2, 8, 2, -0.95f}, Row{200, 100, 0.3f, 64, 64, 0.3f}}) {
    ViewState view;
    view.light.reflection_steps = r.reflection_steps;
    view.light.fog_steps = r.fog_steps;
    view.light.fog_anisotropy = r.anisotropy;
    const ViewUniforms u = build_view_uniforms(World{}, view, {}, UniformInputs{});
    EXPECT_EQ(u.field.ssr.z, r.steps);
    EXPECT_EQ(u.field.vol_fog_c.z, r.fog);
    EXPECT_EQ(u.field.vol_fog_c.y, r.aniso);
  }
  UniformInputs in;
  // Scales that are zero, negative, infinite or NaN become 1, and the rest are held to 0.01..100.
  // They are packed four to a vector, with 1 in the places that no palette fills.
  in.palette_scales = {0, -1, kInf, kNaN, 0.001f, 500, 2};
  const auto& s = build_view_uniforms(World{}, ViewState{}, {}, in).field.terrain_scale;
  EXPECT_EQ(s[0], Vec4(1, 1, 1, 1));
  EXPECT_EQ(s[1], Vec4(0.01f, 100, 2, 1));
  EXPECT_EQ(s[7], Vec4(1));
}

TEST(ViewRecords, BlobsNeedTheSwitch) {
  DrawRecords r;
  // Twenty blobs exceed the sixteen slots, and their radius of 0.01 is below the smallest allowed,
  // 0.05.
  for (int i = 0; i < 20; ++i) r.blobs.push_back({DVec3(i, 0, 0), 0.01f, {}});
  UniformInputs in;
  in.blob_switch = 1;
  const ViewUniforms on = build_view_uniforms(World{}, ViewState{}, r, in);
  EXPECT_EQ(on.field.params.y, 16.0f);
  EXPECT_EQ(on.field.blobs[15], Vec4(15, 0, 0, 0.05f));
  // The switch is not a plain truth value: 2 turns the blobs off, just as 0 does further down.
  in.blob_switch = 2;
  const ViewUniforms off = build_view_uniforms(World{}, ViewState{}, r, in);
  EXPECT_EQ(off.field.params.y, 0.0f);
  EXPECT_EQ(off.field.blobs[0], Vec4(0));
}

TEST(ViewRecords, ReflectionsNeedAPreviousMainViewPicture) {
  ViewState view;
  view.light.reflections = true;
  view.camera_position = {1, 0, 0};
  SceneHistory history;
  UniformInputs in;
  in.depth_copy = true;
  in.history = &history;
  // Reflections read the last frame's picture, so without one they stay off even though the light
  // asks for them.
  EXPECT_EQ(build_view_uniforms(World{}, view, {}, in).field.ssr.x, 0.0f);  // first frame
  history.previous = PreviousPicture{Mat4(1.0f), DVec3(0)};
  const ViewUniforms main = build_view_uniforms(World{}, view, {}, in);
  EXPECT_EQ(main.field.ssr.x, 1.0f);
  // Positions are relative to the present camera at x = 1, but the old matrix expects them
  // relative to the old one at 0. Adding the difference of 1 first gives the translation column
  // (1, 0, 0, 1).
  EXPECT_EQ(main.field.ssr_prev_vp[3], Vec4(1, 0, 0, 1));  // re-based onto this camera
  // A capture must not use the main view's picture, so reflections go off and the old matrix falls
  // back to identity.
  in.main_view = false;
  const ViewUniforms capture = build_view_uniforms(World{}, view, {}, in);
  EXPECT_EQ(capture.field.ssr.x, 0.0f);
  EXPECT_EQ(capture.field.ssr_prev_vp, Mat4(1.0f));
  EXPECT_FALSE(scene_history_wanted(view, false, true, false));
  EXPECT_TRUE(scene_history_wanted(view, true, true, false));
}

TEST(ViewRecords, BlobMaterialsFillTheFirstSixteenSlots) {
  std::vector<BlobEntry> blobs(20);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    blobs[i].params.tint = Vec3(0.5f, 0.25f, static_cast<float>(i));
    blobs[i].params.unlit = true;
  }
  const BlobMaterials packed = pack_blob_materials(blobs);
  EXPECT_EQ(packed.tint[15], Vec4(0.5f, 0.25f, 15, 0));
  // The 16 is not the number of blobs: the empty pack below has it as well. The third value is the
  // unlit flag.
  EXPECT_EQ(packed.params[0], Vec4(16, 0, 1, 1));
  const BlobMaterials empty = pack_blob_materials({});
  EXPECT_EQ(empty.tint[0], Vec4(1, 1, 1, 0));
  EXPECT_EQ(empty.emissive[3], Vec4(0));
  EXPECT_EQ(empty.specular[7], Vec4(1, 1, 1, 0));
  EXPECT_EQ(empty.params[15], Vec4(16, 0, 0, 1));
  EXPECT_EQ(empty.rim[0], Vec4(0));

  // Blobs switched off leave the lanes at the empty values.
  DrawRecords r;
  // The switch decides over the materials as well as the positions, so the two cannot disagree
  // about which blobs exist.
  r.blobs = blobs;
  UniformInputs in;
  in.blob_switch = 0;
  EXPECT_EQ(build_view_uniforms(World{}, ViewState{}, r, in).field.blob_tint[0], Vec4(1, 1, 1, 0));
  in.blob_switch = 1;
  EXPECT_EQ(build_view_uniforms(World{}, ViewState{}, r, in).field.blob_tint[2], Vec4(0.5f, 0.25f, 2, 0));
}

TEST(ViewRecords, FieldShapesArePlacedParkedOrLeftNeutral) {
  World w;
  const Entity shape = node(w, m::Matter{m::Matter::FieldShape{2.0f}}, DVec3(5, 0, 0), Vec3(3, 1, 1));
  mat::Material look;
  look.shader = "shapes/wobble.wgsl";
  look.shader_params["amount"] = {0.5f, 0, 0, 0};
  w.insert(shape, look);
  // A despawned entity still has a handle, which is how a slot can outlive its shape.
  const Entity gone = w.spawn();
  w.despawn(gone);
  UniformInputs in;
  in.field_shape_slots = {{shape, 0}, {gone, 2}};
  // The declared order fixes the lanes: "speed" is lane 0 and "amount" lane 1, whatever the
  // material sets. A parameter that the material leaves out keeps the default given here.
  in.field_shape_shaders["shapes/wobble.wgsl"] = {{"speed", Vec4(7, 0, 0, 0)}, {"amount", Vec4(1, 0, 0, 0)}};
  ViewState view;
  view.camera_position = {1, 0, 0};
  const RaymarchGlobals f = build_view_uniforms(w, view, {}, in).field;
  // This is the highest slot plus one, not the number of shapes: slots 0 and 2 are in use, and
  // slot 1 between them has to be covered.
  EXPECT_EQ(f.shape_meta, Vec4(3, 0, 0, 0));
  // The position is camera-relative, 5 - 1 = 4, and w is the scale of 3. The size of 2 is
  // multiplied by that scale to give the 6 in the next check.
  EXPECT_EQ(f.shape_pos[0], Vec4(4, 0, 0, 3));
  EXPECT_EQ(f.shape_aux[0], Vec4(6, 0, 0, 0));
  EXPECT_EQ(f.shape_uniforms[0], Vec4(7, 0, 0, 0));    // declared default
  EXPECT_EQ(f.shape_uniforms[1], Vec4(0.5f, 0, 0, 0));  // the material's value
  // The slot of the dead shape stays in range, so it is parked far off instead, with a size of 0.
  EXPECT_EQ(f.shape_pos[2], Vec4(1e7f, 1e7f, 1e7f, 1));
  EXPECT_EQ(f.shape_aux[2], Vec4(0));
  EXPECT_EQ(f.shape_pos[1], Vec4(0, 0, 0, 1));
  EXPECT_EQ(f.shape_params[1], Vec4(16, 0, 0, 1));
  EXPECT_EQ(build_view_uniforms(w, view, {}, UniformInputs{}).field.shape_meta.x, 0.0f);
}

TEST(ViewRecords, ShadowAndContactLanesCarryTheKnobs) {
  ViewState view;
  view.knobs.penumbra = 2.0f;
  view.knobs.shadow_steps = 8;
  view.knobs.contact_on = 1.0f;
  view.knobs.contact_steps = 2;
  view.light.shadow_tint = {0.1f, 0.2f, 0.3f};
  view.light.shadow_quantize = 4;
  const RaymarchGlobals f = build_view_uniforms(World{}, view, {}, UniformInputs{}).field;
  // Each vector mixes knobs set above with defaults: here 2 is the penumbra, and in the checks
  // below 8 is the shadow steps and 2 the contact steps.
  EXPECT_EQ(f.shadow_params, Vec4(1, 2, 1, 150));
  EXPECT_EQ(f.shadow_tint, Vec4(0.1f, 0.2f, 0.3f, 4));
  EXPECT_EQ(f.shadow_extra, Vec4(0, 8, 0, 0));
  EXPECT_EQ(f.contact, Vec4(1, 0.35f, 2, 0.9f));
  EXPECT_EQ(f.gi_meta, Vec4(0));  // no field renderer
}

// ---- extra sun-shadow casters -------------------------------------------------------

namespace {

/// A camera at the origin looking down -z, and a sun map over |x|, |y|, |z| <= 20.
ViewState sun_view() {
  ViewState v;
  v.view_proj = glm::perspectiveRH_ZO(1.0f, 1.0f, 0.1f, 100.0f);
  // The sun's box reaches 20 behind the camera as well as in front, which is what lets a node out
  // of view still cast into the picture.
  v.sun.view_proj = glm::orthoRH_ZO(-20.0f, 20.0f, -20.0f, 20.0f, -20.0f, 20.0f);
  // The map has to be set for casters to be gathered; a default setup counts as having no sun map.
  v.sun.map = Vec4(1.0f, 1.5f, 0.01f, 1.0f / 2048.0f);
  return v;
}

/// Primitive meshes 10..13; "rock.glb" has parts 20 and 21, "rig.glb" is
/// drawn skinned, nothing else is loaded.
DrawStores model_stores() {
  DrawStores s = primitive_stores();
  s.raster = true;
  // "gone.glb" has an extent, so it passes culling, but the drawer below adds nothing for it. That
  // covers a model known by size and not yet drawable.
  s.mesh_extents = {{"rock.glb", 1.0f}, {"rig.glb", 1.0f}, {"gone.glb", 1.0f}};
  // Stands in for the model renderer: it appends one mesh record per part, or a skinned record,
  // with the instance made from the draw's own matrix and parameters.
  s.draw_model_parts = [](const ModelDraw& draw, DrawRecords& out) {
    const RasterInstance instance = make_raster_instance(draw.model, draw.params.value_or(InstanceParams{}));
    if (*draw.key == "rock.glb")
      for (std::uint32_t mesh : {20u, 21u}) out.meshes.push_back({std::nullopt, mesh, instance});
    if (*draw.key == "rig.glb") out.skinned.push_back({std::nullopt, 30, instance, 0});
  };
  return s;
}

}  // namespace

TEST(ViewRecords, MapSolidsDrawTheirMapModelAndTerrainsDrawNone) {
  World w;
  node(w, m::Matter::MapMesh{3});
  node(w, m::Matter::Terrain{3});
  DrawStores stores = model_stores();
  std::vector<std::string> keys;
  // Replaces the drawer by one that notes the keys asked for, so the test sees the request itself.
  // A map solid asks under "@map/" and its number.
  stores.draw_model_parts = [&keys](const ModelDraw& draw, DrawRecords&) { keys.push_back(*draw.key); };
  build_draw_records(w, wide_view(w), ~0u, std::nullopt, stores);
  EXPECT_EQ(keys, std::vector<std::string>{"@map/3"});
}

TEST(SunCasters, OnlyNodesTheCameraMissesButTheSunMapHolds) {
  World w;
  node(w, m::Matter::Primitive{}, {0, 0, -5});                  // in view: drawn through the view's list
  m::Matter::Primitive sphere;
  sphere.shape = m::Matter::Shape::Sphere;
  node(w, sphere, {0, 3, 5});                                   // behind the camera, inside the map
  node(w, m::Matter::Primitive{}, {0, 0, 60});                  // outside both
  w.insert(node(w, m::Matter::Primitive{}, {0, 0, 6}), m::Visible{false});
  w.insert(node(w, m::Matter::Primitive{}, {0, 0, 7}), m::CastShadow{false});
  node(w, m::Matter::Mesh{"rock.glb"}, {2, 0, 8});              // one caster per part
  node(w, m::Matter::Mesh{"rock.glb"}, {0, 0, -8});             // in view
  node(w, m::Matter::Mesh{"gone.glb"}, {0, 0, 9});              // not loaded
  node(w, m::Matter::Mesh{"rig.glb"}, {0, 0, 10});              // skinned
  ViewState view = sun_view();
  // The half unit moves the camera off the origin, so the sphere's z of 5 has to turn into 4.5 if
  // casters are camera-relative.
  view.camera_position = DVec3(0, 0, 0.5);
  const DrawStores stores = model_stores();
  extra_shadow_casters(w, view, stores);

  // Three casters are left of nine nodes: the sphere and the two parts of the rock behind the
  // camera. The skinned model goes to another list and is not taken over as a caster.
  ASSERT_EQ(view.casters.size(), 3u);
  EXPECT_EQ(view.casters[0].mesh, 11u) << "the Sphere's built-in mesh";
  EXPECT_EQ(view.casters[0].instance.m3, Vec4(0, 3, 4.5f, 1)) << "camera-relative";
  EXPECT_EQ(view.casters[1].mesh, 20u);
  EXPECT_EQ(view.casters[2].mesh, 21u);
  // The sub mesh numbers the parts of one model from 0, so that two parts with the same matrix can
  // be told apart.
  EXPECT_EQ(view.casters[1].sub_mesh, 0u);
  EXPECT_EQ(view.casters[2].sub_mesh, 1u);
  EXPECT_EQ(view.casters[1].instance.m3, view.casters[2].instance.m3);

  const std::vector<MeshDrawItem> own{{7u, 1, {}}};
  // The view's own records come first, and the extra casters follow in their order, without a
  // texture.
  const std::vector<MeshDrawItem> list = sun_caster_list(own, view.casters);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].texture, 7u);
  EXPECT_EQ(list[3].mesh, 21u);
  EXPECT_EQ(list[3].texture, std::nullopt);

  ViewState off = sun_view();
  off.sun = SunShadowSetup{};
  // Starts from a filled list, to show that the call clears it and does not merely add nothing.
  off.casters = view.casters;
  extra_shadow_casters(w, off, stores);
  EXPECT_TRUE(off.casters.empty()) << "no sun map, no casters";

  DrawStores primitives_only = primitive_stores();
  ViewState bare = sun_view();
  bare.camera_position = view.camera_position;
  extra_shadow_casters(w, bare, primitives_only);
  EXPECT_EQ(bare.casters.size(), 1u) << "without the model drawer only primitives cast";
}

// ---- terrain bodies and decals ----------------------------------------------------

namespace {

/// A view looking down -z from the origin, 90° wide, reaching far.
ViewState looking_down_z() {
  ViewState v;
  // The far plane lies beyond the body at a distance of 1,000,000, which would otherwise be
  // culled.
  v.view_proj = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 1e7f);
  return v;
}

// Spawns a celestial body without a matter, so it reaches the records through the terrain inputs
// and not through the view's nodes. The occluder radius is that of the core.
Entity body_at(World& w, DVec3 at, double occluder, double radius = 30.0) {
  const Entity e = w.spawn();
  Transform t;
  t.position = at;
  w.insert(e, t);
  m::CelestialBody c;
  c.occluder_radius = occluder;
  c.body_radius = radius;
  w.insert(e, c);
  return e;
}

}  // namespace

TEST(ViewRecords, FarBodiesCoreSpheresAndDecals) {
  World w;
  DrawStores stores = primitive_stores();
  stores.raster = true;
  TerrainDrawInputs in;
  TerrainBody far;
  far.entity = body_at(w, DVec3(0, 0, -1000000), 0.0, 100.0);
  far.far = true;
  TerrainBody cored;
  cored.entity = body_at(w, DVec3(0, 0, -50), 10.0);
  cored.core_spheres = 1;
  TerrainBody no_core = cored;
  no_core.entity = body_at(w, DVec3(0, 0, -50), 0.0);  // occluder radius 0: no core
  in.bodies = {far, cored, no_core};
  in.decals = {Decal{DVec3(1, 2, 3), 7, 4}};
  in.color_bases = {0, 0, 0, 0, 0, 0, 0, 99};
  DrawRecords out;
  // The result counts chunks, and these bodies have none. The records come in the order far body,
  // core sphere, decal.
  EXPECT_EQ(append_terrain_records(w, looking_down_z(), stores, in, out), 0u);
  ASSERT_EQ(out.meshes.size(), 3u);
  EXPECT_EQ(out.meshes[0].mesh, 11u);  // the sphere
  // The far body is drawn with a radius of 2200, which is 0.0022 of its distance, though its own
  // radius is just 100. Dividing by 0.85 accounts for the radius of the sphere mesh.
  EXPECT_NEAR(out.meshes[0].instance.m0.x, 2200.0f / 0.85f, 0.01f);
  EXPECT_EQ(out.meshes[0].instance.color, Vec4(0.75f, 0.75f, 0.78f, 1));
  EXPECT_NEAR(out.meshes[1].instance.m0.x, 10.0f / 0.85f, 1e-4f);
  EXPECT_EQ(out.meshes[1].instance.color, Vec4(0.55f, 0.55f, 0.58f, 1));
  EXPECT_EQ(out.meshes[2].texture, 4u);
  EXPECT_EQ(out.meshes[2].mesh, 7u);
  EXPECT_EQ(out.meshes[2].instance.m3, Vec4(1, 2, 3, 1));
  EXPECT_EQ(out.meshes[2].instance.color.w, 0.99f);

  stores.raster = false;
  DrawRecords none;
  append_terrain_records(w, looking_down_z(), stores, in, none);
  EXPECT_TRUE(none.meshes.empty());
}

TEST(ViewRecords, ChunksFadeInAndHideBehindTheCore) {
  World w;
  DrawStores stores = primitive_stores();
  stores.raster = true;
  TerrainDrawInputs in;
  in.terrain_clock = 10.0f;
  TerrainBody body;
  // A chunk is 32 voxels wide, so this gives it an edge of 1, small beside the core's radius of
  // 20.
  body.voxel_size = 1.0f / 32;  // chunk edge 1
  body.entity = body_at(w, DVec3(0, 0, -100), 20.0);
  // In front of the core, behind it, and one behind the camera.
  body.chunks = {{{0, 0, 30}, 1, 9.9f}, {{0, 0, -40}, 2, 9.5f}, {{0, 0, 200}, 3, std::nullopt}};
  in.bodies = {body};
  struct Row {
    const char* name;
    DVec3 camera;
    std::vector<std::uint32_t> meshes;
  };
  // From the origin chunk 1 stands at about z = -70, before the core's surface at -80, and chunk 2
  // at -140 is hidden by the core. At z = -95 the camera is 5 from the centre, inside the core: it
  // hides nothing there, chunk 2 lies ahead and chunk 1 behind.
  for (const Row& r : {Row{"outside the core", DVec3(0), {1}}, Row{"inside the core, the first chunk behind", DVec3(0, 0, -95), {2}}}) {
    SCOPED_TRACE(r.name);
    ViewState view = looking_down_z();
    view.camera_position = r.camera;
    DrawRecords out;
    // All three chunks are counted in both cases, whether or not they are drawn.
    EXPECT_EQ(append_terrain_records(w, view, stores, in, out), 3u);
    std::vector<std::uint32_t> meshes;
    for (const auto& e : out.meshes) meshes.push_back(e.mesh);
    EXPECT_EQ(meshes, r.meshes);
    for (const auto& e : out.meshes) {
      if (e.mesh == 1) {
        // A chunk fades in over 0.35 s from the time stored with it: the clock of 10 less 9.9
        // gives 0.1 / 0.35, about 0.29. Chunk 2 is older than that and fully opaque.
        EXPECT_NEAR(e.instance.color.w, 0.1f / 0.35f, 1e-5f);  // 0.1 s old
      }
      if (e.mesh == 2) {
        EXPECT_EQ(e.instance.color.w, 1.0f);  // 0.5 s old
      }
    }
  }
}

namespace {
// Gives these tests the fixture's GPU and its list of errors under a suite name of their own.
struct ViewRecordsGpu : render_test::GpuTest {};
}  // namespace

TEST_F(ViewRecordsGpu, SceneHistoryFollowsTheMainView) {
  constexpr auto kFormat = vx_gpu::TextureFormat::Rgba16Float;
  std::optional<SceneHistory> history;
  update_scene_history(history, &gpu, false, true, 64, 32, kFormat);
  EXPECT_FALSE(history);  // not the main view
  update_scene_history(history, nullptr, true, true, 64, 32, kFormat);
  EXPECT_FALSE(history);  // no GPU
  update_scene_history(history, &gpu, true, true, 0, 0, kFormat);
  ASSERT_TRUE(history);
  // The picture is half the view's size in both directions and at least 1 x 1, so a view of 0 x 0
  // still gets a valid texture.
  EXPECT_EQ(history->texture.size(), (vx_gpu::Extent3d{1, 1, 1}));
  // Serves as a marker: if the next call made the history anew, this value would be gone.
  history->previous = PreviousPicture{};
  update_scene_history(history, &gpu, true, true, 1, 1, kFormat);
  EXPECT_TRUE(history->previous);  // same size: kept
  update_scene_history(history, &gpu, true, true, 64, 32, kFormat);
  EXPECT_EQ(history->texture.size(), (vx_gpu::Extent3d{32, 16, 1}));
  update_scene_history(history, &gpu, false, false, 64, 32, kFormat);
  EXPECT_TRUE(history);  // other views leave it
  // The main view no longer wants a history, so it is released. The same wish from another view,
  // just above, left it in place.
  update_scene_history(history, &gpu, true, false, 64, 32, kFormat);
  EXPECT_FALSE(history);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST(ViewRecords, FrameCountsFillTheirOwnSlots) {
  vexmora_core::profile::FrameProfiler profiler;
  // A value that no count below has, so a slot that is skipped instead of written would show up as
  // 77.
  profiler.counts.fill(77);
  DrawRecords r;
  r.nodes = 3;
  write_view_counts(profiler, r, 2, 1, FrameCounts{5, 40, 2, 1, 6});
  EXPECT_EQ(profiler.counts[0], 3u);
  EXPECT_EQ(profiler.counts[4], 5u);   // chunks
  EXPECT_EQ(profiler.counts[5], 0u);   // props
  EXPECT_EQ(profiler.counts[6], 40u);  // particles
  EXPECT_EQ(profiler.counts[8], 1u);   // effectsDropped
  EXPECT_EQ(profiler.counts[11], 6u);  // voices
  // The slot is reset to 0 here, so the shadow counts have to be written after this call or they
  // would be lost.
  EXPECT_EQ(profiler.counts[13], 0u);  // the shadow counts come later
}
