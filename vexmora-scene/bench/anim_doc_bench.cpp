// Reading an animation clip file of about 10 MB (60 channels, each with
// translation, rotation and scale tracks carrying modes and hold times, and a
// property track) through `read_anim_clip`, against reading the same text as
// a record that has none of its keys, so that every entry is skipped: the
// ratio of their rates is printed after the run (target at least 0.7x).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "vexmora_scene/anim_doc.hpp"
#include "vx_ron/ron.hpp"

namespace {
namespace ron = vx_ron;
namespace fs = std::filesystem;

// Nothing matched: every entry is skipped as an unknown key.
struct Nothing {};
constexpr auto ron_record(ron::Tag<Nothing>) { return ron::record<Nothing>("AnimClipDoc"); }

constexpr std::size_t kChannels = 60;

std::string number(std::size_t i, std::size_t scale) {
  return std::to_string(i / scale) + "." + std::to_string(i % scale);
}

std::string track_text(std::size_t keys, std::size_t width, std::size_t seed) {
  std::string t = "Some((\r\n                times: [";
  for (std::size_t k = 0; k < keys; ++k) t += number(k, 30) + ", ";
  t += "],\r\n                values: [";
  for (std::size_t k = 0; k < keys; ++k) {
    t += "(";
    for (std::size_t c = 0; c < width; ++c) t += number((k * 7 + c * 13 + seed) % 1000, 100) + ", ";
    t += "), ";
  }
  t += "],\r\n                modes: [(t: 0.5, mode: Smooth), (t: 1.0, mode: EaseInOut), (t: 0.25, mode: Linear)],\r\n";
  t += "                hold_times: [2.0, 0.5, 1.5, 0.75],\r\n            )),\r\n";
  return t;
}

std::string clip_text(std::size_t keys) {
  std::string t = "(\r\n    name: \"bench\",\r\n    duration: 10.0,\r\n    source_model: \"hero.glb\",\r\n"
                  "    channels: [\r\n";
  for (std::size_t c = 0; c < kChannels; ++c) {
    t += "        (\r\n            node: \"joint" + std::to_string(c) + "\",\r\n";
    t += "            translation: " + track_text(keys, 3, c);
    t += "            rotation: " + track_text(keys, 4, c + 1);
    t += "            scale: " + track_text(keys, 3, c + 2);
    t += "            properties: [(\r\n                component: \"Tint\",\r\n                field: \"alpha\",\r\n"
         "                times: [";
    for (std::size_t k = 0; k < keys / 4; ++k) t += number(k, 8) + ", ";
    t += "],\r\n                values: [";
    for (std::size_t k = 0; k < keys / 4; ++k)
      t += k % 16 == 15 ? "Frame((texture: \"sheet.png\", cols: 4, cell: " + std::to_string(k % 8) + ")), "
                        : "Float(" + number(k % 100, 10) + "), ";
    t += "],\r\n                hold_times: [1.0, 0.5],\r\n            )],\r\n        ),\r\n";
  }
  t += "    ],\r\n    events: [(t: 0.5, func: \"step\"), (t: 1.5, func: \"step\")],\r\n)";
  return t;
}

const std::string& text() {
  static const std::string t = [] {
    // Scale the keys per track so that the whole file is about 10 MB.
    const std::size_t base = clip_text(0).size();
    const std::size_t per_key = (clip_text(400).size() - base) / 400;
    std::size_t keys = ((10u << 20) - base) / per_key;
    std::string t = clip_text(keys);
    while (t.size() < (10u << 20)) t = clip_text(keys += 8);
    return t;
  }();
  return t;
}

// The clip file the reader is given, written once per process.
const fs::path& clip_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("vexmora-anim-bench-" + std::to_string(::getpid()) + ".anim.ron");
    std::ofstream(p, std::ios::binary) << text();
    return p;
  }();
  return path;
}

void BM_ReadAnimClip(benchmark::State& state) {
  const fs::path& path = clip_file();
  for (auto _ : state) {
    auto clip = vexmora_scene::read_anim_clip(path);
    if (!clip) state.SkipWithError(clip.error().to_string().c_str());
    benchmark::DoNotOptimize(clip);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
  state.counters["MB"] = static_cast<double>(text().size()) / 1e6;
}
BENCHMARK(BM_ReadAnimClip)->Unit(benchmark::kMillisecond);

void BM_SkipClipText(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) {
    auto r = ron::from_str<Nothing>(t);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_SkipClipText)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration (ns) so the ratio can be printed.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      times[r.benchmark_name()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("BM_ReadAnimClip") && t.count("BM_SkipClipText")) {
    const double mb = static_cast<double>(text().size()) / 1e6;
    std::printf("\nclip file of %.1f MB: read_anim_clip %.0f MB/s, skipping every entry %.0f MB/s, "
                "ratio %.2fx (target at least 0.7x)\n",
                mb, mb / (t["BM_ReadAnimClip"] / 1e9), mb / (t["BM_SkipClipText"] / 1e9),
                t["BM_SkipClipText"] / t["BM_ReadAnimClip"]);
  }
  std::error_code ec;
  fs::remove(clip_file(), ec);
  benchmark::Shutdown();
  return 0;
}
