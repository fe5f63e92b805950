#include "vexmora_scene/audio_source.hpp"

namespace vexmora_audio::source {

bool read_audio_source(ron::Reader& r, AudioSource& out) { return ron::Codec<AudioSource>::read(r, out); }

}  // namespace vexmora_audio::source
