// The animator frame update: culling and reduced-rate updates against the
// view, the animator commands scripts queue with their once-only messages,
// node poses written to transforms, and the skin palettes of rigged models
// with the scripts' bone writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/library.hpp"
#include "anim/update.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace anim_update_test {

using namespace vexmora_editor::anim;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;
using vexmora_core::math::DVec3;

// Every step uses this length unless told otherwise, so the expected layer times are multiples of
// 0.1 s.
constexpr float kDt = 0.1f;

// Builds a 10 s clip with keys at x = 0 and x = 10, so the bone's x equals the clip time in
// seconds: 0.3 s gives 0.3. No test plays long enough to reach the end of the clip.
vexmora_scene::AnimClipDoc slide(std::string bone, std::vector<vexmora_scene::AnimEventDoc> events = {}) {
  vexmora_scene::AnimClipDoc doc;
  doc.duration = 10.0f;
  vexmora_scene::AnimChannelDoc c;
  c.node = std::move(bone);
  c.translation = vexmora_scene::AnimTrackDoc3{{0.0f, 10.0f}, {{0, 0, 0}, {10, 0, 0}}};
  doc.channels.push_back(std::move(c));
  doc.events = std::move(events);
  return doc;
}

// A node Body animating its child Arm through the controller "ctl", whose
// layers hold the states Idle (a clip sliding Arm along x by 1 per second,
// event "onHit" at 0.25 s) and Walk, and, when asked, an Upper layer.
struct Scene {
  ShellAnim anim;
  World world;
  RigMap rigs;
  Entity body, arm;

  // Fills the library first and then spawns the entities. No animator instance exists yet; that
  // takes a step.
  explicit Scene(vexmora_scene::AnimCullingDoc culling = vexmora_scene::AnimCullingDoc::Always,
                 bool upper = false) {
    anim.library->clips = {{"slide", slide("Arm", {{0.25f, "onHit"}})}};
    vexmora_scene::AnimControllerDoc ctl;
    ctl.culling = culling;
    vexmora_scene::AnimLayerDoc base;
    base.name = "Base";
    // Both states play the same clip, found in the library by its key "slide".
    base.states = {{.name = "Idle", .clip = "slide"}, {.name = "Walk", .clip = "slide"}};
    base.default_state = "Idle";
    ctl.layers.push_back(base);
    if (upper) {
      vexmora_scene::AnimLayerDoc top;
      top.name = "Upper";
      top.states = {{.name = "Wave", .clip = "slide"}};
      top.default_state = "Wave";
      ctl.layers.push_back(top);
    }
    anim.library->controllers = {{"ctl", ctl}};
    body = world.spawn();
    world.insert(body, m::Name{"Body"});
    world.insert(body, Transform{});
    world.insert(body, m::AnimController{"ctl"});
    arm = world.spawn();
    world.insert(arm, m::Name{"Arm"});
    world.insert(arm, m::Parent{body});
    world.insert(arm, Transform{});
  }

  // Runs one frame and returns the events it fired. The default view has no camera, so distance
  // and direction cull nothing, but a hidden node is still culled.
  std::vector<AnimEvent> step(std::vector<AnimCommand> commands = {}, AnimView view = AnimViewNoCamera{},
                              float dt = kDt) {
    return update_animators(anim, world, rigs, dt, std::move(commands), view);
  }
  // Throws until a step has built the instance, so a test has to step before it reads animator
  // state.
  AnimatorInstance& instance() { return anim.runtime.instances.at(body); }
  float time(std::size_t layer = 0) { return instance().animator.layers.at(layer).time; }
  void place(DVec3 at) { world.get_mut<Transform>(body.index)->position = at; }
  // Commands name their entity by index alone, without the generation.
  AnimCommand command(AnimCommand::Kind kind) { return AnimCommand{body.index, std::move(kind)}; }
};

// Looks down -z, so in the tests a negative z lies ahead of the camera and a positive z behind it.
AnimViewCamera camera_at_origin() {
  AnimViewCamera v;
  v.direction = DVec3(0, 0, -1);
  v.half_angle = 0.6;
  return v;
}

TEST(AnimUpdate, ReducedRateFarAwayAdvancesEveryThirdFrameWithTheSummedTime) {
  struct Case {
    double distance;
    std::vector<float> times;  // layer time after each frame
  };
  // At 50 units the animator updates on every third frame and then advances by the summed 0.3 s.
  // At 20 units it is near enough to advance 0.1 s each frame. Both reach 0.3 s on frame index 2,
  // so the event at 0.25 s is expected there in either case.
  for (const Case& c : {Case{50.0, {0.0f, 0.0f, 0.3f, 0.3f, 0.3f, 0.6f}}, Case{20.0, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}}}) {
    Scene s(vexmora_scene::AnimCullingDoc::Reduced);
    s.place(DVec3(0, 0, -c.distance));
    std::size_t hits = 0;
    for (std::size_t f = 0; f < c.times.size(); ++f) {
      const auto events = s.step({}, camera_at_origin());
      hits += events.size();
      // The event at 0.25 s fires with the update that passes it.
      EXPECT_EQ(events.size(), f == 2 ? 1u : 0u) << c.distance << " frame " << f;
      EXPECT_NEAR(s.time(), c.times[f], 1e-5) << c.distance << " frame " << f;
    }
    // Summing the steps must not lose the event or fire it a second time.
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(s.anim.runtime.animated_count, 1u);
  }
}

TEST(AnimUpdate, CullingModesAndViews) {
  struct Case {
    const char* what;
    vexmora_scene::AnimCullingDoc culling;
    DVec3 at;
    AnimView view;
    bool advances;
  };
  // Each row changes the mode, the position or the view. In the row at z = 1.5 the node's origin
  // is behind the camera, but its bound reaches around the camera, so it still counts as visible.
  // The server view advances even a WhenVisible animator at a place where the camera view culls
  // it.
  const std::vector<Case> cases = {
      {"always, behind the camera", vexmora_scene::AnimCullingDoc::Always, {0, 0, 50}, camera_at_origin(), true},
      {"when visible, behind the camera", vexmora_scene::AnimCullingDoc::WhenVisible, {0, 0, 50}, camera_at_origin(),
       false},
      {"when visible, ahead", vexmora_scene::AnimCullingDoc::WhenVisible, {0, 0, -50}, camera_at_origin(), true},
      {"camera inside the bound", vexmora_scene::AnimCullingDoc::WhenVisible, {0, 0, 1.5}, camera_at_origin(), true},
      {"no camera, far away", vexmora_scene::AnimCullingDoc::Reduced, {0, 0, 5000}, AnimViewNoCamera{}, true},
      {"server view", vexmora_scene::AnimCullingDoc::WhenVisible, {0, 0, 50}, AnimViewNone{}, true},
  };
  // A fresh scene per case starts the layer at time 0, so one step shows either 0.1 or nothing.
  for (const Case& c : cases) {
    Scene s(c.culling);
    s.place(c.at);
    s.step({}, c.view);
    EXPECT_NEAR(s.time(), c.advances ? kDt : 0.0f, 1e-6) << c.what;
    EXPECT_EQ(s.anim.runtime.culled_count, c.advances ? 0u : 1u) << c.what;
  }
}

TEST(AnimUpdate, HiddenParentCatchesUpSilentlyThenFiresTheFramesEvents) {
  Scene s(vexmora_scene::AnimCullingDoc::WhenVisible);
  const Entity holder = s.world.spawn();
  s.world.insert(holder, m::Visible{false});
  s.world.insert(s.body, m::Parent{holder});
  // Only the hidden ancestor can cull here, as the view has no camera. Visibility is taken from
  // the parent chain, since the flag sits on the holder and not on Body.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.step().empty());
  EXPECT_EQ(s.time(), 0.0f);
  EXPECT_EQ(s.anim.runtime.culled_count, 1u);
  s.world.get_mut<m::Visible>(holder.index)->value = true;
  // 0.3 s of catch-up passes the event at 0.25 s without firing it; the
  // frame's own step fires nothing either.
  EXPECT_TRUE(s.step().empty());
  // The three hidden frames banked 0.3 s, and the visible frame adds its own 0.1 s.
  EXPECT_NEAR(s.time(), 0.4f, 1e-5);
  // A frozen animator does not bank time.
  s.step({s.command(AnimCommand::Enabled{false})});
  s.step();
  EXPECT_NEAR(s.time(), 0.4f, 1e-5);
  s.step({s.command(AnimCommand::Enabled{true})});
  // Had the two disabled frames been banked, this would read 0.7.
  EXPECT_NEAR(s.time(), 0.5f, 1e-5);
}

TEST(AnimUpdate, CommandsAndTheirMessages) {
  Scene s(vexmora_scene::AnimCullingDoc::Always, true);
  // The first step builds the instance, so the commands that follow meet an existing animator.
  s.step();
  const std::string body = std::to_string(s.body.index);
  // An unknown state is reported once per entity and name, however often asked.
  for (int i = 0; i < 3; ++i) s.step({s.command(AnimCommand::Play{"Jump"})});
  // The same bad layer twice within one frame also gives a single message.
  s.step({s.command(AnimCommand::LayerSpeed{"Legs", 2.0f}), s.command(AnimCommand::LayerSpeed{"Legs", 2.0f})});
  // Messages pile up over the frames and are compared as a whole, so a repeat would fail here. The
  // state list runs through the layers in order: Idle and Walk from Base, then Wave from Upper.
  EXPECT_EQ(s.anim.runtime.messages,
            (std::vector<std::string>{"anim: no state \"Jump\" on this animator (states: Idle, Walk, Wave)",
                                      "anim:setSpeed: no layer \"Legs\" on this animator"}));
  // The keys behind the once-only rule start with the entity index, and the layer key has an extra
  // "layer" part, so a state and a layer of the same name do not silence each other.
  EXPECT_TRUE(s.anim.runtime.reported.contains(body + ":Jump"));
  EXPECT_TRUE(s.anim.runtime.reported.contains(body + ":layer:Legs"));

  struct Case {
    const char* what;
    AnimCommand::Kind kind;
    float weight, speed, layer_speed;
  };
  // Layer weights are clamped to 0..1, and a negative or NaN animator speed becomes 0. A layer's
  // own speed is kept as given, so -4 stays -4. Each row also lists the values that must stay at
  // 1.
  const std::vector<Case> cases = {
      {"weight above 1", AnimCommand::LayerWeight{"Upper", 1.5f}, 1.0f, 1.0f, 1.0f},
      {"weight below 0", AnimCommand::LayerWeight{"Upper", -2.0f}, 0.0f, 1.0f, 1.0f},
      {"negative speed stops", AnimCommand::AnimatorSpeed{-3.0f}, 1.0f, 0.0f, 1.0f},
      {"NaN speed stops", AnimCommand::AnimatorSpeed{std::nanf("")}, 1.0f, 0.0f, 1.0f},
      {"layer speed unclamped", AnimCommand::LayerSpeed{"Upper", -4.0f}, 1.0f, 1.0f, -4.0f},
  };
  for (const Case& c : cases) {
    // A new scene per case keeps one command's effect out of the next row.
    Scene t(vexmora_scene::AnimCullingDoc::Always, true);
    t.step();
    t.step({t.command(c.kind)});
    const auto& a = t.instance().animator;
    EXPECT_EQ(a.layers[1].weight, c.weight) << c.what;
    EXPECT_EQ(a.speed, c.speed) << c.what;
    EXPECT_EQ(a.layers[1].speed, c.layer_speed) << c.what;
    EXPECT_TRUE(t.anim.runtime.messages.empty()) << c.what;
  }

  // A seek on a layer no one has seeks layer 0.
  Scene u(vexmora_scene::AnimCullingDoc::Always, true);
  u.step();
  u.step({u.command(AnimCommand::Seek{std::string("Nope"), 3.0f})});
  // The seek is applied before the frame advances, so layer 0 ends at 3.1. Layer 1 is untouched
  // and has only its two frames, 0.2.
  EXPECT_NEAR(u.time(0), 3.0f + kDt, 1e-5);
  EXPECT_NEAR(u.time(1), 2 * kDt, 1e-5);
}

TEST(AnimUpdate, EnabledBeforeAnyInstanceHoldsOnceBuilt) {
  Scene s;
  // The controller is added later: the flag is recorded on the live entity.
  s.world.remove<m::AnimController>(s.body.index, s.body.generation);
  // With no controller there is no instance to disable, so only a flag can carry the command.
  s.step({s.command(AnimCommand::Enabled{false})});
  EXPECT_TRUE(s.anim.runtime.instances.empty());
  s.world.insert(s.body, m::AnimController{"ctl"});
  s.step();
  s.step();
  // The instance built by the first of these steps picks up the flag at once; otherwise the layer
  // would stand at 0.2.
  EXPECT_EQ(s.time(), 0.0f);
  // A disabled animator is counted as culled.
  EXPECT_EQ(s.anim.runtime.culled_count, 1u);
}

TEST(AnimUpdate, NodePoseMovesTheNodesAndIgnoresBoneWrites) {
  Scene s;
  for (int i = 0; i < 3; ++i) {
    BoneWriteSet write;
    write.bone = "Arm";
    // Half a turn about z would show clearly in Arm's rotation if the write were applied.
    write.rotation = vexmora_script::Euler{0.0f, 0.0f, 3.1415927f};
    s.step({s.command(BoneWrite{write})});
  }
  // Three frames of 0.1 s at 1 unit per second: the clip still moves the node although the bone
  // writes are dropped.
  EXPECT_NEAR(s.world.get<Transform>(s.arm.index)->position.x, 0.3, 1e-5);
  EXPECT_EQ(s.world.get<Transform>(s.arm.index)->rotation, vexmora_anim::Quat(1.0f, 0.0f, 0.0f, 0.0f));
  // The write is sent on three frames but reported once.
  EXPECT_EQ(s.anim.runtime.messages,
            (std::vector<std::string>{"anim: bone writes, reach and lookAt work on a rigged model (a .glb with a "
                                      "skeleton); this animator moves plain nodes, so they were ignored"}));
}

TEST(AnimUpdate, DeadEntitiesLoseTheirInstancesAndFlags) {
  Scene s;
  // Any per-entity setting leaves a flag entry; culling is used here to create one.
  s.step({s.command(AnimCommand::Culling{2})});
  EXPECT_EQ(s.anim.runtime.flags.size(), 1u);
  s.world.despawn(s.body);
  // Despawning alone is not what is tested: the next update has to drop both the instance and the
  // flag of the dead entity.
  s.step();
  EXPECT_TRUE(s.anim.runtime.instances.empty());
  EXPECT_TRUE(s.anim.runtime.flags.empty());
}

}  // namespace anim_update_test
