// The UI pass's CPU work against baselines timed in the same run (ratio < 1
// means ours is faster):
// - measuring a 1 KB Latin paragraph at 20 px in the built-in font, and
//   laying it out into glyph instances (wrap at 400 px, warm glyph cache),
//   against the shaping library's `hb_shape` of the same text and font file;
// - converting 10,000 shape items into instances against a bare loop that
//   writes the same 208-byte records.
#include <benchmark/benchmark.h>

#include <hb.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "vexmora_render/ui_instances.hpp"

namespace ui_text_bench {

// Gives the CPU time this thread has used, in seconds, for example 3 s and 250,000,000 ns as 3.25.
// Only the difference of two readings on the same thread means anything, and work handed to
// another thread is not counted.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Whole copies of the 158-character sentence pair are appended until the length reaches 1024: six
// give 948, so a seventh takes it to 1106 and the tail is cut. The text is plain ASCII, so the cut
// cannot split a UTF-8 sequence.
std::string paragraph() {
  const std::string base =
      "The quick brown fox jumps over the lazy dog while the village sleeps. Pack my box with five dozen liquor "
      "jugs, said the sphinx of black quartz, judge my vow. ";
  std::string s;
  while (s.size() < 1024) s += base;
  s.resize(1024);
  return s;
}

// Created on the first call and shared by the benchmarks below. The object is never deleted, so no
// device teardown runs at exit. Failure to create it ends the program, as no caller could go on
// without it.
vexmora_render::Gpu& noop_gpu() {
  static vexmora_render::Gpu* gpu = [] {
    auto made = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
    if (!made) std::abort();
    return new vexmora_render::Gpu(std::move(*made));
  }();
  return *gpu;
}

// Owns the four HarfBuzz handles of the baseline, kept across calls so that shape() times shaping
// and not font loading. Do not copy an instance: both copies would destroy the same handles.
struct Shaper {
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
  hb_buffer_t* buffer;
  Shaper() {
    const auto bytes = vexmora_render::builtin_ui_font_bytes();
    // In read-only mode HarfBuzz keeps the pointer and makes no copy, so the font bytes must
    // outlive the blob.
    blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face = hb_face_create(blob, 0);
    font = hb_font_create(face);
    // HarfBuzz positions come out in units of this scale: 20 * 64 = 1280 per em means 20 px in
    // 64ths of a pixel, so an advance of 640 is 10 px. The size matches the 20 px of the text
    // measured on our side.
    hb_font_set_scale(font, 20 * 64, 20 * 64);
    buffer = hb_buffer_create();
  }
  ~Shaper() {
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  // The advance sum of the shaped run, so the work is not optimised away.
  std::int64_t shape(const std::string& text) {
    // After shaping, the buffer holds glyphs instead of characters, so it must be emptied before
    // new text goes in. Reusing it also spares an allocation per call.
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // Direction, script and language are guessed from the buffer's contents, so this has to follow
    // the text and precede hb_shape, which needs a direction.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    std::int64_t sum = 0;
    for (unsigned i = 0; i < n; ++i) sum += pos[i].x_advance;
    return sum;
  }
};

// The least work a conversion can do: lengths are multiplied by `s`, while colours, UVs, rotation,
// scale and pivot pass through. At s = 1.5 an 8 x 8 item with radius 2 becomes 12 x 12 with radius
// 3.
vexmora_render::UiInstance shape_record(const vexmora_ui::UiDrawItem& item, float s) {
  vexmora_render::UiInstance i;
  i.rect = {item.rect[0] * s, item.rect[1] * s, item.rect[2] * s, item.rect[3] * s};
  i.color = item.color;
  i.border_color = item.border_color;
  i.params = {item.feather * s, 0.0f, 0.0f, 0.0f};
  i.uv_rect = item.uv;
  i.radius = {item.radius[0] * s, item.radius[1] * s, item.radius[2] * s, item.radius[3] * s};
  i.border = {item.border[0] * s, item.border[1] * s, item.border[2] * s, item.border[3] * s};
  i.xform = {item.rotation, item.scale[0], item.scale[1], 0.0f};
  i.fx = {0.0f, 1.0f, item.pivot[0], item.pivot[1]};
  i.inset = {item.inset_offset[0] * s, item.inset_offset[1] * s, item.border[0] * s, 0.0f};
  return i;
}

void BM_MeasureVersusHbShape(benchmark::State& state) {
  auto& gpu = noop_gpu();
  const vexmora_render::UiRenderer ui = vexmora_render::create_ui_pipeline(gpu);
  const std::string text = paragraph();
  Shaper hb;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    // Sixteen calls between clock readings make the cost of reading the clock small beside the
    // work. Both sides repeat equally, and `n` below counts the calls, so the counters are per
    // paragraph.
    for (int k = 0; k < 16; ++k)
      benchmark::DoNotOptimize(vexmora_render::measure_text_width(ui.fonts, 0, text, 20.0f).width);
    const double t1 = cpu_seconds();
    for (int k = 0; k < 16; ++k) benchmark::DoNotOptimize(hb.shape(text));
    const double t2 = cpu_seconds();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * 16;
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["hb_shape_us"] = theirs / n * 1e6;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_MeasureVersusHbShape)->MinTime(2);

void BM_LaidOutRunVersusHbShape(benchmark::State& state) {
  auto& gpu = noop_gpu();
  vexmora_render::UiRenderer ui = vexmora_render::create_ui_pipeline(gpu);
  const std::string text = paragraph();
  vexmora_ui::UiDrawList list;
  vexmora_ui::UiTextRun run;
  run.text = text;
  run.size = 20.0f;
  run.rect = {0, 0, 400, 1000};
  run.color = {1, 1, 1, 1};
  run.wrap = 1;
  list.text_runs.push_back(run);
  std::vector<vexmora_render::UiInstance> instances;
  std::vector<vexmora_render::UiBatch> batches;
  vexmora_render::begin_ui_frame(ui);
  // Must stay ahead of the timed loop, or the first iteration would also pay for filling the glyph
  // cache.
  vexmora_render::layout_ui_text_runs(ui, gpu, list, {0, 0}, 1.0f, instances, batches);  // warms the cache
  Shaper hb;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    // Emptying keeps the capacity, so later iterations write into memory already allocated, and
    // `instances` ends up holding one layout, which the glyphs counter reports.
    instances.clear();
    batches.clear();
    vexmora_render::layout_ui_text_runs(ui, gpu, list, {0, 0}, 1.0f, instances, batches);
    benchmark::DoNotOptimize(instances.data());
    const double t1 = cpu_seconds();
    benchmark::DoNotOptimize(hb.shape(text));
    const double t2 = cpu_seconds();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["glyphs"] = static_cast<double>(instances.size());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["hb_shape_us"] = theirs / n * 1e6;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_LaidOutRunVersusHbShape)->MinTime(2);

void BM_ShapeItemsVersusBareLoop(benchmark::State& state) {
  auto& gpu = noop_gpu();
  vexmora_render::UiRenderer ui = vexmora_render::create_ui_pipeline(gpu);
  vexmora_ui::UiDrawList list;
  for (int i = 0; i < 10000; ++i) {
    vexmora_ui::UiDrawItem item;
    // A 100-column grid with 10-unit steps: item 257 sits at x = 570, y = 20. At 8 units wide,
    // neighbours never overlap.
    item.rect = {float(i % 100) * 10, float(i / 100) * 10, 8, 8};
    item.color = {0.2f, 0.4f, 0.6f, 1.0f};
    item.radius = {2, 2, 2, 2};
    item.border = {1, 1, 1, 1};
    list.instances.push_back(item);
  }
  std::vector<vexmora_render::UiInstance> instances, bare;
  std::vector<vexmora_render::UiBatch> batches;
  // The three lookups always answer "none", so no time goes into resolving textures, sizes or
  // shaders.
  auto no_texture = [](std::string_view) { return std::optional<std::uint32_t>{}; };
  auto no_size = [](std::uint32_t) { return std::optional<std::array<float, 2>>{}; };
  auto no_shader = [](std::string_view, std::uint32_t) {
    return std::optional<std::pair<std::uint32_t, std::uint32_t>>{};
  };
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    instances.clear();
    batches.clear();
    vexmora_render::build_ui_instances(ui, gpu, list, {0, 0}, 1.5f, no_texture, no_size, no_shader, instances,
                                       batches);
    benchmark::DoNotOptimize(instances.data());
    const double t1 = cpu_seconds();
    bare.clear();
    // Uses the same 1.5 scale and a vector that also keeps its capacity between iterations, so
    // both sides start on equal terms.
    for (const auto& item : list.instances) bare.push_back(shape_record(item, 1.5f));
    benchmark::DoNotOptimize(bare.data());
    const double t2 = cpu_seconds();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / n * 1e6;
  state.counters["bare_us"] = theirs / n * 1e6;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_ShapeItemsVersusBareLoop)->MinTime(2);

}  // namespace ui_text_bench
