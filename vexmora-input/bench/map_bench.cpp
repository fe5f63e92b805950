// Reading a generated 64-action map, against the RON reader's own scene-like
// document in the same run (the goal: at least half its MB/s), and one
// gamepad poll with four pads connected (the goal: 20 µs at most).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <map>
#include <string>

#include "vexmora_input/map.hpp"
#include "vexmora_input/pads.hpp"
#include "vx_ron_testing/sample_records.hpp"
#include "vx_bench/ratios.hpp"

namespace {
using namespace vexmora_input;

// Gives every action a key, a pad button with a modifier and a pad axis, and adds one entry of
// each other kind, so that the timed read passes through all sections of the document.
InputMap generated_map() {
  InputMap m;
  m.players = 4;
  for (int i = 0; i < 64; ++i) {
    Action a;
    a.name = "action_" + std::to_string(i);
    // 64 actions are fewer than the 98 keys, so each gets its own key; the remainder keeps the
    // index in range if the count is raised.
    a.bindings.push_back({Source::key(static_cast<std::uint8_t>(i % KEY_COUNT))});
    // Slot and last field both cycle through 0 to 3, while the button wraps at 17: action 20 gets
    // slot 0 and button 3.
    a.bindings.push_back({Source::pad_button(PadId::of_slot(static_cast<std::uint8_t>(i % 4)),
                                             static_cast<PadButton>(i % PAD_BUTTON_COUNT)),
                          {Source::key(59)},
                          0.5f,
                          static_cast<std::uint8_t>(i % 4)});
    a.bindings.push_back({Source::pad_axis(PadId::any(), static_cast<PadAxis>(i % PAD_AXIS_COUNT)), {}, 0.25f});
    m.actions.push_back(std::move(a));
  }
  m.axes1.push_back({"Throttle", Socd::LastWins,
                     {axis1::Keys{Source::key(18), Source::key(22)},
                      axis1::Analog{Source::pad_axis(PadId::any(), PadAxis::RightZ)}}});
  m.axes2.push_back({"Move", Socd::Neutral,
                     {axis2::Keys{Source::key(22), Source::key(18), Source::key(0), Source::key(3)}, axis2::Stick{},
                      axis2::Mouse{}}});
  m.motions.push_back({"qcf", {2, 3, 6}, 12, 0});
  return m;
}

const std::string& map_text() {
  // Built on the first call and kept for the whole run, so generating and writing the map stay
  // outside the timed loop. The result is dereferenced directly, which requires generated_map to
  // remain a map the writer accepts.
  static const std::string text = *input_map_to_ron(generated_map());
  return text;
}

const std::string& scene_text() {
  static const std::string text = vx_ron::to_string(vx_ron_testing::sample::generate_scene(1000));
  return text;
}

void BM_ReadInputMap(benchmark::State& state) {
  const std::string& text = map_text();
  for (auto _ : state) {
    auto map = input_map_read_ron(text);
    if (!map) state.SkipWithError(map.error().message.c_str());
    benchmark::DoNotOptimize(map);
  }
  // Total bytes over all iterations; the library turns this into the bytes_per_second counter that
  // main looks up by benchmark name. Renaming the function means changing the string there too.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["KB"] = static_cast<double>(text.size()) / 1e3;
}
BENCHMARK(BM_ReadInputMap);

// Measured in the same way as the map so that the two rates can be divided; the ratio depends less
// on the machine than either figure alone.
void BM_ReadSceneAnchor(benchmark::State& state) {
  const std::string& text = scene_text();
  for (auto _ : state) {
    auto scene = vx_ron::from_str<vx_ron_testing::sample::Scene>(text);
    if (!scene) state.SkipWithError(scene.error().to_string().c_str());
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["KB"] = static_cast<double>(text.size()) / 1e3;
}
BENCHMARK(BM_ReadSceneAnchor);

void BM_PollFourPads(benchmark::State& state) {
  // Has to come before init_gamepads so that the hint is already in force when the pad layer
  // starts.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  PadSystem pads = init_gamepads();
  if (!pads.layer) {
    state.SkipWithError("no gamepad layer");
    return;
  }
  std::vector<SDL_Joystick*> handles;
  for (std::uint16_t p = 1; p <= 4; ++p) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.vendor_id = 0x1209;
    d.product_id = p;
    d.name = "Bench Pad";
    // Attaching returns a device index, which opening turns into the handle needed to set virtual
    // buttons later.
    handles.push_back(SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&d)));
  }
  RawInput raw;
  SDL_PumpEvents();
  // This untimed first poll takes in the four connections, so the loop measures only steady
  // polling. The size test comes first and guards the access to slot 3.
  poll_gamepads(pads, raw);
  if (raw.pads.size() != 4 || !raw.pads[3].connected) state.SkipWithError("the four pads did not connect");
  int n = 0;
  for (auto _ : state) {
    // A button changes every frame, so each poll has events to work through.
    state.PauseTiming();
    // Rounds of four alternate: n = 0 to 3 presses A on pads 0 to 3, n = 4 to 7 releases it, and n
    // = 8 presses pad 0 again.
    SDL_JoystickSetVirtualButton(handles[static_cast<std::size_t>(n % 4)], SDL_CONTROLLER_BUTTON_A, n % 8 < 4);
    ++n;
    SDL_PumpEvents();
    // Edges of the previous poll must not carry over into the next measurement.
    raw.pressed_edges.clear();
    raw.released_edges.clear();
    state.ResumeTiming();
    poll_gamepads(pads, raw);
  }
  for (SDL_Joystick* j : handles) SDL_JoystickClose(j);
}
BENCHMARK(BM_PollFourPads)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [](const vx_bench::RatioReporter& r) {
    const double ours = r.counter("BM_ReadInputMap", "bytes_per_second") / 1e6;
    const double anchor = r.counter("BM_ReadSceneAnchor", "bytes_per_second") / 1e6;
    // Either rate can be missing, for instance when a filter leaves one benchmark out; the test
    // also keeps the division from having a zero divisor. The goals are only printed here, not
    // enforced.
    if (ours > 0 && anchor > 0)
      std::printf("input.ron reading %.1f MB/s, scene document reading %.1f MB/s: ratio %.2f (goal 0.5 or more)\n",
                  ours, anchor, ours / anchor);
    // The goal is held against CPU time; the first figure printed is wall time. Both are converted
    // from nanoseconds.
    if (const double cpu = r.nanoseconds("BM_PollFourPads"); cpu > 0)
      std::printf("poll_gamepads with four pads: %.2f us, %.2f us of CPU time (goal 20 or less)\n",
                  r.real_nanoseconds("BM_PollFourPads") / 1e3, cpu / 1e3);
  }});
}
