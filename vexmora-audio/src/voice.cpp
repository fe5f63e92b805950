#include "vexmora_audio/voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "effects/dsp.hpp"
#include "wide.hpp"

namespace vexmora_audio {

namespace {

using dsp::add_into;
using dsp::kQuarterPi;
using dsp::kSqrt2;

bool finite3(const vexmora_core::math::DVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A voice whose parameters hold a value that is not a number, or whose
// emitter is not a finite point, is silent: nothing of it may reach a bus.
bool voice_is_sound(const PlayingVoice& v) {
  const PlayParams& p = v.params;
  if (std::isnan(p.volume) || std::isnan(p.pitch) || std::isnan(p.pan) || std::isnan(p.min_distance) ||
      std::isnan(p.max_distance) || std::isnan(p.lowpass))
    return false;
  for (const auto& s : p.sends)
    if (std::isnan(s.level)) return false;
  return !v.positioned || finite3(v.emitter);
}

}  // namespace

// A block length of 0 renders blocks of one sample: every buffer must then
// hold that one sample.
RenderState::RenderState(float rate, std::size_t block_length)
    : mixer(rate, std::max<std::size_t>(block_length, 1)),
      scratch_left(kVoiceBatch * std::max<std::size_t>(block_length, 1), 0.0f),
      scratch_right(kVoiceBatch * std::max<std::size_t>(block_length, 1), 0.0f),
      block(std::max<std::size_t>(block_length, 1)),
      sample_rate(rate),
      voice_smoothing(std::exp(-1.0f / (0.004f * rate))),
      glide_powers(dsp::glide_powers(voice_smoothing, block)),
      wide_vectors(wide::available()) {
  voices.reserve(kMaxVoices);
  finished.reserve(kMaxVoices);
}

float lowpass_coefficient(float cutoff, float sample_rate) {
  if (cutoff > 0.0f && cutoff < 0.45f * sample_rate) return 1.0f - std::exp(-6.2831855f * cutoff / sample_rate);
  return 1.0f;
}

std::vector<ResolvedSend> resolve_sends(const Mixer& mixer, const std::vector<source::AuxSend>& sends,
                                        const std::vector<ResolvedSend>& previous) {
  std::vector<ResolvedSend> out;
  for (const auto& send : sends) {
    std::size_t bus = mixer.buses.size();
    for (std::size_t i = 0; i < mixer.buses.size(); ++i)
      if (mixer.buses[i].name == send.track) {
        bus = i;
        break;
      }
    if (bus == mixer.buses.size()) continue;
    ResolvedSend r{send.track, bus, 0.0f, dsp::clampf(send.level, 0.0f, 4.0f)};
    for (const auto& p : previous)
      if (p.track == send.track) {
        r.current = p.current;
        break;
      }
    out.push_back(std::move(r));
  }
  return out;
}

PlayingVoice make_voice(const RenderState& state, std::uint64_t handle, VoiceSource source, PlayParams params,
                        std::optional<vexmora_core::math::DVec3> emitter) {
  PlayingVoice v;
  v.sends = resolve_sends(state.mixer, params.sends, {});
  v.lp_current = v.lp_target = lowpass_coefficient(params.lowpass, state.sample_rate);
  v.bus = bus_lookup(state.mixer, params.track);
  v.params = std::move(params);
  v.handle = handle;
  v.source = std::move(source);
  if (emitter) {
    v.emitter = *emitter;
    v.positioned = true;
  }
  return v;
}

void reroute_voices(RenderState& state) {
  for (PlayingVoice& v : state.voices) {
    v.bus = bus_lookup(state.mixer, v.params.track);
    v.sends = resolve_sends(state.mixer, v.params.sends, v.sends);
  }
}

GainPan voice_gain_pan(const PlayingVoice& voice, const Listener& listener) {
  const PlayParams& p = voice.params;
  const float own_pan = dsp::clampf(p.pan, -1.0f, 1.0f);
  if (!voice.positioned || p.mode == source::SpatialMode::Flat) return {1.0f, own_pan};
  const vexmora_core::math::DVec3 r = voice.emitter - listener.position;
  const double d64 = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  const auto d = static_cast<float>(d64);
  const float mn = std::max(p.min_distance, 0.01f);
  const float mx = std::max(p.max_distance, mn + 0.01f);
  float g;
  if (d <= mn) {
    g = 1.0f;
  } else if (d >= mx) {
    g = 0.0f;
  } else {
    const float range = mx - mn;
    const float fs = mn + 0.8f * range;
    float law;
    switch (p.falloff) {
      case source::Falloff::Linear: law = 1.0f - (d - mn) / range; break;
      case source::Falloff::Exponential: law = (mn / d) * (mn / d); break;
      default: law = mn / d; break;
    }
    float fade = 1.0f;
    if (d > fs) {
      const float t = (d - fs) / (mx - fs);
      fade = 1.0f - (3.0f - 2.0f * t) * t * t;
    }
    g = std::clamp(fade * law, 0.0f, 1.0f);
  }
  if (p.mode == source::SpatialMode::Distance) return {g, own_pan};
  float pan = 0.0f;
  if (d > 0.0001f) {
    const double side = r.x * listener.right.x + r.y * listener.right.y + r.z * listener.right.z;
    pan = dsp::clampf(std::min(d / mn, 1.0f) * static_cast<float>(side / d64), -1.0f, 1.0f);
  }
  return {g, pan};
}

namespace {

// Linear interpolation of a one- or two-channel clip, four output samples
// at a time, while every read of the block lies inside the clip. Playheads
// are computed from the block's start rather than summed, so no sample
// waits on the one before. Returns how many samples were written.
template <std::size_t kChannels>
std::size_t clip_run(const float* samples, double pos0, double step, std::size_t m, const float* pw, float tl,
                     float dl, float tr, float dr, float* __restrict out_l, float* __restrict out_r) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four steps are added per group: a few units in the last place of a
  // 64-bit playhead over a block, far below what a 32-bit fraction shows.
  const __m128d advance = _mm_set1_pd(4.0 * step);
  __m128d pa = _mm_set_pd(pos0 + step, pos0), pb = _mm_set_pd(pos0 + 3.0 * step, pos0 + 2.0 * step);
  const __m128 vtl = _mm_set1_ps(tl), vdl = _mm_set1_ps(dl), vtr = _mm_set1_ps(tr), vdr = _mm_set1_ps(dr);
  for (; i + 4 <= m; i += 4, pa = _mm_add_pd(pa, advance), pb = _mm_add_pd(pb, advance)) {
    const __m128i ka = _mm_cvttpd_epi32(pa), kb = _mm_cvttpd_epi32(pb);
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(pa, _mm_cvtepi32_pd(ka))),
                                   _mm_cvtpd_ps(_mm_sub_pd(pb, _mm_cvtepi32_pd(kb))));
    const auto k0 = static_cast<std::size_t>(_mm_cvtsi128_si32(ka));
    const auto k1 = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(ka, 1)));
    const auto k2 = static_cast<std::size_t>(_mm_cvtsi128_si32(kb));
    const auto k3 = static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(kb, 1)));
    __m128 al, ar, bl, br;
    if constexpr (kChannels == 2) {
      // Frames k and k + 1 of one sample are four adjacent floats.
      __m128 v0 = _mm_loadu_ps(samples + 2 * k0), v1 = _mm_loadu_ps(samples + 2 * k1);
      __m128 v2 = _mm_loadu_ps(samples + 2 * k2), v3 = _mm_loadu_ps(samples + 2 * k3);
      _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
      al = v0;
      ar = v1;
      bl = v2;
      br = v3;
    } else {
      const __m128 z = _mm_setzero_ps();
      const __m128 v0 = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(samples + k0));
      const __m128 v1 = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(samples + k1));
      const __m128 v2 = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(samples + k2));
      const __m128 v3 = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(samples + k3));
      const __m128 t01 = _mm_unpacklo_ps(v0, v1), t23 = _mm_unpacklo_ps(v2, v3);
      al = ar = _mm_movelh_ps(t01, t23);
      bl = br = _mm_movehl_ps(t23, t01);
    }
    const __m128 p = _mm_loadu_ps(pw + i);
    const __m128 left = _mm_add_ps(al, _mm_mul_ps(f, _mm_sub_ps(bl, al)));
    const __m128 right = _mm_add_ps(ar, _mm_mul_ps(f, _mm_sub_ps(br, ar)));
    _mm_storeu_ps(out_l + i, _mm_mul_ps(left, _mm_add_ps(vtl, _mm_mul_ps(vdl, p))));
    _mm_storeu_ps(out_r + i, _mm_mul_ps(right, _mm_add_ps(vtr, _mm_mul_ps(vdr, p))));
  }
#endif
  for (; i < m; ++i) {
    const double pos = pos0 + static_cast<double>(i) * step;
    const auto k = static_cast<std::size_t>(pos);
    const float f = static_cast<float>(pos - static_cast<double>(k));
    const float* a = samples + k * kChannels;
    const float* b = a + kChannels;
    const std::size_t second = kChannels - 1;
    out_l[i] = (a[0] + f * (b[0] - a[0])) * (tl + dl * pw[i]);
    out_r[i] = (a[second] + f * (b[second] - a[second])) * (tr + dr * pw[i]);
  }
  return m;
}

// One voice's source: the gain glide, resampling and the level.
void render_source(RenderState& st, PlayingVoice& v, std::size_t m, float tl, float tr, double step, float* out_l,
                   float* out_r) {
  const float* pw = st.glide_powers.data();
  const float dl = v.gain_left - tl, dr = v.gain_right - tr;
  if (auto* stream = std::get_if<StreamSource>(&v.source)) {
    for (std::size_t i = 0; i < m; ++i) {
      while (v.position >= 1.0) {
        v.position -= 1.0;
        stream->previous = stream->current;
        const std::optional<float> next = stream->ring ? stream->ring->pop() : std::nullopt;
        stream->current = next ? *next : stream->current * 0.5f;
      }
      const float s =
          stream->previous + static_cast<float>(v.position) * (stream->current - stream->previous);
      out_l[i] = s * (tl + dl * pw[i]);
      out_r[i] = s * (tr + dr * pw[i]);
      v.position += step;
    }
  } else {
    const DecodedClip* clip = std::get<ClipSource>(v.source).clip.get();
    const std::size_t channels = clip ? clip->channels : 0;
    const std::size_t count = clip ? clip->samples.size() : 0;
    const float* samples = clip ? clip->samples.data() : nullptr;
    const std::size_t frames = channels == 0 ? 0 : count / channels;
    const bool loop = v.params.end == source::EndBehavior::Loop;
    // Fast path: while every read of the block lies inside the clip, with
    // one or two channels, no end or wrap checks are needed.
    if ((channels == 1 || channels == 2) && frames < (std::size_t{1} << 31) && v.position >= 0.0 &&
        v.position + static_cast<double>(m) * step + 1.0 < static_cast<double>(frames)) {
      if (channels == 2)
        clip_run<2>(samples, v.position, step, m, pw, tl, dl, tr, dr, out_l, out_r);
      else
        clip_run<1>(samples, v.position, step, m, pw, tl, dl, tr, dr, out_l, out_r);
      v.position += static_cast<double>(m) * step;
    } else {
      for (std::size_t i = 0; i < m; ++i) {
        if (v.position >= static_cast<double>(frames)) {
          if (loop && frames > 0) {
            v.position -= static_cast<double>(frames);
          } else {
            v.finished = true;
            // The rest of the block stays silent.
            std::fill(out_l + i, out_l + m, 0.0f);
            std::fill(out_r + i, out_r + m, 0.0f);
            break;
          }
        }
        float left = 0.0f, right = 0.0f;
        if (channels != 0 && v.position >= 0.0 && count >= channels && v.position < static_cast<double>(frames)) {
          const auto k = static_cast<std::size_t>(v.position);
          const std::size_t second = channels > 1 ? 1 : 0;
          if (k + 1 < frames) {
            const float f = static_cast<float>(v.position - static_cast<double>(k));
            const float* a = samples + k * channels;
            const float* b = a + channels;
            left = a[0] + f * (b[0] - a[0]);
            right = a[second] + f * (b[second] - a[second]);
          } else {
            left = samples[k * channels];
            right = samples[k * channels + second];
          }
        }
        out_l[i] = left * (tl + dl * pw[i]);
        out_r[i] = right * (tr + dr * pw[i]);
        v.position += step;
      }
    }
  }
  v.gain_left = dsp::glide_end(tl, dl, pw[m - 1]);
  v.gain_right = dsp::glide_end(tr, dr, pw[m - 1]);
}

// One one-pole stage y ← b·y + a·x over four samples: the recurrence is
// unrolled into a prefix sum (two shifted adds), so only the carry from the
// group before lies on the serial path.
#if defined(__SSE2__)
struct OnePole4 {
  __m128 a, b, b2, carry_powers;
  explicit OnePole4(float coeff) {
    const float bb = 1.0f - coeff;
    a = _mm_set1_ps(coeff);
    b = _mm_set1_ps(bb);
    b2 = _mm_set1_ps(bb * bb);
    carry_powers = _mm_set_ps(bb * bb * bb * bb, bb * bb * bb, bb * bb, bb);
  }
  // x holds four inputs; carry holds the previous output in every lane.
  __m128 run(__m128 x, __m128& carry) const {
    __m128 u = _mm_mul_ps(a, x);
    u = _mm_add_ps(u, _mm_mul_ps(b, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(u), 4))));
    u = _mm_add_ps(u, _mm_mul_ps(b2, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(u), 8))));
    const __m128 y = _mm_add_ps(u, _mm_mul_ps(carry_powers, carry));
    carry = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3));
    return y;
  }
};
#endif

// The voice's low-pass; the filtered block is also added into the voice's
// bus (bl, br).
void lowpass(PlayingVoice& v, float* __restrict l, float* __restrict r, std::size_t m, float* __restrict bl,
             float* __restrict br) {
  if (m == 0) return;
  if (v.lp_current >= 0.9999f && v.lp_target >= 0.9999f) {
    v.lp_state[0] = v.lp_state[1] = l[m - 1];
    v.lp_state[2] = v.lp_state[3] = r[m - 1];
    add_into(bl, br, l, r, m);
    return;
  }
  float s1 = v.lp_state[0], s2 = v.lp_state[1], s3 = v.lp_state[2], s4 = v.lp_state[3];
  std::size_t i = 0;
  if (v.lp_current == v.lp_target) {
    // A steady cutoff: four independent chains (two stages, two channels).
    const float a = v.lp_current, b = 1.0f - a;
#if defined(__SSE2__)
    const OnePole4 pole(a);
    __m128 c1 = _mm_set1_ps(s1), c2 = _mm_set1_ps(s2), c3 = _mm_set1_ps(s3), c4 = _mm_set1_ps(s4);
    for (; i + 4 <= m; i += 4) {
      const __m128 yl = pole.run(pole.run(_mm_loadu_ps(l + i), c1), c2);
      const __m128 yr = pole.run(pole.run(_mm_loadu_ps(r + i), c3), c4);
      _mm_storeu_ps(l + i, yl);
      _mm_storeu_ps(r + i, yr);
      _mm_storeu_ps(bl + i, _mm_add_ps(_mm_loadu_ps(bl + i), yl));
      _mm_storeu_ps(br + i, _mm_add_ps(_mm_loadu_ps(br + i), yr));
    }
    s1 = _mm_cvtss_f32(c1);
    s2 = _mm_cvtss_f32(c2);
    s3 = _mm_cvtss_f32(c3);
    s4 = _mm_cvtss_f32(c4);
#endif
    const std::size_t tail = i;
    for (; i < m; ++i) dsp::two_poles(a, b, s1, s2, s3, s4, l[i], r[i]);
    add_into(bl + tail, br + tail, l + tail, r + tail, m - tail);
  } else {
    const float a0 = v.lp_current, da = (v.lp_target - v.lp_current) / static_cast<float>(m);
    for (; i < m; ++i) {
      const float a = a0 + static_cast<float>(i) * da;
      dsp::two_poles(a, 1.0f - a, s1, s2, s3, s4, l[i], r[i]);
    }
    add_into(bl, br, l, r, m);
  }
  v.lp_state[0] = s1;
  v.lp_state[1] = s2;
  v.lp_state[2] = s3;
  v.lp_state[3] = s4;
  v.lp_current = v.lp_target;
}

// The block into a send bus at a level ramping from c to t.
void add_ramped(float* __restrict bl, float* __restrict br, const float* __restrict l,
                const float* __restrict r, std::size_t m, float c, float step) {
  if (step == 0.0f) {
    for (std::size_t i = 0; i < m; ++i) {
      bl[i] += l[i] * c;
      br[i] += r[i] * c;
    }
    return;
  }
  // A 32-bit index converts to float in the vector unit; a size does not.
  const auto n = static_cast<std::int32_t>(m);
  for (std::int32_t i = 0; i < n; ++i) {
    const float level = c + static_cast<float>(i) * step;
    bl[i] += l[i] * level;
    br[i] += r[i] * level;
  }
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(const vexmora_core::math::DVec3& a, const vexmora_core::math::DVec3& b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

// Moves the listener's count on when the listener is not, bit for bit, the
// one the last block saw.
void note_listener(RenderState& st) {
  const Listener& now = st.listener;
  Listener& seen = st.seen_listener;
  if (same_bits(now.position, seen.position) && same_bits(now.right, seen.right)) return;
  seen = now;
  ++st.listener_epoch;
}

// The distance gain and pan, computed again only when something it reads
// has changed since the voice's last block.
GainPan spatial_gain_pan(const RenderState& st, PlayingVoice& v) {
  PlayingVoice::SpatialInputs& in = v.spatial_inputs;
  const PlayParams& p = v.params;
  if (v.spatial_known && in.listener_epoch == st.listener_epoch && in.positioned == v.positioned &&
      in.mode == p.mode && in.falloff == p.falloff && same_bits(in.pan, p.pan) &&
      same_bits(in.min_distance, p.min_distance) && same_bits(in.max_distance, p.max_distance) &&
      same_bits(in.emitter, v.emitter))
    return v.spatial;
  in = {v.emitter, p.pan, p.min_distance, p.max_distance, p.falloff, p.mode, v.positioned, st.listener_epoch};
  v.spatial = voice_gain_pan(v, st.listener);
  v.spatial_known = true;
  return v.spatial;
}

// Distance, pan and level: the gain targets of both sides and the source
// step of this block; false when the voice adds nothing this block.
bool voice_targets(RenderState& st, PlayingVoice& v, float& target_l, float& target_r, double& step) {
  if (!voice_is_sound(v)) {
    // Silent: the gains fall to 0 at once so that a stop still ends it.
    v.gain_left = v.gain_right = 0.0f;
    for (auto& s : v.sends) s.current = 0.0f;
    if (v.stopping) v.finished = true;
    return false;
  }
  const GainPan gp = spatial_gain_pan(st, v);
  const float u = v.stopping ? 0.0f : gp.gain * dsp::clampf(v.params.volume, 0.0f, 4.0f);
  if (!(gp.pan == v.law_pan)) {
    const float theta = (gp.pan + 1.0f) * kQuarterPi;
    v.law_pan = gp.pan;
    v.law_left = std::cos(theta) * kSqrt2;
    v.law_right = std::sin(theta) * kSqrt2;
  }
  target_l = v.law_left * u;
  target_r = v.law_right * u;
  const double source_rate = std::holds_alternative<StreamSource>(v.source)
                                 ? 48000.0
                                 : static_cast<double>(std::get<ClipSource>(v.source).clip
                                                           ? std::get<ClipSource>(v.source).clip->sample_rate
                                                           : 0);
  step = static_cast<double>(std::clamp(v.params.pitch, 0.05f, 8.0f)) * (source_rate / st.sample_rate);
  if (!std::isfinite(target_l) || !std::isfinite(target_r) || !std::isfinite(step)) {
    v.gain_left = v.gain_right = 0.0f;
    if (v.stopping) v.finished = true;
    return false;
  }
  return true;
}

MixerBus& voice_bus(RenderState& st, std::size_t index) {
  return st.mixer.buses[index < st.mixer.buses.size() ? index : 0];
}

// A stopping voice ends once its gains have faded out.
void end_of_stop(PlayingVoice& v) {
  if (v.stopping && std::fabs(v.gain_left) < 0.0001f && std::fabs(v.gain_right) < 0.0001f) v.finished = true;
}

// Sends and the end of a stop, once the filtered block is in the voice's bus.
void render_back(RenderState& st, PlayingVoice& v, std::size_t m, const float* l, const float* r) {
  const float inv_m = 1.0f / static_cast<float>(m);
  for (ResolvedSend& s : v.sends) {
    const float t = v.stopping ? 0.0f : s.target;
    const float c = s.current;
    if (t == 0.0f && c == 0.0f) continue;
    MixerBus& sb = voice_bus(st, s.bus);
    add_ramped(sb.left.data(), sb.right.data(), l, r, m, c, (t - c) * inv_m);
    s.current = t;
  }
  end_of_stop(v);
}

// A whole voice block in one pass with AVX2 and FMA, where the voice reads a
// one- or two-channel clip inside its frames, its cutoff holds still and it
// has at most two sends sounding: the job for that pass, with the voice
// moved on past the block. False leaves the voice untouched.
bool wide_job(RenderState& st, PlayingVoice& v, std::size_t m, float tl, float tr, double step, wide::ClipBlock& job) {
  const auto* source = std::get_if<ClipSource>(&v.source);
  if (source == nullptr || !source->clip) return false;
  const DecodedClip& clip = *source->clip;
  const std::size_t channels = clip.channels;
  if (channels != 1 && channels != 2) return false;
  const std::size_t frames = clip.samples.size() / channels;
  if (frames >= (std::size_t{1} << 31) || !(v.position >= 0.0) ||
      !(v.position + static_cast<double>(m) * step + 1.0 < static_cast<double>(frames)))
    return false;
  const bool open = v.lp_current >= 0.9999f && v.lp_target >= 0.9999f;
  if (!open && v.lp_current != v.lp_target) return false;
  job.send_count = 0;
  const float inv_m = 1.0f / static_cast<float>(m);
  for (const ResolvedSend& s : v.sends) {
    const float t = v.stopping ? 0.0f : s.target;
    if (t == 0.0f && s.current == 0.0f) continue;
    if (job.send_count == wide::kMaxSends) return false;
    MixerBus& sb = voice_bus(st, s.bus);
    job.sends[job.send_count++] = {sb.left.data(), sb.right.data(), s.current, (t - s.current) * inv_m};
  }
  MixerBus& bus = voice_bus(st, v.bus);
  const float* pw = st.glide_powers.data();
  job.samples = clip.samples.data();
  job.channels = channels;
  // Playheads in 32.32 fixed point, rounded down so that no read passes
  // the one checked above: within a block they lag the 64-bit playhead by
  // under 2^-25 frames.
  job.position = static_cast<std::uint64_t>(v.position * 0x1p32);
  job.step = static_cast<std::uint64_t>(step * 0x1p32);
  job.length = m;
  job.powers = pw;
  job.tl = tl;
  job.dl = v.gain_left - tl;
  job.tr = tr;
  job.dr = v.gain_right - tr;
  job.lowpass = open ? 1.0f : v.lp_current;
  job.lp_state = v.lp_state;
  job.bus_left = bus.left.data();
  job.bus_right = bus.right.data();
  v.position += static_cast<double>(m) * step;
  v.gain_left = dsp::glide_end(tl, job.dl, pw[m - 1]);
  v.gain_right = dsp::glide_end(tr, job.dr, pw[m - 1]);
  for (ResolvedSend& s : v.sends) {
    const float t = v.stopping ? 0.0f : s.target;
    if (t == 0.0f && s.current == 0.0f) continue;
    s.current = t;
  }
  end_of_stop(v);
  return true;
}

// A voice whose filter holds still can be filtered beside others.
bool steady_filter(const PlayingVoice& v) {
#if defined(__SSE2__)
  return v.lp_current == v.lp_target && v.lp_current < 0.9999f;
#else
  return false;
#endif
}

#if defined(__SSE2__)
// The low-pass of four voices with steady cutoffs, one voice per lane: each
// sample costs one multiply-add pair per stage for all four, and the four
// chains (two stages, two sides) run side by side. Then each block goes
// into its voice's bus.
void lowpass_batch(RenderState& st, PlayingVoice* const* vs, std::size_t m) {
  float* ls[kVoiceBatch];
  float* rs[kVoiceBatch];
  for (std::size_t k = 0; k < kVoiceBatch; ++k) {
    ls[k] = st.scratch_left.data() + k * st.block;
    rs[k] = st.scratch_right.data() + k * st.block;
  }
  auto lanes = [&](auto field) {
    return _mm_set_ps(field(*vs[3]), field(*vs[2]), field(*vs[1]), field(*vs[0]));
  };
  const __m128 a = lanes([](const PlayingVoice& v) { return v.lp_current; });
  const __m128 b = _mm_sub_ps(_mm_set1_ps(1.0f), a);
  __m128 l1 = lanes([](const PlayingVoice& v) { return v.lp_state[0]; });
  __m128 l2 = lanes([](const PlayingVoice& v) { return v.lp_state[1]; });
  __m128 r1 = lanes([](const PlayingVoice& v) { return v.lp_state[2]; });
  __m128 r2 = lanes([](const PlayingVoice& v) { return v.lp_state[3]; });
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    __m128 x0 = _mm_loadu_ps(ls[0] + i), x1 = _mm_loadu_ps(ls[1] + i);
    __m128 x2 = _mm_loadu_ps(ls[2] + i), x3 = _mm_loadu_ps(ls[3] + i);
    __m128 y0 = _mm_loadu_ps(rs[0] + i), y1 = _mm_loadu_ps(rs[1] + i);
    __m128 y2 = _mm_loadu_ps(rs[2] + i), y3 = _mm_loadu_ps(rs[3] + i);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    auto step = [&](__m128& x, __m128& y) {
      l1 = _mm_add_ps(_mm_mul_ps(l1, b), _mm_mul_ps(x, a));
      r1 = _mm_add_ps(_mm_mul_ps(r1, b), _mm_mul_ps(y, a));
      l2 = _mm_add_ps(_mm_mul_ps(l2, b), _mm_mul_ps(l1, a));
      r2 = _mm_add_ps(_mm_mul_ps(r2, b), _mm_mul_ps(r1, a));
      x = l2;
      y = r2;
    };
    step(x0, y0);
    step(x1, y1);
    step(x2, y2);
    step(x3, y3);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    _mm_storeu_ps(ls[0] + i, x0);
    _mm_storeu_ps(ls[1] + i, x1);
    _mm_storeu_ps(ls[2] + i, x2);
    _mm_storeu_ps(ls[3] + i, x3);
    _mm_storeu_ps(rs[0] + i, y0);
    _mm_storeu_ps(rs[1] + i, y1);
    _mm_storeu_ps(rs[2] + i, y2);
    _mm_storeu_ps(rs[3] + i, y3);
  }
  alignas(16) float state[4][kVoiceBatch];
  _mm_store_ps(state[0], l1);
  _mm_store_ps(state[1], l2);
  _mm_store_ps(state[2], r1);
  _mm_store_ps(state[3], r2);
  for (std::size_t k = 0; k < kVoiceBatch; ++k) {
    PlayingVoice& v = *vs[k];
    const float ak = v.lp_current, bk = 1.0f - ak;
    float s1 = state[0][k], s2 = state[1][k], s3 = state[2][k], s4 = state[3][k];
    float* l = ls[k];
    float* r = rs[k];
    for (std::size_t j = i; j < m; ++j) dsp::two_poles(ak, bk, s1, s2, s3, s4, l[j], r[j]);
    v.lp_state[0] = s1;
    v.lp_state[1] = s2;
    v.lp_state[2] = s3;
    v.lp_state[3] = s4;
    MixerBus& bus = voice_bus(st, v.bus);
    add_into(bus.left.data(), bus.right.data(), l, r, m);
  }
}
#endif

// One block of every playing voice: sources rendered, filtered four at a
// time where the filters hold still, and added into their buses.
void render_voices(RenderState& st, std::size_t m) {
  note_listener(st);
  PlayingVoice* batch[kVoiceBatch];
  std::size_t pending = 0;
  // Wide jobs wait for others they can run beside; each is made in the
  // first free place.
  wide::ClipBlock waiting[wide::kMaxBeside];
  const wide::ClipBlock* jobs[wide::kMaxBeside] = {};
  for (std::size_t k = 0; k < wide::kMaxBeside; ++k) jobs[k] = &waiting[k];
  std::size_t waiting_count = 0;
  auto finish_batch = [&] {
#if defined(__SSE2__)
    if (pending == kVoiceBatch) lowpass_batch(st, batch, m);
#endif
    for (std::size_t k = 0; k < pending; ++k) {
      float* l = st.scratch_left.data() + k * st.block;
      float* r = st.scratch_right.data() + k * st.block;
      if (pending != kVoiceBatch) {
        MixerBus& bus = voice_bus(st, batch[k]->bus);
        lowpass(*batch[k], l, r, m, bus.left.data(), bus.right.data());
      }
      render_back(st, *batch[k], m, l, r);
    }
    pending = 0;
  };
  for (PlayingVoice& v : st.voices) {
    if (v.finished || v.paused) continue;
    float tl, tr;
    double step;
    if (!voice_targets(st, v, tl, tr, step)) continue;
    if (st.wide_vectors && wide_job(st, v, m, tl, tr, step, waiting[waiting_count])) {
      if (waiting_count > 0 && !wide::runs_beside(waiting[0], waiting[waiting_count])) {
        wide::clip_blocks(jobs, waiting_count);
        waiting[0] = waiting[waiting_count];
        waiting_count = 0;
      }
      if (++waiting_count == wide::kMaxBeside) {
        wide::clip_blocks(jobs, waiting_count);
        waiting_count = 0;
      }
      continue;
    }
    float* l = st.scratch_left.data() + pending * st.block;
    float* r = st.scratch_right.data() + pending * st.block;
    render_source(st, v, m, tl, tr, step, l, r);
    if (steady_filter(v)) {
      batch[pending++] = &v;
      if (pending == kVoiceBatch) finish_batch();
      continue;
    }
    MixerBus& bus = voice_bus(st, v.bus);
    lowpass(v, l, r, m, bus.left.data(), bus.right.data());
    render_back(st, v, m, l, r);
  }
  // Only a processor with the wide loops may enter them, even for nothing.
  if (waiting_count > 0) wide::clip_blocks(jobs, waiting_count);
  finish_batch();
}

}  // namespace

void mix_voices(RenderState& st, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  const std::size_t block = std::max<std::size_t>(st.block, 1);
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t m = std::min(block, n - start);
    render_voices(st, m);
    mixer_process(st.mixer, left.subspan(start, m), right.subspan(start, m));
  }
  // Ended voices leave the table in order; the others keep theirs.
  auto keep = st.voices.begin();
  for (auto it = st.voices.begin(); it != st.voices.end(); ++it) {
    if (it->finished) {
      st.finished.push_back(it->handle);
    } else {
      if (keep != it) *keep = std::move(*it);
      ++keep;
    }
  }
  st.voices.erase(keep, st.voices.end());
}

}  // namespace vexmora_audio
