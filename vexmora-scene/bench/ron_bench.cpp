// Reading a scene file of about 10 MB whose nodes carry full game-UI element
// specs (placement, stack, shape, text with spans, image, field, slider,
// scroll, navigation, repeater, shader parameters) against the anchor: the RON
// library's own 10 MB scene-like document read as its sample records. The
// ratio of their MB/s is printed. A scene of the same size whose nodes carry
// the common node records is read too, for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/ui_spec.hpp"
#include "vx_ron_testing/anchor_scene.hpp"
#include "vx_ron_testing/sample_records.hpp"
#include "vx_bench/ratios.hpp"

namespace {

// Gives one node of the comparison scene, with the matter cycling through four kinds by index. The
// text depends on the index alone, so each run reads the same document.
std::string plain_node(std::size_t i) {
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
  // Node 0 is the root and gets no parent, since 0 / 2 would name itself. Any other node points to
  // an earlier one, as node 9 does to node 4.
  if (i > 0) n += "            parent_id: Some(" + std::to_string(i / 2) + "),\r\n";
  n += "        ),\r\n";
  return n;
}

// Gives one node of the UI scene. Indices divisible by 64 become layers and return early; the 63
// that follow each are elements beneath it, so the tree is two levels deep. The ui entry has to
// stay the last one in the node, because BM_ReadUiElements cuts it out by the text that closes it.
std::string ui_node(std::size_t i) {
  const std::string k = std::to_string(i);
  std::string n = "        (\r\n            name: \"element " + k + "\",\r\n";
  n += "            id: Some(" + k + "),\r\n";
  if (i % 64 == 0) {
    n += "            ui_layer: Some((design_height: 1080.0, reference_width: 1920.0, scale_mode: Blend, "
         "match_wh: 0.5, z: " + std::to_string(i / 64) + ", enabled: true, space: Screen, canvas_scale: 0.01)),\r\n";
    n += "        ),\r\n";
    return n;
  }
  // Rounds down to the layer that opened the group: element 130 gets 130 - 2 = 128.
  n += "            parent_id: Some(" + std::to_string(i - i % 64) + "),\r\n";
  n += "            ui: Some((\r\n";
  n += "                place: Pin(anchor: BottomRight, offset: (-8.0, " + k + ".5)),\r\n";
  n += "                size: (Fixed(120.0), Pct(0.5)),\r\n                min_size: (10.0, 0.0),\r\n";
  n += "                stack: Some((dir: Column, gap: 4.0, pad: 8.0, align: Center, justify: SpaceBetween)),\r\n";
  n += "                shape: Some((fill: (0.1, 0.12, 0.14, 0.9), radius: 6.0, border: (1.0, 2.0, 1.0, 2.0), "
       "border_color: (1.0, 1.0, 1.0, 0.25), shadow: Some((color: (0.0, 0.0, 0.0, 0.5), offset: (0.0, 4.0), "
       "blur: 8.0, spread: 0.0)))),\r\n";
  n += "                text: Some((text: \"Item number " + k + "\", size: 18.0, color: (1.0, 0.85, 0.35, 1.0), "
       "align: Center, valign: Center, fit: false, stroke: Some((color: (0.0, 0.0, 0.0, 1.0), width: 2.0)), "
       "wrap: true, max_lines: 2, overflow: Ellipsis, spans: [(len: 4, color: Some((1.0, 0.0, 0.0, 1.0))), (len: 7)])),\r\n";
  // Spreads the optional parts so that an element carries one variant and no single record
  // dominates. The image case sees multiples of 4 only, so its cell is 0 or 4, inside the 4 by 2
  // sheet.
  switch (i % 4) {
    case 0:
      n += "                image: Some((texture: \"ui/sheet.png\", tint: (1.0, 1.0, 1.0, 1.0), cols: 4, rows: 2, "
           "cell: " + std::to_string(i % 8) + ", slice: (0.1, 0.1, 0.1, 0.1))),\r\n";
      break;
    case 1:
      n += "                field: Some((placeholder: \"Name\", max_len: 16, mask: true, mask_char: '*', "
           "caret_color: (1.0, 0.0, 0.0, 1.0))),\r\n";
      break;
    case 2:
      n += "                slider: Some((min: 0.0, max: 100.0, value: 65.0, dir: Row, flip: false, interact: true)),\r\n";
      break;
    default:
      n += "                scroll: Some((offset: 30.0, speed: 48.0, drag: true)),\r\n";
      n += "                repeater: Some((template: \"row\", count: 12)),\r\n";
      break;
  }
  n += "                shader: \"wave\",\r\n";
  n += "                shader_params: {\"speed\": (2.0, 0.0, 0.0, 0.0), \"tint\": (1.0, 0.5, 0.0, 1.0)},\r\n";
  n += "                button: true,\r\n                style: \"menu_button\",\r\n";
  n += "                visible: true,\r\n                opacity: 0.9,\r\n";
  n += "                tint: (1.0, 1.0, 1.0, 0.5),\r\n                focusable: true,\r\n";
  // i - 1 cannot wrap, because index 0 is a layer and has returned above. The neighbours are named
  // by index alone, so element 65 names element 64, which is a layer.
  n += "                nav: Some((up: \"element " + std::to_string(i - 1) + "\", down: \"element " +
       std::to_string(i + 1) + "\")),\r\n";
  // The cast comes before the subtraction because the unsigned index would wrap below zero. The
  // orders run from -3 to 3: index 7 gives -3 and index 13 gives 3.
  n += "                order: " + std::to_string(static_cast<int>(i % 7) - 3) + ",\r\n";
  n += "                tooltip: \"Choose this\",\r\n";
  n += "            )),\r\n        ),\r\n";
  return n;
}

// Appends whole nodes until the text reaches 10 << 20 = 10,485,760 bytes, so it overshoots by less
// than one node plus the closing lines. Stopping by size rather than by count keeps the plain and
// the UI scene comparable, though their nodes differ greatly in length.
std::string scene_of(std::string (*node)(std::size_t)) {
  std::string t = "(\r\n    name: \"bench\",\r\n    lighting: (fog: true, shadow_steps: 48),\r\n    nodes: [\r\n";
  for (std::size_t i = 0; t.size() < (10u << 20); ++i) t += node(i);
  t += "    ],\r\n)";
  return t;
}

// The timed loop shared by both scene benchmarks. The caller passes finished text, so generating
// it stays outside the timing, while freeing each parsed scene falls inside it.
void read_scene(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto scene = vexmora_scene::read_scene_text(text);
    if (!scene) state.SkipWithError(scene.error().to_string().c_str());
    benchmark::DoNotOptimize(scene);
  }
  // This yields the bytes_per_second figure that the ratios in main are taken from. MB below
  // counts in units of 1e6 bytes, so the texts show as about 10.5.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

// The anchor reads the RON library's own document, not a scene of this file, and both ratios
// against the anchor look it up by this function's name.
void BM_ReadScene(benchmark::State& state) { vx_ron_testing::read_anchor_scene(state); }
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond);

void BM_ReadPlainScene(benchmark::State& state) {
  // Static, because the benchmark library may call the function several times while settling on an
  // iteration count, and the text need be built only once.
  static const std::string text = scene_of(&plain_node);
  read_scene(state, text);
}
BENCHMARK(BM_ReadPlainScene)->Unit(benchmark::kMillisecond);

void BM_ReadUiScene(benchmark::State& state) {
  static const std::string text = scene_of(&ui_node);
  read_scene(state, text);
}
BENCHMARK(BM_ReadUiScene)->Unit(benchmark::kMillisecond);

// The element specs of the UI scene alone, as one list: what the UI records
// cost without the scene reader's own passes over the document.
void BM_ReadUiElements(benchmark::State& state) {
  static const std::string text = [] {
    std::string t = "[\r\n";
    for (std::size_t i = 1; t.size() < (10u << 20); ++i) {
      // Layers have no ui entry, so the search below would find nothing in them.
      if (i % 64 == 0) continue;
      const std::string node = ui_node(i);
      // The 9 is the length of "ui: Some(", so the cut starts at the element's own opening
      // parenthesis. "ui_layer: Some(" does not match the search.
      const std::size_t from = node.find("ui: Some(") + 9;
      // The last match begins at the parenthesis that closes Some, so the cut keeps the element's
      // own closing one just before it. What remains is a bare "( ... )" that can stand as a list
      // item.
      t += node.substr(from, node.rfind("),\r\n        ),") - from) + ",\r\n";
    }
    return t + "]";
  }();
  for (auto _ : state) {
    // Parsed straight into element specs, without read_scene_text. Comparing this rate with
    // BM_ReadUiScene shows what the scene reader adds.
    auto elements = vx_ron::from_str<std::vector<vexmora_ui::ElementSpec>>(text);
    if (!elements) state.SkipWithError(elements.error().to_string().c_str());
    benchmark::DoNotOptimize(elements);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadUiElements)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks are named by strings that must match the registered functions, so renaming one
  // means changing it here too. Rates are compared rather than times because the texts differ in
  // length.
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_ReadUiScene", "BM_ReadScene", "UI scene / BM_ReadScene MB/s", "", true, "bytes_per_second"},
       {"BM_ReadUiElements", "BM_ReadScene", "UI elements / BM_ReadScene MB/s", "", true, "bytes_per_second"},
       {"BM_ReadUiScene", "BM_ReadPlainScene", "UI scene / plain scene MB/s", "", true, "bytes_per_second"}});
}
