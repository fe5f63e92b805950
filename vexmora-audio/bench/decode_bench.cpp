// Decoding 60 s of 48000 Hz stereo from WAV, FLAC, Ogg Vorbis and MP3 files
// through `audio_decode_file`, beside libsndfile's own `sf_open` and
// `sf_readf_float` into a presized vector, in the same run. The ratios are
// printed after the run (goal: at most 1.5x for WAV, 1.2x for the rest).
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vexmora_audio/decode.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_bench/scratch.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;
constexpr sf_count_t kFrames = 60 * kRate;

// The name is also the key: benchmarks are registered as "decode/" and "sndfile/" plus it, and the
// final report looks the times up by the same strings.
struct Format {
  const char* name;
  const char* extension;
  int sf_format;
};
// Entries live for the whole program, so the pointers handed to the benchmarks and kept in main
// stay valid.
const Format kFormats[] = {
    {"wav", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ogg", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

// The files are read beneath the scratch folder, held as a root.
const vx_bench::Scratch& scratch() {
  // Made on the first call and kept until exit, so the clips written before the run are still
  // there when the benchmarks read them.
  static const vx_bench::Scratch folder("decode-bench");
  return folder;
}

fs::path file_for(const Format& f) { return scratch() / (std::string("clip") + f.extension); }

// A chord with a slow tremolo: enough content that the lossy codecs work.
bool write_file(const Format& f) {
  // For writing, libsndfile needs rate, channels and format filled in beforehand; the other fields
  // start at zero.
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = f.sf_format;
  SNDFILE* out = sf_open(file_for(f).c_str(), SFM_WRITE, &info);
  if (out == nullptr) return false;
  std::vector<float> block(2 * 4800);
  // 60 s is 2,880,000 frames, exactly 600 blocks of 4800, so no partial block is needed at the
  // end.
  for (sf_count_t at = 0; at < kFrames; at += 4800) {
    for (int i = 0; i < 4800; ++i) {
      // Time comes from the absolute frame, so the tones run on without a jump between blocks:
      // frame 4800 is t = 0.1 s.
      const double t = static_cast<double>(at + i) / kRate;
      // The peaks sum to at most 0.2 + 0.15 + 0.1 = 0.45, so the samples stay well inside full
      // scale.
      const double s = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 331 * t) +
                       0.1 * std::sin(2 * M_PI * 1763 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t));
      block[2 * i] = static_cast<float>(s);
      block[2 * i + 1] = static_cast<float>(0.8 * s);
    }
    sf_writef_float(out, block.data(), 4800);
  }
  // Closing finishes the file, which has to happen before a benchmark opens it.
  sf_close(out);
  return true;
}

void BM_DecodeFile(benchmark::State& state, const Format* f) {
  const fs::path path = file_for(*f);
  for (auto _ : state) {
    auto clip = vexmora_audio::audio_decode_file(path);
    if (!clip) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError(clip.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(clip->samples.data());
  }
}

void BM_SndfileAnchor(benchmark::State& state, const Format* f) {
  const fs::path path = file_for(*f);
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    if (in == nullptr) {
      state.SkipWithError(sf_strerror(nullptr));
      break;
    }
    // sf_open has filled info from the header: 2,880,000 stereo frames need 5,760,000 floats.
    // Allocating and freeing them is part of the measured time.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    // Counts in frames, not single samples, hence info.frames without the channel factor.
    const sf_count_t got = sf_readf_float(in, samples.data(), info.frames);
    sf_close(in);
    benchmark::DoNotOptimize(samples.data());
    benchmark::DoNotOptimize(got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const Format*> written;
  for (const Format& f : kFormats) {
    if (!write_file(f)) {
      std::fprintf(stderr, "cannot write a %s file here: %s (left out)\n", f.name, sf_strerror(nullptr));
      continue;
    }
    written.push_back(&f);
    // Reached only once the file is written, so encoding is never timed and a format that failed
    // gets no benchmark.
    benchmark::RegisterBenchmark((std::string("decode/") + f.name).c_str(), BM_DecodeFile, &f)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("sndfile/") + f.name).c_str(), BM_SndfileAnchor, &f)
        ->Unit(benchmark::kMillisecond);
  }
  const int status =
      vx_bench::run_with_ratios(argc, argv, {}, {.print_after = [&written](const vx_bench::RatioReporter& r) {
        std::printf("\n");
        for (const Format* f : written) {
          const double ours = r.nanoseconds(std::string("decode/") + f->name) / 1e6;
          const double anchor = r.nanoseconds(std::string("sndfile/") + f->name) / 1e6;
          // Both times must be above 0, which also keeps the division defined. 30 ms against 20 ms
          // prints as 1.50x.
          if (ours > 0 && anchor > 0)
            std::printf("%-5s audio_decode_file %.1f ms, sf_readf_float %.1f ms, ratio %.2fx (goal at most %.1fx)\n",
                        f->name, ours, anchor, ours / anchor, f->name == std::string("wav") ? 1.5 : 1.2);
        }
      }});
  return status;
}
