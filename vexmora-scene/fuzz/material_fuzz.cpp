// Reads arbitrary bytes as a material, an audio source and a mixer: nothing
// may crash, hang or read out of bounds, and whatever reads must write to
// text that reads back and writes to the same text again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vx_ron_testing/round_trip.hpp"

#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/mixer.hpp"

namespace {
namespace ron = vx_ron;
using vx_ron_testing::check_round_trip;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<vexmora_scene::MaterialDoc>(text);
  check_round_trip<vexmora_audio::source::AudioSource>(text);
  check_round_trip<vexmora_scene::MixerDesc>(text);
  if (auto doc = vexmora_scene::read_material_text(text)) (void)vexmora_scene::material_from_doc(*doc);
  return 0;
}
