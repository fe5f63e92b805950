// Preparing a view from the world alone: lighting, point lights, knobs,
// probes, fog and post settings, shadow casters and the 2D stacking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/view_prep.hpp"

using namespace vexmora_render;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

constexpr float kViewInf = std::numeric_limits<float>::infinity();

// The matter is moved into the World, so a test can change its own copy and pass it again for the
// next node. Nodes enter in call order, which the column-order checks below rely on.
Entity view_node(World& w, m::Matter matter, DVec3 at = {}, Vec3 scale = {1, 1, 1}) {
  const Entity e = w.spawn();
  w.insert(e, std::move(matter));
  Transform t;
  t.position = at;
  t.scale = scale;
  w.insert(e, t);
  return e;
}

// The defaults give a light that counts. Zero intensity or zero range makes a dark one, which
// prepare_view leaves out before it applies the light cap.
Entity point_light(World& w, DVec3 at, float intensity = 1.0f, float range = 100.0f) {
  m::Matter::PointLight light;
  light.intensity = intensity;
  light.range = range;
  return view_node(w, light, at);
}

void set_light(World& w, const m::Light& light) { w.insert(w.spawn(), light); }

void child_of(World& w, Entity child, Entity parent) { w.insert(child, m::Parent{parent}); }

}  // namespace

// Four hooks append to one string, so a single comparison pins down both the order and that no
// hook is skipped or run twice.
TEST(ViewPrepUpkeep, RunsTheSyncsInTheirOrder) {
  struct Recorder : ViewUpkeep {
    std::string calls;
    void sync_scene_materials() override { calls += "materials "; }
    void sync_vfx_assets() override { calls += "vfx "; }
    void sync_scene_models() override { calls += "models "; }
    void compile_shaders() override { calls += "shaders"; }
  } recorder;
  run_view_upkeep(recorder);
  EXPECT_EQ(recorder.calls, "materials vfx models shaders");
}

TEST(ViewPrepLighting, NoLightGivesTheDefaults) {
  World w;
  const ViewState view = prepare_view(w, {});
  EXPECT_EQ(view.light, m::Light{});
  EXPECT_EQ(view.knobs.shadows_on, 1.0f);
  EXPECT_FALSE(view.sun.on());
  const Vec3 expected = glm::normalize(Vec3(0.4f, 0.9f, 0.45f));
  EXPECT_NEAR(view.light_dir.x, expected.x, 1e-6f);
  EXPECT_NEAR(view.light_dir.y, expected.y, 1e-6f);
  EXPECT_NEAR(view.light_dir.z, expected.z, 1e-6f);
  EXPECT_EQ(view.sky_uniforms[0], Vec4(0.0f));
}

// Dividing by the length would give 0/0 for the zero vector and inf/inf for the infinite one, both
// NaN. The view gets a plain zero direction instead.
TEST(ViewPrepLighting, KeyDirectionThatCannotBeNormalisedIsZero) {
  for (const Vec3& direction : {Vec3(0.0f), Vec3(kViewInf, 0, 0), Vec3(NAN, 1, 0)}) {
    World w;
    m::Light light;
    light.direction = direction;
    light.shadow_map = true;
    set_light(w, light);
    const ViewState view = prepare_view(w, {});
    EXPECT_EQ(view.light_dir, Vec3(0.0f));
    EXPECT_FALSE(view.sun.on()) << "no usable direction, no sun map";
  }
}

// With stars set, luminous bodies steer the light. With none, the light's own direction is
// normalised, (0, 2, 0) to (0, 1, 0), and no sun map is made even though shadow_map asks for one.
// With one, the direction runs from camera to star: (0, 0, -50) minus (0, 0, 10) gives (0, 0,
// -60).
TEST(ViewPrepLighting, StarsModeTakesTheBrightestBodyOrFallsBack) {
  m::Light light;
  light.stars = true;
  light.shadow_map = true;
  light.direction = {0, 2, 0};
  {
    World w;
    set_light(w, light);
    // A body without luminosity is no star.
    w.insert(view_node(w, m::Matter::Empty{}, {5, 0, 0}), m::CelestialBody{});
    const ViewState view = prepare_view(w, {});
    EXPECT_EQ(view.stars.count, 0u);
    EXPECT_EQ(view.light_dir, Vec3(0, 1, 0));
    EXPECT_FALSE(view.sun.on());
  }
  {
    World w;
    set_light(w, light);
    const Entity star = view_node(w, m::Matter::Empty{}, {0, 0, -50});
    m::CelestialBody body;
    body.luminosity = 2.0f;
    w.insert(star, body);
    ViewRequest request;
    request.camera_position = {0, 0, 10};
    const ViewState view = prepare_view(w, request);
    EXPECT_EQ(view.stars.count, 1u);
    EXPECT_EQ(view.light_dir, Vec3(0, 0, -60)) << "towards the star, not normalised";
    EXPECT_EQ(view.stars.color[0].w, 2'000'000.0f);
    EXPECT_TRUE(view.sun.on());
  }
}

// Slots follow the order of the request's list, whose values are the defaults. The skybox has no
// "speed", so slot 0 keeps 0.5; its "tint" replaces the 9.0 in slot 1; slot 2 was not asked for
// and stays zero.
TEST(ViewPrepLighting, SkyUniformsTakeTheSkyboxNodesValues) {
  World w;
  m::Matter::Skybox sky;
  sky.shader_params["tint"] = {1, 2, 3, 4};
  view_node(w, sky);
  ViewRequest request;
  request.sky_uniforms = {{"speed", Vec4(0.5f)}, {"tint", Vec4(9.0f)}};
  const ViewState view = prepare_view(w, request);
  EXPECT_EQ(view.sky_uniforms[0], Vec4(0.5f));
  EXPECT_EQ(view.sky_uniforms[1], Vec4(1, 2, 3, 4));
  EXPECT_EQ(view.sky_uniforms[2], Vec4(0.0f));
}

// The light list holds 16. Each light's x is its spawn index, so x tells which one is gone: index
// 8 with intensity 0.5 in the unequal case, index 16, the last spawned, when the scores tie.
TEST(ViewPrepPointLights, SeventeenDropTheWeakestOrTheHighestEntityOnTies) {
  for (const bool equal : {false, true}) {
    World w;
    for (int i = 0; i < 17; ++i) {
      // The weakest (when scores differ) sits in the middle of the column.
      const float intensity = equal ? 1.0f : (i == 8 ? 0.5f : 1.0f + float(i));
      point_light(w, {double(i), 0, 0}, intensity);
    }
    const ViewState view = prepare_view(w, {});
    ASSERT_EQ(view.lights_3d.count, 16u);
    EXPECT_EQ(view.lights_past_cap, 1u);
    std::vector<float> xs;
    for (std::uint32_t i = 0; i < 16; ++i) xs.push_back(view.lights_3d.pos[i].x);
    const float dropped = equal ? 16.0f : 8.0f;
    EXPECT_EQ(std::count(xs.begin(), xs.end(), dropped), 0) << "equal scores: " << equal;
    if (!equal) {
      EXPECT_EQ(xs[0], 16.0f) << "the brightest comes first";
    }
  }
}

TEST(ViewPrepPointLights, SixteenKeepColumnOrderAndDarkLightsDoNotCount) {
  World w;
  for (int i = 0; i < 16; ++i) point_light(w, {double(i), 0, 0}, 16.0f - float(i));
  // Eighteen lights are spawned, but zero intensity here and zero range in the next line rule two
  // out before the cap is counted, so none is reported as past it.
  point_light(w, {99, 0, 0}, 0.0f);
  point_light(w, {98, 0, 0}, 1.0f, 0.0f);
  const ViewState view = prepare_view(w, {});
  ASSERT_EQ(view.lights_3d.count, 16u);
  EXPECT_EQ(view.lights_past_cap, 0u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(view.lights_3d.pos[i].x, float(i));
  EXPECT_EQ(view.lights_2d.count, 0u);
  EXPECT_EQ(view.lights_2d.rot[0], Vec4(0, 0, 0, 1));
  EXPECT_EQ(view.lights_2d.cone[0], Vec4(-1, -1, 0, 0));
}

// An angle of 180 degrees or more, infinite or NaN means no cone, written as -1, -1. A tiny angle
// is raised to 1 degree, so 0.5 gives a half-angle of 0.5 degrees and a cosine near 0.99996.
TEST(ViewPrepPointLights, SpotAngles) {
  const struct {
    float angle;
    bool cone;
  } cases[] = {{180.0f, false}, {400.0f, false}, {kViewInf, false}, {NAN, false}, {0.5f, true}};
  for (const auto& c : cases) {
    World w;
    m::Matter::PointLight light;
    light.spot.angle = c.angle;
    light.spot.softness = 0.0f;
    view_node(w, light);
    const ViewState view = prepare_view(w, {});
    ASSERT_EQ(view.lights_3d.count, 1u);
    const Vec4 cone = view.lights_3d.cone[0];
    if (c.cone) {
      EXPECT_FLOAT_EQ(cone.x, std::cos(0.5f * 0.017453292f)) << "0.5 degrees reads as 1, half-angle 0.5";
      EXPECT_FLOAT_EQ(cone.y, cone.x);
    } else {
      EXPECT_EQ(cone, Vec4(-1, -1, 0, 0)) << c.angle;
    }
  }
}

// Layer names turn into bits by their place in request.sorting_layers: "Front" is at index 2, so
// its mask is 1 << 2 = 4. An empty layer list sets all 128 bits, and a blank name falls to bit 0,
// the place of "Default".
TEST(ViewPrepPointLights, LayerMasksAndTheTwoDimensionalView) {
  World w;
  const auto light_with = [&](std::uint8_t mode, std::vector<std::string> layers) {
    const Entity e = point_light(w, {});
    w.insert(e, m::Lighting2D{mode, std::move(layers)});
  };
  light_with(0, {});
  light_with(0, {" "});
  light_with(0, {"Front"});
  light_with(2, {});  // always 3D
  m::Matter::Camera camera;
  camera.active = true;
  camera.ortho = true;
  view_node(w, camera);

  ViewRequest request;  // a perspective view, as a probe face is drawn
  request.sorting_layers = {"Default", "Back", "Front"};
  const ViewState view = prepare_view(w, request);
  EXPECT_TRUE(view.view_2d);
  ASSERT_EQ(view.lights_2d.count, 3u);
  ASSERT_EQ(view.lights_3d.count, 1u);
  using Mask = std::array<std::uint32_t, 4>;
  EXPECT_EQ(view.lights_2d.mask[0], (Mask{~0u, ~0u, ~0u, ~0u}));
  EXPECT_EQ(view.lights_2d.mask[1], (Mask{1u, 0, 0, 0}));
  EXPECT_EQ(view.lights_2d.mask[2], (Mask{4u, 0, 0, 0}));
}

TEST(ViewPrepPointLights, EmitterShapesScaleAndFlag) {
  World w;
  m::Matter::PointLight light;
  light.shape = m::LightShape::Rect{4.0f, 2.0f, true};
  light.shadows = true;
  // Scale enters by its absolute value: half of 4 times 2 gives 4, and half of 2 times |-3| gives
  // 3, so a mirrored node gets no negative size.
  view_node(w, light, {}, {2, -3, 1});
  light.shape = m::LightShape::Tube{0.0f, 1.0f};
  light.shadows = false;
  // The tube grows with the largest part of the scale. NaN is passed over, leaving 1 and 5, so its
  // 1.0 becomes 5.
  view_node(w, light, {}, {NAN, 1, 5});
  const ViewState view = prepare_view(w, {});
  EXPECT_EQ(view.lights_3d.shape[0], Vec4(2, 4, 3, 3));
  EXPECT_EQ(view.lights_3d.shape[1].x, 4.0f);
  EXPECT_EQ(view.lights_3d.shape[1].z, 5.0f) << "the largest scale skips NaN";
  EXPECT_TRUE(view.point_shadows);
}

// The wanted values show the limits: shadow steps stay within 8 to 64 and contact steps within 2
// to 32, while 20 and 5 pass unchanged. More softness lowers penumbra and widens the filter, from
// 64 and 1.5 at softness 0 to 2 and 7.5 at 1.5. NaN gives the same pair as 0.
TEST(ViewPrepKnobs, ClampsAndFilters) {
  const struct {
    std::uint32_t shadow_steps, contact_steps;
    float softness;
    std::uint32_t want_shadow, want_contact;
    float penumbra, filter;
  } cases[] = {{100, 1, 0.0f, 64, 2, 64.0f, 1.5f}, {3, 40, 1.5f, 8, 32, 2.0f, 7.5f}, {20, 5, NAN, 20, 5, 64.0f, 1.5f}};
  for (const auto& c : cases) {
    World w;
    m::Light light;
    light.shadow_steps = c.shadow_steps;
    light.contact_steps = c.contact_steps;
    light.shadow_softness = c.softness;
    light.shadow_map = true;
    set_light(w, light);
    const ViewState view = prepare_view(w, {});
    EXPECT_EQ(view.knobs.shadow_steps, c.want_shadow);
    EXPECT_EQ(view.knobs.contact_steps, c.want_contact);
    EXPECT_FLOAT_EQ(view.knobs.penumbra, c.penumbra);
    ASSERT_TRUE(view.sun.on());
    EXPECT_FLOAT_EQ(view.sun.map.y, c.filter);
  }
}

TEST(ViewPrepKnobs, ProbesInListOrderAndNoneWhileCapturing) {
  World w;
  ViewRequest request;
  request.camera_position = {0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    m::Matter::ReflectionProbe probe;
    probe.intensity = float(i);
    request.probes.push_back(view_node(w, probe, {double(i), 0, 0}, {0.5f, 1, 0}));
  }
  request.probes.insert(request.probes.begin() + 1, point_light(w, {}));  // not a probe: skipped
  ViewState view = prepare_view(w, request);
  ASSERT_EQ(view.probes.count, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(view.probes.pos[i], Vec4(float(i), 0, -1, float(i)));
  // A z scale of 0 gives a half extent of 0.01 rather than 0, so the box keeps some depth.
  EXPECT_EQ(view.probes.half[0], Vec4(4, 4, 0.01f, 2));

  // While a probe is being captured the view takes in none, although the request still lists them;
  // unused slots then hold ones in half.
  request.capturing_probe = true;
  view = prepare_view(w, request);
  EXPECT_EQ(view.probes.count, 0u);
  EXPECT_EQ(view.probes.half[0], Vec4(1.0f));
}

// Luminosity is equal, so distance alone ranks the stars, and the one at 4.0 falls out of the four
// slots.
TEST(ViewPrepQueries, FiveEqualStarsGiveTheFourNearest) {
  World w;
  for (const double d : {1.0, 3.0, 0.5, 4.0, 2.0}) {
    const Entity e = view_node(w, m::Matter::Empty{}, {d, 0, 0});
    m::CelestialBody body;
    body.luminosity = 1.0f;
    w.insert(e, body);
  }
  const StarLights stars = collect_star_lights(w, true, {});
  ASSERT_EQ(stars.count, 4u);
  // 0.5 weighs as 1, so the two keep column order.
  const float want[] = {1.0f, 0.5f, 2.0f, 3.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stars.pos[i].x, want[i]);
  EXPECT_EQ(collect_star_lights(w, false, {}).count, 0u);
}

// Two kinds of off behave differently. A node with the Disabled component is passed over and the
// search goes on; a node whose enabled field is false still counts as the first one found and
// turns post-processing off.
TEST(ViewPrepQueries, PostSettingsReadTheFirstEnabledNode) {
  m::Matter::PostProcess on;
  on.bloom = true;
  on.dof_blade_rotation = 180.0f;
  on.tonemap = 7;
  on.ao = m::Matter::AoMode::Sdf;
  m::Matter::PostProcess off;
  off.enabled = false;
  {
    World w;
    view_node(w, off);
    view_node(w, on);
    EXPECT_FALSE(view_post_settings(w).on) << "the first node decides, even switched off";
  }
  {
    World w;
    w.insert(view_node(w, off), m::Disabled{});
    const Entity parent = view_node(w, m::Matter::Empty{});
    w.insert(parent, m::Disabled{});
    child_of(w, view_node(w, on), parent);
    const ViewPostSettings post = view_post_settings(w);
    ASSERT_TRUE(post.on) << "a disabled parent does not count";
    EXPECT_TRUE(post.settings.bloom);
    EXPECT_FLOAT_EQ(post.settings.dof_blade_rotation, 3.1415926f);
    EXPECT_EQ(post.settings.tonemap, 0u);
    EXPECT_EQ(post.ao_field_weight, 1.0f);
    EXPECT_EQ(post.ao_field, vexmora_core::math::Vec2(on.ao_strength, on.ao_radius));
  }
}

TEST(ViewPrepQueries, FocusDistanceFollowsTheNamedNode) {
  World w;
  m::Matter::PostProcess post;
  post.dof_focus_node = "Target";
  view_node(w, post);
  // This disabled namesake comes first in the column. Taking it would give sqrt(2), about 1.41,
  // instead of the 4.0 between z = 1 and the enabled Target at z = 5.
  const Entity hidden = view_node(w, m::Matter::Empty{}, {1, 0, 0});
  w.insert(hidden, m::Name{"Target"});
  w.insert(hidden, m::Disabled{});
  w.insert(view_node(w, m::Matter::Empty{}, {0, 0, 5}), m::Name{"Target"});
  EXPECT_EQ(view_focus_distance(w, {0, 0, 1}), 4.0f);
}

// The pool sits at the origin with a half height of 2. A camera exactly on the surface at y = 2 is
// out of the water, one at 1.999 is in it, and one at -2.5 is below the floor at -2 and out again.
TEST(ViewPrepQueries, FogUnderwaterAndFromTheLight) {
  m::Matter::WaterVolume pool;
  pool.pool = true;
  pool.half_extents = {5, 2, 5};
  pool.visibility = 10.0f;
  const struct {
    double camera_y;
    bool underwater;
  } cases[] = {{2.0, false}, {1.999, true}, {-2.5, false}};
  for (const auto& c : cases) {
    World w;
    view_node(w, pool);
    const FogRecord fog = view_fog_settings(m::Light{}, w, {1, c.camera_y, 1});
    EXPECT_EQ(fog.params.z, c.underwater ? 1.0f : 0.0f) << c.camera_y;
    if (c.underwater) {
      EXPECT_EQ(fog.post, Vec4(0.5f, 10.0f, 1.0f, 0.0f));
    }
  }

  World w;
  m::Light light;
  light.fog = true;
  light.fog_volumetric = true;
  light.fog_density = 0.0f;
  light.fog_start = 50.0f;
  light.fog_end = 10.0f;
  set_light(w, light);
  const Vec4 lane = view_fog_lane(w, {});
  EXPECT_FLOAT_EQ(lane.y, 23000.0f);
  EXPECT_FLOAT_EQ(lane.x, 3450.0f);
  const FogRecord fog = view_fog_settings(light, w, {});
  // The end lies before the start, 10 against 50, so it is moved to just past it, 50 + 0.001, and
  // the distance between them stays above zero.
  EXPECT_FLOAT_EQ(fog.params.y, 50.001f);
  EXPECT_EQ(fog.extra.x, 0.0f) << "volumetric fog takes no sky share";
}

TEST(ViewPrepQueries, ChildrenGroupByParentInColumnOrder) {
  World w;
  const Entity a = w.spawn(), b = w.spawn();
  std::vector<Entity> kids;
  for (int i = 0; i < 7; ++i) kids.push_back(w.spawn());
  // Interleaved runs of two parents, and a link to an index the World never had.
  const Entity parent_of[] = {a, a, b, a, b, b, a};
  for (int i = 0; i < 6; ++i) w.insert(kids[i], m::Parent{parent_of[i]});
  // A link to an entity outside the World is ignored: asking for the children of that index gives
  // an empty list, although this kid names it as its parent.
  w.insert(kids[6], m::Parent{Entity{1'000'000, 0}});
  const ChildrenMap children(w);
  const auto list = [&](Entity p) {
    const auto span = children.children_of(p.index);
    return std::vector<Entity>(span.begin(), span.end());
  };
  EXPECT_EQ(list(a), (std::vector<Entity>{kids[0], kids[1], kids[3]}));
  EXPECT_EQ(list(b), (std::vector<Entity>{kids[2], kids[4], kids[5]}));
  EXPECT_TRUE(list(kids[0]).empty());
  EXPECT_TRUE(children.children_of(1'000'000).empty());
  EXPECT_TRUE(ChildrenMap(World{}).children_of(0).empty());
}

// Here holds says whether the subtree has geometry, and holds_visible whether some of it would
// show. The hidden node in the middle beats the cube's own Visible{true}. A walk that starts at
// the cube does not look up at its parent, so there the cube counts as visible.
TEST(ViewPrepQueries, HiddenNodeHidesItsSubtreesGeometry) {
  World w;
  const Entity root = view_node(w, m::Matter::Empty{});
  const Entity hidden = view_node(w, m::Matter::Empty{});
  const Entity cube = view_node(w, m::Matter::Primitive{});
  child_of(w, hidden, root);
  child_of(w, cube, hidden);
  w.insert(hidden, m::Visible{false});
  w.insert(cube, m::Visible{true});
  const ChildrenMap children(w);
  const GeometryFlags flags = subtree_geometry_flags(w, children, root.index, 0);
  EXPECT_TRUE(flags.holds);
  EXPECT_FALSE(flags.holds_visible);
  EXPECT_TRUE(subtree_geometry_flags(w, children, cube.index, 0).holds_visible);
}

// Nearest comes first, so the Plane at z = -3 takes slot 0 and the capsule at -10 slot 1. The
// capsule's height of 3 includes its round ends: 3/2 - 0.5 = 1 puts its inner segment between y =
// -1 and 1, with the radius in a.w.
TEST(ViewPrepShadows, ProxyShapes) {
  World w;
  m::Matter::Primitive plane;
  plane.shape = m::Matter::Shape::Plane;
  w.insert(view_node(w, plane, {0, 0, -3}, {2, 1, 0.5f}), m::Collidable{});
  m::RigidBody capsule;
  capsule.shape = m::RigidBody::kCapsule;
  capsule.radius = 0.5f;
  capsule.height = 3.0f;
  w.insert(view_node(w, m::Matter::Empty{}, {0, 0, -10}), capsule);
  w.insert(view_node(w, m::Matter::Empty{}, {0, 0, -20}), m::Collidable{});  // not a Primitive: no proxy
  const ViewState view = prepare_view(w, {});
  ASSERT_EQ(view.proxies.count, 2u);
  EXPECT_EQ(view.proxies.b[0], Vec4(1.4f, 0.7f, 0.02f, 2.0f)) << "a Plane of z scale 0.5 is 0.02 thick";
  EXPECT_EQ(view.proxies.a[1], Vec4(0, -1, -10, 0.5f));
  EXPECT_EQ(view.proxies.b[1], Vec4(0, 1, -10, 1.0f));
}

// Both bodies have the same RigidBody values, so the meshes make the difference: hidden ones take
// the first body's proxy away, while a body with no mesh at all keeps its own.
TEST(ViewPrepShadows, BodiesWithHiddenMeshesCastNoProxy) {
  World w;
  m::RigidBody body;
  const Entity hidden_body = view_node(w, m::Matter::Empty{}, {0, 0, -2});
  w.insert(hidden_body, body);
  for (int i = 0; i < 2; ++i) {
    const Entity mesh = view_node(w, m::Matter::Mesh{"rock.glb"});
    w.insert(mesh, m::Visible{false});
    child_of(w, mesh, hidden_body);
  }
  const Entity bare_body = view_node(w, m::Matter::Empty{}, {0, 0, -5});
  w.insert(bare_body, body);
  m::Light light;
  light.shadow_map = false;
  set_light(w, light);
  const ViewState view = prepare_view(w, {});
  ASSERT_EQ(view.proxies.count, 1u);
  EXPECT_EQ(view.proxies.a[0].z, -5.0f);
  EXPECT_FALSE(view.sun.on());
  EXPECT_TRUE(view.casters.empty());
}

// The nodes run from z = -100 to -68, so simply keeping the first 32 would fail here. The found
// count is taken before the cut and stays 33.
TEST(ViewPrepShadows, ThirtyThreeCollidersLeaveOutTheFarthest) {
  World w;
  for (int i = 0; i < 33; ++i)  // farthest first in the column
    w.insert(view_node(w, m::Matter::Primitive{}, {0, 0, -100.0 + i}), m::Collidable{});
  const ViewState view = prepare_view(w, {});
  ASSERT_EQ(view.proxies.count, 32u);
  EXPECT_EQ(view.proxies.found, 33u);
  EXPECT_EQ(view.proxies.a[0].z, -68.0f) << "nearest first";
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_NE(view.proxies.a[i].z, -100.0f);

  World dark;
  m::Light light;
  light.shadows = false;
  set_light(dark, light);
  dark.insert(view_node(dark, m::Matter::Primitive{}), m::Collidable{});
  EXPECT_EQ(prepare_view(dark, {}).proxies.count, 0u) << "no shadows, no proxies";
}

// The counts a script reads: the kept proxies and those the cap left out,
// from the same found count the field's uniform carries.
TEST(ViewPrepShadows, FortyCollidersCountThirtyTwoKeptAndEightDropped) {
  World w;
  for (int i = 0; i < 40; ++i) w.insert(view_node(w, m::Matter::Primitive{}, {0, 0, -10.0 - i}), m::Collidable{});
  const ViewState view = prepare_view(w, {});
  UniformInputs in;
  // The kept count stops at 32, so the dropped number has to come from the found count: 40 - 32 =
  // 8. The caller hands it on.
  in.proxies_found = view.proxies.found;
  const ViewUniforms u = build_view_uniforms(w, view, {}, in);
  EXPECT_EQ(u.field.prox_count, Vec4(32, 40, 0, 0));
  vexmora_core::profile::FrameProfiler profiler;
  write_shadow_counts(profiler, u, in.proxies_found);
  EXPECT_EQ(profiler.counts[13], 32u);
  EXPECT_EQ(profiler.counts[14], 8u);
}

// The offset is the camera position times 1 minus the factor, per axis: factor 0.5 with camera x 8
// gives 4, and factor 1 gives 0. The camera's z of 3 takes no part.
TEST(ViewPrepOrder, Parallax) {
  const struct {
    float fx, fy;
    double want_x, want_y;
  } cases[] = {{1, 1, 0, 0}, {0, 0, 8, -4}, {0.5f, 1, 4, 0}, {NAN, 1, NAN, 0}};
  for (const auto& c : cases) {
    World w;
    const Entity e = view_node(w, m::Matter::Empty{});
    w.insert(e, m::Parallax{c.fx, c.fy});
    ViewRequest request;
    request.camera_position = {8, -4, 3};
    const ViewState view = prepare_view(w, request);
    const RenderOffset offset = view.offset_of(e);
    if (std::isnan(c.want_x)) {
      EXPECT_TRUE(std::isnan(offset.x)) << "NaN counts as moved";
    } else {
      EXPECT_EQ(offset.x, c.want_x);
    }
    EXPECT_EQ(offset.y, c.want_y);
    EXPECT_EQ(offset.z, 0.0);
  }
}

TEST(ViewPrepOrder, OffsetsGrowAndKeepEveryKeyInTheOrderWritten) {
  // Keys that differ only in the generation half, and enough of them to
  // rehash several times while entries are being added to.
  RenderOffsets offsets;
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 0; i < 1500; ++i) keys.push_back((i % 3) << 32 | (i * 7));
  for (std::size_t i = 0; i < keys.size(); ++i) offsets[keys[i]].z = double(i);
  // Adding to a known key must find the stored entry again, not make a second one, hence the size
  // check right after.
  for (std::size_t i = 0; i < keys.size(); i += 2) offsets[keys[i]].x += 1.0;
  ASSERT_EQ(offsets.size(), keys.size());
  std::size_t at = 0;
  for (const auto& [key, offset] : offsets) {
    ASSERT_EQ(key, keys[at]) << "the order written";
    EXPECT_EQ(offset.z, double(at));
    EXPECT_EQ(offset.x, at % 2 == 0 ? 1.0 : 0.0);
    ++at;
  }
  // Index 0 exists with generation 0 but not with 5, so a lookup that ignored the upper half would
  // report a match.
  EXPECT_FALSE(offsets.contains(std::uint64_t{5} << 32));
  EXPECT_EQ(offsets.find(keys[700])->second.z, 700.0);
  offsets.clear();
  EXPECT_TRUE(offsets.empty());
  EXPECT_FALSE(offsets.contains(keys[0]));
  offsets.reserve(4);
  offsets[keys[3]].y = 2.0;
  EXPECT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets.find(keys[3])->second.y, 2.0);
}

// Layers lie 1/64 apart in z: Back is 1 step, Front 2, and a name not in the list comes after them
// at 3. Order adds 1/4096 per unit up to 31, that is 62/8192, and the Y sort spreads its two nodes
// to 63/8192 on either side. Both stay under half a step, 64/8192, so neighbouring layers do not
// mix.
TEST(ViewPrepOrder, SortingDepths) {
  World w;
  const auto sprite = [&](m::Sorting sorting, DVec3 at = {}) {
    const Entity e = view_node(w, m::Matter::Sprite{}, at);
    w.insert(e, std::move(sorting));
    return e;
  };
  const Entity unlisted = sprite({"Nowhere", 0, false});
  const Entity alone = sprite({"Back", 3, true});
  const Entity high = sprite({"Front", 0, true}, {5, 2, 0});
  const Entity low = sprite({"Front", 0, true}, {5, 1, 0});
  // Its y of 9 would make it the farthest in Front. Being hidden, it gets no offset and stays out
  // of the layer's bucket, yet it still counts among the 8 nodes.
  const Entity hidden = sprite({"Front", -9, true}, {0, 9, 0});
  w.insert(hidden, m::Visible{false});
  const Entity forty = sprite({"", 40, false});
  const Entity thirty_one = sprite({" ", 31, false});
  // Without a Sorting component the node counts as layer 0, order 0, so z stays 0 while parallax
  // moves x by 2 * (1 - 0) = 2.
  const Entity bare = view_node(w, m::Matter::Tilemap{});
  w.insert(bare, m::Parallax{0, 1});

  ViewRequest request;
  request.sorting_layers = {"Default", "Back", "Front"};
  request.camera_position = {2, 0, 0};
  const ViewState view = prepare_view(w, request);
  const double step = 1.0 / 64.0;
  EXPECT_DOUBLE_EQ(view.offset_of(unlisted).z, 3 * step);
  EXPECT_DOUBLE_EQ(view.offset_of(alone).z, step + 3.0 / 4096.0) << "one Y-sorted node: order depth";
  EXPECT_DOUBLE_EQ(view.offset_of(high).z, 2 * step - 63.0 / 8192.0) << "larger y is farther";
  EXPECT_DOUBLE_EQ(view.offset_of(low).z, 2 * step + 63.0 / 8192.0);
  EXPECT_FALSE(view.offsets.contains(hidden.to_bits()));
  EXPECT_EQ(view.offset_of(forty).z, view.offset_of(thirty_one).z);
  EXPECT_DOUBLE_EQ(view.offset_of(forty).z, 31.0 / 4096.0);
  const RenderOffset both = view.offset_of(bare);
  EXPECT_EQ(both.x, 2.0) << "parallax and sorting together";
  EXPECT_EQ(both.z, 0.0);
  EXPECT_EQ(view.buckets[2].size(), 2u);
  EXPECT_EQ(view.nodes.size(), 8u);
}

// A line becomes two vertices with the camera position subtracted: (11, 0, 0) minus (10, 0, 0)
// gives (1, 0, 0). A true flag sends it to depth_tested, false to on_top.
TEST(ViewPrepQueries, LinesSplitByTheirDepthFlag) {
  const std::vector<ScriptLine> lines = {
      {DVec3(11, 0, 0), DVec3(12, 0, 0), Vec4(1, 0, 0, 1), true},
      {DVec3(10, 1, 0), DVec3(10, 2, 0), Vec4(0, 1, 0, 1), false},
  };
  const PartitionedLines p = partition_draw_items(lines, DVec3(10, 0, 0));
  ASSERT_EQ(p.on_top.size(), 2u);
  ASSERT_EQ(p.depth_tested.size(), 2u);
  EXPECT_EQ(p.on_top[1].position, Vec3(0, 2, 0));
  EXPECT_EQ(p.on_top[0].color, Vec4(0, 1, 0, 1));
  EXPECT_EQ(p.depth_tested[0].position, Vec3(1, 0, 0));
  EXPECT_EQ(p.depth_tested.capacity(), 2u);
  EXPECT_TRUE(partition_draw_items({}, DVec3(0)).on_top.empty());
}

