// Reading a particle-effect file of about 10 MB (tracks with curves, clips,
// lanes and forces) through `read_vfx_effect`, against reading the same text
// as a record that has none of its keys, so that every entry is skipped: the
// ratio of their rates is printed after the run (target at least 0.7x).
#include <string>

#include "doc_read_bench.hpp"
#include "vexmora_scene/vfx_doc.hpp"

namespace {
namespace ron = vx_ron;

// Nothing matched: every entry is skipped as an unknown key.
struct Nothing {};
constexpr auto ron_record(ron::Tag<Nothing>) { return ron::record<Nothing>("VfxEffectDoc"); }

std::string curve_text(std::size_t i, const char* kind) {
  std::string c = "Curve((\r\n                keys: [\r\n";
  for (int k = 0; k < 4; ++k) {
    const std::string t = std::to_string(k) + ".25";
    c += "                    (t: " + t + ", v: ";
    c += kind[0] == 'F' ? "F32(" + std::to_string(i % 7) + ".5)" : "Rgba((0.5, 0.25, 1.0, " + t + "))";
    c += ", interp: Bezier, in_tan: 0.5, out_tan: -0.5),\r\n";
  }
  return c + "                ],\r\n                extrapolate: Repeat,\r\n            ))";
}

std::string track_text(std::size_t i) {
  std::string t = "        (\r\n            name: \"track " + std::to_string(i) + "\",\r\n";
  t += "            render: Billboard(texture: Some(\"textures/spark.png\")),\r\n";
  t += "            blend: Additive,\r\n            space: World,\r\n";
  t += "            shape: Cone(angle: 25.0, radius: 0." + std::to_string(i % 9 + 1) + "),\r\n";
  t += "            flipbook: Some((cols: 4, rows: 4, mode: LoopFps, fps: 24.0)),\r\n";
  t += "            clips: [\r\n";
  t += "                (start: 0.0, end: 0.5, lifetime_jitter: 0.1, emit: Some(Rate(rate: 40.0))),\r\n";
  t += "                (start: 0.5, end: 0.6, emit: Some(Burst(count: " + std::to_string(i % 50) +
       ", pulses: 3, interval: 0.1))),\r\n";
  t += "            ],\r\n";
  t += "            automation: [(target: Rate, curve: (keys: [(t: 0.0, v: F32(1.0)), (t: 1.0, v: F32(0.0))]))],\r\n";
  t += "            velocity: Range(Vec3((-1.0, 2.0, -1.0)), Vec3((1.0, 4.0, 1.0))),\r\n";
  t += "            size: " + curve_text(i, "F32") + ",\r\n";
  t += "            color: " + curve_text(i, "Rgba") + ",\r\n";
  t += "            rotation: Const(F32(0.5)),\r\n";
  t += "            gravity: 1.0,\r\n            drag: 0.5,\r\n";
  t += "            forces: [Directional(dir: (1.0, 0.0, 0.0), strength: 2.0), Vortex(center: (0.0, 0.0, 0.0), "
       "axis: (0.0, 1.0, 0.0), strength: 3.0)],\r\n";
  t += "        ),\r\n";
  return t;
}

const std::string& effect_text() {
  static const std::string text = [] {
    std::string t = "(\r\n    name: \"bench\",\r\n    lifetime: 2.0,\r\n    playback: Looping,\r\n    seed: 7,\r\n"
                    "    tracks: [\r\n";
    for (std::size_t i = 0; t.size() < (10u << 20); ++i) t += track_text(i);
    t += "    ],\r\n)";
    return t;
  }();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  return doc_read_bench::run<Nothing>(argc, argv, {"effect file", "read_vfx_effect", ".vfx.ron"}, effect_text(),
                                      [](const auto& path) { return vexmora_scene::read_vfx_effect(path); });
}
