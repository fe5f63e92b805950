/*
 * Checks how scene documents become entities in a World and how additively loaded scenes are
 * removed again. insert_node_components turns one node into one entity; spawn_scene_nodes does
 * this for a list and then links parents and bone attachments; instantiate_scene also adds
 * lighting, sky and post processing entities. spawn_tagged_scene marks its nodes with a scene
 * name, by which despawn_tagged_scene later finds them and their descendants. Many tests read the
 * world's journal, whose labels reveal the order of inserts, or rely on entity indices following
 * spawn order in a fresh world.
 */
#include "vexmora_scene/instantiate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vexmora_core/camera2d.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_scene/lighting_settings.hpp"

namespace {

using namespace vexmora_scene;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Transform;

NodeDoc named(std::string name) {
  NodeDoc n;
  n.name = std::move(name);
  return n;
}

// Labels come out in journal order, so comparing the whole vector checks order and absence of
// extras as well as presence.
std::vector<std::string> journal_labels(const World& w, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < w.journal().size(); ++i) out.emplace_back(w.journal()[i].label);
  return out;
}

// The placeholder keeps a missing Name distinct from an empty one.
std::string name_of(const World& w, Entity e) {
  const m::Name* n = w.get<m::Name>(e.index);
  return n ? n->value : "<none>";
}

std::optional<std::string> parent_name(const World& w, Entity e) {
  const m::Parent* p = w.get<m::Parent>(e.index);
  if (!p) return std::nullopt;
  return name_of(w, p->entity);
}

TEST(InstantiateScene, EmptySceneGetsTheSceneWideEntitiesInOrder) {
  World w;
  // Counting from a snapshot taken before the call keeps the check independent of the counter's
  // starting value.
  const auto before = w.changes();
  instantiate_scene(SceneDoc{}, w);

  // Each of the three entities gets a Transform, a Name and one Light or Matter. Transform inserts
  // leave no journal entry, so the nine labels are three spawns plus six inserts, while the change
  // counter also sees the three Transforms and reaches twelve.
  EXPECT_EQ(journal_labels(w), (std::vector<std::string>{"spawn/despawn", "Name", "Light", "spawn/despawn", "Name",
                                                         "Matter", "spawn/despawn", "Name", "Matter"}));
  // Three spawns and nine inserts, the unjournaled Transform inserts included.
  EXPECT_EQ(w.changes() - before, 3u + 9u);

  const auto* names = w.column<m::Name>();
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->size(), 3u);
  EXPECT_EQ(names->dense()[0].value.value, "Lighting");
  EXPECT_EQ(names->dense()[1].value.value, "Skybox");
  EXPECT_EQ(names->dense()[2].value.value, "Post Processing");
  // The scene-wide entities are given an identity Transform although they have no node to take one
  // from.
  for (const auto& e : names->dense()) EXPECT_EQ(*w.get<Transform>(e.entity.index), Transform::identity());

  const Entity light = names->dense()[0].entity;
  EXPECT_EQ(*w.get<m::Light>(light.index), light_from_doc(default_render_settings()));
  EXPECT_EQ(w.get<m::Matter>(light.index), nullptr);

  const auto* sky = w.get<m::Matter>(names->dense()[1].entity.index)->as<m::Matter::Skybox>();
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(*sky, m::Matter::Skybox{});
  const auto* post = w.get<m::Matter>(names->dense()[2].entity.index)->as<m::Matter::PostProcess>();
  ASSERT_NE(post, nullptr);
  EXPECT_TRUE(post->enabled);
  EXPECT_EQ(post->ao, m::Matter::AoMode::ScreenSpace);
  EXPECT_TRUE(post->screen_shaders.empty());
}

TEST(InstantiateScene, SceneOwnSkyOrPostProcessingReplacesTheDefault) {
  struct Case {
    MatterDoc kind;
    std::vector<std::string> names;
  };
  // What decides is the kind of matter, not the name: the node is called "sky" in all three cases,
  // yet only the Skybox one suppresses the default Skybox. The scene's own nodes come before the
  // scene-wide entities in the name column.
  const std::vector<Case> cases = {
      {matter_doc::Skybox{}, {"sky", "Lighting", "Post Processing"}},
      {matter_doc::PostProcess{}, {"sky", "Lighting", "Skybox"}},
      {matter_doc::Empty{}, {"sky", "Lighting", "Skybox", "Post Processing"}},
  };
  for (const auto& c : cases) {
    SceneDoc scene;
    scene.nodes.push_back(named("sky"));
    scene.nodes[0].matter = c.kind;
    World w;
    instantiate_scene(scene, w);
    std::vector<std::string> names;
    for (const auto& e : w.column<m::Name>()->dense()) names.push_back(e.value.value);
    EXPECT_EQ(names, c.names);
  }
}

TEST(InstantiateScene, LightingIsClampedAndTheDocumentKept) {
  SceneDoc scene;
  // Four values lie outside their ranges and are pulled to the nearest bound: 0 to 1, 100 to 64,
  // 1.5 to 1 and 0 to 0.01. The intensity of 3.25 must pass unchanged. Clamping applies to the
  // Light component only, so the document still equals its copy afterwards.
  scene.lighting.refraction_layers = 0;
  scene.lighting.shadow_steps = 100;
  scene.lighting.fog_sky = 1.5f;
  scene.lighting.contact_length = 0.0f;
  scene.lighting.intensity = 3.25f;
  const SceneDoc copy = scene;
  World w;
  instantiate_scene(scene, w);
  // With no nodes in the scene, the lighting entity is the first one spawned and has index 0.
  const m::Light* l = w.get<m::Light>(0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->refraction_layers, 1u);
  EXPECT_EQ(l->shadow_steps, 64u);
  EXPECT_EQ(l->fog_sky, 1.0f);
  EXPECT_EQ(l->contact_length, 0.01f);
  EXPECT_EQ(l->intensity, 3.25f);
  EXPECT_EQ(scene, copy);
}

// Each case: the node list and the expected parent (by name) of every node.
struct LinkCase {
  const char* what;
  std::vector<NodeDoc> nodes;
  // Entry i belongs to node i, and nullopt means that the node must end up without a Parent.
  std::vector<std::optional<std::string>> parents;
};

// A node can name its parent in two ways: parent_id refers to another node's id, while parent is a
// zero-based position in the node list. An empty argument leaves that way unset.
NodeDoc link(std::string name, std::optional<std::uint32_t> id, std::optional<std::uint32_t> parent_id,
             std::optional<std::uint64_t> parent) {
  NodeDoc n = named(std::move(name));
  n.id = id;
  n.parent_id = parent_id;
  n.parent = parent;
  return n;
}

TEST(SpawnSceneNodes, ResolvesParentLinks) {
  // A matching id comes first and the position is only a fallback, so id 99 with position 0
  // attaches "b" to "a". A node naming its own id is different: it becomes a root and its position
  // is not tried. A position is ignored if it is the node's own or lies past the end of the list.
  // When two nodes share an id, the later one wins.
  const std::vector<LinkCase> cases = {
      {"child listed before its parent", {link("child", {}, 7, {}), link("root", 7, {}, {})}, {"root", {}}},
      {"positional child before its parent", {link("child", {}, {}, 1), link("root", {}, {}, {})}, {"root", {}}},
      {"duplicate id resolves to the later node",
       {link("a", 3, {}, {}), link("b", 3, {}, {}), link("c", {}, 3, {})},
       {{}, {}, "b"}},
      {"unresolved id falls back to the position",
       {link("a", 1, {}, {}), link("b", {}, 99, 0)},
       {{}, "a"}},
      {"unresolved id and no position: root", {link("a", 1, {}, {}), link("b", {}, 99, {})}, {{}, {}}},
      {"own id as parent: root even with a valid position",
       {link("a", {}, {}, {}), link("b", 5, 5, 0)},
       {{}, {}}},
      {"id 0 is an ordinary id", {link("a", 0, {}, {}), link("b", {}, 0, {})}, {{}, "a"}},
      {"position at or beyond the list is ignored",
       {link("a", {}, {}, 2), link("b", {}, {}, 7)},
       {{}, {}}},
      {"own position is ignored", {link("a", {}, {}, 0)}, {{}}},
      {"no ids: parent ids ignored, positions count",
       {link("a", {}, {}, {}), link("b", {}, 0, {}), link("c", {}, 0, 1)},
       {{}, {}, "b"}},
      {"found id wins over a broken position", {link("a", 4, {}, {}), link("b", {}, 4, 9)}, {{}, "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const auto entities = spawn_scene_nodes(c.nodes, w);
    // Entities are returned in node order, one per node, which lets the loop below compare both
    // lists by index. The assertion must come first, since a size mismatch would make that
    // indexing run past the end.
    ASSERT_EQ(entities.size(), c.nodes.size());
    for (std::size_t i = 0; i < entities.size(); ++i) {
      EXPECT_EQ(name_of(w, entities[i]), c.nodes[i].name);
      EXPECT_EQ(parent_name(w, entities[i]), c.parents[i]) << "node " << i;
    }
  }
}

TEST(SpawnSceneNodes, AttachmentsFollowTheResolvedParent) {
  // The two links of "hand" disagree on purpose: id 1 means "body", position 2 means "decoy". The
  // attachment has to follow the same choice as the Parent component, namely "body". "loose" names
  // an id that no node has and gives no position.
  std::vector<NodeDoc> nodes = {link("hand", {}, 1, 2), link("body", 1, {}, {}), link("decoy", {}, {}, {}),
                                link("loose", {}, 42, {})};
  nodes[0].attachment = AttachmentDoc{"mixamorig:RightHand", {{1.0, 2.0, 3.0}, {0, 0, 0, 1}, {2, 2, 2}}};
  nodes[3].attachment = AttachmentDoc{"Head", {}};
  World w;
  const auto entities = spawn_scene_nodes(nodes, w);

  const m::BoneAttach* att = w.get<m::BoneAttach>(entities[0].index);
  ASSERT_NE(att, nullptr);
  EXPECT_EQ(att->parent, entities[1]);
  EXPECT_EQ(att->parent, w.get<m::Parent>(entities[0].index)->entity);
  EXPECT_EQ(att->bone, "mixamorig:RightHand");
  EXPECT_EQ(att->offset.position, (vexmora_core::ecs::DVec3{1.0, 2.0, 3.0}));
  EXPECT_EQ(att->offset.scale, (vexmora_core::ecs::Vec3{2, 2, 2}));
  // An attachment without a usable parent gives neither component.
  EXPECT_EQ(w.get<m::BoneAttach>(entities[3].index), nullptr);
  EXPECT_EQ(w.get<m::Parent>(entities[3].index), nullptr);

  // Node components first, then the link passes.
  const auto labels = journal_labels(w);
  // Guards the size() - 2 below, which would wrap around to a huge index if there were fewer than
  // two labels.
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[labels.size() - 2], "Parent");
  EXPECT_EQ(labels.back(), "BoneAttach");
  EXPECT_EQ(w.column<m::Parent>()->size(), 1u);
}

TEST(SpawnSceneNodes, AddsNoSceneWideEntityAndEmptyListNothing) {
  World w;
  EXPECT_TRUE(spawn_scene_nodes({}, w).empty());
  // An empty list must not touch the world at all, not even with a journal entry.
  EXPECT_TRUE(w.journal().empty());
  const std::vector<NodeDoc> nodes = {named("only")};
  EXPECT_EQ(spawn_scene_nodes(nodes, w).size(), 1u);
  EXPECT_EQ(w.column<m::Name>()->size(), 1u);
  EXPECT_EQ(w.column<m::Light>(), nullptr);
}

TEST(InsertNodeComponents, BareNodeGetsTransformNameAndMatter) {
  NodeDoc n = named("crate");
  n.transform.translation = {1.5, -2.0, 3.0};
  n.matter = matter_doc::Mesh{"models/crate.glb"};
  World w;
  const Entity e = insert_node_components(n, w);
  EXPECT_EQ(journal_labels(w), (std::vector<std::string>{"spawn/despawn", "Name", "Matter"}));
  // The third column is Transform, which is inserted but does not show up in the journal labels
  // above.
  EXPECT_EQ(w.column_count(), 3u);
  EXPECT_EQ(w.get<Transform>(e.index)->position, (vexmora_core::ecs::DVec3{1.5, -2.0, 3.0}));
  EXPECT_EQ(w.get<m::Matter>(e.index)->as<m::Matter::Mesh>()->asset_path, "models/crate.glb");
}

// Fills a node so that it yields a long run of components, then pins their insert order. That
// order is fixed by the mapping and not by the order of assignments here: trigger is set together
// with the other switches, yet its label follows TerrainGen. A new component needs its label at
// the matching place in the list.
TEST(InsertNodeComponents, JournalFollowsTheMappingOrder) {
  NodeDoc n = named("everything");
  n.scripts = {ScriptDoc{"spin", true, {{"speed", 2.0f}}, {}, {}}};
  n.material = MaterialDoc{};
  NodeExtrasDoc& x = n.extras.edit();
  x.object_materials["hull"] = MaterialDoc{};
  // Setting the ambient tint alone is enough to bring in the Tint component.
  x.tint_ambient = 0.5f;
  n.rigidbody = RigidBodyDoc{};
  x.celestial = CelestialBodyDoc{};
  n.mesh_collider = n.disabled = n.collidable = n.nav_exclude = n.trigger = true;
  x.paint = 3;
  x.tex_paint = 4;
  x.terrain_gen = "(seed: 1)";
  n.visible = n.cast_shadow = false;
  x.anim_controller = "hero";
  x.particles = ParticleSystemDoc{"sparks", false};
  x.net = ReplicatedDoc{};
  n.ui_layer = vexmora_ui::UiLayer{};
  n.ui = vexmora_ui::ElementSpec{};
  n.audio = vexmora_audio::source::AudioSource{};
  x.layer = "Walls";
  x.tags = {"a"};
  // Light layers without a lit_2d setting still produce the Lighting2D entry expected below.
  x.light_layers = {"L"};
  x.shadow_2d = "on";
  x.parallax = std::pair{0.5f, 1.0f};
  x.camera_2d = Camera2DDoc{};
  x.sorting = std::pair{std::string("Front"), -3};
  World w;
  (void)insert_node_components(n, w);
  EXPECT_EQ(journal_labels(w),
            (std::vector<std::string>{"spawn/despawn", "Name", "Matter", "Scripts", "Material", "ObjectMaterials", "Tint",
                                      "RigidBody", "CelestialBody", "MeshCollider", "Disabled", "Collidable",
                                      "NavMeshExclude", "VertexPaint", "TexturePaint", "TerrainGen", "Trigger",
                                      "Visible", "CastShadow", "AnimController", "ParticleSystem", "Replicated",
                                      "UiLayer", "ElementSpec", "AudioSource", "Layer", "Tags", "Lighting2D",
                                      "Shadow2D", "Parallax", "Camera2D", "Sorting"}));
}

TEST(InsertNodeComponents, ValuesAndConditions) {
  World w;
  // Builds a node, lets the caller change it and returns the index of the new entity. The world is
  // shared, but each call spawns a separate entity, so the cases do not affect one another.
  const auto make = [&](auto&& edit) {
    NodeDoc n = named("n");
    edit(n);
    return insert_node_components(n, w).index;
  };

  // Switches at their default add nothing; off adds the value false.
  auto i = make([](NodeDoc&) {});
  EXPECT_EQ(w.get<m::Visible>(i), nullptr);
  EXPECT_EQ(w.get<m::CastShadow>(i), nullptr);
  i = make([](NodeDoc& n) { n.visible = false; });
  EXPECT_FALSE(w.get<m::Visible>(i)->value);

  // Empty lists add no component.
  i = make([](NodeDoc& n) { n.extras.edit().object_materials.clear(); });
  EXPECT_EQ(w.get<vexmora_core::script::Scripts>(i), nullptr);
  EXPECT_EQ(w.get<m::Tags>(i), nullptr);
  EXPECT_EQ(w.get<vexmora_core::material::ObjectMaterials>(i), nullptr);

  // Only the ambient part is given, so the rest takes neutral values: colour components of 1 and
  // rim components of 0.
  i = make([](NodeDoc& n) { n.extras.edit().tint_ambient = 0.5f; });
  const auto* tint = w.get<vexmora_core::material::Tint>(i);
  ASSERT_NE(tint, nullptr);
  EXPECT_EQ(tint->color[0], 1.0f);
  EXPECT_EQ(tint->color[3], 1.0f);
  EXPECT_EQ(tint->rim[0], 0.0f);
  EXPECT_EQ(tint->rim[3], 0.0f);
  EXPECT_EQ(tint->ambient, 0.5f);

  // A factor of 1 on both axes is the neutral setting and adds no component. One differing axis is
  // enough, as with (1, 0.5), and then both factors are stored.
  i = make([](NodeDoc& n) { n.extras.edit().parallax = std::pair{1.0f, 1.0f}; });
  EXPECT_EQ(w.get<m::Parallax>(i), nullptr);
  i = make([](NodeDoc& n) { n.extras.edit().parallax = std::pair{1.0f, 0.5f}; });
  EXPECT_EQ(*w.get<m::Parallax>(i), (m::Parallax{1.0f, 0.5f}));

  // A script whose flag is false still gets its entry, with the flag and the three value lists
  // carried over.
  i = make([](NodeDoc& n) { n.scripts = {ScriptDoc{"door", false, {{"speed", 1.5f}}, {{"key", "#4"}}, {{"t", "x"}}}}; });
  const auto& entries = w.get<vexmora_core::script::Scripts>(i)->entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (vexmora_core::script::ScriptEntry{"door", false, {{"speed", 1.5f}}, {{"key", "#4"}}, {{"t", "x"}}}));
}

TEST(InsertNodeComponents, TwoDimensionalSettings) {
  World w;
  const auto make = [&](auto&& edit) {
    NodeDoc n = named("n");
    edit(n);
    return insert_node_components(n, w).index;
  };
  struct Lit {
    const char* what;
    std::optional<std::string> lit;
    std::vector<std::string> layers;
    // Left empty when the node must not receive a Lighting2D component at all.
    std::optional<m::Lighting2D> expected;
  };
  // Either a lit_2d word or a non-empty layer list creates the component. The word "2d" gives mode
  // 1; an unknown word or none gives mode 0, so "sideways" still adds a component with default
  // values.
  const std::vector<Lit> lits = {
      {"nothing set", {}, {}, std::nullopt},
      {"2d is flat", "2d", {}, m::Lighting2D{1, {}, 0.0f, 2.0f, true}},
      {"unknown word is auto", "sideways", {}, m::Lighting2D{0, {}, 0.0f, 2.0f, true}},
      {"layers alone", {}, {"fg"}, m::Lighting2D{0, {"fg"}, 0.0f, 2.0f, true}},
  };
  for (const auto& c : lits) {
    SCOPED_TRACE(c.what);
    const auto i = make([&](NodeDoc& n) {
      NodeExtrasDoc& x = n.extras.edit();
      x.lit_2d = c.lit;
      x.light_layers = c.layers;
    });
    const m::Lighting2D* got = w.get<m::Lighting2D>(i);
    // Asserting that both sides agree makes the dereference below valid: when got is set, expected
    // holds a value too.
    ASSERT_EQ(got != nullptr, c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }

  // An unknown word here adds no component, unlike the lit_2d case above. Surrounding blanks and
  // letter case do not matter, so "  OFF \t" reads as off and gives mode 2.
  auto i = make([](NodeDoc& n) { n.extras.edit().shadow_2d = "maybe"; });
  EXPECT_EQ(w.get<m::Shadow2D>(i), nullptr);
  i = make([](NodeDoc& n) { n.extras.edit().shadow_2d = "  OFF \t"; });
  EXPECT_EQ(w.get<m::Shadow2D>(i)->mode, 2);

  // Sorting is merged from two fields. "Y" alone creates it with an empty layer, order 0 and the y
  // flag set, while "x" alone creates nothing. With both fields given, the layer and order come
  // from the pair and the flag from the mode, after trimming.
  i = make([](NodeDoc& n) { n.extras.edit().sort_mode = "Y"; });
  EXPECT_EQ(*w.get<m::Sorting>(i), (m::Sorting{"", 0, true}));
  i = make([](NodeDoc& n) { n.extras.edit().sort_mode = "x"; });
  EXPECT_EQ(w.get<m::Sorting>(i), nullptr);
  i = make([](NodeDoc& n) {
    NodeExtrasDoc& x = n.extras.edit();
    x.sorting = std::pair{std::string("Front"), -3};
    x.sort_mode = " y ";
  });
  EXPECT_EQ(*w.get<m::Sorting>(i), (m::Sorting{"Front", -3, true}));

  i = make([](NodeDoc& n) {
    Camera2DDoc c;
    c.follow = "hero";
    c.dead_zone = {1.0f, 2.0f};
    c.limit_max = {5.0f, 6.0f};
    n.extras.edit().camera_2d = c;
  });
  const auto* cam = w.get<vexmora_core::camera2d::Camera2D>(i);
  EXPECT_EQ(cam->follow, "hero");
  EXPECT_EQ(cam->dead_zone, (vexmora_core::ecs::Vec2{1.0f, 2.0f}));
  EXPECT_EQ(cam->limit_max, (vexmora_core::ecs::Vec2{5.0f, 6.0f}));
  EXPECT_EQ(cam->smoothing, 0.15f);
  // The document does not supply the follow position or the started flag. They belong to the
  // running camera and begin at zero and false.
  EXPECT_EQ(cam->follow_pos, (vexmora_core::ecs::DVec2{}));
  EXPECT_FALSE(cam->follow_started);
}

TEST(InsertNodeComponents, BodyShapeSlopeAndReplicationMode) {
  struct Case {
    bool capsule, boxed;
    float slope;
    std::uint8_t shape;
    float slope_out;
  };
  // Boxed wins over capsule: both flags together give shape 2, capsule alone 1, neither 0. The
  // slope limit is clamped to 0 to 90 degrees, so 120 becomes 90 and -5 becomes 0.
  const Case cases[] = {{false, false, 45.0f, 0, 45.0f},
                        {true, false, 120.0f, 1, 90.0f},
                        {true, true, -5.0f, 2, 0.0f},
                        {false, true, 90.0f, 2, 90.0f}};
  World w;
  for (const auto& c : cases) {
    NodeDoc n = named("body");
    n.rigidbody = RigidBodyDoc{};
    n.rigidbody->capsule = c.capsule;
    n.rigidbody->boxed = c.boxed;
    n.rigidbody->slope_limit = c.slope;
    n.rigidbody->mode = BodyModeDoc::Kinematic;
    const auto* b = w.get<m::RigidBody>(insert_node_components(n, w).index);
    EXPECT_EQ(b->shape, c.shape);
    EXPECT_EQ(b->slope_limit, c.slope_out);
    EXPECT_EQ(b->mode, m::RigidBody::kKinematic);
  }

  struct Net {
    bool predicted, rollback;
    std::uint8_t mode;
  };
  // Rollback outranks prediction: with both set the mode is 2, the same as for rollback alone. The
  // other fields are copied, and a freshly spawned entity has no owner.
  for (const Net c : {Net{false, false, 0}, Net{true, false, 1}, Net{false, true, 2}, Net{true, true, 2}}) {
    NodeDoc n = named("net");
    auto& net = n.extras.edit().net.emplace();
    net.predicted = c.predicted;
    net.rollback = c.rollback;
    net.interp_delay = 9;
    const auto* r = w.get<vexmora_core::net::Replicated>(insert_node_components(n, w).index);
    EXPECT_EQ(r->mode, c.mode);
    EXPECT_EQ(r->interp_delay, 9);
    EXPECT_FALSE(r->owner.has_value());
  }
}

TEST(InstantiateScene, FromSceneText) {
  // A child before its parent, a bone attachment, the scene's own sky, and a
  // lighting record with values out of range.
  const auto scene = read_scene_text(R"((
    name: "demo",
    lighting: (refraction_layers: 9, fog_steps: 1),
    nodes: [
        (name: "sword", parent_id: Some(7), attachment: Some((bone: "RightHand"))),
        (name: "hero", id: Some(7), matter: Mesh(asset_path: "hero.glb")),
        (name: "sky", matter: Skybox(size: 900.0), parent: Some(2)),
    ],
))");
  ASSERT_TRUE(scene.has_value()) << scene.error().to_string();
  World w;
  instantiate_scene(*scene, w);
  std::vector<std::string> names;
  for (const auto& e : w.column<m::Name>()->dense()) names.push_back(e.value.value);
  EXPECT_EQ(names, (std::vector<std::string>{"sword", "hero", "sky", "Lighting", "Post Processing"}));
  // Indices follow the node list: sword 0, hero 1, sky 2. The lighting entity comes next, which is
  // why its Light is read at index 3 below.
  const Entity sword{0, 0};
  EXPECT_EQ(parent_name(w, sword), "hero");
  EXPECT_EQ(w.get<m::BoneAttach>(sword.index)->bone, "RightHand");
  EXPECT_EQ(parent_name(w, Entity{2, 0}), std::nullopt);  // names itself
  EXPECT_EQ(w.get<m::Matter>(2)->as<m::Matter::Skybox>()->size, 900.0f);
  const m::Light* light = w.get<m::Light>(3);
  // The text asks for 9 refraction layers and 1 fog step; clamping brings them to the upper bound
  // of 4 and the lower bound of 2.
  EXPECT_EQ(light->refraction_layers, 4u);
  EXPECT_EQ(light->fog_steps, 2u);
}

// ---- additive scenes ----

std::vector<std::string> live_names(const World& w) {
  std::vector<std::string> out;
  for (const auto& e : w.column<m::Name>()->dense()) out.push_back(e.value.value);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AdditiveScene, LoadThenUnloadLeavesTheWorldAsItWas) {
  SceneDoc base;
  base.nodes = {link("ground", 1, {}, {}), link("player", {}, 1, {})};
  World w;
  instantiate_scene(base, w);
  const auto names_before = live_names(w);

  // The level reuses id 1, which "ground" in the base scene also has. Links resolve within the
  // list being spawned, so "door" must hang under "room" and not under "ground".
  const std::vector<NodeDoc> level = {link("room", 1, {}, {}), link("door", {}, 1, {}), link("lamp", {}, {}, 1)};
  const auto spawned = spawn_tagged_scene(level, w, "Level");
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_EQ(w.get<m::SceneTag>(spawned[2].index)->value, "Level");
  EXPECT_EQ(parent_name(w, spawned[1]), "room");
  EXPECT_EQ(w.column<m::Light>()->size(), 1u);  // no second lighting entity

  // A node a script hangs under the scene goes with it; one without Matter
  // is not picked up as a descendant.
  const Entity extra = w.spawn();
  w.insert(extra, m::Name{"spawned by script"});
  w.insert(extra, m::Matter{});
  w.insert(extra, m::Parent{spawned[1]});
  const Entity no_matter = w.spawn();
  w.insert(no_matter, m::Name{"marker"});
  w.insert(no_matter, m::Parent{spawned[0]});

  EXPECT_EQ(despawn_tagged_scene(w, "level"), 0u);  // names compare exactly
  // The count covers the three tagged nodes and the script's entity below "door", which carries no
  // tag itself.
  EXPECT_EQ(despawn_tagged_scene(w, "Level"), 4u);
  EXPECT_FALSE(w.is_alive(extra));
  EXPECT_TRUE(w.is_alive(no_matter));
  for (const Entity e : spawned) EXPECT_FALSE(w.is_alive(e));

  // The marker survived the unload, so it has to be removed by hand before the names can match the
  // earlier snapshot.
  w.despawn(no_matter);
  EXPECT_EQ(live_names(w), names_before);
  EXPECT_EQ(despawn_tagged_scene(w, "Level"), 0u);
}

TEST(AdditiveScene, SameNameTwiceIsRemovedByOneUnload) {
  World w;
  EXPECT_EQ(despawn_tagged_scene(w, "Never"), 0u);  // no tag column yet
  const std::vector<NodeDoc> level = {named("a"), named("b")};
  spawn_tagged_scene(level, w, "Arena");
  spawn_tagged_scene(level, w, "Arena");
  spawn_tagged_scene(level, w, "Other");
  EXPECT_TRUE(spawn_tagged_scene({}, w, "Empty").empty());

  // Taken while tagged scenes are loaded, so the unload of "Never" has a tag column to search this
  // time. Finding no match must still leave both the change counter and the journal as they were.
  const auto changes = w.changes();
  const auto journal = w.journal().size();
  EXPECT_EQ(despawn_tagged_scene(w, "Never"), 0u);
  EXPECT_EQ(w.changes(), changes);
  EXPECT_EQ(w.journal().size(), journal);

  // Both loads of "Arena" go at once, two nodes each. The remaining "a" and "b" belong to "Other",
  // whose node names are identical, so the tag and not the node name decides.
  EXPECT_EQ(despawn_tagged_scene(w, "Arena"), 4u);
  EXPECT_EQ(live_names(w), (std::vector<std::string>{"a", "b"}));
}

// A count of zero turns each report into a warning: for a load the scene had no nodes, for an
// unload the name matched nothing. Otherwise the report is informational and includes the count.
TEST(AdditiveScene, ConsoleReports) {
  using vexmora_core::log::Level;
  EXPECT_EQ(additive_load_report("Level 2", 14),
            (SceneReport{Level::Info, "vexmora_scene", "⏵ scene + Level 2 (14 nodes)"}));
  EXPECT_EQ(additive_load_report("Empty", 0),
            (SceneReport{Level::Warning, "vexmora_scene",
                         "scene.load(\"Empty\", {additive = true}): the scene has no nodes"}));
  EXPECT_EQ(unload_report("Level 2", 15),
            (SceneReport{Level::Info, "vexmora_scene", "⏵ scene − Level 2 (15 nodes)"}));
  EXPECT_EQ(unload_report("Nope", 0),
            (SceneReport{Level::Warning, "vexmora_scene",
                         "scene.unload(\"Nope\"): no additively-loaded scene by that name"}));
}

TEST(AdditiveScene, DescendantsDeeperThanTheLinkLimitStay) {
  World w;
  const std::vector<NodeDoc> level = {named("root")};
  const Entity root = spawn_tagged_scene(level, w, "Deep")[0];
  // A chain of 65 entities below the root, the deepest made first so that
  // each walk up has to reach the tagged root itself.
  std::vector<Entity> chain(65);  // chain[k] hangs k + 1 links below the root
  for (int k = 64; k >= 0; --k) {
    chain[k] = w.spawn();
    w.insert(chain[k], m::Matter{});
  }
  // Linking needs its own loop: chain[k] is spawned before chain[k - 1], so the parent does not
  // exist yet during the first one.
  for (int k = 0; k < 65; ++k) w.insert(chain[k], m::Parent{k == 0 ? root : chain[k - 1]});

  // The root and chain[0] to chain[63] make 1 + 64 = 65 removed entities. Changing the link limit
  // changes this number as well as the two checks below.
  EXPECT_EQ(despawn_tagged_scene(w, "Deep"), 65u);
  EXPECT_FALSE(w.is_alive(chain[63]));  // 64 links down: found
  EXPECT_TRUE(w.is_alive(chain[64]));   // 65 links down: beyond the walk
}

}  // namespace
