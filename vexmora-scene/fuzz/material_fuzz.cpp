// Reads arbitrary bytes as a material, an audio source and a mixer: nothing
// may crash, hang or read out of bounds, and whatever reads must write to
// text that reads back and writes to the same text again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexmora_scene/audio_source.hpp"
#include "vexmora_scene/material.hpp"
#include "vexmora_scene/mixer.hpp"

namespace {
namespace ron = vexmora_scene::ron;

template <class T>
void check_round_trip(std::string_view text) {
  auto value = ron::from_str<T>(text);
  if (!value) {
    (void)value.error().to_string();
    return;
  }
  std::string once = ron::to_string(*value);
  auto again = ron::from_str<T>(once);
  if (!again) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", again.error().to_string().c_str(), once.c_str());
    std::abort();
  }
  if (ron::to_string(*again) != once) {
    std::fprintf(stderr, "round trip changed the text:\n%s\n", once.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<vexmora_scene::MaterialDoc>(text);
  check_round_trip<vexmora_audio::source::AudioSource>(text);
  check_round_trip<vexmora_scene::MixerDesc>(text);
  if (auto doc = vexmora_scene::read_material_text(text)) (void)vexmora_scene::material_from_doc(*doc);
  return 0;
}
