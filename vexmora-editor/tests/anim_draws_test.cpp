// Model instance draws: static parts on the node matrix, rigged parts on
// their joints, skinned parts on the GPU skin store or skinned on the CPU
// into per-instance variant meshes, and the CPU skinning arithmetic itself.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "anim/draws.hpp"
#include "project/models.hpp"
#include "project/project_state.hpp"
#include "render/render_state.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/mesh.hpp"

namespace anim_draws_test {

using namespace vexmora_editor::anim;
namespace vr = vexmora_render;
using vexmora_anim::Mat4;
using vexmora_anim::Vec3;

Mat4 shift(float x, float y = 0.0f) { return glm::translate(Mat4(1.0f), Vec3(x, y, 0.0f)); }

MeshSkin one_vertex_skin(std::array<std::uint16_t, 4> joints, std::array<float, 4> weights,
                         std::array<float, 3> normal = {0, 0, 1}) {
  MeshSkin skin;
  skin.vertices = {{{0, 0, 0}, normal, {0.25f, 0.75f}}};
  skin.joints = {joints};
  skin.weights = {weights};
  return skin;
}

TEST(AnimDraws, CpuSkinningWeighsTheSlotsItHas) {
  struct Case {
    const char* what;
    std::array<std::uint16_t, 4> joints;
    std::array<float, 4> weights;
    std::array<float, 3> normal;
    Vec3 position;
    std::array<float, 3> skinned_normal;
  };
  const std::vector<Case> cases = {
      {"two halves", {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {0, 0, 1}, {2, 0, 0}, {0, 0, 1}},
      // The two slots past the matrices still count in the sum: M = S0/4 + S1/4.
      {"slots beyond the list", {0, 1, 2, 3}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}},
      {"no weight follows the node", {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1}, {0, 5, 0}, {0, 0, 1}},
      {"negative weights add nothing", {0, 1, 0, 0}, {1.0f, -0.5f, 0, 0}, {0, 0, 1}, {2, 0, 0}, {0, 0, 1}},
      {"a normal of no length", {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, 0, 0}},
      {"a tiny normal keeps its direction", {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}, {1e-22f, 0, 0}, {2, 0, 0}, {1, 0, 0}},
  };
  const std::vector<Mat4> matrices = {shift(1), shift(3)};
  for (const Case& c : cases) {
    std::vector<vexmora_assets::ModelVertex> out;
    cpu_skin_vertices(one_vertex_skin(c.joints, c.weights, c.normal), matrices, shift(0, 5), out);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_NEAR(out[0].position[0], c.position.x, 1e-6) << c.what;
    EXPECT_NEAR(out[0].position[1], c.position.y, 1e-6) << c.what;
    EXPECT_EQ(out[0].normal, c.skinned_normal) << c.what;
    EXPECT_EQ(out[0].uv, (std::array<float, 2>{0.25f, 0.75f})) << c.what;
  }
  // Half of each influence missing halves the vertex's size as well.
  MeshSkin skin = one_vertex_skin({0, 1, 2, 3}, {0.5f, 0.5f, 0.5f, 0.5f});
  skin.vertices[0].position = {0, 2, 0};
  std::vector<vexmora_assets::ModelVertex> out;
  cpu_skin_vertices(skin, matrices, Mat4(1.0f), out);
  EXPECT_NEAR(out[0].position[1], 1.0f, 1e-6);
}

TEST(AnimDraws, SkinMatricesReadIdentityOutsideThePalette) {
  MeshSkin skin;
  skin.skin_joints = {1, 7, 0};
  skin.inverse_binds = {shift(-1), shift(-2)};  // fewer than the slots: two matrices
  std::vector<Mat4> out;
  skin_matrices(skin, std::vector<Mat4>{shift(10), shift(20)}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], shift(19));
  EXPECT_EQ(out[1], shift(-2));
}

TEST(AnimDraws, VariantsStayWithTheirPartAndMoveOnWhenTheMeshChanges) {
  SkinVariantCache cache;
  std::uint32_t next = 100;
  auto make = [&](std::uint32_t) -> std::optional<std::uint32_t> { return next++; };
  EXPECT_EQ(skin_variant_for(cache, 1, 0, 0, 7, make), 100u);
  EXPECT_EQ(skin_variant_for(cache, 1, 0, 0, 7, make), 100u);
  EXPECT_EQ(skin_variant_for(cache, 2, 0, 0, 7, make), 101u);  // another entity, its own copy
  EXPECT_EQ(skin_variant_for(cache, 1, 0, 0, 8, make), 102u);  // the part shows another mesh now
  EXPECT_EQ(skin_variant_for(cache, 3, 0, 0, 7, make), 100u);  // the old copy serves the next entity
  auto fail = [](std::uint32_t) -> std::optional<std::uint32_t> { return std::nullopt; };
  EXPECT_EQ(skin_variant_for(cache, 4, 0, 0, 9, fail), 9u);

  vexmora_core::ecs::World world;
  const auto alive = world.spawn();
  SkinVariantCache kept;
  skin_variant_for(kept, alive.index, alive.generation, 0, 7, make);
  skin_variant_for(kept, alive.index + 1, 0, 0, 7, make);
  recycle_skin_variants(kept, world);
  EXPECT_EQ(kept.assigned.size(), 1u);
  EXPECT_EQ(kept.spare[7], std::vector<std::uint32_t>{104u});
}

// A model of three parts on the no-op GPU: a rigid one on joint 1, a
// skinned one with a skin slot and a skinned one without.
struct Drawer : testing::Test {
  void SetUp() override {
    auto made = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
    ASSERT_TRUE(made) << made.error().message;
    gpu.emplace(std::move(*made));
    raster.emplace(vr::create_raster_tables(*gpu));
    const vr::MeshData tri{{{}, {}, {}}, {0, 1, 2}, std::nullopt};
    for (int i = 0; i < 3; ++i) model.mesh_ids.push_back(vr::upload_model_mesh(*raster, *gpu, tri, std::nullopt));
    model.parts.resize(3);
    model.parts[0].base_color = {0.5f, 0.25f, 1.0f};
    RigBinding rig;
    rig.rest_matrices = {shift(0, 1), shift(0, 2)};
    rig.mesh_joints = {1, 0, 0};
    MeshSkin skin = one_vertex_skin({0, 1, 0, 0}, {1, 0, 0, 0});
    skin.skin_joints = {0, 1};
    skin.inverse_binds = {Mat4(1.0f), Mat4(1.0f)};
    rig.skins = {std::nullopt, skin, skin};
    rig.mesh_slots = {0, 5, 0};
    model.rig = std::move(rig);
    context.raster = &*raster;
    context.gpu = &*gpu;
    context.variants = &variants;
    draw.entity = {4, 1};
    draw.model = shift(100);
  }
  std::optional<vr::Gpu> gpu;
  std::optional<vr::Raster> raster;
  vexmora_editor::project::LoadedModel model;
  SkinVariantCache variants;
  ModelDrawContext context;
  vr::ModelDraw draw;
};

TEST_F(Drawer, StaticPartsKeepTheNodeMatrix) {
  vexmora_editor::project::LoadedModel fixed;
  fixed.mesh_ids = model.mesh_ids;
  fixed.parts = model.parts;
  vr::DrawRecords out;
  model_instance_draws(context, fixed, draw, out);
  ASSERT_EQ(out.meshes.size(), 3u);
  const vr::RasterInstance plain = vr::make_raster_instance(draw.model, vr::InstanceParams{});
  for (const auto& item : out.meshes) EXPECT_EQ(item.instance.m3, plain.m3);
  EXPECT_EQ(out.meshes[0].instance.color.x, 0.5f);  // the part's imported colour
}

TEST_F(Drawer, RiggedPartsFollowThePaletteOrTheRestPose) {
  for (const bool posed : {false, true}) {
    const std::vector<Mat4> palette = {shift(0, 10), shift(0, 20)};
    draw.pose = posed ? &palette : nullptr;
    raster->skin_palette.clear();
    raster->skin_meta.clear();
    vr::DrawRecords out;
    model_instance_draws(context, model, draw, out);
    ASSERT_EQ(out.meshes.size(), 2u);  // the rigid part, then the CPU-skinned one
    ASSERT_EQ(out.skinned.size(), 1u);
    const float joint_y = posed ? 20.0f : 2.0f;
    EXPECT_EQ(out.meshes[0].instance.m3, vexmora_core::math::Vec4(100, joint_y, 0, 1));
    EXPECT_EQ(out.skinned[0].mesh, model.mesh_ids[1]);
    // The GPU path's palette: the node matrix, then one matrix per slot.
    ASSERT_EQ(raster->skin_meta.size(), 1u);
    EXPECT_EQ(raster->skin_meta[0][0], 5u);
    ASSERT_EQ(raster->skin_palette.size(), 3u);
    EXPECT_EQ(raster->skin_palette[1], posed ? shift(0, 10) : shift(0, 1));
    // The part without a slot draws its own copy of the mesh.
    EXPECT_NE(out.meshes[1].mesh, model.mesh_ids[2]);
    EXPECT_EQ(out.meshes[1].mesh, variants.assigned.at({4, 1, 2}).first);
  }
}

TEST_F(Drawer, AProjectShaderSkinsOnTheCpuEvenWithASlot) {
  draw.custom_material = 3u;
  vr::DrawRecords out;
  model_instance_draws(context, model, draw, out);
  EXPECT_TRUE(out.skinned.empty());
  EXPECT_TRUE(out.meshes.empty());
  ASSERT_EQ(out.materials.size(), 3u);
  EXPECT_EQ(out.materials[1].material, 3u);
  EXPECT_EQ(out.materials[1].mesh, variants.assigned.at({4, 1, 1}).first);
  EXPECT_NE(out.materials[1].mesh, model.mesh_ids[1]);
}

TEST_F(Drawer, PartSurfacesComeFromTheNodesPartMaterialsThenItsMaterialThenTheImport) {
  model.parts[1].name = "Skin";
  vexmora_core::material::ObjectMaterials overrides;
  overrides.parts["Skin"].texture = "missing.png";
  overrides.parts["Skin"].color[0] = 0.125f;
  const std::unordered_map<std::string, std::uint32_t> names = {{"stone.png", 9}};
  SurfaceTables tables;
  tables.texture_names = &names;
  const std::uint32_t white = vr::white_texture_id(*raster, *gpu);

  const SkinSurface missing = skin_surface_setup(&*raster, &*gpu, model, 1, draw, &overrides, tables);
  EXPECT_EQ(missing.texture, white);
  EXPECT_EQ(missing.params.tint.x, 0.125f);
  EXPECT_EQ(missing.kind, 2);
  overrides.parts["Skin"].texture = "stone.png";
  EXPECT_EQ(skin_surface_setup(&*raster, &*gpu, model, 1, draw, &overrides, tables).texture, 9u);

  // No part material: the node's own, with its texture.
  vr::InstanceParams node_params;
  node_params.tint = Vec3(0.0f, 1.0f, 0.0f);
  draw.params = node_params;
  draw.texture = 4u;
  const SkinSurface own = skin_surface_setup(&*raster, &*gpu, model, 0, draw, &overrides, tables);
  EXPECT_EQ(own.texture, 4u);
  EXPECT_EQ(own.params.tint, Vec3(0.0f, 1.0f, 0.0f));

  // Neither: the import's colour, and white past the part list.
  draw.params.reset();
  draw.texture.reset();
  EXPECT_EQ(skin_surface_setup(&*raster, &*gpu, model, 0, draw, nullptr, tables).params.tint,
            Vec3(0.5f, 0.25f, 1.0f));
  const SkinSurface past = skin_surface_setup(&*raster, &*gpu, model, 7, draw, nullptr, tables);
  EXPECT_EQ(past.params.tint, Vec3(1.0f));
  EXPECT_FALSE(past.texture);
}

// A part whose imported material is named after a project material draws
// with it, ahead of the node's own material; the node's part material comes
// first. A part material's shader draws with the instance made for that
// part, never the node's, and plainly while it has none.
TEST_F(Drawer, PartsTakeTheProjectMaterialTheyAreNamedAfterAndTheirOwnShader) {
  model.parts[0].name = "Brass";
  model.parts[1].name = "Skin";
  const std::unordered_map<std::string, std::uint32_t> names = {{"brass.png", 9}};
  vexmora_editor::project::MaterialLibrary library(2);
  library[0].first = "Brass";
  library[0].second.texture = "brass.png";
  library[0].second.color[1] = 0.75f;
  library[1].first = "Skin";
  library[1].second.shader = "shaders/skin.vxsl";
  std::map<std::pair<std::uint64_t, std::string>, vexmora_editor::render::MaterialShaderBinding> bindings;
  SurfaceTables tables;
  tables.texture_names = &names;
  tables.materials = &library;
  tables.part_shaders = &bindings;
  vr::InstanceParams node_params;
  node_params.tint = Vec3(0.0f, 1.0f, 0.0f);
  draw.params = node_params;
  draw.custom_material = 3u;

  const SkinSurface brass = skin_surface_setup(&*raster, &*gpu, model, 0, draw, nullptr, tables);
  EXPECT_EQ(brass.texture, 9u);
  EXPECT_EQ(brass.params.tint.y, 0.75f);
  EXPECT_EQ(brass.kind, 2);
  // Past the names it knows, the node's own material.
  EXPECT_EQ(skin_surface_setup(&*raster, &*gpu, model, 2, draw, nullptr, tables).params.tint,
            node_params.tint);

  // A library material naming a shader: plain until its instance is made.
  EXPECT_EQ(skin_surface_setup(&*raster, &*gpu, model, 1, draw, nullptr, tables).kind, 0);
  bindings[{draw.entity.to_bits(), "Skin"}].binding_slot = 6;
  const SkinSurface skin = skin_surface_setup(&*raster, &*gpu, model, 1, draw, nullptr, tables);
  EXPECT_EQ(skin.kind, 1);
  EXPECT_EQ(skin.extra, 6u);

  // The node's part material stands ahead of the library, with its shader.
  vexmora_core::material::ObjectMaterials overrides;
  overrides.parts["Brass"].shader = "shaders/glow.vxsl";
  overrides.parts["Brass"].color[0] = 0.125f;
  bindings[{draw.entity.to_bits(), "Brass"}].binding_slot = 8;
  const SkinSurface glow = skin_surface_setup(&*raster, &*gpu, model, 0, draw, &overrides, tables);
  EXPECT_EQ(glow.params.tint.x, 0.125f);
  EXPECT_EQ(glow.kind, 1);
  EXPECT_EQ(glow.extra, 8u);

  // In the drawn entries the part shaders replace the node's for their parts.
  vexmora_core::ecs::World world;
  vexmora_core::ecs::Entity node = world.spawn();
  while (node.index < draw.entity.index) node = world.spawn();
  world.insert(node, overrides);
  context.world = &world;
  context.tables = tables;
  vr::DrawRecords out;
  model_instance_draws(context, model, draw, out);
  ASSERT_EQ(out.materials.size(), 3u);
  EXPECT_EQ(out.materials[0].material, 8u);
  EXPECT_EQ(out.materials[1].material, 6u);
  EXPECT_EQ(out.materials[2].material, 3u);
}

}  // namespace anim_draws_test
