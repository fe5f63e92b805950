// Opening a project whose entry scene is a 10 MB file, against its anchor in
// the same run: reading that file and instantiating it into a fresh World.
// The opening adds the settings, the checks and the folder walks on top, and
// should cost at most 1.2 times the anchor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/editor.hpp"
#include "project/open_project.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace fs = std::filesystem;
using namespace vexmora_editor;

namespace {

// A project with settings that need no writing and a scene of about 10 MB, in
// a scratch folder held as a root: the anchor reads its scene beneath it, as
// the opening does.
const fs::path& bench_project() {
  static const vx_bench::Scratch scratch("open-project-bench");
  static const fs::path root = [] {
    const fs::path r = scratch.path();
    fs::create_directories(r / "scenes");
    std::ofstream(r / "project.ron") << "(entry_scene: Some(\"big\"), script_vec3: Some(Fast))";
    std::string text = "(name: \"big\", nodes: [\n";
    for (std::size_t i = 0; text.size() < 10'000'000; ++i) {
      const std::string n = std::to_string(i);
      text += "    (name: \"node " + n + "\", transform: (translation: (" + n +
              ".0, 1.0, -2.0)), matter: Primitive(shape: Cube, color: (0.8, 0.5, 0.2)), id: Some(" + n + ")";
      if (i > 0) text += ", parent_id: Some(" + std::to_string(i / 2) + ")";
      if (i % 3 == 0) text += ", tags: [\"prop\", \"level1\"]";
      text += "),\n";
    }
    text += "])\n";
    std::ofstream(r / "scenes" / "big.ron", std::ios::binary) << text;
    return r;
  }();
  return root;
}

void BM_ParseAndInstantiate(benchmark::State& state) {
  const fs::path file = bench_project() / "scenes" / "big.ron";
  for (auto _ : state) {
    auto doc = vexmora_scene::parse_scene(file);
    if (!doc) {
      state.SkipWithError(("the scene did not read: " + doc.error().to_string()).c_str());
      break;
    }
    vexmora_scene::World world;
    vexmora_scene::instantiate_scene(*doc, world);
    benchmark::DoNotOptimize(world.changes());
  }
}
BENCHMARK(BM_ParseAndInstantiate)->Unit(benchmark::kMillisecond);

void BM_OpenProject(benchmark::State& state) {
  const fs::path& root = bench_project();
  auto editor = std::make_unique<app::Editor>(
      app::EditorInit{"bench", root, std::nullopt, std::nullopt, std::nullopt, 60});
  for (auto _ : state) {
    project::open_project(*editor, root);
    // A scene that failed to load falls back to an empty one: a figure of
    // that would flatter the opening.
    if (editor->project.scene_name != "big") {
      state.SkipWithError("the project opened without its entry scene");
      break;
    }
    benchmark::DoNotOptimize(editor->world.entities.changes());
  }
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double open = r.nanoseconds("BM_OpenProject") / 1e6, anchor = r.nanoseconds("BM_ParseAndInstantiate") / 1e6;
    if (open > 0 && anchor > 0)
      std::printf("open_project %.1f ms, parse_scene + instantiate_scene %.1f ms: ratio %.2f (goal at most 1.20)\n",
                  open, anchor, open / anchor);
  }});
  return status;
}
