// Reading a whole scene file of about 10 MB: the bare-terrain rewrite and the
// scene record with its lighting and varied nodes.
#include <benchmark/benchmark.h>

#include <string>

#include "vexmora_scene/scene.hpp"

namespace {
namespace ron = vx_ron;

// Gives one node, its matter chosen by index. Every fourth node writes Terrain bare, without
// parentheses, so the rewrite benchmark meets that form throughout the text and not just once.
std::string node_text(std::size_t i) {
  std::string n = "        (\r\n            name: \"node " + std::to_string(i) + "\",\r\n";
  n += "            transform: (translation: (" + std::to_string(i) + ".5, 1.0, -2.25), rotation: (0.0, 0.0, 0.0, 1.0), "
       "scale: (1.0, 1.0, 1.0)),\r\n";
  switch (i % 4) {
    case 0: n += "            matter: Terrain,\r\n"; break;
    case 1: n += "            matter: Mesh(asset_path: \"models/crate.glb\"),\r\n"; break;
    case 2: n += "            matter: PointLight(color: (1.0, 0.9, 0.8), intensity: 2.0, range: 8.0),\r\n"; break;
    default: n += "            matter: Empty,\r\n"; break;
  }
  n += "            scripts: [(kind: \"spin\", params: [(\"speed\", 1.5)])],\r\n";
  n += "            material: Some((color: (0.5, 0.5, 0.5), roughness: 0.7)),\r\n";
  n += "            tags: [\"prop\", \"level1\"],\r\n";
  n += "            id: Some(" + std::to_string(i) + "),\r\n";
  // Node 0 has no parent, since 0 / 2 would name itself; node 5 names node 2, which stands earlier
  // in the text.
  if (i > 0) n += "            parent_id: Some(" + std::to_string(i / 2) + "),\r\n";
  n += "        ),\r\n";
  return n;
}

// Built on first use and shared by both benchmarks, so their rates refer to the same bytes.
const std::string& scene_text() {
  static const std::string text = [] {
    std::string t = "(\r\n    name: \"bench\",\r\n    lighting: (fog: true, shadow_steps: 48),\r\n    nodes: [\r\n";
    // Whole nodes are added until the text holds at least 10,485,760 bytes, so the node count
    // follows from the node length.
    for (std::size_t i = 0; t.size() < (10u << 20); ++i) t += node_text(i);
    t += "    ],\r\n)";
    return t;
  }();
  return text;
}

// Times the complete read. The parsed scene is destroyed at the end of each pass, so freeing it
// counts as well.
void BM_ReadSceneText(benchmark::State& state) {
  const std::string& text = scene_text();
  for (auto _ : state) {
    auto scene = vexmora_scene::read_scene_text(text);
    if (!scene) state.SkipWithError(scene.error().to_string().c_str());
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadSceneText)->Unit(benchmark::kMillisecond);

void BM_RewriteBareTerrain(benchmark::State& state) {
  const std::string& text = scene_text();
  // The result goes to DoNotOptimize so that the compiler cannot drop the call as unused.
  for (auto _ : state) benchmark::DoNotOptimize(vexmora_scene::rewrite_bare_terrain(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RewriteBareTerrain)->Unit(benchmark::kMillisecond);

}  // namespace

