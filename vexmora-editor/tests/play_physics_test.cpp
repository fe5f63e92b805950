// The physics world of Play: what the build makes of a scene and warns
// about, the rebuild that keeps motion, the contact hooks of the tick, and
// the scripts' assembly commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "anim/library.hpp"
#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "glm/gtc/quaternion.hpp"
#include "play/play.hpp"
#include "play/play_assembly.hpp"
#include "play/play_physics.hpp"
#include "play/play_water.hpp"
#include "project/registries.hpp"
#include "support/model_files.hpp"
#include "support/play_scene.hpp"
#include "support/temp_files.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_physics/mesh_shape.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_script/host.hpp"

namespace {

using namespace vexmora_editor;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using LogLines = std::vector<std::string>;

constexpr float kTick = 1.0f / 60.0f;

struct Scene : test_support::PlayScene {
  Scene() : PlayScene("play_physics_") {}
  LogLines warnings() {
    LogLines out;
    // A machine without a sound device says so first; that is not the scene's.
    for (const auto& entry : editor.app.console.entries())
      if (!entry.text.starts_with("no sound: ")) out.push_back(entry.text);
    return out;
  }
};

TEST(PlayPhysics, OriginSphereOfInfluenceAndStaticCandidates) {
  {
    Scene s;
    EXPECT_EQ(play::initial_physics_origin(s.w()), DVec3(0.0));
    Entity cam = s.node("Cam", DVec3(10.5, -2.5, 3.49));
    m::Matter::Camera c;
    c.active = true;
    s.w().insert(cam, m::Matter{c});
    EXPECT_EQ(play::initial_physics_origin(s.w()), DVec3(11.0, -3.0, 3.0));
  }
  // Sphere of influence: (soi, a, parent, parent's µ over the body's) -> radius.
  struct Case {
    double soi, a;
    std::string parent;
    double expected;
  } cases[] = {{-1.0, 0.0, "", 0.0}, {0.0, -2000000.0, "Sun", 500000.0}, {0.0, -2000000.0, "Nobody", 0.0}};
  for (const Case& c : cases) {
    Scene s;
    Entity sun = s.node("Sun");
    s.w().insert(sun, m::CelestialBody{.mu = 32.0, .soi = -1.0});
    Entity moon = s.node("Moon");
    s.w().insert(moon, m::CelestialBody{.mu = 1.0, .soi = c.soi, .parent = c.parent, .a = c.a});
    const auto sources = play::build_gravity_sources(s.w(), DVec3(0.0));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_NEAR(sources[1].influence, c.expected, 0.5) << c.parent;
  }
  // A Collidable cube that also has a mesh collider gives one box; one with a
  // body and a disabled one give none.
  Scene s;
  Entity both = s.node("Both");
  s.w().insert(both, m::Matter{m::Matter::Primitive{}});
  s.w().insert(both, m::Collidable{});
  s.w().insert(both, m::MeshCollider{});
  Entity bodied = s.node("Bodied", DVec3(0, 10, 0));
  s.w().insert(bodied, m::Matter{m::Matter::Primitive{}});
  s.w().insert(bodied, m::Collidable{});
  s.w().insert(bodied, m::RigidBody{});
  Entity off = s.node("Off");
  s.w().insert(off, m::Matter{m::Matter::Primitive{}});
  s.w().insert(off, m::Collidable{});
  s.w().insert(off, m::Disabled{});
  const auto world = play::build_play_physics(s.editor);
  std::size_t owned_by_both = 0, others = 0;
  for (const auto& c : world.statics) (c.owner == both.index ? owned_by_both : others) += 1;
  EXPECT_EQ(owned_by_both, 1u);
  EXPECT_EQ(others, 0u);
  EXPECT_TRUE(s.editor.world.collider_placements.contains(both.index));
  EXPECT_FALSE(s.editor.world.collider_placements.contains(off.index));
}

TEST(PlayPhysics, TheBuildWarnsAboutLayersGravityMixAndLoneTilemaps) {
  Scene s;
  s.editor.project.config().layers = {"Player"};
  s.w().insert(s.node("Goblin"), m::Layer{"Enemies"});
  s.w().insert(s.node("Blank"), m::Layer{""});
  s.w().insert(s.node("Hero"), m::Layer{"Player"});
  s.w().insert(s.node("Plain"), m::Layer{"Default"});
  s.w().insert(s.node("Planet"), m::CelestialBody{.mu = 100.0});
  for (const char* name : {"Down1", "Down2"}) s.w().insert(s.node(name), m::Matter{m::Matter::GravityVolume{}});
  // A hand-made tile set whose tile 0 is solid.
  vexmora_tiles::TileSet set;
  set.tiles[0].collision = vexmora_tiles::TileFull{};
  s.editor.project.tilesets.emplace("tilesets/t.tileset.ron", set);
  m::Matter::Tilemap map;
  map.cols = 2;
  map.rows = 1;
  map.data = {0, 0};
  map.tileset = "tilesets/t.tileset.ron";
  s.w().insert(s.node("Walls"), m::Matter{map});
  Entity fine = s.node("Ticked");
  s.w().insert(fine, m::Matter{map});
  s.w().insert(fine, m::Collidable{});
  (void)play::build_play_physics(s.editor);
  EXPECT_EQ(s.warnings(),
            (LogLines{"node 'Goblin' is on unknown layer 'Enemies' — treated as Default (define it in Project Settings → "
                   "Layers)",
                   "node 'Blank' is on unknown layer '' — treated as Default (define it in Project Settings → Layers)",
                   "scene mixes Celestial-Body µ/r² gravity with a uniform DOWN GravityVolume — the constant world −Y "
                   "pull adds energy to orbits on a planet's far side (looks like mysterious escapes). Set the "
                   "volume's strength to 0 or delete it.",
                   "Tilemap “Walls” has 2 solid squares but is not Collidable — nothing will collide with it. Tick "
                   "Collidable on the node."}));
}

// Gravity, a Collidable ground cube whose top is at 0.2, and a ball of
// radius 0.5 that carries the scripts.
using ScriptList = std::vector<std::pair<std::string, std::string>>;

struct Drop : Scene {
  explicit Drop(const ScriptList& scripts, double height = 3.0) {
    s_gravity = node("Gravity");
    w().insert(s_gravity, m::Matter{m::Matter::GravityVolume{}});
    ground = node("Ground", DVec3(0, -0.5, 0), Vec3(10, 1, 10));
    w().insert(ground, m::Matter{m::Matter::Primitive{}});
    w().insert(ground, m::Collidable{});
    ball = node("Ball", DVec3(0, height, 0));
    w().insert(ball, m::RigidBody{});
    vexmora_core::script::Scripts list;
    for (const auto& [kind, text] : scripts) {
      test_support::write_file(dir / "scripts" / (kind + ".lua"), text);
      list.entries.push_back(vexmora_core::script::ScriptEntry{kind});
    }
    if (!list.entries.empty()) w().insert(ball, list);
    play::toggle_play(editor);
  }
  LogLines step() {
    frame::play_frame_step(editor, kTick);
    LogLines out;
    for (auto& l : vexmora_script::drain_console(editor.script)) out.push_back(l.text);
    return out;
  }
  vexmora_physics::SimBody& body() {
    auto* sim = editor.world.physics->simulation();
    return sim->bodies[*vexmora_physics::find_body(*sim, ball.index)];
  }
  Entity s_gravity, ground, ball;
};

TEST(PlayPhysics, TheBallRestsOnTheGroundAndEntersOnce) {
  Drop d(ScriptList{{"probe", "function onCollisionEnter(node, other, hit) log('enter ' .. other.__id .. ' ' .. hit.ny) end"}});
  LogLines all;
  for (int i = 0; i < 240; ++i)
    for (auto& l : d.step()) all.push_back(l);
  EXPECT_EQ(all, LogLines{"enter " + std::to_string(d.ground.index) + " 1"});
  EXPECT_NEAR(d.w().get<Transform>(d.ball.index)->position.y, 0.7, 0.01);
}

TEST(PlayPhysics, AFailingHookGivesItsLineAndTheNextScriptStillRuns) {
  Drop d(ScriptList{{"bad", "function onCollisionEnter(node, other) error('boom') end"},
          {"good", "function onCollisionEnter(node, other) log('good hears ' .. other.__id) end"}});
  LogLines all;
  for (int i = 0; i < 120; ++i)
    for (auto& l : d.step()) all.push_back(l);
  EXPECT_EQ(all, (LogLines{"bad: onCollisionEnter: bad:1: boom", "good hears " + std::to_string(d.ground.index)}));
}

// Stands in for the script API's velocity setter: `setvel(node, vx, vy, vz)`.
int set_velocity(lua_State* L) {
  auto* host = static_cast<vexmora_script::ScriptHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_getfield(L, 1, "__id");
  const auto id = static_cast<std::uint32_t>(lua_tonumber(L, -1));
  host->velocity_writes->borrow_mut()->insert_or_assign(
      id, Vec3(float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3)), float(lua_tonumber(L, 4))));
  return 0;
}

TEST(PlayPhysics, AVelocityAHookSetsHoldsFromThatTick) {
  Drop d(ScriptList{{"jump", "function onCollisionEnter(node, other) setvel(node, 0, 5, 0) end"}});
  lua_State* L = d.editor.script.state();
  lua_pushlightuserdata(L, &d.editor.script);
  lua_pushcclosure(L, set_velocity, 1);
  lua_setglobal(L, "setvel");
  bool jumped = false;
  for (int i = 0; i < 120 && !jumped; ++i) {
    d.step();
    jumped = d.body().velocity.y == 5.0f;
  }
  EXPECT_TRUE(jumped);
}

// A pause asked through the scripts' cell holds from the next tick on: the
// ticks and their hooks still run, the ball stays; asking to run moves it.
TEST(PlayPhysics, PausedPhysicsStillTicksTheScriptsButMovesNothing) {
  Drop d(ScriptList{{"count", "n = 0\nfunction fixedUpdate(node, dt) n = n + 1 if n == 30 then log('30 ticks') end end"}});
  auto& host = d.editor.script;
  *host.pause_request->borrow_mut() = true;
  LogLines all;
  for (int i = 0; i < 30; ++i)
    for (auto& l : d.step()) all.push_back(l);
  EXPECT_EQ(all, LogLines{"30 ticks"});
  EXPECT_EQ(d.w().get<Transform>(d.ball.index)->position.y, 3.0);
  EXPECT_TRUE(*host.paused_view->borrow());
  EXPECT_FALSE(host.pause_request->borrow()->has_value());
  *host.pause_request->borrow_mut() = false;
  d.step();
  EXPECT_FALSE(*host.paused_view->borrow());
  EXPECT_LT(d.body().velocity.y, 0.0f);
}

// Ticks a script asks for in `update` run in the same frame and then the
// gameplay tick stays frozen; the physics step itself was never paused.
TEST(PlayPhysics, SteppedTicksRunInTheirFrameThenTheTickFreezes) {
  Drop d(ScriptList{{"count", R"(
    local ticks, frames = 0, 0
    function fixedUpdate(node, dt) ticks = ticks + 1 end
    function update(node, dt)
      frames = frames + 1
      if frames == 2 then physics.step(3) end
      if frames == 2 or frames == 6 then log(ticks .. " " .. tostring(physics.isPaused())) end
    end)"}});
  LogLines all;
  for (int i = 0; i < 6; ++i)
    for (auto& l : d.step()) all.push_back(l);
  ASSERT_EQ(all.size(), 2u);
  const int before = std::stoi(all[0]);
  // The scripts see the hold the steps left.
  EXPECT_EQ(all[1], std::to_string(before + 3) + " true");
  EXPECT_TRUE(d.editor.frame.paused);
  EXPECT_EQ(d.editor.frame.queued_steps, 0u);
  // Letting go of the pause lets go of the hold: the ticks run again.
  *d.editor.script.pause_request->borrow_mut() = false;
  d.step();
  EXPECT_FALSE(d.editor.frame.paused);
  EXPECT_FALSE(*d.editor.script.paused_view->borrow());
}

// What `update` asks for lands in the same frame: ticks asked for with
// physics.step freeze the tick before the animators, which advance by those
// ticks, and water frozen in `update` is frozen for that frame's ticks.
TEST(PlayPhysics, UpdatesStepAndFreezeRequestsLandInTheirFrame) {
  Drop d(ScriptList{{"ask", R"(
    local frames = 0
    function update(node, dt)
      frames = frames + 1
      if frames == 2 then physics.step(3) water.setFrozen(find("Pool"), true) end
    end)"}});
  const Entity pool = d.node("Pool", DVec3(20, 0, 0), Vec3(4, 2, 4));
  d.w().insert(pool, m::Matter{m::Matter::WaterVolume{}});
  // A node Body whose animator slides its child Arm along x by 1 per second.
  vexmora_scene::AnimClipDoc slide;
  slide.duration = 10.0f;
  vexmora_scene::AnimChannelDoc channel;
  channel.node = "Arm";
  channel.translation = vexmora_scene::AnimTrackDoc3{{0.0f, 10.0f}, {{0, 0, 0}, {10, 0, 0}}};
  slide.channels.push_back(channel);
  vexmora_scene::AnimLayerDoc base;
  base.name = "Base";
  base.states = {{.name = "Idle", .clip = "slide"}};
  base.default_state = "Idle";
  vexmora_scene::AnimControllerDoc controller;
  controller.layers.push_back(base);
  d.editor.anim.library->clips = {{"slide", slide}};
  d.editor.anim.library->controllers = {{"ctl", controller}};
  const Entity body = d.node("Body", DVec3(0, 0, -40));
  d.w().insert(body, m::AnimController{"ctl"});
  const Entity arm = d.node("Arm");
  d.w().insert(arm, m::Parent{body});
  auto arm_x = [&] { return d.w().get<Transform>(arm.index)->position.x; };
  auto frozen = [&] { return d.w().get<m::Matter>(pool.index)->as<m::Matter::WaterVolume>()->frozen; };

  d.step();
  const double first = arm_x();
  EXPECT_FALSE(frozen());
  d.step();
  EXPECT_TRUE(frozen());
  EXPECT_TRUE(d.editor.frame.paused);
  EXPECT_NEAR(arm_x() - first, 3 * kTick, 1e-5);
  const double second = arm_x();
  d.step();  // frozen, nothing queued: the animators hold
  EXPECT_NEAR(arm_x(), second, 1e-9);
}

// A sleep a script writes puts the body to sleep, velocity gone, and one
// written false wakes it; a write for a node without a body is dropped.
TEST(PlayPhysics, SleepWritesPutBodiesToSleepAndWakeThem) {
  Drop d(ScriptList{}, 30.0);
  for (int i = 0; i < 10; ++i) d.step();
  auto& sleeps = *d.editor.script.sleep_writes;
  *sleeps.borrow_mut() = {{d.ball.index, true}, {d.ground.index, true}};
  play::apply_script_body_writes(d.editor, *d.editor.world.physics->simulation());
  EXPECT_TRUE(sleeps.borrow()->empty());
  EXPECT_TRUE(d.body().asleep);
  EXPECT_EQ(d.body().velocity, Vec3(0.0f));
  *sleeps.borrow_mut() = {{d.ball.index, false}};
  d.step();
  EXPECT_FALSE(d.body().asleep);
  EXPECT_LT(d.body().velocity.y, 0.0f);
}

TEST(PlayPhysics, ARebuildKeepsMotionAndLeavesAWorldAloneWhenPlayIsOff) {
  Drop d(ScriptList{}, 30.0);
  for (int i = 0; i < 20; ++i) d.step();
  const float falling = d.body().velocity.y;
  ASSERT_LT(falling, -1.0f);
  play::rebuild_physics_keep_state(d.editor);
  EXPECT_EQ(d.body().velocity.y, falling);

  d.editor.frame.playing = false;
  const auto* before = d.editor.world.physics.get();
  play::rebuild_physics_keep_state(d.editor);
  EXPECT_EQ(d.editor.world.physics.get(), before);
}

TEST(PlayPhysics, AHeldAssemblyStaysHeldAcrossARebuild) {
  Scene s;
  s.w().insert(s.node("Gravity"), m::Matter{m::Matter::GravityVolume{}});
  Entity root = s.node("Crate", DVec3(0, 5, 0));
  m::RigidBody rb;
  rb.assembly = true;
  s.w().insert(root, rb);
  Entity part = s.node("Part", DVec3(0, 0.5, 0));
  s.w().insert(part, m::Parent{root});
  s.w().insert(part, m::RigidBody{});
  play::toggle_play(s.editor);
  auto* sim = s.editor.world.physics->simulation();
  ASSERT_EQ(sim->assemblies.size(), 1u);
  sim->assemblies[0].anchored = true;
  sim->assemblies[0].velocity = Vec3(1.0f);
  play::rebuild_physics_keep_state(s.editor);
  sim = s.editor.world.physics->simulation();
  ASSERT_EQ(sim->assemblies.size(), 1u);
  EXPECT_TRUE(sim->assemblies[0].anchored);
  EXPECT_EQ(sim->assemblies[0].velocity, Vec3(0.0f));
  EXPECT_EQ(sim->assemblies[0].angular_velocity, Vec3(0.0f));
}

// The static colliders go out to the scripts with each publication and come
// back before the step; a second lend brings the first home, one added
// while they are out stays, and a changed count is recorded.
TEST(PlayPhysics, TheStaticCollidersAreLentAndComeBack) {
  Drop d(ScriptList{});
  for (int i = 0; i < 3; ++i) d.step();
  auto* sim = d.editor.world.physics->simulation();
  auto& views = play::physics_views(d.editor);
  EXPECT_FALSE(views.lent);
  ASSERT_EQ(sim->statics.size(), 1u);
  EXPECT_EQ(*d.editor.script.floating_origin->borrow(), sim->origin);
  ASSERT_EQ(d.editor.script.collider_snapshot->borrow()->size(), 1u);
  EXPECT_EQ(d.editor.script.collider_snapshot->borrow()->at(0).entity, d.ball.index);

  play::publish_physics_state(d.editor, *sim);
  play::publish_physics_state(d.editor, *sim);
  EXPECT_TRUE(views.lent);
  EXPECT_TRUE(sim->statics.empty());
  ASSERT_EQ(d.editor.script.static_colliders->borrow()->size(), 1u);
  vexmora_physics::add_static_sphere(*sim, DVec3(5, 0, 0), 1.0f, {});
  play::take_back_static_colliders(d.editor, *sim);
  EXPECT_FALSE(views.lent);
  ASSERT_EQ(sim->statics.size(), 2u);
  EXPECT_EQ(sim->statics[0].owner, d.ground.index);
  EXPECT_EQ(views.static_count, 2u);
}

// Disabling the ground parks its collider at the next tick, so the ball
// falls; enabling it again brings the collider back. Putting it under a
// disabled parent parks it too.
TEST(PlayPhysics, DisabledNodesParkTheirCollidersUntilEnabledAgain) {
  Drop d(ScriptList{});
  for (int i = 0; i < 120; ++i) d.step();
  auto* sim = d.editor.world.physics->simulation();
  d.w().insert(d.ground, m::Disabled{});
  d.step();
  EXPECT_TRUE(sim->statics.empty());
  ASSERT_EQ(sim->parked_statics.size(), 1u);
  EXPECT_FALSE(play::physics_views(d.editor).enabled_changed);
  for (int i = 0; i < 60; ++i) d.step();
  EXPECT_LT(d.w().get<Transform>(d.ball.index)->position.y, 0.0);

  d.w().remove<m::Disabled>(d.ground.index, d.ground.generation);
  d.step();
  EXPECT_EQ(sim->statics.size(), 1u);
  EXPECT_TRUE(sim->parked_statics.empty());

  Entity off = d.node("Off");
  d.w().insert(off, m::Disabled{});
  d.step();
  EXPECT_EQ(sim->statics.size(), 1u);
  d.w().insert(d.ground, m::Parent{off});
  d.step();
  EXPECT_TRUE(sim->statics.empty());
}

// A body far denser or far lighter than its water warns once per pair until
// the world is built again.
TEST(PlayPhysics, ImplausibleWaterDensityWarnsOncePerPair) {
  Scene s;
  Entity pond = s.node("Pond");
  m::Matter::WaterVolume water;
  water.density = 1.0f;
  s.w().insert(pond, m::Matter{water});
  Entity sea = s.node("", DVec3(100, 0, 0));
  s.w().insert(sea, m::Matter{m::Matter::WaterVolume{}});
  Entity rock = s.node("Rock");
  m::RigidBody heavy;
  heavy.radius = 1.0f;
  heavy.mass = 418.879f;
  heavy.gravity = false;
  s.w().insert(rock, heavy);
  Entity cork = s.node("", DVec3(100, 0, 0));
  m::RigidBody light;
  light.gravity = false;
  s.w().insert(cork, light);
  play::toggle_play(s.editor);
  for (int i = 0; i < 10; ++i) frame::play_frame_step(s.editor, kTick);
  const LogLines expected{
      "≈ Pond (density 1) is 100× less dense than Rock (mass 418.879), so buoyancy will never hold it up. Density "
      "and mass are in the same units: at this density a body that size floats half under at mass 2.094; if the "
      "game's masses are tonnes, water is about 1.0.",
      "≈ a node (density 1000) is 524× denser than a node (mass 1), so buoyancy will fling it out of the water. "
      "Density and mass are in the same units: at this density a body that size floats half under at mass 261.799; "
      "if the game's masses are tonnes, water is about 1.0."};
  EXPECT_EQ(s.warnings(), expected);
  play::rebuild_physics_keep_state(s.editor);
  frame::play_frame_step(s.editor, kTick);
  EXPECT_EQ(s.warnings().size(), 4u);
}

// A body that leaves its water within the very first step is still told
// about: it was in the water when Play began.
TEST(PlayPhysics, ABodyThrownOutOfItsWaterInTheFirstStepIsWarned) {
  Scene s;
  Entity down = s.node("Gravity");
  m::Matter::GravityVolume g;
  g.radial = false;
  g.strength = 9.81f;
  g.radius = 100.0f;
  s.w().insert(down, m::Matter{g});
  Entity pond = s.node("Pond");
  m::Matter::WaterVolume water;
  water.pool = true;
  water.half_extents = Vec3(5.0f, 2.0f, 5.0f);
  s.w().insert(pond, m::Matter{water});
  Entity feather = s.node("Feather", DVec3(0.0, 1.0, 0.0));
  m::RigidBody light;
  light.mass = 0.001f;
  s.w().insert(feather, light);
  play::toggle_play(s.editor);
  for (int i = 0; i < 10; ++i) frame::play_frame_step(s.editor, kTick);
  ASSERT_EQ(s.warnings().size(), 1u);
  EXPECT_NE(s.warnings()[0].find("denser than Feather (mass 0.001), so buoyancy will fling it out of the water"),
            std::string::npos)
      << s.warnings()[0];
}

// A water volume on a node scaled flat keeps a sliver of water in the
// scripts' view, as in its buoyancy: a pool at height scale 0 is still
// under water at its centre.
TEST(PlayPhysics, AFlattenedWaterVolumeKeepsASliverForTheScripts) {
  Scene s;
  Entity pool = s.node("Pool", DVec3(0.0), Vec3(2.0f, 0.0f, 1.0f));
  m::Matter::WaterVolume box;
  box.pool = true;
  box.half_extents = Vec3(1.0f, 1.0f, -3.0f);
  box.radius = 5.0f;
  s.w().insert(pool, m::Matter{box});
  Entity sea = s.node("Sea", DVec3(100, 0, 0), Vec3(0.0f));
  m::Matter::WaterVolume ball;
  ball.radius = 3.0f;
  s.w().insert(sea, m::Matter{ball});
  const auto volumes = play::script_water_volumes(s.w());
  ASSERT_EQ(volumes.size(), 2u);
  const double least = static_cast<double>(1e-4f);
  EXPECT_EQ(volumes[0].half_extents, DVec3(2.0, least, 3.0));
  EXPECT_EQ(volumes[0].radius, 5.0 * 2.0);
  EXPECT_FALSE(volumes[0].spherical);
  EXPECT_GT(vexmora_script::water_volume_depth(volumes[0], DVec3(0.0)), 0.0);
  EXPECT_EQ(volumes[1].radius, 3.0 * least);
  EXPECT_TRUE(volumes[1].spherical);
  EXPECT_GT(vexmora_script::water_volume_depth(volumes[1], DVec3(100, 0, 0)), 0.0);
}

// `node.material = path` finds the project's material by its file's name
// and puts it on the node.
TEST(PlayPhysics, AScriptSetsAProjectMaterialByItsPath) {
  Scene s;
  test_support::write_file(s.dir / "materials" / "red.ron", "(color: (1.0, 0.0, 0.0))");
  s.editor.project.material_library = project::load_material_library(s.dir);
  Entity ball = s.node("Ball");
  test_support::write_file(s.dir / "scripts" / "paint.lua",
                           "function start(node) node.material = 'materials/red.ron' end");
  vexmora_core::script::Scripts list;
  list.entries.push_back(vexmora_core::script::ScriptEntry{"paint"});
  s.w().insert(ball, list);
  play::toggle_play(s.editor);
  frame::play_frame_step(s.editor, kTick);
  frame::play_frame_step(s.editor, kTick);
  const auto* material = s.w().get<vexmora_core::material::Material>(ball.index);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->color, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(material->source, std::optional<std::string>("materials/red.ron"));
}

// The scripts' assembly snapshot: the root's parts, mass and origin.
TEST(PlayPhysics, TheTickPublishesTheAssemblies) {
  Scene s;
  Entity root = s.node("Crate", DVec3(0, 5, 0));
  m::RigidBody rb;
  rb.assembly = true;
  rb.gravity = false;
  s.w().insert(root, rb);
  Entity part = s.node("Part", DVec3(0, 0.5, 0));
  s.w().insert(part, m::Parent{root});
  s.w().insert(part, m::RigidBody{});
  play::toggle_play(s.editor);
  frame::play_frame_step(s.editor, kTick);
  const vexmora_script::AssemblySnapshot assemblies = *s.editor.script.assembly_snapshot->borrow();
  ASSERT_TRUE(assemblies.contains(root.index));
  const auto& info = assemblies.at(root.index);
  EXPECT_EQ(info.parts, std::vector<std::uint32_t>{part.index});
  EXPECT_GT(info.mass, 0.0f);
  EXPECT_NEAR(info.origin.y, 5.0, 1e-4);
  EXPECT_FALSE(info.anchored);
}

// A model of two meshes (two materials, the second node 3 to the right)
// gives one triangle mesh: both triangles, turned and scaled by the node and
// the second mesh's indices raised past the first mesh's vertices. A model
// that does not load names itself on standard error and gives nothing.
TEST(PlayPhysics, ModelMeshesCollideAsOneTriangleMesh) {
  Scene s;
  test_support::write_file(
      s.dir / "models" / "pair.gltf",
      std::string(R"({"asset":{"version":"2.0"},)") + test_support::kTriangleBuffer +
          R"("materials":[{"name":"a"},{"name":"b"}],)"
          R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]},)"
          R"({"primitives":[{"attributes":{"POSITION":0},"material":1}]}],)"
          R"("nodes":[{"mesh":0},{"mesh":1,"translation":[3,0,0]}],"scenes":[{"nodes":[0,1]}]})");
  Entity rock = s.node("Rock", DVec3(0, 5, 0), Vec3(2.0f));
  s.w().get_mut<Transform>(rock.index)->rotation = glm::angleAxis(glm::radians(90.0f), Vec3(0, 1, 0));
  s.w().insert(rock, m::Matter{m::Matter::Mesh{"models/pair.gltf"}});
  s.w().insert(rock, m::Collidable{});
  Entity lost = s.node("Lost");
  s.w().insert(lost, m::Matter{m::Matter::Mesh{"models/none.gltf"}});
  s.w().insert(lost, m::Collidable{});
  testing::internal::CaptureStderr();
  const auto world = play::build_play_physics(s.editor);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "collidable mesh: failed to load models/none.gltf\n");
  ASSERT_EQ(world.statics.size(), 1u);
  EXPECT_EQ(world.statics[0].world_position, DVec3(0, 5, 0));
  const auto* mesh = dynamic_cast<const vexmora_physics::MeshShape*>(world.statics[0].shape.get());
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->triangles.size(), 2u);
  // A quarter turn about y takes x to -z. The shape keeps its corners about
  // a centre of its own, so they are compared from the first one.
  const Vec3 expected[2][3] = {{{0, 0, 0}, {0, 0, -2}, {0, 2, 0}}, {{0, 0, -6}, {0, 0, -8}, {0, 2, -6}}};
  const Vec3 first = mesh->triangles[0].a;
  for (int t = 0; t < 2; ++t) {
    const Vec3 got[3] = {mesh->triangles[t].a, mesh->triangles[t].b, mesh->triangles[t].c};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[k][a] - first[a], expected[t][k][a], 1e-5f) << t << " " << k;
  }
  EXPECT_TRUE(s.editor.world.collider_placements.contains(lost.index));
}

// A model mesh too large for a collider's grid is named on standard error
// instead of leaving its node without collision in silence.
TEST(PlayPhysics, ModelMeshTooLargeToCollideIsNamed) {
  Scene s;
  test_support::write_file(s.dir / "models" / "tri.gltf",
                           std::string(R"({"asset":{"version":"2.0"},)") + test_support::kTriangleBuffer +
                               R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                               R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})");
  Entity huge = s.node("Huge", DVec3(0), Vec3(10000.0f));
  s.w().insert(huge, m::Matter{m::Matter::Mesh{"models/tri.gltf"}});
  s.w().insert(huge, m::Collidable{});
  testing::internal::CaptureStderr();
  const auto world = play::build_play_physics(s.editor);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "collidable mesh: models/tri.gltf is too large to collide\n");
  EXPECT_TRUE(world.statics.empty());
}

// The verdict takes the model's every triangle, so a scene of many nodes of
// one model too large to collide is told at once after the first of each
// turn and scale, and named once; the model at a scale that fits still
// collides.
TEST(PlayPhysics, AModelTooLargeToCollideIsNamedOnceForAllItsNodes) {
  Scene s;
  test_support::write_file(s.dir / "models" / "tri.gltf",
                           std::string(R"({"asset":{"version":"2.0"},)") + test_support::kTriangleBuffer +
                               R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
                               R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})");
  for (int k = 0; k < 4; ++k) {
    Entity huge = s.node("Huge" + std::to_string(k), DVec3(3.0 * k, 0, 0), Vec3(10000.0f));
    if (k == 3) s.w().get_mut<Transform>(huge.index)->rotation = glm::angleAxis(0.3f, Vec3(0, 1, 0));
    s.w().insert(huge, m::Matter{m::Matter::Mesh{"models/tri.gltf"}});
    s.w().insert(huge, m::Collidable{});
  }
  Entity fits = s.node("Fits", DVec3(0, 5, 0), Vec3(2.0f));
  s.w().insert(fits, m::Matter{m::Matter::Mesh{"models/tri.gltf"}});
  s.w().insert(fits, m::Collidable{});
  // The next build (Play started again) names it again, from the verdict kept.
  for (int build = 0; build < 2; ++build) {
    testing::internal::CaptureStderr();
    const auto world = play::build_play_physics(s.editor);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "collidable mesh: models/tri.gltf is too large to collide\n");
    ASSERT_EQ(world.statics.size(), 1u);
    EXPECT_EQ(world.statics[0].world_position, DVec3(0, 5, 0));
  }
}

// The play step follows collidable nodes: a moved one has its colliders
// moved along, a turned one gets them made again, a dead one leaves the
// table, a disabled one waits until it is enabled.
TEST(PlayPhysics, MovingCollidableNodesTakeTheirCollidersAlong) {
  Drop d(ScriptList{});
  for (int i = 0; i < 60; ++i) d.step();
  auto* sim = d.editor.world.physics->simulation();
  auto ground_y = [&] { return sim->statics.at(0).world_position.y; };
  d.w().get_mut<Transform>(d.ground.index)->position.y = -0.2;
  d.step();
  EXPECT_DOUBLE_EQ(ground_y(), -0.2);
  EXPECT_NEAR(sim->statics[0].position.y, -0.2 - sim->origin.y, 1e-6);
  EXPECT_DOUBLE_EQ(d.editor.world.collider_placements.at(d.ground.index).position.y, -0.2);
  for (int i = 0; i < 30; ++i) d.step();
  EXPECT_NEAR(d.w().get<Transform>(d.ball.index)->position.y, 1.0, 0.02) << "the ball rides up";

  // The slab's top faces straight up until it turns; then the collider is made
  // again with the turn in it (what it is, not where it lives, since the
  // allocator may hand the new shape the old one's address).
  auto top_normal = [&] { return sim->statics.at(0).shape->normal(Vec3(0, 0.4f, 0)); };
  EXPECT_NEAR(top_normal().x, 0.0f, 1e-5);
  d.w().get_mut<Transform>(d.ground.index)->rotation = glm::angleAxis(0.1f, Vec3(0, 0, 1));
  d.step();
  ASSERT_EQ(sim->statics.size(), 1u);
  EXPECT_NEAR(top_normal().x, -std::sin(0.1f), 1e-4) << "made again with the turn";
  EXPECT_NEAR(top_normal().y, std::cos(0.1f), 1e-4);

  d.w().insert(d.ground, m::Disabled{});
  d.step();
  d.w().get_mut<Transform>(d.ground.index)->position.y = 2.0;
  d.step();
  ASSERT_EQ(sim->parked_statics.size(), 1u);
  EXPECT_DOUBLE_EQ(sim->parked_statics[0].world_position.y, -0.2);
  d.w().remove<m::Disabled>(d.ground.index, d.ground.generation);
  d.step();
  ASSERT_EQ(sim->statics.size(), 1u);
  EXPECT_DOUBLE_EQ(ground_y(), 2.0);

  d.w().despawn(d.ground);
  d.step();
  EXPECT_FALSE(d.editor.world.collider_placements.contains(d.ground.index));
}

// At most 1024 placements are checked a frame: 3000 moved cubes are all
// followed after the third frame.
TEST(PlayPhysics, TheMoveCheckWalksTheTableInSlices) {
  Scene s;
  std::vector<Entity> cubes;
  for (int i = 0; i < 3000; ++i) {
    cubes.push_back(s.node("", DVec3(i * 3.0, 0, 0)));
    s.w().insert(cubes.back(), m::Matter{m::Matter::Primitive{}});
    s.w().insert(cubes.back(), m::Collidable{});
  }
  play::toggle_play(s.editor);
  auto* sim = s.editor.world.physics->simulation();
  for (Entity c : cubes) s.w().get_mut<Transform>(c.index)->position.y = 1.0;
  auto moved = [&] {
    return std::count_if(sim->statics.begin(), sim->statics.end(),
                         [](const auto& c) { return c.world_position.y == 1.0; });
  };
  for (long expected : {1024L, 2048L, 3000L}) {
    play::refit_moving_colliders(s.editor, *sim);
    EXPECT_EQ(moved(), expected);
  }
}

// The gravity sources and the water volumes follow the scene every frame.
TEST(PlayPhysics, GravityAndWaterFollowTheSceneEachFrame) {
  Drop d(ScriptList{});
  d.step();
  auto* sim = d.editor.world.physics->simulation();
  ASSERT_EQ(sim->gravity_sources.size(), 1u);
  {
    // The script host keeps the gravity the Play physics was built with.
    const auto gravity = d.editor.script.gravity->borrow();
    ASSERT_EQ(gravity->sources.size(), 1u);
    EXPECT_EQ(gravity->sources[0].vector, sim->gravity_sources[0].vector);
    EXPECT_EQ(gravity->origin, sim->origin);
  }
  m::Matter::GravityVolume weak;
  weak.strength = 2.0f;
  d.w().insert(d.s_gravity, m::Matter{weak});
  d.w().insert(d.node("Pond"), m::Matter{m::Matter::WaterVolume{}});
  d.step();
  ASSERT_EQ(sim->gravity_sources.size(), 1u);
  EXPECT_EQ(sim->gravity_sources[0].vector, Vec3(0.0f, -2.0f, 0.0f));
  EXPECT_EQ(sim->water_volumes.size(), 1u);
}

}  // namespace

namespace {

// A field whose floor lies at height 10.25 over solid matter, as the
// terrain's own chunk mesher sees it.
vexmora_field::Field floor_field() {
  vexmora_field::Field f(1.0f);
  for (int cz = -1; cz <= 0; ++cz)
    for (int cx = -1; cx <= 0; ++cx) {
      f.insert_chunk({cx, -1, cz}, vexmora_field::FieldChunk(-4.0f));
      vexmora_field::DenseChunk& d = f.chunk_for_write({cx, 0, cz});
      for (std::size_t i = 0; i < d.distances.size(); ++i)
        d.distances[i] = std::clamp(static_cast<float>((i >> 5) & 31) - 10.25f, -4.0f, 4.0f);
    }
  return f;
}

TEST(PlayPhysics, TerrainFieldsBecomeFieldShapesInTableOrder) {
  Scene s;
  s.editor.project.config().layers = {"Ground"};
  const Entity hill = s.node("Hill", DVec3(1, 2, 3), Vec3(0.0f, 1.0f, 1.0f));
  s.w().get_mut<Transform>(hill.index)->rotation = glm::angleAxis(0.5f, Vec3(0, 1, 0)) * 2.0f;
  m::Matter::Terrain field_collision;
  field_collision.collision = m::Matter::TerrainCollision::Field;
  s.w().insert(hill, m::Matter{field_collision});
  s.w().insert(hill, m::Layer{"Ground"});
  const Entity rock = s.node("Rock", DVec3(-4, 0, 0), Vec3(2.0f));
  s.w().insert(rock, m::Matter{m::Matter::Terrain{}});
  const Entity bare = s.node("Bare");

  vexmora_editor::terrain::ResidentTerrains table;
  for (const Entity& node : {bare, rock, hill})
    table.emplace(node.to_bits(), vexmora_editor::terrain::build_terrain_volume(vexmora_field::Field(1.0f)));
  const auto shapes = play::collect_field_shapes(s.w(), table, std::vector<std::string>{"Default", "Ground"});
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0].entity, hill.index);
  EXPECT_EQ(shapes[1].entity, rock.index);
  EXPECT_EQ(shapes[2].entity, bare.index);
  const Vec3 axis = glm::axis(shapes[0].rotation);
  EXPECT_NEAR(glm::length(glm::vec4(shapes[0].rotation.x, shapes[0].rotation.y, shapes[0].rotation.z,
                                    shapes[0].rotation.w)),
              1.0f, 1e-6f);
  EXPECT_NEAR(axis.y, 1.0f, 1e-5f);
  EXPECT_EQ(shapes[0].position, DVec3(1, 2, 3));
  EXPECT_EQ(shapes[0].scale, 1e-6f);  // a flat x scale is raised
  EXPECT_EQ(shapes[1].scale, 2.0f);
  EXPECT_EQ(shapes[0].layer, 1);
  EXPECT_EQ(shapes[1].layer, 0);
  EXPECT_FALSE(shapes[0].surface_contact) << "a Terrain colliding by its field";
  EXPECT_TRUE(shapes[1].surface_contact);
  EXPECT_TRUE(shapes[2].surface_contact) << "no Matter at all";
  for (const auto& shape : shapes) {
    EXPECT_EQ(shape.owner_tag, 1u);
    EXPECT_EQ(shape.field, &table.at(Entity{shape.entity, 0}.to_bits()).field);
  }
}

TEST(PlayPhysics, ABallComesToRestOnATerrainField) {
  Scene s;
  s.w().insert(s.node("Gravity"), m::Matter{m::Matter::GravityVolume{}});
  const Entity land = s.node("Land");
  s.w().insert(land, m::Matter{m::Matter::Terrain{}});
  s.editor.terrain.resident_terrains.emplace(land.to_bits(), vexmora_editor::terrain::build_terrain_volume(floor_field()));
  const Entity ball = s.node("Ball", DVec3(0.3, 13.0, -0.6));
  s.w().insert(ball, m::RigidBody{});
  play::toggle_play(s.editor);
  ASSERT_TRUE(s.editor.world.physics);
  for (int i = 0; i < 240; ++i) frame::play_frame_step(s.editor, kTick);
  // The floor at 10.25 plus the ball's radius of 0.5.
  EXPECT_NEAR(s.w().get<Transform>(ball.index)->position.y, 10.75, 0.02);
}

// The scripts' assembly commands carried out on the Play physics world:
// anchoring stops an assembly and survives a rebuild, pushes become queued
// forces, keep-live needs no world, a split moves its part under a stage
// node where it stood, and a merge removes the other root.
using vexmora_script::AssemblyRequest;
using AssemblyKind = vexmora_script::AssemblyRequest::Kind;

struct Assemblies {
  Assemblies() : dir(test_support::fresh_test_dir("play_assembly_")) { editor.app.console.echo = false; }
  ~Assemblies() { std::filesystem::remove_all(dir); }
  vexmora_core::ecs::World& w() { return editor.world.entities; }
  // A rigid-body node; `at` is local to the parent, which makes it a part.
  Entity node(const std::string& name, DVec3 at, std::optional<Entity> parent = std::nullopt) {
    Entity e = w().spawn();
    Transform t;
    t.position = at;
    w().insert(e, t);
    w().insert(e, m::Name{name});
    w().insert(e, m::Matter{m::Matter::Empty{}});
    m::RigidBody rb;
    rb.gravity = false;
    rb.assembly = !parent;
    w().insert(e, rb);
    if (parent) w().insert(e, m::Parent{*parent});
    return e;
  }
  void start() {
    play::toggle_play(editor);
    frame::play_frame_step(editor, 1.0f / 60.0f);
  }
  void command(AssemblyRequest r) {
    editor.script.assembly_requests->borrow_mut()->push_back(std::move(r));
    play::apply_assembly_commands(editor);
  }
  vexmora_physics::PhysicsWorld& sim() { return *editor.world.physics->simulation(); }
  const vexmora_physics::Assembly* assembly(std::uint32_t root) {
    for (const auto& link : sim().assembly_links)
      if (link.root.index == root) return &sim().assemblies[link.assembly];
    return nullptr;
  }
  std::filesystem::path dir;
  app::Editor editor{app::EditorInit{"t", dir}};
};

AssemblyRequest request(AssemblyKind kind, std::uint32_t root) {
  AssemblyRequest r;
  r.kind = kind;
  r.root = root;
  return r;
}

TEST(PlayAssembly, AnchoringStopsAtOnceAndARebuildKeepsIt) {
  Assemblies s;
  const Entity root = s.node("Crate", DVec3(0, 5, 0));
  s.node("Lid", DVec3(0, 1, 0), root);
  s.start();
  ASSERT_TRUE(s.assembly(root.index));
  s.sim().assemblies[0].velocity = Vec3(1, 0, 0);
  AssemblyRequest anchor = request(AssemblyKind::anchor, root.index);
  anchor.on = true;
  s.command(anchor);
  ASSERT_TRUE(s.assembly(root.index)->anchored);
  EXPECT_EQ(s.assembly(root.index)->velocity, Vec3(0.0f));
  s.command(request(AssemblyKind::rebuild, root.index));
  ASSERT_TRUE(s.assembly(root.index));
  EXPECT_TRUE(s.assembly(root.index)->anchored);

  // A force and a torque in one go are two queued records.
  s.sim().queued_forces.clear();
  AssemblyRequest force = request(AssemblyKind::push, root.index);
  force.force = DVec3(1, 0, 0);
  AssemblyRequest torque = request(AssemblyKind::push, root.index);
  torque.torque = DVec3(0, 2, 0);
  s.command(force);
  s.command(torque);
  ASSERT_EQ(s.sim().queued_forces.size(), 2u);
  EXPECT_EQ(s.sim().queued_forces[1].torque, Vec3(0, 2, 0));

  AssemblyRequest live = request(AssemblyKind::keep_live, root.index);
  live.on = true;
  s.command(live);
  EXPECT_TRUE(play::assembly_keep_live(s.editor).contains(root.index));
  live.on = false;
  s.command(live);
  EXPECT_FALSE(play::assembly_keep_live(s.editor).contains(root.index));
}

TEST(PlayAssembly, ASplitMovesThePartUnderAStageAndAMergeRemovesTheOtherRoot) {
  Assemblies s;
  const Entity rocket = s.node("Rocket", DVec3(0, 5, 0));
  s.node("Fin", DVec3(1, 0, 0), rocket);
  const Entity booster = s.node("Booster", DVec3(0, -1, 0), rocket);
  const Entity a = s.node("CrateA", DVec3(10, 5, 0));
  s.node("LidA", DVec3(0, 1, 0), a);
  const Entity b = s.node("CrateB", DVec3(12, 5, 0));
  const Entity lid_b = s.node("LidB", DVec3(0, 1, 0), b);
  // The merged root goes quietly: its script's hooks are not run by the merge.
  test_support::write_file(s.dir / "scripts" / "bye.lua", "function onDestroy(node) print('bye ' .. node.__id) end\n");
  s.w().insert(b, vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"bye"}}});
  s.start();
  (void)vexmora_script::drain_console(s.editor.script);

  AssemblyRequest split = request(AssemblyKind::split, rocket.index);
  split.parts = {booster.index};
  s.command(split);
  const m::Parent* parent = s.w().get<m::Parent>(booster.index);
  ASSERT_TRUE(parent);
  ASSERT_NE(parent->entity, rocket);
  EXPECT_EQ(s.w().get<m::Name>(parent->entity.index)->value, "Rocket (stage)");
  EXPECT_TRUE(s.assembly(parent->entity.index));
  EXPECT_NEAR(vexmora_core::ecs::world_transform(s.w(), booster.index).position.y, 4.0, 1e-3);

  AssemblyRequest merge = request(AssemblyKind::merge, a.index);
  merge.other = b.index;
  s.command(merge);
  for (const auto& line : vexmora_script::drain_console(s.editor.script)) ADD_FAILURE() << line.text;
  // Nor when the scripts' pass retires its script.
  frame::play_frame_step(s.editor, 1.0f / 60.0f);
  EXPECT_FALSE(s.editor.script.instances.contains({b.index, "bye"}));
  for (const auto& line : vexmora_script::drain_console(s.editor.script)) ADD_FAILURE() << line.text;
  EXPECT_FALSE(s.w().is_alive(b));
  EXPECT_FALSE(s.assembly(b.index));
  ASSERT_TRUE(s.w().get<m::Parent>(lid_b.index));
  EXPECT_EQ(s.w().get<m::Parent>(lid_b.index)->entity, a);
  EXPECT_NEAR(vexmora_core::ecs::world_transform(s.w(), lid_b.index).position.x, 12.0, 1e-3);
  EXPECT_EQ(s.assembly(a.index)->parts.size(), 2u);
}

}  // namespace
