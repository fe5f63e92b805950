// The style pass over 1,000 styled elements (base and hover blocks, token
// references, transitions under way) against the layout of the same tree;
// and reading 50 style sheets of 20 styles against the RON library's own
// scene-like anchor document. The ratios are printed after the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/style_pass.hpp"
#include "vx_ron_testing/anchor_scene.hpp"
#include "vx_ron_testing/sample_records.hpp"
#include "vx_bench/ratios.hpp"

namespace style_bench {

namespace vu = vexmora_ui;
using vexmora_scene::Size;

// Also the highest entity id in the tree and the range the hovered id cycles through. It has to be
// even, since each button brings one label.
constexpr int kElements = 1000;

std::array<float, 2> fixed_char_measure(const vu::TextSpec& text, bool, float) {
  return {8.0f * static_cast<float>(text.text.size()), 16.0f};
}

const vu::StyleSheet& bench_styles() {
  // Parsed on the first call and shared by the later ones. If the read fails, the sheet is empty
  // and the benchmarks run without these styles.
  static const vu::StyleSheet styles = [] {
    auto read = vu::read_ui_style(
        "{\"button\": (base: (fill: \"accent\", radius: \"round\", border: 1, border_color: \"line\","
        " text_color: \"ink\", text_size: \"body\", pad: \"small\"),"
        " hover: (fill: (0.9, 0.3, 0.3, 1), scale: (1.05, 1.05), text_color: (1, 1, 1, 1)),"
        " transition: (duration: 1, ease: OutCubic)),"
        " \"label\": (base: (text_color: \"ink\", tracking: 0.5), hover: (opacity: 0.8))}");
    return read ? *read : vu::StyleSheet{};
  }();
  return styles;
}

// These names have to match the ones the sheet refers to: accent, line and ink as colors, round as
// a radius, small as spacing and body as a text size.
const vu::Tokens& bench_tokens() {
  static const vu::Tokens tokens = [] {
    vu::Tokens t;
    t.colors = {{"accent", {0.8f, 0.2f, 0.2f, 1}}, {"line", {0, 0, 0, 1}}, {"ink", {0.1f, 0.1f, 0.1f, 1}}};
    t.radii = {{"round", 16}};
    t.spacing = {{"small", 4}};
    t.text = {{"body", 14}};
    return t;
  }();
  return tokens;
}

// Rows of a styled button holding a styled label: 1,000 styled elements.
std::vector<vu::UiNode> styled_tree() {
  vu::UiNode column;
  column.spec.place = vu::PlaceStretch{{0, 0}, {1, 1}, {0, 0, 0, 0}};
  column.spec.stack = vu::StackCfg{vu::Dir::Column, 2, 0, vu::Align::Stretch, vu::Justify::Start};
  // Buttons get the odd ids and labels the even ones, from 1 and 2 up to 999 and 1000. The column
  // has no style and is left out of the count.
  std::uint32_t next = 1;
  for (int i = 0; i < kElements / 2; ++i) {
    vu::UiNode button;
    button.entity = next++;
    button.spec.style = "button";
    button.spec.size = {Size::fit(), Size::fixed(24)};
    button.spec.stack = vu::StackCfg{vu::Dir::Row, 0, 2, vu::Align::Center, vu::Justify::Start};
    button.spec.shape = vexmora_scene::ShapeSpec{};
    vu::UiNode label;
    label.entity = next++;
    label.spec.style = "label";
    label.spec.size = {Size::fit(), Size::fit()};
    label.spec.text = vu::TextSpec{};
    label.spec.text->text = "Item " + std::to_string(i);
    label.spec.text->size = 14;
    button.children.push_back(std::move(label));
    column.children.push_back(std::move(button));
  }
  return {column};
}

void BM_ApplyStyles(benchmark::State& state) {
  // The tree and the style state live across iterations, so each frame continues from the one
  // before instead of starting fresh.
  std::vector<vu::UiNode> roots = styled_tree();
  vu::UiStyleState styles_state;
  std::uint32_t hovered = 1;
  for (auto _ : state) {
    // A new element is hovered every frame: transitions keep starting and running.
    ++styles_state.frame;
    // Stepped before use, so the first frame hovers 2, a label, and 1000 is followed by 1. Buttons
    // and labels take turns. At 1/60 a frame, a duration of 1 spans 60 frames, so transitions of
    // several buttons overlap.
    hovered = hovered % kElements + 1;
    const vu::UiInteraction in{hovered, std::nullopt, std::nullopt};
    for (vu::UiNode& root : roots)
      vu::apply_styles(root, bench_styles(), bench_tokens(), in, styles_state, 1.0f / 60.0f);
    benchmark::DoNotOptimize(roots);
  }
}
BENCHMARK(BM_ApplyStyles)->Unit(benchmark::kMicrosecond);

void BM_LayoutStyledTree(benchmark::State& state) {
  std::vector<vu::UiNode> roots = styled_tree();
  vu::UiStyleState styles_state;
  // Styles are applied once before timing, with nothing hovered and no time passing, so the loop
  // lays out a tree that already has its base styles.
  for (vu::UiNode& root : roots) vu::apply_styles(root, bench_styles(), bench_tokens(), {}, styles_state, 0.0f);
  for (auto _ : state) {
    auto rects = vu::ui_layout(roots, 1280.0f, 720.0f, fixed_char_measure);
    benchmark::DoNotOptimize(rects);
  }
}
BENCHMARK(BM_LayoutStyledTree)->Unit(benchmark::kMicrosecond);

// Each key joins the sheet and style numbers, as in "style3_7", so keys are unique within a sheet
// and across sheets. The text mixes spellings the reader has to accept: a comment, token names
// beside literal values, parentheses and brackets for colors, bare and Some-wrapped optionals,
// None and trailing commas.
std::string bench_sheet(int sheet) {
  std::string text = "// sheet " + std::to_string(sheet) + "\n{\n";
  for (int i = 0; i < 20; ++i) {
    const std::string k = std::to_string(sheet) + "_" + std::to_string(i);
    text += "    \"style" + k + "\": (\n";
    text += "        base: (fill: \"accent\", radius: (4, 4, 0, 0), border: 1, border_color: (0.1, 0.1, 0.1, 1),\n";
    text += "            text_color: \"ink\", text_size: 14, pad: \"small\", gap: 4,\n";
    text += "            shadow: (color: (0, 0, 0, 0.5), offset: (0, 2), blur: 6)),\n";
    text += "        hover: (fill: [0.9, 0.3, 0.3, 1], scale: (1.05, 1.05)),\n";
    text += "        pressed: Some((opacity: 0.8, text_shadow: (color: \"ink\", offset: (1, 1)))),\n";
    text += "        disabled: None,\n";
    text += "        transition: (duration: 0.15, ease: OutBack),\n";
    text += "    ),\n";
  }
  return text + "}\n";
}

void BM_ReadStyleSheets(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count. The sheets are then built only once.
  static const std::vector<std::string> sheets = [] {
    std::vector<std::string> out;
    for (int s = 0; s < 50; ++s) out.push_back(bench_sheet(s));
    return out;
  }();
  // Size of one pass over the 50 sheets. Multiplied by the iterations it yields the
  // bytes_per_second counter that the ratio in main reads.
  std::size_t bytes = 0;
  for (const std::string& s : sheets) bytes += s.size();
  for (auto _ : state) {
    for (const std::string& s : sheets) {
      auto sheet = vu::read_ui_style(s);
      if (!sheet) state.SkipWithError(sheet.error().message.c_str());
      benchmark::DoNotOptimize(sheet);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadStyleSheets)->Unit(benchmark::kMillisecond);

// The anchor of every RON reading figure: the RON library's ~10 MB
// scene-like document read as its sample records.
void BM_ReadScene(benchmark::State& state) { vx_ron_testing::read_anchor_scene(state); }
BENCHMARK(BM_ReadScene)->Unit(benchmark::kMillisecond);

}  // namespace style_bench

int main(int argc, char** argv) {
  // The names must equal the registered benchmark names. The style pass and the layout handle the
  // same tree, so their times compare directly. The two readers take different amounts of text, so
  // they are compared by bytes per second.
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_ApplyStyles", "BM_LayoutStyledTree", "apply_styles / ui_layout time"},
       {"BM_ReadStyleSheets", "BM_ReadScene", "style sheets / BM_ReadScene MB/s", "", true, "bytes_per_second"}});
}
