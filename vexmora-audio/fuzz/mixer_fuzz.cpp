// Bytes as mixer description text: rebuilt and rendered for 4 blocks with a
// voice on every bus; nothing crashes.
#include <cstdint>
#include <memory>
#include <string_view>

#include "vexmora_audio/voice.hpp"
#include "vx_ron/ron.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto desc = vx_ron::from_str<vexmora_scene::MixerDesc>(text);
  if (!desc) return 0;
  vexmora_audio::RenderState st(48000.0f, 128);
  vexmora_audio::mixer_rebuild(st.mixer, *desc);
  auto clip = std::make_shared<vexmora_audio::DecodedClip>();
  clip->samples.assign(1000, 0.5f);
  std::uint64_t handle = 0;
  for (const auto& bus : st.mixer.buses) {
    if (handle == vexmora_audio::kMaxVoices) break;
    vexmora_audio::PlayParams p;
    p.track = bus.name;
    p.set_send(st.mixer.buses.back().name, 0.5f);
    st.voices.push_back(vexmora_audio::make_voice(st, ++handle, vexmora_audio::ClipSource{clip}, p, std::nullopt));
  }
  float l[512], r[512];
  vexmora_audio::mix_voices(st, l, r);
  // A second rebuild with the same text keeps every bus and effect.
  vexmora_audio::mixer_rebuild(st.mixer, *desc);
  vexmora_audio::reroute_voices(st);
  vexmora_audio::mix_voices(st, std::span(l, 128), std::span(r, 128));
  return 0;
}
