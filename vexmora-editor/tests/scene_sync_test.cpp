// The scene-to-renderer sync on the no-op device: occluder keys and who
// qualifies, one bake per shape, the atlas order, the budget notice, the
// terrain palette mask, and the material texture preload.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <tuple>

#include "render/preload.hpp"
#include "render/scene_sync.hpp"
#include "support/model_files.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "vexmora_assets/image_encode.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/material.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_field/chunks.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_script/world_requests.hpp"
#include "vexmora_gi/lib.hpp"
#include "vexmora_vfx/sim.hpp"

namespace scene_sync_test {
using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
namespace vm = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::matter::Matter;

struct SyncEditor {
  std::filesystem::path dir;
  std::unique_ptr<app::Editor> e;

  explicit SyncEditor(const char* name) : dir(model_project(name)), e(models_editor(dir, false)) {
    e->window.raymarch = vexmora_render::create_raymarcher(*e->window.gpu);
  }
  Entity mesh(const std::string& path, Transform t = {}, bool collidable = true) {
    const Entity entity = e->world.entities.spawn();
    e->world.entities.insert(entity, Matter{Matter::Mesh{path}});
    e->world.entities.insert(entity, t);
    if (collidable) e->world.entities.insert(entity, vm::Collidable{});
    return entity;
  }
  std::size_t console_count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& entry : e->app.console.entries())
      if (entry.text.starts_with(prefix)) n += entry.count;
    return n;
  }
};

TEST(SceneSync, KeysQuantiseToThousandthsAndOrderByPathThenNumbers) {
  struct Case {
    float in;
    std::int32_t out;
  };
  for (const Case c : {Case{0.0015f, 2}, Case{-0.0015f, -2}, Case{std::nanf(""), 0}, Case{3e9f, 2147483647},
                       Case{-3e9f, std::numeric_limits<std::int32_t>::min()}, Case{1.0f, 1000}})
    EXPECT_EQ(render::quantise_thousandths(c.in), c.out) << c.in;

  const render::OccluderKey a{"a", {0, 0, 0, 1000}, {1000, 1000, 1000}};
  render::OccluderKey ab = a;
  ab.asset_path = "ab";
  render::OccluderKey turned = a;
  turned.rotation[0] = -5;
  EXPECT_LT(a, ab);
  EXPECT_LT(turned, a);  // same path: the rotation decides, signed
  const render::OccluderKey b{"b", {-9, 0, 0, 0}, {0, 0, 0}};
  EXPECT_LT(a, b);
}

TEST(SceneSync, OnlyStaticCollidableMeshesThatCastQualify) {
  SyncEditor s("scene_sync_qualify_");
  auto& w = s.e->world.entities;
  const Entity plain = s.mesh("models/tri.gltf");
  const Entity body = s.mesh("models/tri.gltf");
  w.insert(body, vm::RigidBody{});
  const Entity static_body = s.mesh("models/tri.gltf");
  vm::RigidBody fixed;
  fixed.mode = vm::RigidBody::kStatic;
  w.insert(static_body, fixed);
  const Entity collider_only = s.mesh("models/tri.gltf", {}, false);
  w.insert(collider_only, vm::MeshCollider{});
  const Entity dark = s.mesh("models/tri.gltf");
  w.insert(dark, vm::CastShadow{false});
  const Entity lit = s.mesh("models/tri.gltf");
  w.insert(lit, vm::CastShadow{true});
  (void)s.mesh("models/tri.gltf", {}, false);  // not collidable
  std::vector<Entity> got;
  for (const auto& c : render::occluder_candidates(w)) got.push_back(c.entity);
  EXPECT_EQ(got, (std::vector<Entity>{plain, collider_only, lit}));
}

TEST(SceneSync, OneBakePerShapeKeptThroughMovesAndNoiseAndPrunedWithItsLastNode) {
  SyncEditor s("scene_sync_share_");
  const Entity first = s.mesh("models/tri.gltf");
  const Entity second = s.mesh("models/tri.gltf");
  render::sync_scene_to_renderer(*s.e);
  const auto& r = s.e->render;
  EXPECT_EQ(r.occluders.size(), 2u);
  EXPECT_EQ(r.occluder_cache.size(), 1u);
  EXPECT_EQ(r.occluder_slots.size(), 1u);
  EXPECT_EQ(r.occluders.at(first.to_bits()).volume, r.occluders.at(second.to_bits()).volume);
  EXPECT_EQ(s.console_count("baked shadow occluder for models/tri.gltf (1 tris"), 1u);

  // A move and a rotation below a thousandth keep the key: nothing is baked.
  Transform moved;
  moved.position = {5.0, 1.0, -2.0};
  moved.rotation = vexmora_core::math::quat_xyzw(0.0004f, 0.0f, 0.0f, 1.0f);
  s.e->world.entities.insert(first, moved);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_EQ(s.console_count("baked shadow occluder"), 1u);

  // The bake list is placed at the node, plus the volume's own centre.
  const auto bakes = render::occluder_bakes(s.e->world.entities, r);
  ASSERT_EQ(bakes.size(), 2u);
  for (const auto& b : bakes)
    if (b.entity == first.index) {
      const auto& v = *r.occluders.at(first.to_bits()).volume;
      EXPECT_NEAR(b.center.x, 5.0 + v.centre.x, 1e-6);
    }

  // A new scale is a new shape; the old one goes when no node shows it.
  Transform big;
  big.scale = {2.0f, 2.0f, 2.0f};
  s.e->world.entities.insert(first, big);
  s.e->world.entities.insert(second, big);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_EQ(s.console_count("baked shadow occluder"), 2u);
  ASSERT_EQ(r.occluder_cache.size(), 1u);
  EXPECT_EQ(r.occluder_cache.begin()->first.scale[0], 2000);

  s.e->world.entities.despawn(first);
  s.e->world.entities.despawn(second);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(r.occluders.empty());
  EXPECT_TRUE(r.occluder_cache.empty());
  EXPECT_TRUE(r.occluder_slots.empty());
}

// A model is baked once in its own frame whatever its nodes' rotations: each
// node's entry in the bake list carries its turn, and its centre is the
// volume's own centre turned with it. Turning a node later bakes nothing.
TEST(SceneSync, NodesTurnedAnyWayShareTheirModelsBakeAndCarryTheirTurn) {
  SyncEditor s("scene_sync_turned_");
  const auto about = [](float angle, vexmora_core::math::Vec3 axis) {
    Transform t;
    t.rotation = glm::angleAxis(angle, axis);
    return t;
  };
  const Entity plain = s.mesh("models/tri.gltf");
  Transform quarter = about(1.5707964f, {0.0f, 1.0f, 0.0f});
  quarter.position = {3.0, 0.0, 0.0};
  const Entity turned = s.mesh("models/tri.gltf", quarter);
  const Entity tilted = s.mesh("models/tri.gltf", about(0.3f, {1.0f, 0.0f, 0.0f}));
  render::sync_scene_to_renderer(*s.e);
  const auto& r = s.e->render;
  ASSERT_EQ(r.occluders.size(), 3u);
  EXPECT_EQ(r.occluder_cache.size(), 1u);
  EXPECT_EQ(r.occluder_slots.size(), 1u);
  EXPECT_EQ(s.console_count("baked shadow occluder for models/tri.gltf"), 1u);
  EXPECT_EQ(r.occluders.at(plain.to_bits()).volume, r.occluders.at(turned.to_bits()).volume);
  EXPECT_EQ(r.occluders.at(plain.to_bits()).volume, r.occluders.at(tilted.to_bits()).volume);

  const auto& volume = *r.occluders.at(plain.to_bits()).volume;
  const auto check = [&](const char* what) {
    for (const auto& b : render::occluder_bakes(s.e->world.entities, r)) {
      const auto t = vexmora_core::ecs::world_transform(s.e->world.entities, b.entity);
      SCOPED_TRACE(std::string(what) + ", node " + std::to_string(b.entity));
      EXPECT_LT(std::abs(std::abs(glm::dot(b.rotation, t.rotation)) - 1.0f), 1e-6f) << "the node's own turn";
      const vexmora_core::math::DVec3 centre = t.position + vexmora_core::math::DVec3(t.rotation * volume.centre);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(b.center[a], centre[a], 1e-5) << a;
      EXPECT_EQ(b.half, volume.half);
    }
  };
  check("as placed");

  s.e->world.entities.insert(plain, about(2.0f, {0.0f, 0.0f, 1.0f}));
  render::sync_scene_to_renderer(*s.e);
  EXPECT_EQ(s.console_count("baked shadow occluder"), 1u);
  check("after a turn");
}

// A scene switch takes the old scene's shapes away a frame or two before
// the next scene (or the part it loads under it) brings the same ones back:
// they come back without a second bake, and stay out of the cache between.
TEST(SceneSync, AShapeThatComesBackSoonIsNotBakedAgain) {
  SyncEditor s("scene_sync_return_");
  const Entity first = s.mesh("models/tri.gltf");
  render::sync_scene_to_renderer(*s.e);
  s.e->world.entities.despawn(first);
  render::sync_scene_to_renderer(*s.e);
  const auto& r = s.e->render;
  EXPECT_TRUE(r.occluders.empty());
  EXPECT_TRUE(r.occluder_cache.empty());
  const Entity again = s.mesh("models/tri.gltf");
  render::sync_scene_to_renderer(*s.e);
  EXPECT_EQ(s.console_count("baked shadow occluder"), 1u);
  ASSERT_EQ(r.occluders.size(), 1u);
  EXPECT_EQ(r.occluder_cache.size(), 1u);
  EXPECT_EQ(r.occluder_slots.size(), 1u);
  EXPECT_TRUE(r.occluders.at(again.to_bits()).volume);
}

// A shape the play step brought is baked on a worker beside the rest of the
// frame: the next sync takes that bake (one bake, the volume the sync's own
// would be, its share held), and one whose node went before it is kept for
// the node's return like any shape no node shows.
TEST(SceneSync, AShapeBakedAheadIsTheOneTheSyncTakes) {
  SyncEditor own("scene_sync_own_");
  (void)own.mesh("models/tri.gltf");
  render::sync_scene_to_renderer(*own.e);
  ASSERT_EQ(own.e->render.occluder_cache.size(), 1u);
  const auto& expected = *own.e->render.occluder_cache.begin()->second;

  SyncEditor s("scene_sync_ahead_");
  auto& r = s.e->render;
  const Entity first = s.mesh("models/tri.gltf");
  render::bake_occluders_ahead(*s.e);
  render::bake_occluders_ahead(*s.e);  // the shape already baking starts nothing more
  ASSERT_EQ(r.occluder_bakes_ahead.size(), 1u);
  EXPECT_GT(r.occluder_bakes_ahead.begin()->second.held.bytes(), 0u);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(r.occluder_bakes_ahead.empty());
  ASSERT_EQ(r.occluders.size(), 1u);
  const auto& taken = *r.occluders.at(first.to_bits()).volume;
  EXPECT_EQ(taken.distances, expected.distances);
  EXPECT_EQ(std::tie(taken.nx, taken.ny, taken.nz), std::tie(expected.nx, expected.ny, expected.nz));
  EXPECT_EQ(r.occluder_holds.size(), 1u);
  EXPECT_EQ(s.console_count("baked shadow occluder"), 1u);

  Transform turned;
  turned.scale = {2.0, 2.0, 2.0};
  const Entity gone = s.mesh("models/tri.gltf", turned);
  render::bake_occluders_ahead(*s.e);
  ASSERT_EQ(r.occluder_bakes_ahead.size(), 1u);
  s.e->world.entities.despawn(gone);
  s.e->world.entities.despawn(first);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(r.occluder_bakes_ahead.empty());
  EXPECT_EQ(r.occluders_kept.size(), 2u);
  (void)s.mesh("models/tri.gltf", turned);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_EQ(r.occluders.size(), 1u);
  EXPECT_EQ(s.console_count("baked shadow occluder"), 2u) << "the kept bake is taken, none made";
}

// A layer a script asks for is spawned by the next frame's play step and met
// by the sync after it: its shapes start baking in the frame that asked, from
// its document, and the sync that meets its nodes takes that bake (none made
// there). A layer that never comes leaves its finished bake as a shape no
// node shows once its nodes are overdue, so it holds no place ahead.
TEST(SceneSync, ALayerAskedForStartsBakingItsShapesBeforeItsNodesExist) {
  SyncEditor s("scene_sync_layer_");
  auto& r = s.e->render;
  std::filesystem::create_directories(s.dir / "scenes");
  write_file(s.dir / "scenes/yard.ron",
             "SceneDoc(name: \"Yard\", nodes: [\n"
             "  (name: \"Rock\", transform: (translation: (0.0, 1.0, 0.0), scale: (2.0, 2.0, 2.0)),\n"
             "   matter: Mesh(asset_path: \"models/tri.gltf\"), collidable: true),\n"
             "  (name: \"Loose\", matter: Mesh(asset_path: \"models/tri.gltf\")),\n"
             "])\n");
  s.e->frame.frame_counter = 10;
  s.e->frame.scene_requests.push_back(vexmora_script::LoadLayer{vexmora_core::math::DVec3(5, 0, 0), "yard"});
  render::bake_occluders_ahead(*s.e);
  ASSERT_EQ(r.occluder_bakes_ahead.size(), 1u) << "the collidable node alone";
  EXPECT_EQ(r.occluder_bakes_ahead.begin()->first.scale, (std::array<std::int32_t, 3>{2000, 2000, 2000}));

  s.e->frame.scene_requests.clear();
  ++s.e->frame.frame_counter;
  render::sync_scene_to_renderer(*s.e);  // the layer's nodes are not there yet
  EXPECT_EQ(r.occluder_bakes_ahead.size(), 1u);
  Transform rock;
  rock.position = {5, 1, 0};
  rock.scale = {2, 2, 2};
  const Entity spawned = s.mesh("models/tri.gltf", rock);
  ++s.e->frame.frame_counter;
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(r.occluder_bakes_ahead.empty());
  ASSERT_EQ(r.occluders.size(), 1u);
  EXPECT_TRUE(r.occluders.at(spawned.to_bits()).volume);
  EXPECT_EQ(s.console_count("baked shadow occluder"), 1u) << "the bake made ahead is the one taken";

  // Asked for, then never loaded.
  write_file(s.dir / "scenes/far.ron",
             "SceneDoc(name: \"Far\", nodes: [(name: \"Rock\", transform: (scale: (3.0, 3.0, 3.0)),\n"
             "  matter: Mesh(asset_path: \"models/tri.gltf\"), collidable: true)])\n");
  s.e->frame.scene_requests.push_back(vexmora_script::LoadLayer{std::nullopt, "far"});
  render::bake_occluders_ahead(*s.e);
  ASSERT_EQ(r.occluder_bakes_ahead.size(), 1u);
  s.e->frame.scene_requests.clear();
  r.occluder_bakes_ahead.begin()->second.baked.wait();
  ++s.e->frame.frame_counter;
  render::sync_scene_to_renderer(*s.e);
  EXPECT_EQ(r.occluder_bakes_ahead.size(), 1u) << "its nodes could still come";
  ++s.e->frame.frame_counter;
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(r.occluder_bakes_ahead.empty());
  EXPECT_EQ(r.occluders_kept.size(), 1u);
}

TEST(SceneSync, AModelThatFailsIsRetriedEachFrameWithAWarning) {
  SyncEditor s("scene_sync_fail_");
  const Entity broken = s.mesh("models/none.gltf");
  render::bake_occluders_ahead(*s.e);
  render::sync_scene_to_renderer(*s.e);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(s.e->render.occluders.empty());
  EXPECT_EQ(s.console_count("shadow occluder: failed to load models/none.gltf"), 2u);
  // Not baked ahead again while it is shown; forgotten once nothing shows it.
  EXPECT_EQ(s.e->render.occluder_ahead_failed.size(), 1u);
  s.e->world.entities.despawn(broken);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(s.e->render.occluder_ahead_failed.empty());
}

TEST(SceneSync, TerrainsComeFirstByIdThenShapesAndTheBudgetNoticeShowsOnce) {
  SyncEditor s("scene_sync_atlas_");
  s.e->project.config().shadow_volumes = 0;
  for (std::uint32_t id : {7u, 2u, 5u}) {
    const Entity t = s.e->world.entities.spawn();
    Matter::Terrain terrain;
    terrain.id = id;
    s.e->world.entities.insert(t, Matter{terrain});
    terrain::ResidentTerrain resident{{}, vexmora_field::Field(1.0f)};
    resident.volume.nx = resident.volume.ny = resident.volume.nz = 2;
    resident.volume.distances.assign(8, 1.0f);
    resident.volume.colours.assign(8, 0xffffffffu);
    resident.volume.half = {1.0f, 1.0f, 1.0f};
    s.e->terrain.resident_terrains.emplace(t.to_bits(), std::move(resident));
  }
  // Nothing qualifies yet: only the dirty flag packs the terrains.
  render::sync_scene_to_renderer(*s.e);
  EXPECT_TRUE(s.e->render.terrain_slots.empty());
  s.e->render.field_volumes_dirty = true;
  render::sync_scene_to_renderer(*s.e);
  EXPECT_FALSE(s.e->render.field_volumes_dirty);
  std::vector<std::uint32_t> ids;
  for (const Entity t : s.e->render.terrain_slots)
    ids.push_back(s.e->world.entities.get<Matter>(t.index)->as<Matter::Terrain>()->id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 5, 7}));
  // A terrain drawn as its far impostor keeps no slot; near again, it has one.
  const auto repack = [&] {
    s.e->render.field_volumes_dirty = true;
    render::sync_scene_to_renderer(*s.e);
    ids.clear();
    for (const Entity t : s.e->render.terrain_slots)
      ids.push_back(s.e->world.entities.get<Matter>(t.index)->as<Matter::Terrain>()->id);
    return ids;
  };
  for (const auto& [bits, resident] : s.e->terrain.resident_terrains)
    if (s.e->world.entities.get<Matter>(Entity::from_bits(bits).index)->as<Matter::Terrain>()->id == 5)
      s.e->terrain.terrain_meshes[bits].far = true;
  EXPECT_EQ(repack(), (std::vector<std::uint32_t>{2, 7}));
  for (auto& [bits, state] : s.e->terrain.terrain_meshes) state.far = false;
  EXPECT_EQ(repack(), (std::vector<std::uint32_t>{2, 5, 7}));

  (void)s.mesh("models/tri.gltf");
  render::sync_scene_to_renderer(*s.e);
  const auto& slots = s.e->render.occluder_slots;
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots.begin()->second, 3u);
  (void)s.mesh("models/tri.gltf", {}, true);
  render::sync_scene_to_renderer(*s.e);
  EXPECT_EQ(s.console_count("1 collidable meshes cast distance-field shadows and 0 fit at once"), 1u);
  EXPECT_EQ(s.console_count("2 collidable meshes"), 0u);  // shown once per run
}

TEST(SceneSync, PaletteMaskMarksOnlyNamedPixelatedSlots) {
  SyncEditor s("scene_sync_palette_");
  auto& t = s.e->terrain;
  t.terrain_palette.textures[0] = "";
  t.terrain_palette.textures[1] = "textures/a.png";  // no settings: Pixelated
  write_file(s.dir / ".vexmora" / "textures.ron", "{\"textures/b.png\": (filter: Smooth)}");
  s.e->project.texture_settings = project::read_texture_settings(s.dir);
  t.terrain_palette.textures[2] = "textures/b.png";
  t.terrain_palette_dirty = true;
  render::sync_scene_to_renderer(*s.e);
  EXPECT_FALSE(t.terrain_palette_dirty);
  EXPECT_EQ(s.e->render.terrain_palette_mask, 0b10u);
  EXPECT_TRUE(s.e->window.raymarch->terrain_palette_made);
  // The raster samples the same slots nearest.
  EXPECT_EQ(s.e->window.raster->terrain_nearest_mask, 0b10u);
}

TEST(SceneSync, GiTextureFollowsTheProbeNodeAndTheLoadedGrid) {
  SyncEditor s("scene_sync_gi_");
  auto& w = s.e->world.entities;
  const auto& gi = s.e->window.raymarch->gi_probes;
  const auto extent = [&] {
    const auto e = gi.texture.size();
    return std::array<std::uint32_t, 3>{e.width, e.height, e.depth_or_array_layers};
  };
  const std::array<std::uint32_t, 3> stand_in{4, 1, 1};
  vexmora_gi::BakedGi grid;
  grid.nx = 3;
  grid.ny = 2;
  grid.nz = 5;
  grid.half = vexmora_core::math::Vec3(2.0f);
  grid.probes.resize(30);
  render::install_baked_gi(s.e->render, grid);

  // A grid without a switched-on probe node is not shown.
  Matter::LightProbes settings;
  settings.enabled = false;
  const Entity off = w.spawn();
  w.insert(off, Matter{settings});
  render::refresh_gi_texture(*s.e);
  EXPECT_EQ(extent(), stand_in);
  EXPECT_EQ(gi.on, 0.0f);

  settings.enabled = true;
  const Entity node = w.spawn();
  w.insert(node, Matter{settings});
  w.insert(node, Transform{});
  render::refresh_gi_texture(*s.e);
  EXPECT_EQ(extent(), (std::array<std::uint32_t, 3>{12, 2, 5}));
  EXPECT_EQ(gi.on, 1.0f);

  struct Step {
    const char* what;
    std::function<void()> change;
    bool uploads;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, false},
      {"the node moved", [&] { w.get_mut<Transform>(node.index)->position.x = 1.0; }, true},
      {"leak changed", [&] { w.get_mut<Matter>(node.index)->as<Matter::LightProbes>()->leak = 0.5f; }, true},
      {"a new grid was installed", [&] { render::install_baked_gi(s.e->render, grid); }, true},
  };
  for (const Step& step : steps) {
    const auto before = gi.texture.impl;
    step.change();
    render::refresh_gi_texture(*s.e);
    EXPECT_EQ(gi.texture.impl != before, step.uploads) << step.what;
  }
  EXPECT_EQ(gi.center.x, 1.0f);

  // A disabled node is passed over: the stand-in again.
  w.insert(node, vm::Disabled{});
  render::refresh_gi_texture(*s.e);
  EXPECT_EQ(extent(), stand_in);
  EXPECT_EQ(gi.on, 0.0f);
}

TEST(ScenePreload, EffectAssetsOncePerReferenceInEffectOrder) {
  SyncEditor s("scene_preload_vfx_");
  const auto track = [](vexmora_vfx::RenderKind kind, std::optional<std::string> texture, std::string model = {}) {
    vexmora_vfx::VfxTrack t;
    t.render = kind;
    t.texture = std::move(texture);
    t.asset_path = std::move(model);
    return t;
  };
  using K = vexmora_vfx::RenderKind;
  auto first = std::make_shared<vexmora_vfx::VfxEffect>();
  first->tracks = {track(K::Billboard, std::nullopt), track(K::Beam, "beam.png"), track(K::Billboard, "spark.png"),
                   track(K::Mesh, "ignored.png", "")};
  auto second = std::make_shared<vexmora_vfx::VfxEffect>();
  second->tracks = {track(K::Billboard, "spark.png"), track(K::Mesh, std::nullopt, "models/tri.gltf"),
                    track(K::Billboard, "")};
  s.e->vfx.registry = {{"a", {}, first}, {"b", {}, second}, {"c", {}, nullptr}};
  const auto refs = render::vfx_asset_references(s.e->vfx.registry);
  EXPECT_EQ(refs.textures, (std::vector<std::string>{"beam.png", "spark.png"}));
  EXPECT_EQ(refs.models, (std::vector<std::string>{"models/tri.gltf"}));

  render::sync_vfx_assets(*s.e);
  EXPECT_TRUE(s.e->project.models.loaded_models.contains("models/tri.gltf"));
  // An effect of billboards without textures loads nothing.
  s.e->vfx.registry = {{"plain", {}, std::make_shared<vexmora_vfx::VfxEffect>(vexmora_vfx::VfxEffect{
                                         "plain", {track(K::Billboard, std::nullopt)}})}};
  const auto plain = render::vfx_asset_references(s.e->vfx.registry);
  EXPECT_TRUE(plain.textures.empty() && plain.models.empty());
}

TEST(ScenePreload, MaterialTexturesInLoadOrderOnlyWhenMissing) {
  SyncEditor s("scene_preload_order_");
  auto& w = s.e->world.entities;
  vexmora_core::material::Material single;
  single.texture = "base.png";
  single.normal_map = "normal.png";
  single.ao_map = "ao.png";
  const Entity a = w.spawn();
  w.insert(a, single);
  vexmora_core::material::ObjectMaterials parts;
  parts.parts["z"].texture = "z.png";
  parts.parts["a"].texture = "a.png";
  parts.parts["a"].roughness_map = "rough.png";
  const Entity b = w.spawn();
  w.insert(b, parts);
  const Entity map = w.spawn();
  Matter::Tilemap tiles;
  tiles.tileset = "tilesets/grass";
  w.insert(map, Matter{tiles});
  const Entity lost = w.spawn();
  tiles.tileset = "tilesets/none";
  w.insert(lost, Matter{tiles});
  vexmora_tiles::TileSet grass;
  // Sheet names are taken without the blanks around them; blanks alone name
  // nothing.
  grass.texture = "  grass.png  ";
  grass.pages.push_back({"page.png\t", 1, 1});
  grass.pages.push_back({"   ", 1, 1});
  s.e->project.tilesets.emplace("tilesets/grass", grass);
  project::register_texture_name(s.e->project.textures, "base.png", 0);

  EXPECT_EQ(render::material_texture_references(w, s.e->project.textures, s.e->project.tilesets),
            (std::vector<std::string>{"a.png", "z.png", "normal.png", "ao.png",
                                      "rough.png", "grass.png", "page.png"}));
}

TEST(ScenePreload, RevisionZeroScansEveryCallAndAnUnchangedOneSkipsTheScan) {
  SyncEditor s("scene_preload_revision_");
  auto& w = s.e->world.entities;
  const auto holds = [&](const char* name) { return s.e->project.textures.texture_ids.contains(name); };
  const auto material = [&](const char* texture) {
    vexmora_core::material::Material m;
    m.texture = texture;
    w.insert(w.spawn(), m);
  };
  const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  const auto png = vexmora_assets::encode_png(px, 4, 4).value();
  const std::string bytes(png.begin(), png.end());

  material("textures/one.png");
  render::sync_scene_materials(*s.e);  // the file is not there yet
  write_file(s.dir / "textures" / "one.png", bytes);
  render::sync_scene_materials(*s.e);
  EXPECT_TRUE(holds("textures/one.png"));

  render::raise_material_revision(*s.e);
  render::sync_scene_materials(*s.e);
  write_file(s.dir / "textures" / "two.png", bytes);
  material("textures/two.png");
  render::sync_scene_materials(*s.e);
  EXPECT_FALSE(holds("textures/two.png"));
  render::raise_material_revision(*s.e);
  render::sync_scene_materials(*s.e);
  EXPECT_TRUE(holds("textures/two.png"));
}

TEST(ScenePreload, AMaterialOrTileMapTheStoreGainsRaisesTheRevisionAndOtherChangesDoNot) {
  SyncEditor s("scene_preload_journal_");
  auto& w = s.e->world.entities;
  const auto holds = [&](const char* name) { return s.e->project.textures.texture_ids.contains(name); };
  const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  const auto png = vexmora_assets::encode_png(px, 4, 4).value();
  const std::string bytes(png.begin(), png.end());
  for (const char* name : {"late.png", "part.png", "sheet.png"}) write_file(s.dir / "textures" / name, bytes);
  render::raise_material_revision(*s.e);
  render::note_material_changes(*s.e);  // the first look takes the whole store
  render::sync_scene_materials(*s.e);
  const std::uint64_t settled = s.e->render.material_revision;

  // A name, a transform or a spawn alone names no texture.
  const Entity plain = w.spawn();
  w.insert(plain, vexmora_core::matter::Name{"Plain"});
  w.insert(plain, Transform{});
  render::note_material_changes(*s.e);
  EXPECT_EQ(s.e->render.material_revision, settled);

  // A material set later (a spawned prefab, a script's setMaterial), a part
  // material and a tile map of a scene switched to are each loaded.
  vexmora_core::material::Material late;
  late.texture = "textures/late.png";
  w.insert(plain, late);
  vexmora_core::material::ObjectMaterials parts;
  parts.parts["Body"].texture = "textures/part.png";
  w.insert(w.spawn(), parts);
  vexmora_tiles::TileSet sheet;
  sheet.texture = "textures/sheet.png";
  s.e->project.tilesets.emplace("tilesets/late", sheet);
  Matter::Tilemap tiles;
  tiles.tileset = "tilesets/late";
  w.insert(w.spawn(), Matter{tiles});
  render::sync_scene_materials(*s.e);
  EXPECT_FALSE(holds("textures/late.png"));  // the pass alone keeps its gate
  render::note_material_changes(*s.e);
  EXPECT_GT(s.e->render.material_revision, settled);
  render::sync_scene_materials(*s.e);
  for (const char* name : {"textures/late.png", "textures/part.png", "textures/sheet.png"})
    EXPECT_TRUE(holds(name)) << name;
}

}  // namespace scene_sync_test
