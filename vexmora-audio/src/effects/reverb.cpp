/*
 * Reverb made, for each channel, of eight parallel comb filters followed by four all-pass filters
 * in series. Both channels are fed the same mono signal from a pre-delay line and differ only in
 * their line lengths. The constructor sizes the lines for the sample rate. set_params changes
 * feedback and damping without touching the audio in the lines, so a ringing tail goes on, while
 * reset silences it.
 */
#include "vexmora_audio/effects/reverb.hpp"

#include <algorithm>

#include "effects/dsp.hpp"

namespace vexmora_audio {

namespace {
// Lengths in samples at 44100 Hz; the constructor scales them, so 1116 becomes 1214 at 48000 Hz.
// Being unequal, they keep the echoes from falling together.
constexpr std::size_t kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::size_t kAllPassLengths[4] = {556, 441, 341, 225};
constexpr std::size_t kStereoSpread = 23;

// At least 1, since process reads line[pos] without checking for an empty line.
std::size_t scaled(std::size_t n, float r) { return std::max<std::size_t>(1, dsp::trunc_size(static_cast<float>(n) * r)); }
}  // namespace

ReverbEffect::ReverbEffect(const vexmora_scene::EffectSlot& slot, float sample_rate) : sample_rate_(sample_rate) {
  const float r = sample_rate / 44100.0f;
  for (std::size_t c = 0; c < 2; ++c) {
    const std::size_t spread = c == 0 ? 0 : kStereoSpread;
    for (std::size_t i = 0; i < 8; ++i) combs_[c][i].line.assign(scaled(kCombLengths[i] + spread, r), 0.0f);
    for (std::size_t i = 0; i < 4; ++i) all_passes_[c][i].line.assign(scaled(kAllPassLengths[i] + spread, r), 0.0f);
    pre_[c].assign(dsp::trunc_size(0.25f * sample_rate) + 1, 0.0f);
  }
  set_params(slot);
}

void ReverbEffect::set_params(const vexmora_scene::EffectSlot& slot) {
  const auto* p = std::get_if<vexmora_scene::effect::Reverb>(&slot.effect);
  if (p == nullptr) return;
  width_ = p->width;
  mix_ = p->mix;
  pre_delay_ms_ = p->pre_delay_ms;
  // The range is 0.7 to 0.98; staying below 1 is what makes the tail die away.
  const float feedback = dsp::clampf(p->room_size, 0.0f, 1.0f) * 0.28f + 0.7f;
  const float damping = dsp::clampf(p->damping, 0.0f, 1.0f) * 0.9f;
  for (auto& channel : combs_)
    for (Comb& comb : channel) {
      comb.feedback = feedback;
      comb.damping = damping;
    }
}

void ReverbEffect::reset() {
  for (std::size_t c = 0; c < 2; ++c) {
    for (Comb& comb : combs_[c]) {
      std::fill(comb.line.begin(), comb.line.end(), 0.0f);
      comb.pos = 0;
      comb.store = 0.0f;
    }
    for (AllPass& ap : all_passes_[c]) {
      std::fill(ap.line.begin(), ap.line.end(), 0.0f);
      ap.pos = 0;
    }
    std::fill(pre_[c].begin(), pre_[c].end(), 0.0f);
  }
  pre_write_ = 0;
}

void ReverbEffect::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const std::size_t pre_len = pre_[0].size();
  // Stops at pre_len - 1, the oldest sample in the line. The input is written before the read, so
  // a delay of 0 gives the current sample.
  const std::size_t p =
      std::min(dsp::trunc_size(dsp::clampf(pre_delay_ms_, 0.0f, 250.0f) / 1000.0f * sample_rate_), pre_len - 1);
  const float s = dsp::clampf(width_, 0.0f, 1.0f);
  // Width 1 gives wet1 = 1 and wet2 = 0, which keeps the sides apart; width 0 gives 0.5 and 0.5,
  // the same wet signal on both.
  const float wet1 = s * 0.5f + 0.5f, wet2 = (1.0f - s) * 0.5f;
  const float m = dsp::clampf(mix_, 0.0f, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float in_l = left[i], in_r = right[i];
    pre_[0][pre_write_] = in_l;
    pre_[1][pre_write_] = in_r;
    const std::size_t at = (pre_write_ + pre_len - p) % pre_len;
    const float x = (pre_[0][at] + pre_[1][at]) * 0.015f;
    pre_write_ = pre_write_ + 1 == pre_len ? 0 : pre_write_ + 1;
    float v[2];
    for (std::size_t c = 0; c < 2; ++c) {
      float sum = 0.0f;
      for (Comb& comb : combs_[c]) {
        const float o = comb.line[comb.pos];
        // This one-pole low-pass sits inside the feedback loop, so high frequencies fade faster
        // with each pass.
        comb.store = comb.store * comb.damping + o * (1.0f - comb.damping);
        comb.line[comb.pos] = x + comb.store * comb.feedback;
        comb.pos = comb.pos + 1 == comb.line.size() ? 0 : comb.pos + 1;
        sum += o;
      }
      for (AllPass& ap : all_passes_[c]) {
        const float b = ap.line[ap.pos];
        // The line must take the incoming sum before the next statement replaces it with the
        // output.
        ap.line[ap.pos] = sum + b * 0.5f;
        sum = b - sum;
        ap.pos = ap.pos + 1 == ap.line.size() ? 0 : ap.pos + 1;
      }
      v[c] = sum;
    }
    left[i] = in_l + (wet1 * v[0] + wet2 * v[1] - in_l) * m;
    right[i] = in_r + (wet1 * v[1] + wet2 * v[0] - in_r) * m;
  }
}

}  // namespace vexmora_audio
