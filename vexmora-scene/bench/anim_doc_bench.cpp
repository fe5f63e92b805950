// Reading an animation clip file of about 10 MB (60 channels, each with
// translation, rotation and scale tracks carrying modes and hold times, and a
// property track) through `read_anim_clip`, against reading the same text as
// a record that has none of its keys, so that every entry is skipped: the
// ratio of their rates is printed after the run (target at least 0.7x).
#include <string>

#include "doc_read_bench.hpp"
#include "vexmora_scene/anim_doc.hpp"

namespace {
namespace ron = vx_ron;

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

}  // namespace

int main(int argc, char** argv) {
  return doc_read_bench::run<Nothing>(argc, argv, {"clip file", "read_anim_clip", ".anim.ron"}, text(),
                                      [](const auto& path) { return vexmora_scene::read_anim_clip(path); });
}
