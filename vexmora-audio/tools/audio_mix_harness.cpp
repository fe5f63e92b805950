// Offline mixing from stdin at 48000 Hz in blocks of 128, one command a line:
//   mixer <MixerDesc>                      prints "order <buses, Master last>"
//   listener <x> <y> <z>
//   play <frames> [at <x> <y> <z>] <PlayParams>
//                                          voice n (the nth play) on a mono clip of
//                                          that many samples, all 1.0
//   stop <n>
//   render <frames>                        prints "out <L> <R>" (last frame),
//                                          "meter <bus> <level>" per bus and
//                                          "finished <n …>" when voices ended
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vexmora_audio/voice.hpp"
#include "vx_ron/ron.hpp"

namespace audio = vexmora_audio;
namespace ron = vx_ron;

int main() {
  audio::RenderState state(48000.0f, 128);
  // Counts the plays accepted so far, starting from 1, and gives each voice its handle. A play
  // rejected for a parse error uses up no number, so later voices are numbered as if it had not
  // been there.
  std::uint64_t plays = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    if (word == "mixer") {
      std::string rest;
      std::getline(in, rest);
      auto desc = ron::from_str<vexmora_scene::MixerDesc>(rest);
      if (!desc) {
        std::printf("error: %s\n", desc.error().to_string().c_str());
        continue;
      }
      audio::mixer_rebuild(state.mixer, *desc);
      // Must follow the rebuild: voices hold bus indices in their sends, and those may point at
      // other buses once the tracks have changed.
      audio::reroute_voices(state);
      std::printf("order");
      for (std::size_t i : state.mixer.order) std::printf(" %s", state.mixer.buses[i].name.c_str());
      std::printf(" %s\n", state.mixer.buses[0].name.c_str());
    } else if (word == "listener") {
      double x = 0, y = 0, z = 0;
      // Reading into locals first means a malformed line leaves the listener where it was.
      if (!(in >> x >> y >> z)) {
        std::printf("error: listener needs three numbers\n");
        continue;
      }
      state.listener.position = {x, y, z};
    } else if (word == "play") {
      std::size_t frames = 0;
      if (!(in >> frames)) {
        std::printf("error: play needs a frame count\n");
        continue;
      }
      std::optional<vexmora_core::math::DVec3> at;
      // Remembers where the optional "at" would begin. If the next word is something else, it
      // already belongs to the PlayParams text and has to be read again from here.
      std::streampos mark = in.tellg();
      std::string next;
      if (in >> next && next == "at") {
        double x = 0, y = 0, z = 0;
        if (!(in >> x >> y >> z)) {
          std::printf("error: play at needs three numbers\n");
          continue;
        }
        at = vexmora_core::math::DVec3{x, y, z};
      } else {
        // Peeking at the last word of a line can leave the stream at its end, so the state is
        // cleared before seeking back.
        in.clear();
        in.seekg(mark);
      }
      std::string rest;
      std::getline(in, rest);
      audio::PlayParams params;
      // With nothing but blanks left, the voice plays with default parameters instead of failing
      // to parse empty text.
      if (rest.find_first_not_of(" \t") != std::string::npos) {
        auto parsed = ron::from_str<audio::PlayParams>(rest);
        if (!parsed) {
          std::printf("error: %s\n", parsed.error().to_string().c_str());
          continue;
        }
        params = *parsed;
      }
      auto clip = std::make_shared<audio::DecodedClip>();
      clip->sample_rate = 48000;
      clip->channels = 1;
      clip->samples.assign(frames, 1.0f);
      if (state.voices.size() >= audio::kMaxVoices) {
        // At the voice limit the play still takes its number and is reported as finished by the
        // next render, so the nth play keeps handle n.
        state.finished.push_back(++plays);
        continue;
      }
      state.voices.push_back(audio::make_voice(state, ++plays, audio::ClipSource{clip}, params, at));
    } else if (word == "stop") {
      std::uint64_t n = 0;
      in >> n;
      for (auto& v : state.voices)
        if (v.handle == n) v.stopping = true;
    } else if (word == "render") {
      std::size_t frames = 0;
      in >> frames;
      std::vector<float> left(frames), right(frames);
      audio::mix_voices(state, left, right);
      // A missing or zero frame count gives empty buffers, on which back() would be undefined.
      std::printf("out %.6f %.6f\n", frames ? left.back() : 0.0f, frames ? right.back() : 0.0f);
      // Meters come in bus index order, so Master is first here, while the "order" line puts it
      // last.
      for (const auto& bus : state.mixer.buses) std::printf("meter %s %.6f\n", bus.name.c_str(), bus.meter);
      if (!state.finished.empty()) {
        std::printf("finished");
        for (std::uint64_t h : state.finished) std::printf(" %llu", static_cast<unsigned long long>(h));
        std::printf("\n");
        // Emptied after printing so that each ended voice is reported once.
        state.finished.clear();
      }
    } else {
      std::printf("error: unknown command `%s`\n", word.c_str());
    }
  }
  return 0;
}
