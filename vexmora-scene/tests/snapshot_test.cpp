/*
 * Tests for turning a live World back into a SceneDoc with snapshot_world_docs. Each test spawns
 * entities, gives them components and checks the nodes and lighting that come out: which entities
 * become nodes, how parent entities turn into positions and ids, and which component values are
 * left out as usual. The last test closes the loop with instantiate_scene, building a world from a
 * scene, taking its snapshot and building again from that.
 */
#include "vexmora_scene/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/lighting_settings.hpp"

namespace vexmora_scene {
namespace {

namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;
using vexmora_core::material::Tint;

// Matter is what makes an entity a node in the snapshot; the name is there to tell nodes apart in
// the checks.
Entity add_node(World& world, const char* name) {
  const Entity e = world.spawn();
  world.insert(e, m::Name{name});
  world.insert(e, m::Matter{m::Matter::Empty{}});
  return e;
}

TEST(Snapshot, WorldWithoutNodesKeepsTheFirstLightOrTheDefaults) {
  World empty;
  const SceneDoc none = snapshot_world_docs(empty);
  EXPECT_EQ(none.name, "net-baseline");
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_EQ(none.lighting, default_render_settings());

  // The lights have no Matter, so they add no nodes, yet the first one still supplies the scene's
  // lighting. The second intensity, 7, must not show.
  World lit;
  m::Light first;
  first.intensity = 3.0f;
  first.shadow_steps = 2;  // out of range: the snapshot copies, it does not clamp
  m::Light second;
  second.intensity = 7.0f;
  lit.insert(lit.spawn(), first);
  lit.insert(lit.spawn(), second);
  const SceneDoc two = snapshot_world_docs(lit);
  EXPECT_TRUE(two.nodes.empty());
  EXPECT_EQ(two.lighting.intensity, 3.0f);
  EXPECT_EQ(two.lighting.shadow_steps, 2u);
  // Converting a default light to its document form and back must lose nothing.
  EXPECT_EQ(light_from_doc(light_to_doc(m::Light{})), m::Light{});
}

TEST(Snapshot, ParentLinksResolveToPositionsOrLeaveARoot) {
  World world;
  // The child is spawned first so that its link points forward. Resolving parents while walking
  // the nodes once would not yet know the parent's position.
  const Entity child = add_node(world, "child");  // stored before its parent
  const Entity parent = add_node(world, "parent");
  world.insert(child, m::Parent{parent});

  const Entity bare = world.spawn();  // no Matter: never a node
  const Entity orphan = add_node(world, "orphan");
  world.insert(orphan, m::Parent{bare});

  // The slot of a removed entity is used again by the next one. The stale link then has the index
  // of a live node but names the removed entity, so matching by index alone would wrongly make
  // "reused" its parent.
  const Entity gone = add_node(world, "gone");
  world.despawn(gone);
  const Entity reused = add_node(world, "reused");
  // Without this reuse the stale link would prove nothing, so the test stops here if the world
  // hands out a fresh slot.
  ASSERT_EQ(reused.index, gone.index);
  const Entity stale = add_node(world, "stale");
  world.insert(stale, m::Parent{gone});

  const SceneDoc doc = snapshot_world_docs(world);
  // Nodes in order are child, parent, orphan, reused and stale; the bare entity takes no place.
  ASSERT_EQ(doc.nodes.size(), 5u);
  const auto& c = doc.nodes[0];
  EXPECT_EQ(c.name, "child");
  EXPECT_EQ(c.id, 1u);
  // The parent is at position 1 counted from zero, while ids count from one, so the same node is
  // parent 1 and parent_id 2.
  EXPECT_EQ(c.parent, 1u);
  EXPECT_EQ(c.parent_id, 2u);
  // A link to an entity that is not a node, or no longer exists, is dropped in both forms. The
  // node itself stays, as a root.
  for (std::size_t i : {1u, 2u, 3u, 4u}) {
    EXPECT_EQ(doc.nodes[i].id, i + 1) << doc.nodes[i].name;
    EXPECT_FALSE(doc.nodes[i].parent) << doc.nodes[i].name;
    EXPECT_FALSE(doc.nodes[i].parent_id) << doc.nodes[i].name;
  }
  EXPECT_EQ(doc.nodes[2].name, "orphan");
  EXPECT_EQ(doc.nodes[4].name, "stale");
}

TEST(Snapshot, ReadsWithoutChangingTheWorld) {
  World world;
  const Entity a = add_node(world, "a");
  world.insert(a, Transform::identity());
  world.insert(a, Tint{});
  // Both the change counter and the journal are compared, so a write that touches just one of them
  // is caught too.
  const auto changes = world.changes();
  const auto journal = world.journal().size();
  (void)snapshot_world_docs(world);
  EXPECT_EQ(world.changes(), changes);
  EXPECT_EQ(world.journal().size(), journal);
}

TEST(Snapshot, BoneAttachGivesTheIdentityTransformAndTheOffset) {
  World world;
  const Entity holder = add_node(world, "holder");
  const Entity sword = add_node(world, "sword");
  // The sword's own transform is set away from identity to show that it is not written: the node
  // gets the identity, and the offset goes into the attachment.
  Transform moved = Transform::identity();
  moved.position = {5.0, 6.0, 7.0};
  world.insert(sword, moved);
  Transform offset = Transform::identity();
  offset.position = {0.0, 1.0, 0.0};
  world.insert(sword, m::BoneAttach{offset, holder, "hand"});
  const NodeDoc n = snapshot_world_docs(world).nodes[1];
  EXPECT_EQ(n.transform, TransformDoc{});
  ASSERT_TRUE(n.attachment);
  EXPECT_EQ(n.attachment->bone, "hand");
  EXPECT_EQ(n.attachment->offset.translation[1], 1.0);
  // No visibility or shadow component was added, so both flags come out as their default, true.
  EXPECT_TRUE(n.visible);
  EXPECT_TRUE(n.cast_shadow);
}

// Each row gives one node some components and checks the fields that come out.
struct FieldCase {
  // Also used as the node's name and as the trace label when a check fails.
  const char* what;
  // Adds components to the node before the snapshot is taken.
  std::function<void(World&, Entity)> set;
  // Gets the one node of the snapshot. Returning void lets it use ASSERT, which ends that check
  // but not the loop over the rows.
  std::function<void(const NodeDoc&)> check;
};

TEST(Snapshot, FieldsLeaveOutTheirUsualValues) {
  // NaN compares false with every number, so it shows which way round a test for the usual value
  // is written.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<FieldCase> cases = {
      {"Layer Default", [](World& w, Entity e) { w.insert(e, m::Layer{"Default"}); },
       [](const NodeDoc& n) { EXPECT_FALSE(n.extras->layer); }},
      {"Layer default", [](World& w, Entity e) { w.insert(e, m::Layer{"default"}); },
       [](const NodeDoc& n) { EXPECT_EQ(n.extras->layer, std::string("default")); }},
      {"Sorting blank 0",
       [](World& w, Entity e) {
         // A blank name with order 0 says nothing beyond the default, so no entry is written.
         w.insert(e, m::Sorting{"   ", 0, false});
       },
       [](const NodeDoc& n) { EXPECT_FALSE(n.extras->sorting); }},
      {"Sorting blank 3",
       [](World& w, Entity e) {
         w.insert(e, m::Sorting{"   ", 3, false});
       },
       [](const NodeDoc& n) {
         // The order 3 makes the entry necessary, and the blank name is then written as "Default".
         ASSERT_TRUE(n.extras->sorting);
         EXPECT_EQ(n.extras->sorting->first, "Default");
         EXPECT_EQ(n.extras->sorting->second, 3);
         EXPECT_FALSE(n.extras->sort_mode);
       }},
      {"Sorting spaced 0 y",
       [](World& w, Entity e) {
         w.insert(e, m::Sorting{" Default ", 0, true});
       },
       [](const NodeDoc& n) {
         // The order is 0 again, yet an entry comes out, with the spaces in its name kept.
         ASSERT_TRUE(n.extras->sorting);
         EXPECT_EQ(n.extras->sorting->first, " Default ");
         EXPECT_EQ(n.extras->sort_mode, std::string("y"));
       }},
      {"Tint white", [](World& w, Entity e) { w.insert(e, Tint{}); },
       [](const NodeDoc& n) {
         EXPECT_FALSE(n.extras->tint);
         EXPECT_FALSE(n.extras->tint_rim);
         EXPECT_FALSE(n.extras->tint_ambient);
       }},
      {"Tint half alpha",
       [](World& w, Entity e) {
         w.insert(e, Tint{{1, 1, 1, 0.5f}, {0, 0, 0, 0}, 1.0f});
       },
       [](const NodeDoc& n) {
         // One channel off white is enough to write the whole tint; the zero rim and the ambient
         // of 1 are still left out.
         EXPECT_EQ(n.extras->tint, (std::array<float, 4>{1, 1, 1, 0.5f}));
         EXPECT_FALSE(n.extras->tint_rim);
         EXPECT_FALSE(n.extras->tint_ambient);
       }},
      {"Tint NaN alpha, NaN ambient",
       [nan](World& w, Entity e) {
         w.insert(e, Tint{{1, 1, 1, nan}, {0.2f, 0, 0, 0.5f}, nan});
       },
       [](const NodeDoc& n) {
         // The two NaN values go opposite ways: in the alpha it does not count as a change, in the
         // ambient it does. Turning a comparison such as `a < b` into `!(a >= b)` would flip such
         // a result.
         EXPECT_FALSE(n.extras->tint);
         EXPECT_EQ(n.extras->tint_rim, (std::array<float, 4>{0.2f, 0, 0, 0.5f}));
         ASSERT_TRUE(n.extras->tint_ambient);
         EXPECT_TRUE(std::isnan(*n.extras->tint_ambient));
       }},
      {"Lighting2D plain",
       [](World& w, Entity e) {
         w.insert(e, m::Lighting2D{0, {"fore"}, 0.0f, 2.0f, true});
       },
       [](const NodeDoc& n) {
         // Mode 0, inner 0, falloff 2 and shadows on are the usual values, so just the layer list
         // is written.
         EXPECT_FALSE(n.extras->lit_2d);
         EXPECT_EQ(n.extras->light_layers, std::vector<std::string>{"fore"});
         EXPECT_FALSE(n.extras->light_inner);
         EXPECT_FALSE(n.extras->light_falloff);
         EXPECT_FALSE(n.extras->light_shadows);
       }},
      {"Lighting2D set",
       [](World& w, Entity e) {
         w.insert(e, m::Lighting2D{2, {}, 0.5f, 3.0f, false});
       },
       [](const NodeDoc& n) {
         EXPECT_EQ(n.extras->lit_2d, std::string("3d"));
         EXPECT_EQ(n.extras->light_inner, 0.5f);
         EXPECT_EQ(n.extras->light_falloff, 3.0f);
         // The optional holds false here, which differs from the empty optional of the row before.
         EXPECT_EQ(n.extras->light_shadows, false);
       }},
      {"Shadow2D unset and off", [](World& w, Entity e) { w.insert(e, m::Shadow2D{0}); },
       [](const NodeDoc& n) { EXPECT_FALSE(n.extras->shadow_2d); }},
      {"Parallax",
       [](World& w, Entity e) {
         w.insert(e, m::Parallax{1.0f, 0.5f});
       },
       [](const NodeDoc& n) {
         EXPECT_EQ(n.extras->parallax, (std::pair<float, float>{1.0f, 0.5f}));
       }},
      {"Flags",
       [](World& w, Entity e) {
         w.insert(e, m::Visible{false});
         w.insert(e, m::Disabled{});
         w.insert(e, m::Trigger{});
       },
       [](const NodeDoc& n) {
         // Hiding a node leaves its cast_shadow flag alone, and a trigger is not marked
         // collidable.
         EXPECT_FALSE(n.visible);
         EXPECT_TRUE(n.cast_shadow);
         EXPECT_TRUE(n.disabled);
         EXPECT_TRUE(n.trigger);
         EXPECT_FALSE(n.collidable);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world for each row keeps components of earlier rows out of the result.
    World world;
    const Entity e = add_node(world, c.what);
    c.set(world, e);
    const SceneDoc doc = snapshot_world_docs(world);
    ASSERT_EQ(doc.nodes.size(), 1u);
    c.check(doc.nodes[0]);
  }
}

TEST(Snapshot, ExampleSceneComesBackNodeForNode) {
  // The directory comes from a macro set outside this source, so the test needs the build to
  // define it.
  std::ifstream in(std::string(VEXMORA_LIT_SCENE_DIR) + "/scenes/main.ron", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto scene = read_scene_text(text);
  ASSERT_TRUE(scene);
  World first;
  instantiate_scene(*scene, first);
  const SceneDoc snap = snapshot_world_docs(first);

  // The expected nodes in order; the ids below follow from the position, so Camera is 1 and Post
  // Processing is 7.
  const std::vector<std::string> names = {"Camera", "Ground", "Crate",          "Ball",
                                          "Lamp",   "Skybox", "Post Processing"};
  ASSERT_EQ(snap.nodes.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(snap.nodes[i].name, names[i]);
    EXPECT_EQ(snap.nodes[i].id, i + 1);
  }
  // The lighting is compared with the clamped form of what was read, since the snapshot itself
  // copies light values without clamping.
  EXPECT_EQ(snap.lighting, clamp_lighting(scene->lighting));

  World second;
  instantiate_scene(snap, second);
  // The comparison is with the first snapshot, not the scene as read, because the snapshot has
  // assigned ids and holds clamped lighting. Both steps together must change nothing more.
  EXPECT_EQ(snapshot_world_docs(second), snap);
}

}  // namespace
}  // namespace vexmora_scene
