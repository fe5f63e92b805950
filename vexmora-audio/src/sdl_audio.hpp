#pragma once
// Shared by the output engine and the microphone: quieting the ALSA library
// SDL loads, which otherwise prints its own complaints when there is no card.
namespace vexmora_audio::detail {
void silence_alsa();
}
