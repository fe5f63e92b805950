// The frame's style check in a big project where nothing changed: it must
// cost about what looking at the style files themselves costs, not a walk
// of every folder of the project.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "ui/style_reload.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace style_watch_bench {
namespace fs = std::filesystem;

// 100 folders of 100 files each, three of them style or token files, in a
// scratch folder held as a root: the project is walked beneath it.
struct BigProject {
  vx_bench::Scratch scratch{"style-watch-bench"};
  fs::path dir = scratch.path();
  std::vector<fs::path> style_files;
  BigProject() {
    for (int f = 0; f < 100; ++f) {
      const fs::path folder = dir / ("area" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < 100; ++i) std::ofstream(folder / ("asset" + std::to_string(i) + ".txt")) << i;
    }
    for (const char* name : {"area3/menu.uistyle.ron", "area50/hud.uistyle.ron", "area99/theme.tokens.ron"}) {
      std::ofstream(dir / name) << (std::string(name).ends_with("tokens.ron") ? "()" : "{\"A\": ()}");
      style_files.push_back(dir / name);
    }
    // A walk that finds none of them would time nothing.
    if (const std::size_t found = vexmora_editor::ui::list_style_files(dir).size(); found != style_files.size())
      vx_bench::stop("the style walk found " + std::to_string(found) + " of the project's 3 style files");
  }
};

BigProject& project() {
  static BigProject p;
  return p;
}

void BM_StyleCheckUnchanged(benchmark::State& state) {
  vexmora_editor::ui::UiState ui;
  vexmora_editor::app::Console console;
  console.echo = false;
  float clock = 0.0f;
  vexmora_editor::ui::poll_ui_style_files(ui, project().dir, clock, console);
  for (auto _ : state) {
    clock += 0.5f;  // every check is due
    vexmora_editor::ui::poll_ui_style_files(ui, project().dir, clock, console);
  }
  benchmark::DoNotOptimize(ui.styles.size());
}
BENCHMARK(BM_StyleCheckUnchanged);

// The anchor: a bare stat of each style file, which any check of their times must do at least.
void BM_StatStyleFiles(benchmark::State& state) {
  struct stat st{};
  for (auto _ : state)
    for (const fs::path& p : project().style_files) benchmark::DoNotOptimize(::stat(p.c_str(), &st));
}
BENCHMARK(BM_StatStyleFiles);

// For reference: the walk a check made before the folders were watched.
void BM_StyleWalk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vexmora_editor::ui::list_style_files(project().dir).size());
}
BENCHMARK(BM_StyleWalk)->Unit(benchmark::kMillisecond);

}  // namespace style_watch_bench

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv,
                                   {{"BM_StyleCheckUnchanged", "BM_StatStyleFiles",
                                     "style check of an unchanged 10,000-file project / bare stat of its style files",
                                     "at most 1.5"}});
}
