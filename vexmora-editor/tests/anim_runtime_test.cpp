// The animator runtime: which animator an entity gets (a rig's default
// animator, a controller on a rig or on a node hierarchy), when it is built
// again, the per-frame table with its shared event tables, the subtree
// numbering and the once-only diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/library.hpp"
#include "anim/runtime.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace anim_runtime_test {

using namespace vexmora_editor::anim;
namespace m = vexmora_core::matter;

vexmora_anim::Clip rig_clip(std::string name) {
  vexmora_anim::Clip c;
  c.name = std::move(name);
  c.duration = 1.0f;
  return c;
}

// A two-bone rig (Root, Arm) with clips of these names.
vexmora_editor::project::LoadedModel rigged(const std::vector<std::string>& clips) {
  // The joints are numbered by their place in the list, so Root is 0 and Arm is 1, and a parent of
  // 0 hangs Arm below Root. The joint lists expected by the tests rest on these numbers.
  vexmora_anim::Joint root, arm;
  root.name = "Root";
  arm.name = "Arm";
  arm.parent = 0u;
  RigBinding rig;
  rig.skeleton = vexmora_anim::Skeleton({root, arm});
  for (const std::string& name : clips) rig.clips.push_back(rig_clip(name));
  vexmora_editor::project::LoadedModel model;
  model.rig = std::move(rig);
  return model;
}

// One channel with a single key at time 0 is enough to show which joint a clip is bound to. An
// empty bone name stands for the root of the animated hierarchy, which the node skeleton test
// relies on.
vexmora_scene::AnimClipDoc clip_doc(std::string bone, float duration,
                                    std::vector<vexmora_scene::AnimEventDoc> events = {}) {
  vexmora_scene::AnimClipDoc doc;
  doc.duration = duration;
  vexmora_scene::AnimChannelDoc c;
  c.node = std::move(bone);
  c.translation = vexmora_scene::AnimTrackDoc3{{0}, {{0, 1, 0}}};
  doc.channels.push_back(std::move(c));
  doc.events = std::move(events);
  return doc;
}

// The fade, the sample rate and the culling differ from those of a default animator (0.25, none
// and 0), so a test can tell from the values which of the two was built.
vexmora_scene::AnimControllerDoc controller(std::vector<std::pair<std::string, std::string>> states) {
  vexmora_scene::AnimControllerDoc doc;
  doc.default_fade = 0.4f;
  doc.sample_fps = 12.0f;
  doc.culling = vexmora_scene::AnimCullingDoc::Reduced;
  vexmora_scene::AnimLayerDoc layer;
  layer.name = "Main";
  for (auto& [state, clip] : states) layer.states.push_back({.name = state, .clip = clip});
  // Read after the states are filled in, so the first state is the default. With no states there
  // is no default either.
  layer.default_state = layer.states.empty() ? std::nullopt : std::optional(layer.states[0].name);
  doc.layers.push_back(std::move(layer));
  return doc;
}

// Holds what a build reads: the library with its runtime, the entities and the loaded models.
// Tests change one of these and then ask whether the animator is still current.
struct Scene {
  ShellAnim anim;
  World world;
  RigMap rigs;

  Entity node(std::string name = {}, std::optional<Entity> parent = std::nullopt) {
    Entity e = world.spawn();
    // An empty name adds no Name component at all, which is how the blank nodes of the skeleton
    // test are made.
    if (!name.empty()) world.insert(e, m::Name{std::move(name)});
    if (parent) world.insert(e, m::Parent{*parent});
    return e;
  }
  void mesh(Entity e, std::string path) { world.insert(e, m::Matter{m::Matter::Mesh{std::move(path)}}); }
  void control(Entity e, std::string ref) { world.insert(e, m::AnimController{std::move(ref)}); }
  std::optional<AnimatorInstance> build(Entity e) { return build_animator_instance(anim, world, rigs, e); }
  bool stale(Entity e) { return animator_is_stale(anim.runtime, world, rigs, e); }
  // The update's use of the two: build when stale, keep or drop.
  void update(Entity e) {
    if (!stale(e)) return;
    // The old instance goes before the build is tried, so a build that yields nothing leaves the
    // entity without an animator instead of with an outdated one.
    anim.runtime.instances.erase(e);
    if (auto built = build(e)) anim.runtime.instances.emplace(e, std::move(*built));
  }
};

std::vector<std::string> state_names(const vexmora_anim::AnimLayer& layer) {
  std::vector<std::string> out;
  for (const auto& s : layer.states) out.push_back(s.name);
  return out;
}

TEST(AnimRuntime, DefaultAnimatorOfARiggedModel) {
  struct Case {
    std::vector<std::string> clips;
    std::optional<std::uint32_t> start;
  };
  // The start state is the first clip whose whole name is "idle" in any case, so "iDlE" at 1 wins
  // over "idle" at 2. "idle2" and "idle " with its space do not count, and the first clip is
  // taken. Without clips there is still one layer, but no start state.
  const std::vector<Case> cases = {
      {{"Walk", "IDLE", "Run"}, 1u},
      {{"idle2", "idle ", "Run"}, 0u},
      {{"Run", "iDlE", "idle"}, 1u},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    Scene s;
    s.rigs.emplace("hero.glb", rigged(c.clips));
    Entity e = s.node();
    s.mesh(e, "hero.glb");
    auto built = s.build(e);
    ASSERT_TRUE(built);
    // The animator comes from the model's skeleton and not from the nodes below the entity, so
    // there is no node binding.
    EXPECT_FALSE(built->node_bound());
    EXPECT_EQ(built->animator.default_fade, 0.25f);
    EXPECT_FALSE(built->animator.sample_fps);
    EXPECT_EQ(built->culling, 0);
    ASSERT_EQ(built->animator.layers.size(), 1u);
    EXPECT_EQ(built->animator.layers[0].name, "Base");
    EXPECT_EQ(state_names(built->animator.layers[0]), c.clips);
    EXPECT_EQ(built->animator.layers[0].default_state, c.start);
    // The instance keeps the mesh and the controller it was built from, which lets a later check
    // notice that the entity now names something else.
    EXPECT_EQ(built->mesh, std::optional<std::string>("hero.glb"));
    EXPECT_FALSE(built->controller);
  }

  // A library clip named like a rig clip stands in for it, bound to the rig.
  Scene s;
  s.rigs.emplace("hero.glb", rigged({"Walk", "Run"}));
  // The key ends in "Run", so the last segment is enough to replace the rig's own Run. Its length
  // of 2 s instead of 1 s shows which clip was used, and its bone Arm resolves to joint 1 of the
  // rig.
  s.anim.library->clips = {{"anims/Run", clip_doc("Arm", 2.0f)}};
  Entity e = s.node();
  s.mesh(e, "hero.glb");
  auto built = s.build(e);
  ASSERT_TRUE(built);
  const auto& states = built->animator.layers[0].states;
  EXPECT_EQ(states[0].clip->name, "Walk");
  EXPECT_EQ(states[1].clip->name, "anims/Run");
  EXPECT_EQ(states[1].clip->duration, 2.0f);
  EXPECT_EQ(states[1].joints, (std::vector<std::uint32_t>{1}));
}

TEST(AnimRuntime, ControllersOnRigsAndNodes) {
  Scene s;
  s.rigs.emplace("hero.glb", rigged({"Walk"}));
  s.anim.library->clips = {{"anims/wave", clip_doc("Arm", 1.0f)}};
  // Both references are short: "hero" on the entity finds ctl/hero, and "wave" in the state finds
  // anims/wave.
  s.anim.library->controllers = {{"ctl/hero", controller({{"Wave", "wave"}})}};
  Entity on_rig = s.node();
  s.mesh(on_rig, "hero.glb");
  s.control(on_rig, "hero");
  auto built = s.build(on_rig);
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->node_bound());
  EXPECT_EQ(built->animator.layers[0].name, "Main");
  EXPECT_EQ(built->animator.default_fade, 0.4f);
  EXPECT_EQ(built->animator.sample_fps, std::optional<float>(12.0f));
  EXPECT_EQ(built->culling, 2);
  // The reference is kept as the entity spells it, not as the key ctl/hero that it was resolved
  // to.
  EXPECT_EQ(built->controller, std::optional<std::string>("hero"));

  // A missing controller animates nothing, on a rig too, and the entity
  // stays stale so the build is tried again.
  Entity missing = s.node();
  s.mesh(missing, "hero.glb");
  // The rig alone would be enough for a default animator. A controller that cannot be found must
  // not fall back to it.
  s.control(missing, "ghost");
  s.update(missing);
  EXPECT_FALSE(s.anim.runtime.instances.contains(missing));
  EXPECT_TRUE(s.stale(missing));

  // With neither a rig nor a controller there is nothing to build, and a reference to a missing
  // controller does not change that.
  Entity plain = s.node();
  EXPECT_FALSE(s.build(plain));
  s.control(plain, "ghost");
  EXPECT_FALSE(s.build(plain));
}

TEST(AnimRuntime, NodeSkeletonJointsNamesAndBinding) {
  Scene s;
  s.anim.library->clips = {{"arm", clip_doc("Arm#2", 1.0f)}, {"root", clip_doc("", 1.0f)}};
  // The controller gets two layers that differ in their clip: one drives "Arm#2", the other the
  // root through an empty name. The joints driven by the whole animator must therefore be the
  // union of both layers.
  auto ctl = controller({{"A", "arm"}});
  ctl.layers.push_back(ctl.layers[0]);
  ctl.layers[1].states[0].clip = "root";
  s.anim.library->controllers = {{"ctl", ctl}};
  Entity body = s.node("Body");
  // Only the root gets a transform. Its position is stored in double precision and ends up as
  // single-precision values in the rest pose.
  s.world.insert(body, vexmora_core::ecs::Transform{.position = {1.5, 2.0, 3.0}});
  s.control(body, "ctl");
  Entity arm1 = s.node("Arm", body);
  Entity arm2 = s.node("Arm", body);
  Entity blank1 = s.node("", body);
  Entity hand = s.node("Hand", arm1);
  Entity blank2 = s.node("", body);
  Entity literal = s.node("Arm#2", body);
  Entity elsewhere = s.node("Other");

  auto built = s.build(body);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->node_bound());
  const auto& entities = built->node_binding->joint_entities;
  // The joints follow the hierarchy depth first, with the children in the order they were spawned.
  // Hand therefore comes right after the first Arm and pushes the second Arm to joint 3. The node
  // outside the hierarchy is missing.
  const std::vector<std::optional<Entity>> expected = {body, arm1, hand, arm2, blank1, blank2, literal};
  EXPECT_EQ(entities, expected);
  const auto& rest = built->animator.rest_pose;
  ASSERT_EQ(rest.size(), 7u);
  EXPECT_EQ(rest[0].translation, vexmora_anim::Vec3(1.5f, 2.0f, 3.0f));
  // A node without a transform rests at the identity instead of being left out, which keeps the
  // joint numbers in step with the entities.
  EXPECT_EQ(rest[1], vexmora_anim::Trs{});
  // Joint names: the clip on "Arm#2" drives the second Arm, joint 3.
  EXPECT_EQ(built->node_binding->animated_joints, (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(built->animator.layers[0].states[0].joints, (std::vector<std::uint32_t>{3}));
  (void)elsewhere;

  // The names themselves, through a clip per expected name.
  const std::vector<std::string> names = {"Body", "Arm", "Hand", "Arm#2", "", "#2", "Arm#2#2"};
  // Starts after the root and skips the blank name, because an empty channel name means the root
  // and could not probe joint 4.
  for (std::size_t j = 1; j < names.size(); ++j) {
    if (names[j].empty()) continue;
    s.anim.library->clips = {{"probe", clip_doc(names[j], 1.0f)}};
    s.anim.library->controllers = {{"ctl", controller({{"P", "probe"}})}};
    // Calls the build directly, so the library can be swapped in each round without raising its
    // version.
    auto probe = s.build(body);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->animator.layers[0].states[0].joints, (std::vector<std::uint32_t>{std::uint32_t(j)}))
        << names[j];
  }
  // A loop of parents through the root ends the walk instead of running on.
  s.world.insert(body, m::Parent{hand});
  const NodeSkeleton looped = build_node_skeleton(s.world, body);
  // The chain Body, Arm, Hand, Body repeats without end, so the walk runs until it has made its
  // full number of visits. Joints and entities stop at the same count because they are matched by
  // index.
  EXPECT_EQ(looped.skeleton.joints.size(), kMaxAnimWalkVisits);
  EXPECT_EQ(looped.entities.size(), kMaxAnimWalkVisits);
}

TEST(AnimRuntime, SubtreeNumbering) {
  Scene s;
  s.rigs.emplace("hero.glb", rigged({}));
  s.rigs.emplace("static.glb", vexmora_editor::project::LoadedModel{});
  std::vector<Entity> e;
  for (int i = 0; i < 10; ++i) e.push_back(s.node());
  // Entity 5 is attached before entity 3 on purpose. The children must still come out as 3, 5, so
  // that the numbering does not depend on the order in which parents were set.
  s.world.insert(e[5], m::Parent{e[1]});
  s.world.insert(e[3], m::Parent{e[1]});
  s.world.insert(e[9], m::Parent{e[3]});
  s.world.insert(e[2], m::Parent{e[5]});
  s.world.insert(e[8], m::Parent{e[2]});
  // No controller named "x" exists. The numbering goes by the components an entity has, not by
  // whether an animator could be built for it.
  s.control(e[5], "x");
  s.control(e[3], "x");
  s.mesh(e[9], "hero.glb");
  s.mesh(e[2], "static.glb");  // no rig: not animated, but walked through
  s.control(e[8], "x");

  const auto children = children_by_parent(s.world);
  EXPECT_EQ(children.at(e[1]), (std::vector<Entity>{e[3], e[5]}));
  const std::vector<Entity> order = animated_entities_under(children, s.world, s.rigs, e[1]);
  // Entity 1 is not animated and is left out. Below it the walk goes depth first: 3, then its
  // child 9, which counts through its rig alone, then 5, then 8 by way of the unanimated 2.
  EXPECT_EQ(order, (std::vector<Entity>{e[3], e[9], e[5], e[8]}));
  // The starting entity is part of its own list when it is animated, and comes first.
  EXPECT_EQ(animated_entities_under(children, s.world, s.rigs, e[3]), (std::vector<Entity>{e[3], e[9]}));

  // A loop of parents ends the walk instead of running on.
  s.world.insert(e[1], m::Parent{e[8]});
  const auto looped = animated_entities_under(children_by_parent(s.world), s.world, s.rigs, e[1]);
  // An upper bound is all that can be asked here: the limit counts visits, and visits to entities
  // that are not animated add nothing to the list.
  EXPECT_LE(looped.size(), kMaxAnimWalkVisits);
}

TEST(AnimRuntime, Staleness) {
  Scene s;
  s.rigs.emplace("hero.glb", rigged({"Walk"}));
  s.anim.library->clips = {{"wave", clip_doc("", 1.0f)}};
  s.anim.library->controllers = {{"ctl", controller({{"Wave", "wave"}})}, {"other", controller({})}};
  Entity rig = s.node();
  s.mesh(rig, "hero.glb");
  Entity nodes = s.node();
  s.control(nodes, "ctl");
  s.mesh(nodes, "later.glb");  // no model yet: a node skeleton

  // An entity that could be animated but has no instance yet counts as stale, which is how its
  // first build comes about.
  EXPECT_TRUE(s.stale(rig));
  s.update(rig);
  s.update(nodes);
  ASSERT_TRUE(s.anim.runtime.instances.contains(rig));
  ASSERT_TRUE(s.anim.runtime.instances.at(nodes).node_bound());
  EXPECT_FALSE(s.stale(rig));
  EXPECT_FALSE(s.stale(nodes));

  // Unchanged instances keep their playing state from update to update.
  vexmora_anim::anim_evaluate_pose(s.anim.runtime.instances.at(rig).animator, 0.3f);
  s.update(rig);
  EXPECT_FLOAT_EQ(s.anim.runtime.instances.at(rig).animator.layers[0].time, 0.3f);

  // A new library version makes each instance stale, whatever it was built from. The rebuild loses
  // the playing state, so the time is back at 0.
  ++s.anim.runtime.library_version;
  EXPECT_TRUE(s.stale(rig));
  EXPECT_TRUE(s.stale(nodes));
  s.update(rig);
  s.update(nodes);
  EXPECT_EQ(s.anim.runtime.instances.at(rig).animator.layers[0].time, 0.0f);

  s.control(rig, "ctl");  // a controller appears
  EXPECT_TRUE(s.stale(rig));
  s.update(rig);
  // Changes the reference inside the existing component, so nothing is added or removed. The check
  // has to compare the text with the one the instance was built from.
  s.world.get_mut<m::AnimController>(rig.index)->value = "other";
  EXPECT_TRUE(s.stale(rig));
  s.update(rig);
  s.world.remove<m::AnimController>(rig.index, rig.generation);  // back to the default animator
  EXPECT_TRUE(s.stale(rig));
  s.update(rig);
  EXPECT_EQ(s.anim.runtime.instances.at(rig).animator.layers[0].name, "Base");
  // No model is loaded for this path and the controller is gone by now, so the instance is stale
  // and the rebuild yields none.
  s.world.get_mut<m::Matter>(rig.index)->kind = m::Matter::Mesh{"other.glb"};
  EXPECT_TRUE(s.stale(rig));
  s.update(rig);
  EXPECT_FALSE(s.anim.runtime.instances.contains(rig));  // no rig, no controller: not animated

  // The node skeleton's mesh gains a rig once its import lands.
  EXPECT_FALSE(s.stale(nodes));
  // The mesh path has not changed, only what is loaded for it. An instance bound to nodes has to
  // notice that its mesh now has a rig and move over to it.
  s.rigs.emplace("later.glb", rigged({"Walk"}));
  EXPECT_TRUE(s.stale(nodes));
  s.update(nodes);
  EXPECT_FALSE(s.anim.runtime.instances.at(nodes).node_bound());
  EXPECT_FALSE(s.stale(nodes));
  // A plain node losing its controller loses its animator.
  Entity plain = s.node();
  s.control(plain, "ctl");
  s.update(plain);
  ASSERT_TRUE(s.anim.runtime.instances.contains(plain));
  // An entity that should no longer be animated is stale as long as its old instance exists; the
  // update then removes it and builds nothing.
  s.world.remove<m::AnimController>(plain.index, plain.generation);
  s.update(plain);
  EXPECT_FALSE(s.anim.runtime.instances.contains(plain));
}

TEST(AnimRuntime, FrameTableSharesEventTables) {
  Scene s;
  // The events are given out of order, 0.5 before 0.1. The table lists them by time.
  s.anim.library->clips = {{"wave", clip_doc("", 1.5f, {{0.5f, "onStep"}, {0.1f, "onLift"}})}};
  // The clip "none" is not in the library, so the state Still is kept with the length 0.001, a
  // short but non-zero value.
  s.anim.library->controllers = {{"ctl", controller({{"Wave", "wave"}, {"Still", "none"}})}};
  Entity a = s.node();
  s.control(a, "ctl");
  Entity b = s.node();
  s.control(b, "ctl");
  s.update(a);
  s.update(b);
  // Advances the first animator only. The second has a default state too, but must report none
  // until it has been evaluated.
  vexmora_anim::anim_evaluate_pose(s.anim.runtime.instances.at(a).animator, 0.25f);

  FrameAnimatorTable first = frame_animator_table(s.anim.runtime);
  ASSERT_EQ(first.size(), 2u);
  // Refers into the first table, which stays alive to the end of the test. That keeps the old
  // event table alive as well, so a new one cannot land at the same address and the pointer
  // comparisons below hold.
  const FrameAnimator& fa = first.at(a.index);
  ASSERT_EQ(fa.layers.size(), 1u);
  EXPECT_EQ(fa.layers[0].layer, "Main");
  EXPECT_EQ(fa.layers[0].state, std::optional<std::string>("Wave"));
  EXPECT_FLOAT_EQ(fa.layers[0].time, 0.25f);
  EXPECT_FALSE(first.at(b.index).layers[0].state);  // not advanced yet: no state
  ASSERT_EQ(fa.events->size(), 2u);
  EXPECT_EQ((*fa.events)[0].state, "Wave");
  EXPECT_EQ((*fa.events)[0].duration, 1.5f);
  EXPECT_EQ((*fa.events)[0].events,
            (std::vector<std::pair<float, std::string>>{{0.1f, "onLift"}, {0.5f, "onStep"}}));
  EXPECT_EQ((*fa.events)[1].duration, 0.001f);

  FrameAnimatorTable second = frame_animator_table(s.anim.runtime);
  // A second frame hands out the same event table again instead of a copy. The other entity has a
  // table of its own although both use the same controller.
  EXPECT_EQ(second.at(a.index).events.get(), fa.events.get());
  EXPECT_NE(second.at(b.index).events.get(), fa.events.get());
  EXPECT_EQ(s.anim.runtime.event_tables.size(), 2u);

  // A new library version builds new tables; the old ones leave the cache.
  ++s.anim.runtime.library_version;
  // The raised version makes the instance stale, so this rebuilds it. The other instance is
  // erased, and its table has to leave the cache without being asked for again.
  s.update(a);
  s.anim.runtime.instances.erase(b);
  FrameAnimatorTable third = frame_animator_table(s.anim.runtime);
  EXPECT_EQ(third.size(), 1u);
  EXPECT_NE(third.at(a.index).events.get(), fa.events.get());
  ASSERT_EQ(s.anim.runtime.event_tables.size(), 1u);
  // Tables are cached by entity index and library version, so the entry for the old version does
  // not match any more.
  EXPECT_EQ(s.anim.runtime.event_tables.begin()->first,
            (std::pair<std::uint32_t, std::uint64_t>{a.index, s.anim.runtime.library_version}));
}

// Returns what one report writes to the error stream, empty if it stayed silent. The scene is
// changed by it, since the runtime remembers which entities have been reported.
std::string diagnose(Scene& s, std::uint32_t index, std::uint32_t generation, std::uint8_t kind) {
  testing::internal::CaptureStderr();
  report_animation_problem(s.anim.runtime, s.world, s.rigs, index, generation, kind);
  return testing::internal::GetCapturedStderr();
}

TEST(AnimRuntime, DiagnosticsOncePerEntity) {
  Scene s;
  const std::string line =
      "animation: 7 (no runtime animator instance was created). controller=<none> mesh=<none> "
      "in_registry=false "
      "has_rig=false. If this is the on-foot character, that's the T-pose.";
  EXPECT_EQ(diagnose(s, 7, 0, 0), "[anim-diag] " + line + "\n");
  EXPECT_EQ(diagnose(s, 7, 0, 0), "");
  // Another generation and another kind are silent too, so the report is remembered by the
  // entity's index alone.
  EXPECT_EQ(diagnose(s, 7, 3, 1), "");
  // The stored message lacks the prefix that is written to the error stream.
  EXPECT_EQ(s.anim.runtime.messages, std::vector<std::string>{line});
  // The reset clears the remembered entities as well as the messages, which is why the same report
  // is written again afterwards.
  reset_anim_runtime(s.anim.runtime);
  EXPECT_TRUE(s.anim.runtime.messages.empty());
  EXPECT_EQ(diagnose(s, 7, 0, 0), "[anim-diag] " + line + "\n");

  // Kind 1 with a palette and kind 2 without a rig say nothing and keep the
  // entity's key free.
  s.rigs.emplace("hero.glb", rigged({}));
  s.rigs.emplace("static.glb", vexmora_editor::project::LoadedModel{});
  Entity skinned = s.node();
  s.mesh(skinned, "hero.glb");
  s.control(skinned, "hero");
  // An entry for the entity is enough to silence kind 1, even an empty one.
  s.anim.runtime.skin_palettes[skinned] = {};
  EXPECT_EQ(diagnose(s, skinned.index, skinned.generation, 1), "");
  Entity plain = s.node();
  s.mesh(plain, "static.glb");
  EXPECT_EQ(diagnose(s, plain.index, plain.generation, 2), "");
  // The same entity was asked about just before without output. This report gets through because
  // the silent call did not mark the entity as reported.
  EXPECT_NE(diagnose(s, plain.index, plain.generation, 1), "");
  EXPECT_EQ(
      diagnose(s, skinned.index, skinned.generation, 5),
      "[anim-diag] animation: " + std::to_string(skinned.index) +
          " (bound to a node skeleton even though the mesh has a rig (bind-pose T-pose)). controller=hero "
          "mesh=hero.glb in_registry=true has_rig=true. If this is the on-foot character, that's the "
          "T-pose.\n");
}

}  // namespace anim_runtime_test
