// What a view hands the particle pass besides the quads: the pass's uniform
// from the camera and the fog, and mesh particles as plain meshes of their
// model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/editor.hpp"
#include "frame/render_scene.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/camera.hpp"
#include "vfx/vfx.hpp"

namespace view_particles_test {
namespace fs = std::filesystem;
namespace sd = vexmora_scene;
namespace vr = vexmora_render;
using namespace vexmora_editor;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec4;

TEST(ViewParticles, TheUniformCarriesTheCameraAxesTheFogAndTheDepthLane) {
  frame::MainCamera camera;
  camera.camera.vertical_extent = 1.0f;
  camera.camera.near = 0.05f;
  camera.camera.far = 300000.0f;
  // A quarter turn about +Y: the camera looks down -X, its right is -Z.
  camera.camera.rotation = Quat(std::cos(0.7853982f), 0.0f, std::sin(0.7853982f), 0.0f);
  camera.aspect = 2.0f;
  vr::FogRecord fog;
  fog.color = {0.1f, 0.2f, 0.3f, 0.5f};
  fog.params = {1, 2, 1, 0};
  fog.post = {5.0f, 50.0f, 1.0f, 0.0f};
  const vr::ParticleGlobals g = frame::particle_globals(camera, fog);
  EXPECT_NEAR(g.cam_right.z, -1.0f, 1e-6f);
  EXPECT_NEAR(g.cam_up.y, 1.0f, 1e-6f);
  EXPECT_EQ(g.cam_right.w, 0.0f);
  EXPECT_EQ(g.fog_color, fog.color);
  EXPECT_EQ(g.fog_params, fog.post);
  EXPECT_FLOAT_EQ(g.proj_z.x, 300000.0f / (0.05f - 300000.0f));
  EXPECT_FLOAT_EQ(g.proj_z.y, 0.05f * 300000.0f / (0.05f - 300000.0f));
  EXPECT_EQ(g.proj_z.z, 0.0f);
  const auto vp = vr::camera_view_proj(camera.camera, 2.0f);
  EXPECT_EQ(g.view_proj, vp);

  camera.camera.projection = vr::kOrthographic;
  camera.camera.near = -10000.0f;
  camera.camera.far = 10000.0f;
  EXPECT_EQ(frame::particle_globals(camera, fog).proj_z.z, 1.0f);
}

// An effect whose one track emits `count` mesh particles of `model` at once.
std::shared_ptr<const vexmora_vfx::VfxEffect> mesh_effect(std::string model, std::uint32_t count) {
  sd::VfxTrackDoc track;
  track.name = "rocks";
  track.render = sd::vfx_render_doc::Mesh{std::move(model)};
  track.color = sd::VfxValueDoc(std::array<float, 4>{0.2f, 0.4f, 0.6f, 0.5f});
  track.clips.push_back(sd::VfxClipDoc{0.0f, 1.0f, 0.0f, sd::VfxEmitDoc(sd::vfx_emit_doc::Burst{count})});
  sd::VfxEffectDoc doc;
  doc.name = "rocks";
  doc.lifetime = 5.0f;
  doc.tracks.push_back(track);
  return std::make_shared<const vexmora_vfx::VfxEffect>(vexmora_vfx::bake_vfx_effect(doc));
}

TEST(ViewParticles, MeshParticlesDrawEveryPartOfTheirModelOnceItIsLoaded) {
  const fs::path dir = fs::path(testing::TempDir()) / "view_particles_mesh";
  app::Editor e{app::EditorInit{"t", dir}};
  e.vfx.registry = {{"vfx/rocks", {}, mesh_effect("models/rock.glb", 3)}};
  const auto node = e.world.entities.spawn();
  vexmora_core::ecs::Transform t;
  t.position = DVec3(1e9, 2.0, 0.0);  // far out: the matrices are camera-relative
  e.world.entities.insert(node, t);
  e.world.entities.insert(node, vexmora_core::matter::ParticleSystem{"vfx/rocks", true});
  vfx::sync_vfx_nodes(e.vfx, e.world.entities);
  vfx::step_particles(e.vfx, e.world.entities, nullptr, {}, {}, 0.05f);

  std::vector<vr::MeshDrawItem> meshes;
  std::unordered_map<std::string, project::LoadedModel> models;
  const DVec3 camera(1e9, 0.0, 10.0);
  frame::append_mesh_particles(e, camera, models, meshes);
  EXPECT_TRUE(meshes.empty()) << "a model not loaded yet draws nothing";

  models["models/rock.glb"].mesh_ids = {4, 7};
  frame::append_mesh_particles(e, camera, models, meshes);
  ASSERT_EQ(meshes.size(), 6u);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    EXPECT_EQ(meshes[i].mesh, i % 2 ? 7u : 4u);
    EXPECT_FALSE(meshes[i].texture);
  }
  // The instance is the particle's matrix (camera-relative) with its tint.
  vr::InstanceParams tinted;
  tinted.tint = {0.2f, 0.4f, 0.6f};
  tinted.opacity = 0.5f;
  const vr::RasterInstance want = vr::make_raster_instance(vexmora_core::math::Mat4(1.0f), tinted);
  const vr::RasterInstance& first = meshes[0].instance;
  EXPECT_NEAR(first.m3.x, 0.0f, 1e-3f);
  EXPECT_NEAR(first.m3.y, 2.0f, 0.1f);  // risen a little with the default velocity
  EXPECT_NEAR(first.m3.z, -10.0f, 1e-3f);
  EXPECT_EQ(first.color, want.color);
  fs::remove_all(dir);
}

}  // namespace view_particles_test
