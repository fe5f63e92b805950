// The model table on the no-op device: installing import results, background
// imports, sharing a static file between references, loading on hosts that
// draw and that do not, and the slot index.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/model_files.hpp"
#include "support/models_harness.hpp"
#include "support/rig_fixture.hpp"

using namespace vexmora_editor;
using namespace vexmora_editor::test_support;
using project::LoadedModel;
namespace fs = std::filesystem;

namespace {
// Drives the project's model functions against an editor built over a test project and checks
// where a result ends up: the model tables, the raster's meshes and samplers, standard error and
// the console. Hand-made results go straight into install_imported_model, so installing is tested
// without a worker; load_model then adds reading the file, and spawn_model_import with
// collect_model_imports adds the background. A standard error capture must be read before the next
// one starts, because googletest allows one at a time.
app::ModelImportResult imported(vexmora_assets::ModelImport model) {
  return app::ModelImportResult{app::ModelImportResult::Imported{std::move(model)}};
}
app::ModelImportResult failed(std::string text) {
  return app::ModelImportResult{app::ModelImportResult::Failed{std::move(text)}};
}

// Flattens the log to "level text" lines, so one comparison covers level, wording and order. An
// entry's repeat count is not looked at: an entry standing for several equal messages gives one
// line.
std::vector<std::string> console_lines(const app::Editor& e) {
  std::vector<std::string> out;
  for (const auto& c : e.app.console.entries())
    out.push_back(std::string(vexmora_core::log::level_word(c.level)) + " " + c.text);
  return out;
}

// 3 parts (the first skinned), 400 vertices each, 2 clips.
vexmora_assets::ImportedRig hero_rig() {
  vexmora_assets::ImportedRig rig = skinned_rig();
  rig.meshes.push_back(rig.meshes[1]);
  // Padding with a vertex the mesh already has adds no new position, so its bounds stay the same
  // while the count becomes 400. The mesh must have a vertex to copy.
  for (auto& mesh : rig.meshes) mesh.vertices.resize(400, mesh.vertices[0]);
  rig.clips.push_back(rig.clips[0]);
  return rig;
}

// Gives each test its own project directory and an editor with raster tables. raster()
// dereferences them unchecked, so it must not be called once a test has reset them.
struct Models : testing::Test {
  void SetUp() override {
    dir = model_project("models_");
    e = models_editor(dir, false);
  }
  project::ModelTables& tables() { return e->project.models; }
  vexmora_render::Raster& raster() { return *e->window.raster; }
  fs::path dir;
  std::unique_ptr<app::Editor> e;
};
}  // namespace

TEST_F(Models, InstallingReportsRigsAndFailures) {
  testing::internal::CaptureStderr();
  // True means the model is in the table after the call, whether this call put it there or an
  // earlier one did.
  EXPECT_TRUE(project::install_imported_model(*e, "hero.glb", dir / "hero.glb", imported(hero_rig())));
  const LoadedModel& hero = tables().loaded_models.at("hero.glb");
  ASSERT_TRUE(hero.rig);
  EXPECT_EQ(hero.mesh_ids, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(hero.size, 4.0f);
  // The skinned part's joints and weights went to the skin store at base 1.
  EXPECT_EQ(hero.rig->mesh_slots, (std::vector<std::uint32_t>{1, 0, 0}));
  // The slot index reports this flag as textured. Part 0 has a material name, "Skin", and still no
  // flag.
  EXPECT_EQ(hero.parts[1].has_material, 1);
  EXPECT_EQ(hero.parts[0].has_material, 0);

  // Already installed: the result is dropped, nothing uploaded or logged.
  EXPECT_TRUE(project::install_imported_model(*e, "hero.glb", dir / "hero.glb", failed("ignored")));
  // The dropped result was a failure and the call still returned true, so being in the table
  // decides before the result is looked at.
  EXPECT_EQ(raster().meshes.size(), 3u);

  // The same failure twice: standard error each time, the console once.
  EXPECT_FALSE(project::install_imported_model(*e, "bad.glb", dir / "bad.glb", failed("broken")));
  EXPECT_FALSE(project::install_imported_model(*e, "bad.glb", dir / "bad.glb", failed("broken")));
  // A new reason for the same model is told again: three calls give three lines on standard error
  // and two in the console.
  EXPECT_FALSE(project::install_imported_model(*e, "bad.glb", dir / "bad.glb", failed("other")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  imported hero.glb (rigged, 2 clip(s))\n"
            "  import bad.glb failed: broken\n"
            "  import bad.glb failed: broken\n"
            "  import bad.glb failed: other\n");
  // The vertex total is over all parts: 3 x 400 = 1200.
  EXPECT_EQ(console_lines(*e),
            (std::vector<std::string>{"info imported hero.glb \xE2\x80\x94 rigged: 3 part(s) (1 skinned), 1200 verts, 2 clip(s)",
                                      "error model bad.glb did not load: broken",
                                      "error model bad.glb did not load: other"}));
  // The slot index follows the table: rigged parts are named by their node.
  const auto& slots = tables().slot_index.at("hero.glb");
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].object, "Body");
  EXPECT_EQ(slots[0].material, "Skin");
  EXPECT_EQ(slots[1].object, "Head");
  EXPECT_TRUE(slots[1].textured);

  // Without raster tables nothing installs.
  e->window.raster.reset();
  // The key is new and the result is good, so neither an earlier install nor a failed import can
  // explain the false.
  EXPECT_FALSE(project::install_imported_model(*e, "late.glb", dir / "late.glb", imported(hero_rig())));
}

// The same model is installed under two names, and just one has a .rig.ron file with its stem.
// Whatever differs afterwards comes from that file.
TEST_F(Models, RigOverridesFilterEveryMeshTexture) {
  write_file(dir / "models" / "smooth.rig.ron", "(texture_filter: Some(Smooth))");
  vexmora_assets::ImportedModel model;
  model.meshes.resize(2);
  for (auto& mesh : model.meshes) mesh.base_color_image = 0u, mesh.vertices.resize(3), mesh.indices = {0, 1, 2};
  // Sixteen bytes make a 2 x 2 image at four bytes a pixel; both meshes refer to it as image 0.
  model.textures.push_back({std::vector<std::uint8_t>(16, 9), 2, 2});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(project::install_imported_model(*e, "models/plain.gltf", dir / "models" / "plain.gltf", imported(model)));
  // Checked before the second install, so that finding the sampler afterwards proves the override
  // created it.
  EXPECT_FALSE(raster().samplers.contains({vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Repeat}));
  // Kept to show at the end that installing the filtered model did not rebind a mesh of the plain
  // one.
  const auto plain_binding = raster().meshes[0].binding.impl;
  ASSERT_TRUE(
      project::install_imported_model(*e, "models/smooth.gltf", dir / "models" / "smooth.gltf", imported(model)));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(tables().loaded_models.at("models/smooth.gltf").texture_filter, vexmora_render::FilterMode::Smooth);
  EXPECT_FALSE(tables().loaded_models.at("models/plain.gltf").texture_filter);
  EXPECT_TRUE(raster().samplers.contains({vexmora_render::FilterMode::Smooth, vexmora_render::WrapMode::Repeat}));
  EXPECT_EQ(raster().meshes[0].binding.impl, plain_binding);
}

TEST_F(Models, StaticFilesAreSharedAndRigsImportedPerReference) {
  testing::internal::CaptureStderr();
  // Three spellings of one path. Each becomes its own key in the table, but the file is imported
  // once and the mesh ids are shared, hence the single line on standard error.
  EXPECT_TRUE(project::load_model(*e, "models/tri.gltf"));
  EXPECT_TRUE(project::load_model(*e, "./models/tri.gltf"));
  EXPECT_TRUE(project::load_model(*e, "models//tri.gltf"));
  EXPECT_TRUE(project::load_model(*e, "models/rig.gltf"));
  EXPECT_TRUE(project::load_model(*e, "./models/rig.gltf"));
  EXPECT_FALSE(project::load_model(*e, "models/none.gltf"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  imported models/tri.gltf\n  imported models/rig.gltf (rigged, 0 clip(s))\n"
            "  imported ./models/rig.gltf (rigged, 0 clip(s))\n");
  const auto& m = tables().loaded_models;
  EXPECT_EQ(m.at("./models/tri.gltf").mesh_ids, m.at("models/tri.gltf").mesh_ids);
  EXPECT_EQ(m.at("models//tri.gltf").mesh_ids, m.at("models/tri.gltf").mesh_ids);
  // A rig is not shared: the second spelling uploads its two parts again and logs a second import.
  EXPECT_NE(m.at("./models/rig.gltf").mesh_ids, m.at("models/rig.gltf").mesh_ids);
  EXPECT_EQ(raster().meshes.size(), 5u);  // one triangle, two rigs of two parts
  // A missing file is remembered nowhere; a failed import is, for the background.
  EXPECT_FALSE(tables().failed_models.contains("models/none.gltf"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(project::load_model(*e, "models/lines.gltf"));
  // A remembered failure does not stop a direct load, which reports the same error again. It is
  // spawn_model_import that refuses to retry.
  EXPECT_FALSE(project::load_model(*e, "models/lines.gltf"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  import models/lines.gltf failed: glTF contained no triangle geometry\n"
            "  import models/lines.gltf failed: glTF contained no triangle geometry\n");
  EXPECT_TRUE(tables().failed_models.contains("models/lines.gltf"));

  // The slot index: a static part is named by its material; two references
  // to one file keep a list each.
  const auto index = project::build_lookup_map(m);
  EXPECT_EQ(index.at("models/tri.gltf").size(), 1u);
  // Without a rig there is no node to name the part, so the object and material columns hold the
  // same text.
  EXPECT_EQ(index.at("./models/tri.gltf")[0].object, index.at("./models/tri.gltf")[0].material);
  EXPECT_EQ(index.at("models/rig.gltf")[1].object, "Right");
  EXPECT_TRUE(project::build_lookup_map({}).empty());
}

TEST_F(Models, SlotsBeyondTheRigsJointListAreNamedByMaterial) {
  LoadedModel model;
  model.parts = {{"Cloth", {1, 1, 1}, 1}, {"Metal", {1, 1, 1}, 0}};
  model.rig.emplace();
  model.rig->skeleton = vexmora_anim::Skeleton({rig_joint("Torso", std::nullopt, {})});
  // One entry for two parts. Part 0 finds joint 0, "Torso"; part 1 lies past the end of the list
  // and falls back to its material, "Metal".
  model.rig->mesh_joints = {0};
  const auto index = project::build_lookup_map({{"m.glb", model}});
  const auto& slots = index.at("m.glb");
  EXPECT_EQ(slots[0].object, "Torso");
  EXPECT_EQ(slots[1].object, "Metal");
  EXPECT_FALSE(slots[1].textured);
}

TEST_F(Models, BackgroundImportsInstallWhenCollected) {
  testing::internal::CaptureStderr();
  project::spawn_model_import(*e, "models/missing.gltf");
  // The absent file is marked as failed during the call itself, with no worker started. Creating
  // the file afterwards changes nothing, because the mark is what blocks the next request.
  EXPECT_TRUE(tables().failed_models.contains("models/missing.gltf"));
  write_file(dir / "models" / "missing.gltf", triangle_gltf());
  project::spawn_model_import(*e, "models/missing.gltf");  // never retried
  EXPECT_TRUE(tables().model_imports.empty());

  project::spawn_model_import(*e, "models/tri.gltf");
  project::spawn_model_import(*e, "models/tri.gltf");  // in flight: nothing new
  EXPECT_EQ(tables().model_imports.size(), 1u);
  // The worker's result is installed by collect_model_imports on this thread, so the loop has to
  // keep calling it. The limit of 500 rounds of 10 ms, about five seconds, turns a stuck worker
  // into a failed check instead of a hang.
  for (int i = 0; i < 500 && !tables().model_imports.empty(); ++i) {
    project::collect_model_imports(*e);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(tables().loaded_models.contains("models/tri.gltf"));
  // Another reference to the same static file is copied at once.
  project::spawn_model_import(*e, "./models/tri.gltf");
  EXPECT_TRUE(tables().model_imports.empty());
  EXPECT_EQ(tables().loaded_models.at("./models/tri.gltf").mesh_ids,
            tables().loaded_models.at("models/tri.gltf").mesh_ids);

  // A worker that ends without a result fails its model.
  auto [tx, rx] = app::make_channel<app::ModelImportResult>();
  { auto gone = std::move(tx); }
  // The sender is destroyed before the receiver goes into the table, so collecting meets a closed
  // channel with nothing in it, just as if a worker had died.
  tables().model_imports.emplace("models/rig.gltf", std::move(rx));
  project::collect_model_imports(*e);
  // The capture spans the whole test, so it also shows that the absent file and the copied
  // reference write nothing to standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  imported models/tri.gltf\n  import models/rig.gltf failed: the import thread stopped\n");
  EXPECT_TRUE(tables().failed_models.contains("models/rig.gltf"));
  EXPECT_EQ(console_lines(*e).back(), "error model models/rig.gltf did not load: the import thread stopped");
}

TEST(ModelsHeadless, OnlyRigsLoadWhereNothingIsDrawn) {
  const fs::path dir = model_project("models_headless_");
  auto e = models_editor(dir, true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(project::load_model(*e, "models/tri.gltf"));
  fs::remove(dir / "models" / "tri.gltf");  // never read again
  write_file(dir / "models" / "tri.gltf", two_node_gltf());
  // The file now has other content and the answer is the same: the first refusal was remembered.
  EXPECT_FALSE(project::load_model(*e, "models/tri.gltf"));
  EXPECT_TRUE(project::load_model(*e, "models/rig.gltf"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const LoadedModel& rig = e->project.models.loaded_models.at("models/rig.gltf");
  ASSERT_TRUE(rig.rig);
  // Where nothing is drawn a rig keeps its joints but gets no meshes or parts. mesh_joints still
  // has an entry for both parts of the file.
  EXPECT_TRUE(rig.mesh_ids.empty());
  EXPECT_TRUE(rig.parts.empty());
  EXPECT_EQ(rig.rig->mesh_joints.size(), 2u);
}

TEST(ModelsOpening, ForgetsProjectModelsButKeepsTheBuiltinShapes) {
  auto e = models_editor(fresh_test_dir("models_open_"), false);
  project::install_builtin_meshes(*e);
  auto& t = e->project.models;
  ASSERT_EQ(t.loaded_models.size(), 6u);
  // The shapes are the first meshes uploaded, so six of them take ids 0 to 5 and the cylinder has
  // the last.
  EXPECT_EQ(t.loaded_models.at("builtin://cylinder").mesh_ids, std::vector<std::uint32_t>{5});
  EXPECT_FLOAT_EQ(t.loaded_models.at("builtin://sphere").size, 1.0f);
  t.loaded_models["models/a.glb"] = {};
  t.model_paths["/p/models/a.glb"] = "models/a.glb";
  project::forget_project_models(t);
  EXPECT_EQ(t.loaded_models.size(), 6u);
  EXPECT_TRUE(t.model_paths.empty());
}

TEST(ModelsHarness, PrintsModelsTexturesAndTheConsole) {
  const fs::path dir = model_project("models_harness_");
  std::ostringstream out, err;
  testing::internal::CaptureStderr();
  // A model that does not load is reported as "false" in the output; the exit code is still 0.
  EXPECT_EQ(run_models_harness({dir.string(), "model:models/rig.gltf", "model:models/lines.gltf", "tex:rt:cam"},
                               out, err),
            0)
      << err.str();
  (void)testing::internal::GetCapturedStderr();
  // The answers come first, in the order of the arguments, then the loaded table with joints and
  // slots, then the console. The 6 verts are two parts of one triangle each.
  EXPECT_EQ(out.str(),
            "model models/rig.gltf true\n"
            "model models/lines.gltf false\n"
            "tex rt:cam none\n"
            "loaded models/rig.gltf meshes [0, 1] size 4 rig 2\n"
            "joint 0 Left parent - pivot 0.333333 0.333333 0\n"
            "joint 1 Right parent - pivot 0.333333 0.333333 0\n"
            "slot Left | Material 0 | 0\n"
            "slot Right | Material 0 | 0\n"
            "console info imported models/rig.gltf \xE2\x80\x94 rigged: 2 part(s) (0 skinned), 6 verts, 0 clip(s)\n"
            "console error model models/lines.gltf did not load: glTF contained no triangle geometry\n");
}
