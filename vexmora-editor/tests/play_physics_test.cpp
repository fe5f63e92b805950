// The physics world of Play: what the build makes of a scene and warns
// about, the rebuild that keeps motion, and the contact hooks of the tick.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play.hpp"
#include "play/play_physics.hpp"
#include "support/temp_files.hpp"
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
using Lines = std::vector<std::string>;

constexpr float kTick = 1.0f / 60.0f;

struct Scene {
  Scene() : dir(test_support::fresh_test_dir("play_physics_")) { editor.app.console.echo = false; }
  ~Scene() { std::filesystem::remove_all(dir); }
  vexmora_core::ecs::World& w() { return editor.world.entities; }
  Entity node(const std::string& name, DVec3 at = DVec3(0.0), Vec3 scale = Vec3(1.0f)) {
    Entity e = w().spawn();
    Transform t;
    t.position = at;
    t.scale = scale;
    w().insert(e, t);
    if (!name.empty()) w().insert(e, m::Name{name});
    return e;
  }
  Lines warnings() {
    Lines out;
    for (const auto& entry : editor.app.console.entries()) out.push_back(entry.text);
    return out;
  }
  std::filesystem::path dir;
  app::Editor editor{app::EditorInit{"t", dir}};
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
            (Lines{"node 'Goblin' is on unknown layer 'Enemies' — treated as Default (define it in Project Settings → "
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
  Lines step() {
    frame::play_frame_step(editor, kTick);
    Lines out;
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
  Lines all;
  for (int i = 0; i < 240; ++i)
    for (auto& l : d.step()) all.push_back(l);
  EXPECT_EQ(all, Lines{"enter " + std::to_string(d.ground.index) + " 1"});
  EXPECT_NEAR(d.w().get<Transform>(d.ball.index)->position.y, 0.7, 0.01);
}

TEST(PlayPhysics, AFailingHookGivesItsLineAndTheNextScriptStillRuns) {
  Drop d(ScriptList{{"bad", "function onCollisionEnter(node, other) error('boom') end"},
          {"good", "function onCollisionEnter(node, other) log('good hears ' .. other.__id) end"}});
  Lines all;
  for (int i = 0; i < 120; ++i)
    for (auto& l : d.step()) all.push_back(l);
  EXPECT_EQ(all, (Lines{"bad: onCollisionEnter: bad:1: boom", "good hears " + std::to_string(d.ground.index)}));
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

TEST(PlayPhysics, PausedPhysicsStillTicksTheScriptsButMovesNothing) {
  Drop d(ScriptList{{"count", "n = 0\nfunction fixedUpdate(node, dt) n = n + 1 if n == 30 then log('30 ticks') end end"}});
  d.editor.frame.physics_paused = true;
  Lines all;
  for (int i = 0; i < 30; ++i)
    for (auto& l : d.step()) all.push_back(l);
  EXPECT_EQ(all, Lines{"30 ticks"});
  EXPECT_EQ(d.w().get<Transform>(d.ball.index)->position.y, 3.0);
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
  EXPECT_EQ(views.origin, sim->origin);
  ASSERT_EQ(views.collider_snapshot.size(), 1u);
  EXPECT_EQ(views.collider_snapshot[0].entity, d.ball.index);

  play::publish_physics_state(d.editor, *sim);
  play::publish_physics_state(d.editor, *sim);
  EXPECT_TRUE(views.lent);
  EXPECT_TRUE(sim->statics.empty());
  ASSERT_EQ(views.colliders.size(), 1u);
  vexmora_physics::add_static_sphere(*sim, DVec3(5, 0, 0), 1.0f, {});
  play::take_back_static_colliders(d.editor, *sim);
  EXPECT_FALSE(views.lent);
  ASSERT_EQ(sim->statics.size(), 2u);
  EXPECT_EQ(sim->statics[0].owner, d.ground.index);
  EXPECT_EQ(views.static_count, 2u);
}

// Disabling the ground parks its collider at the next tick once the flag is
// up, so the ball falls; enabling it again brings the collider back.
TEST(PlayPhysics, DisabledNodesParkTheirCollidersUntilEnabledAgain) {
  Drop d(ScriptList{});
  for (int i = 0; i < 120; ++i) d.step();
  auto* sim = d.editor.world.physics->simulation();
  d.w().insert(d.ground, m::Disabled{});
  d.step();
  EXPECT_EQ(sim->statics.size(), 1u) << "nothing moves while the flag is down";
  play::physics_views(d.editor).enabled_changed = true;
  d.step();
  EXPECT_TRUE(sim->statics.empty());
  ASSERT_EQ(sim->parked_statics.size(), 1u);
  EXPECT_FALSE(play::physics_views(d.editor).enabled_changed);
  for (int i = 0; i < 60; ++i) d.step();
  EXPECT_LT(d.w().get<Transform>(d.ball.index)->position.y, 0.0);

  d.w().remove<m::Disabled>(d.ground.index, d.ground.generation);
  play::physics_views(d.editor).enabled_changed = true;
  d.step();
  EXPECT_EQ(sim->statics.size(), 1u);
  EXPECT_TRUE(sim->parked_statics.empty());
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
  const Lines expected{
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
  const auto& views = play::physics_views(s.editor);
  ASSERT_TRUE(views.assemblies.contains(root.index));
  const auto& info = views.assemblies.at(root.index);
  EXPECT_EQ(info.parts, std::vector<std::uint32_t>{part.index});
  EXPECT_GT(info.mass, 0.0f);
  EXPECT_NEAR(info.origin.y, 5.0, 1e-4);
  EXPECT_FALSE(info.anchored);
}

}  // namespace
