// Decodes one clip file and prints `rate <r> ch <c> frames <f>`, or the
// error text; the exit code is 0 either way so callers compare the output.
#include <cstdio>
#include <filesystem>

#include "vexmora_audio/decode.hpp"
#include "vexmora_core/door.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: audio_decode_harness <file>\n");
    return 2;
  }
  // The clip's folder stands for its project: the clip is read beneath it.
  const vexmora_core::door::RootScope root(std::filesystem::path(argv[1]).parent_path());
  auto clip = vexmora_audio::audio_decode_file(argv[1]);
  if (!clip) {
    std::printf("%s\n", clip.error().message.c_str());
    return 0;
  }
  std::printf("rate %u ch %u frames %zu\n", clip->sample_rate, static_cast<unsigned>(clip->channels),
              clip->samples.size() / clip->channels);
  return 0;
}
