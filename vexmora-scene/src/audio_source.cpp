#include "vexmora_scene/audio_source.hpp"

namespace vexmora_audio::source {

bool read_audio_source(ron::Reader& r, AudioSource& out) { return ron::Codec<AudioSource>::read(r, out); }

}  // namespace vexmora_audio::source

// The one copy of the readers and writers of the records declared in audio_source.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_audio::source::AuxSend);
VX_RON_INSTANTIATE_RECORD(vexmora_audio::source::PlayParams);
VX_RON_INSTANTIATE_RECORD(vexmora_audio::source::AudioSource);
