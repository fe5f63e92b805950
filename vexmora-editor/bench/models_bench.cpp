// Installing an imported model of 8 parts of 12,500 vertices each with one
// 1024 x 1024 base-colour image, against its anchor in the same run: uploading
// the same meshes with upload_model_mesh. And a cached texture lookup by name
// against one unordered_map::find. Both on the no-op GPU device. Goals:
// installation at most 1.2 x its anchor, the cached lookup at most 3 x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/editor.hpp"
#include "project/models.hpp"
#include "project/textures.hpp"
#include "vexmora_render/device.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

using namespace vexmora_editor;
namespace va = vexmora_assets;
namespace vr = vexmora_render;

namespace {
constexpr std::size_t kParts = 8;
constexpr std::size_t kVertices = 12'500;
constexpr std::uint32_t kImage = 1024;

// Builds the model in memory, so neither file reading nor decoding enters the timings. The single
// image takes 1024 x 1024 x 4 = 4,194,304 bytes.
va::ImportedModel make_model() {
  va::ImportedModel model;
  model.textures.push_back(
      {std::vector<std::uint8_t>(std::size_t{kImage} * kImage * 4, 77), kImage, kImage});
  for (std::size_t p = 0; p < kParts; ++p) {
    va::ImportedMesh mesh;
    mesh.name = "part" + std::to_string(p);
    // Every part refers to image 0, the only one, so the eight parts share it.
    mesh.base_color_image = 0u;
    for (std::size_t v = 0; v < kVertices; ++v) {
      // Lays the vertices out as 100 columns by 125 rows, each part moved up by its index: vertex
      // 1234 of part 2 gets x = 34 and y = 12 + 2 = 14.
      const float x = static_cast<float>(v % 100), y = static_cast<float>(v / 100) + static_cast<float>(p);
      mesh.vertices.push_back({{x, y, 0.0f}, {0.0f, 0.0f, 1.0f}, {x / 100.0f, y / 125.0f}});
    }
    // A sliding window over the vertices: triangles (0,1,2), (1,2,3) and so on up to
    // (12497,12498,12499), which makes 12,498 triangles and 37,494 indices a part.
    for (std::uint32_t t = 0; t + 2 < kVertices; ++t) mesh.indices.insert(mesh.indices.end(), {t, t + 1, t + 2});
    model.meshes.push_back(std::move(mesh));
  }
  return model;
}

// The project is an empty scratch folder held as a root, so the install's
// look for files beside the model is the player's (a file missing beneath
// its project), not a path refused for lying under no root.
struct Fixture {
  // Declared before the editor, so the folder exists when the editor is given its path and is
  // destroyed only after the editor.
  vx_bench::Scratch project{"models-bench"};
  std::unique_ptr<app::Editor> editor;
  va::ImportedModel model = make_model();
  Fixture() {
    app::EditorInit init;
    init.project_dir = project.path();
    editor = std::make_unique<app::Editor>(std::move(init));
    editor->app.console.echo = false;
    auto gpu = vr::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
    if (!gpu) vx_bench::stop("no headless device");
    // The device has to be in place first, as the raster tables on the next line are created from
    // it.
    editor->window.gpu = std::move(*gpu);
    editor->window.raster = vr::create_raster_tables(*editor->window.gpu);
  }
  // Replaces the raster tables and empties the installed models, so that each iteration starts
  // from the same state and uploads do not pile up. The texture names in project.textures are left
  // as they are.
  void reset() {
    editor->window.raster = vr::create_raster_tables(*editor->window.gpu);
    editor->project.models = {};
  }
};

// Built on the first call and then shared by the benchmarks that use the editor. They call it
// ahead of their timed loops, so the set-up is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_InstallImportedModel(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    // The install takes the result by move, so each iteration needs a new one made from the kept
    // model; the timer is stopped while it is made.
    app::ModelImportResult result{app::ModelImportResult::Imported{va::ModelImport(f.model)}};
    state.ResumeTiming();
    const bool installed =
        project::install_imported_model(*f.editor, "models/bench.glb", f.project / "models" / "bench.glb",
                                        std::move(result));
    // A failed install would otherwise be timed as a quick success. SkipWithError only marks the
    // run as failed, so the break leaves the loop.
    if (!installed) {
      state.SkipWithError("the model was not installed");
      break;
    }
  }
}
BENCHMARK(BM_InstallImportedModel)->Unit(benchmark::kMillisecond);

void BM_UploadModelMesh(benchmark::State& state) {
  Fixture& f = fixture();
  // The imported parts are converted once, outside the loop, which leaves only the upload calls in
  // the anchor's time.
  std::vector<vr::MeshData> meshes;
  for (const auto& part : f.model.meshes) {
    vr::MeshData m;
    for (const auto& v : part.vertices)
      m.vertices.push_back({{v.position[0], v.position[1], v.position[2]},
                            {v.normal[0], v.normal[1], v.normal[2]},
                            {v.uv[0], v.uv[1]}});
    m.indices = part.indices;
    meshes.push_back(std::move(m));
  }
  const auto& t = f.model.textures[0];
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    // One iteration uploads all eight parts, the same amount of geometry as one install, and
    // passes the image with each of them.
    for (const auto& m : meshes)
      benchmark::DoNotOptimize(vr::upload_model_mesh(*f.editor->window.raster, *f.editor->window.gpu, m,
                                                     vr::Rgba8Image{t.width, t.height, t.rgba}));
  }
}
BENCHMARK(BM_UploadModelMesh)->Unit(benchmark::kMillisecond);

void BM_CachedLoadTexture(benchmark::State& state) {
  Fixture& f = fixture();
  // Enters 64 names directly in the table, so the name looked up below is already known and the
  // loop measures the hit, not the loading of a file.
  for (int i = 0; i < 64; ++i)
    f.editor->project.textures.texture_ids["textures/t" + std::to_string(i) + ".png"] =
        project::NamedTexture{static_cast<std::uint32_t>(i), vexmora_scene::TexSetting{}};
  const std::string name = "textures/t17.png";
  for (auto _ : state) benchmark::DoNotOptimize(project::load_texture(*f.editor, name));
}
BENCHMARK(BM_CachedLoadTexture);

// Uses the same 64 keys and the same name as the cached lookup, so the difference between the two
// is what load_texture adds around its search. The key is built before the loop in both.
void BM_MapFind(benchmark::State& state) {
  std::unordered_map<std::string, std::uint32_t> map;
  for (int i = 0; i < 64; ++i) map["textures/t" + std::to_string(i) + ".png"] = static_cast<std::uint32_t>(i);
  const std::string name = "textures/t17.png";
  for (auto _ : state) benchmark::DoNotOptimize(map.find(name));
}
BENCHMARK(BM_MapFind);

}  // namespace

int main(int argc, char** argv) {
  // The goals are only printed beside the ratios; this callback does not compare against them or
  // change the exit code.
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    // Nanoseconds to milliseconds, so 24,000,000 ns prints as 24.00.
    const double install = r.nanoseconds("BM_InstallImportedModel") / 1e6;
    const double upload = r.nanoseconds("BM_UploadModelMesh") / 1e6;
    // Both figures must be positive before the line is printed, which also keeps the division from
    // a zero anchor. An install of 12 ms against an upload of 10 ms gives 1.20, just at the goal.
    if (install > 0 && upload > 0)
      std::printf("install %.2f ms, upload %.2f ms: ratio %.2f (goal at most 1.20)\n", install, upload,
                  install / upload);
    const double cached = r.nanoseconds("BM_CachedLoadTexture"), find = r.nanoseconds("BM_MapFind");
    if (cached > 0 && find > 0)
      std::printf("cached load_texture %.1f ns, map find %.1f ns: ratio %.2f (goal at most 3.00)\n", cached, find,
                  cached / find);
  }});
}
