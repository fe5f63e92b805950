// The voice chat's per-frame work. Sending: levelling one 960-sample frame
// and encoding it should cost at most 1.2 times a bare encode of the same
// levelled frame by a codec set up as the voice encoder is (same run).
// Receiving: one tick of 8 talkers, each frame filed, decoded into its ring
// and played out of it, recorded per tick.
#include <benchmark/benchmark.h>

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "net/voice.hpp"
#include "net/voice_receive.hpp"
#include "vx_bench/ratios.hpp"

namespace {

namespace net = vexmora_editor::net;
namespace va = vexmora_audio;

constexpr int kTalkers = 8;

// 20 ms of a 440 Hz tone with a little of its third harmonic, about -30 dBFS,
// starting at frame `n` of the tone.
std::vector<float> talk_frame(std::uint64_t n) {
  std::vector<float> out(va::kVoiceFrame);
  const double amplitude = std::pow(10.0, -30.0 / 20.0) * std::sqrt(2.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(n * va::kVoiceFrame + i) / 48000.0;
    const double w = 2.0 * std::numbers::pi * 440.0 * t;
    out[i] = float(amplitude * (0.9 * std::sin(w) + 0.3 * std::sin(3.0 * w)));
  }
  return out;
}

// A leveller that has settled on the talker's loudness, as it is after the
// first seconds of speech.
net::VoiceState settled_voice() {
  net::VoiceState voice;
  std::vector<float> frame;
  for (int i = 0; i < 500; ++i) {
    frame = talk_frame(0);
    net::level_voice_frame(voice, frame);
  }
  return voice;
}

void BM_LevelAndEncode(benchmark::State& state) {
  net::VoiceState voice = settled_voice();
  auto encoder = va::voice_encoder_new();
  if (!encoder) {
    state.SkipWithError(encoder.error().message.c_str());
    return;
  }
  const std::vector<float> captured = talk_frame(0);
  std::vector<float> frame(captured.size());
  for (auto _ : state) {
    std::copy(captured.begin(), captured.end(), frame.begin());
    net::level_voice_frame(voice, frame);
    auto packet = va::voice_encode_frame(*encoder, frame);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LevelAndEncode);

// The codec alone, set up as the voice encoder sets it up, on the frame the
// leveller hands it.
void BM_BareEncode(benchmark::State& state) {
  int error = OPUS_OK;
  OpusEncoder* codec = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (!codec || error != OPUS_OK) {
    state.SkipWithError("the codec did not build");
    return;
  }
  opus_encoder_ctl(codec, OPUS_SET_BITRATE(24000));
  opus_encoder_ctl(codec, OPUS_SET_PACKET_LOSS_PERC(5));
  opus_encoder_ctl(codec, OPUS_SET_DTX(1));
  net::VoiceState voice = settled_voice();
  std::vector<float> frame = talk_frame(0);
  net::level_voice_frame(voice, frame);
  std::vector<unsigned char> packet(1500);
  for (auto _ : state) {
    const opus_int32 n = opus_encode_float(codec, frame.data(), int(frame.size()), packet.data(), 1500);
    benchmark::DoNotOptimize(n);
  }
  opus_encoder_destroy(codec);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareEncode);

// One tick with 8 talkers: each one's frame filed, every stream decoded up
// to its playout delay, and 20 ms of each ring played out.
void BM_ReceiveEightTalkers(benchmark::State& state) {
  net::VoiceState voice;
  auto encoder = va::voice_encoder_new();
  if (!encoder) {
    state.SkipWithError(encoder.error().message.c_str());
    return;
  }
  // A second of speech, sent round and round.
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint64_t n = 0; n < 50; ++n) {
    auto frame = talk_frame(n);
    const auto packet = va::voice_encode_frame(*encoder, frame);
    if (packet && *packet) packets.emplace_back((*packet)->begin(), (*packet)->end());
  }
  std::uint16_t sequence = 0;
  std::uint64_t played = 0;
  for (auto _ : state) {
    const auto& packet = packets[sequence % packets.size()];
    for (int talker = 1; talker <= kTalkers; ++talker) net::file_voice_frame(voice, talker, sequence, packet);
    ++sequence;
    net::pump_voice_streams(voice, 0.02f);
    for (auto& [peer, stream] : voice.streams)
      for (std::size_t i = 0; i < va::kVoiceFrame; ++i) played += stream.ring->pop().has_value();
  }
  benchmark::DoNotOptimize(played);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("per tick");
}
BENCHMARK(BM_ReceiveEightTalkers);

void print_voice_figures(const vx_bench::RatioReporter& r) {
  if (const double tick = r.nanoseconds("BM_ReceiveEightTalkers"); tick > 0)
    std::printf("8 talkers received, decoded and played per 20 ms tick: %.1f us (%.2f%% of the tick)\n", tick / 1e3,
                tick / 20e6 * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_LevelAndEncode", "BM_BareEncode", "levelling and encoding a frame / a bare encode of it", "at most 1.2"}},
      {.print_after = print_voice_figures, .default_repetitions = 5});
}
