#include "wide.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VEXMORA_AUDIO_WIDE 1
#endif

namespace vexmora_audio::wide {

#if VEXMORA_AUDIO_WIDE

bool available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Every function from here to the matching pop is compiled for AVX2 and FMA;
// all of them have internal linkage or take only plain values, so no copy
// of a shared inline function is ever built with those instructions.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

// A vector holds four samples of the left side in its low half and the same
// four of the right side in its high half.
inline __m256 both(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }
inline __m256 load_both(const float* l, const float* r) { return both(_mm_loadu_ps(l), _mm_loadu_ps(r)); }
inline void store_both(float* l, float* r, __m256 v) {
  _mm_storeu_ps(l, _mm256_castps256_ps128(v));
  _mm_storeu_ps(r, _mm256_extractf128_ps(v, 1));
}

// One one-pole stage y ← b·y + u per side, four samples at a time: the
// recurrence unrolled into a prefix sum, so that only the carry from the
// group before lies on the serial path. u is the stage's input already
// multiplied by its coefficient; carry holds each side's last output in
// every lane of its half.
struct Pole {
  __m256 b, b2, carry_powers;
  explicit Pole(float bb) {
    b = _mm256_set1_ps(bb);
    b2 = _mm256_set1_ps(bb * bb);
    const __m128 p = _mm_set_ps(bb * bb * bb * bb, bb * bb * bb, bb * bb, bb);
    carry_powers = both(p, p);
  }
  __m256 run(__m256 u, __m256& carry) const {
    u = _mm256_fmadd_ps(b, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(u), 4)), u);
    u = _mm256_fmadd_ps(b2, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(u), 8)), u);
    const __m256 y = _mm256_fmadd_ps(carry_powers, carry, u);
    carry = _mm256_permute_ps(y, _MM_SHUFFLE(3, 3, 3, 3));
    return y;
  }
};

inline float frac_of(std::uint64_t q) { return static_cast<float>(static_cast<std::uint32_t>(q) >> 8) * 0x1p-24f; }

template <std::size_t kChannels, bool kFiltered, bool kGlide, std::size_t kSends>
void clip_block_of(const ClipBlock& job) {
  // Everything the loop reads is copied out first: its stores could
  // otherwise alias the job, and every field would be read again per group.
  const float* const samples = job.samples;
  const std::size_t m = job.length;
  const float* const pw = job.powers;
  float* const bus_l = job.bus_left;
  float* const bus_r = job.bus_right;
  float* send_l[kSends + 1];
  float* send_r[kSends + 1];
  float send_c[kSends + 1], send_step[kSends + 1];
  for (std::size_t k = 0; k < kSends; ++k) {
    send_l[k] = job.sends[k].left;
    send_r[k] = job.sends[k].right;
    send_c[k] = job.sends[k].level;
    send_step[k] = job.sends[k].step;
  }
  const float tl = job.tl, dl = job.dl, tr = job.tr, dr = job.dr;
  const float a = kFiltered ? job.lowpass : 1.0f;
  const float b = 1.0f - a;
  // The first stage's coefficient rides on the gain.
  const __m256 tgain = both(_mm_set1_ps(tl * a), _mm_set1_ps(tr * a));
  const __m256 dgain = both(_mm_set1_ps(dl * a), _mm_set1_ps(dr * a));
  const __m256 va = _mm256_set1_ps(a);
  const Pole pole(b);
  __m256 c1 = both(_mm_set1_ps(job.lp_state[0]), _mm_set1_ps(job.lp_state[2]));
  __m256 c2 = both(_mm_set1_ps(job.lp_state[1]), _mm_set1_ps(job.lp_state[3]));
  __m256 last = _mm256_setzero_ps();
  __m256 send_base[kSends + 1], send_slope[kSends + 1];
  for (std::size_t k = 0; k < kSends; ++k) {
    send_base[k] = _mm256_set1_ps(send_c[k]);
    send_slope[k] = _mm256_set1_ps(send_step[k]);
  }

  std::uint64_t q = job.position;
  const std::uint64_t s = job.step;
  __m256i vq = _mm256_set_epi64x(static_cast<long long>(q + 3 * s), static_cast<long long>(q + 2 * s),
                                 static_cast<long long>(q + s), static_cast<long long>(q));
  const __m256i advance = _mm256_set1_epi64x(static_cast<long long>(4 * s));
  // The low 32 bits of each playhead are its fraction; for two channels they
  // come in the order the interleaved reads below leave the samples in.
  const __m256i frac_order =
      kChannels == 2 ? _mm256_setr_epi32(0, 2, 0, 2, 4, 6, 4, 6) : _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256 frac_scale = _mm256_set1_ps(0x1p-24f);
  __m256 index = _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3);
  const __m256 four = _mm256_set1_ps(4.0f);

  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    const auto k0 = static_cast<std::size_t>(q >> 32), k1 = static_cast<std::size_t>((q + s) >> 32);
    const auto k2 = static_cast<std::size_t>((q + 2 * s) >> 32), k3 = static_cast<std::size_t>((q + 3 * s) >> 32);
    q += 4 * s;
    const __m256 f = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_srli_epi32(_mm256_permutevar8x32_epi32(vq, frac_order), 8)), frac_scale);
    vq = _mm256_add_epi64(vq, advance);
    __m256 x;
    if constexpr (kChannels == 2) {
      // Frames k and k + 1 are four adjacent floats: L R L' R'.
      const __m256 p = both(_mm_loadu_ps(samples + 2 * k0), _mm_loadu_ps(samples + 2 * k2));
      const __m256 r = both(_mm_loadu_ps(samples + 2 * k1), _mm_loadu_ps(samples + 2 * k3));
      const __m256 lo = _mm256_unpacklo_ps(p, r);  // L0 L1 R0 R1 | L2 L3 R2 R3
      const __m256 hi = _mm256_unpackhi_ps(p, r);  // the same of frames k + 1
      const __m256 mixed = _mm256_fmadd_ps(f, _mm256_sub_ps(hi, lo), lo);
      x = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
    } else {
      const __m128 z = _mm_setzero_ps();
      const __m128 t01 = _mm_loadh_pi(_mm_loadl_pi(z, reinterpret_cast<const __m64*>(samples + k0)),
                                      reinterpret_cast<const __m64*>(samples + k1));
      const __m128 t23 = _mm_loadh_pi(_mm_loadl_pi(z, reinterpret_cast<const __m64*>(samples + k2)),
                                      reinterpret_cast<const __m64*>(samples + k3));
      const __m128 s0 = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 s1 = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 mixed = _mm_fmadd_ps(_mm256_castps256_ps128(f), _mm_sub_ps(s1, s0), s0);
      x = both(mixed, mixed);
    }
    if constexpr (kGlide)
      x = _mm256_mul_ps(x, _mm256_fmadd_ps(dgain, _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pw + i)), tgain));
    else
      x = _mm256_mul_ps(x, tgain);
    if constexpr (kFiltered) x = pole.run(_mm256_mul_ps(va, pole.run(x, c1)), c2);
    last = x;
    store_both(bus_l + i, bus_r + i, _mm256_add_ps(load_both(bus_l + i, bus_r + i), x));
    for (std::size_t k = 0; k < kSends; ++k) {
      const __m256 level = _mm256_fmadd_ps(send_slope[k], index, send_base[k]);
      store_both(send_l[k] + i, send_r[k] + i,
                 _mm256_fmadd_ps(x, level, load_both(send_l[k] + i, send_r[k] + i)));
    }
    index = _mm256_add_ps(index, four);
  }

  // The last samples of a block whose length is not a multiple of four.
  float s1 = _mm_cvtss_f32(_mm256_castps256_ps128(c1)), s3 = _mm_cvtss_f32(_mm256_extractf128_ps(c1, 1));
  float s2 = _mm_cvtss_f32(_mm256_castps256_ps128(c2)), s4 = _mm_cvtss_f32(_mm256_extractf128_ps(c2, 1));
  alignas(32) float tail[8];
  _mm256_store_ps(tail, last);
  float yl = tail[3], yr = tail[7];
  for (; i < m; ++i, q += s) {
    const auto k = static_cast<std::size_t>(q >> 32);
    const float f = frac_of(q);
    const float* x0 = samples + k * kChannels;
    const float* x1 = x0 + kChannels;
    const std::size_t second = kChannels - 1;
    yl = (x0[0] + f * (x1[0] - x0[0])) * (tl + dl * pw[i]);
    yr = (x0[second] + f * (x1[second] - x0[second])) * (tr + dr * pw[i]);
    if constexpr (kFiltered) {
      s1 = s1 * b + yl * a;
      s3 = s3 * b + yr * a;
      s2 = s2 * b + s1 * a;
      s4 = s4 * b + s3 * a;
      yl = s2;
      yr = s4;
    }
    bus_l[i] += yl;
    bus_r[i] += yr;
    for (std::size_t k = 0; k < kSends; ++k) {
      const float level = send_c[k] + static_cast<float>(i) * send_step[k];
      send_l[k][i] += yl * level;
      send_r[k][i] += yr * level;
    }
  }
  if constexpr (kFiltered) {
    job.lp_state[0] = s1;
    job.lp_state[1] = s2;
    job.lp_state[2] = s3;
    job.lp_state[3] = s4;
  } else if (m > 0) {
    // An open filter follows its input.
    job.lp_state[0] = job.lp_state[1] = yl;
    job.lp_state[2] = job.lp_state[3] = yr;
  }
}

template <std::size_t kChannels, bool kFiltered, bool kGlide>
void with_sends(const ClipBlock& job) {
  switch (job.send_count) {
    case 0: clip_block_of<kChannels, kFiltered, kGlide, 0>(job); break;
    case 1: clip_block_of<kChannels, kFiltered, kGlide, 1>(job); break;
    default: clip_block_of<kChannels, kFiltered, kGlide, 2>(job); break;
  }
}

template <std::size_t kChannels, bool kFiltered>
void with_glide(const ClipBlock& job) {
  if (job.dl != 0.0f || job.dr != 0.0f)
    with_sends<kChannels, kFiltered, true>(job);
  else
    with_sends<kChannels, kFiltered, false>(job);
}

}  // namespace

void clip_block(const ClipBlock& job) {
  const bool filtered = job.lowpass < 0.9999f;
  if (job.channels == 2)
    filtered ? with_glide<2, true>(job) : with_glide<2, false>(job);
  else
    filtered ? with_glide<1, true>(job) : with_glide<1, false>(job);
}

float bus_out(float* left, float* right, std::size_t n, const float* pw, float tl, float dl, float tr, float dr,
              float* to_left, float* to_right, bool replace) {
  const __m256 vtl = _mm256_set1_ps(tl), vdl = _mm256_set1_ps(dl), vtr = _mm256_set1_ps(tr), vdr = _mm256_set1_ps(dr);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 zero = _mm256_setzero_ps();
  __m256 top = zero;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 p = _mm256_loadu_ps(pw + i);
    __m256 l = _mm256_mul_ps(_mm256_loadu_ps(left + i), _mm256_fmadd_ps(vdl, p, vtl));
    __m256 r = _mm256_mul_ps(_mm256_loadu_ps(right + i), _mm256_fmadd_ps(vdr, p, vtr));
    // maxps yields its second operand when the first is not a number.
    top = _mm256_max_ps(_mm256_and_ps(l, magnitude), top);
    top = _mm256_max_ps(_mm256_and_ps(r, magnitude), top);
    if (!replace) {
      l = _mm256_add_ps(l, _mm256_loadu_ps(to_left + i));
      r = _mm256_add_ps(r, _mm256_loadu_ps(to_right + i));
    }
    _mm256_storeu_ps(to_left + i, l);
    _mm256_storeu_ps(to_right + i, r);
    _mm256_storeu_ps(left + i, zero);
    _mm256_storeu_ps(right + i, zero);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, top);
  float peak = 0.0f;
  for (float v : lanes) peak = v > peak ? v : peak;
  for (; i < n; ++i) {
    const float l = left[i] * (tl + dl * pw[i]), r = right[i] * (tr + dr * pw[i]);
    const float al = l < 0.0f ? -l : l, ar = r < 0.0f ? -r : r;
    if (al > peak) peak = al;
    if (ar > peak) peak = ar;
    to_left[i] = replace ? l : to_left[i] + l;
    to_right[i] = replace ? r : to_right[i] + r;
    left[i] = right[i] = 0.0f;
  }
  return peak;
}

#pragma GCC pop_options

#else

bool available() { return false; }
void clip_block(const ClipBlock&) {}
float bus_out(float*, float*, std::size_t, const float*, float, float, float, float, float*, float*, bool) {
  return 0.0f;
}

#endif

}  // namespace vexmora_audio::wide
