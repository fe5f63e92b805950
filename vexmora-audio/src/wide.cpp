#include "wide.hpp"

#include "effects/dsp.hpp"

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

// Linear interpolation of four frames, one per lane: frame kN of the clip at
// sN and the frame after it, weighted by the lane's fraction in `f`. The left
// side lands in the low half, the right in the high (a mono clip fills both).
template <std::size_t kChannels>
inline __m256 interpolate4(const float* s0, const float* s1, const float* s2, const float* s3, std::size_t k0,
                           std::size_t k1, std::size_t k2, std::size_t k3, __m256 f) {
  if constexpr (kChannels == 2) {
    // Frames k and k + 1 are four adjacent floats: L R L' R'.
    const __m256 p = both(_mm_loadu_ps(s0 + 2 * k0), _mm_loadu_ps(s2 + 2 * k2));
    const __m256 r = both(_mm_loadu_ps(s1 + 2 * k1), _mm_loadu_ps(s3 + 2 * k3));
    const __m256 lo = _mm256_unpacklo_ps(p, r);  // L0 L1 R0 R1 | L2 L3 R2 R3
    const __m256 hi = _mm256_unpackhi_ps(p, r);  // the same of the frames after
    const __m256 mixed = _mm256_fmadd_ps(f, _mm256_sub_ps(hi, lo), lo);
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
  } else {
    const __m128 z = _mm_setzero_ps();
    const __m128 t01 = _mm_loadh_pi(_mm_loadl_pi(z, reinterpret_cast<const __m64*>(s0 + k0)),
                                    reinterpret_cast<const __m64*>(s1 + k1));
    const __m128 t23 = _mm_loadh_pi(_mm_loadl_pi(z, reinterpret_cast<const __m64*>(s2 + k2)),
                                    reinterpret_cast<const __m64*>(s3 + k3));
    const __m128 first = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 next = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 mixed = _mm_fmadd_ps(_mm256_castps256_ps128(f), _mm_sub_ps(next, first), first);
    return both(mixed, mixed);
  }
}

// The two one-pole stages y ← b·y + a·x per side, four samples at a time.
// Within a group each stage is a prefix sum (two shifted adds); what the
// groups before left behind enters through the two carries only, each
// updated by one multiply-add, so that no other work waits on the group
// before. The first stage's input comes already multiplied by a; the
// carries hold each stage's last output in every lane of its side's half.
struct TwoPoles {
  __m256 a, b, b2, b4, carry_powers, cross, cross_last;
  explicit TwoPoles(float aa) {
    const float bb = 1.0f - aa;
    const float p1 = bb, p2 = bb * bb, p3 = p2 * bb, p4 = p2 * p2;
    a = _mm256_set1_ps(aa);
    b = _mm256_set1_ps(bb);
    b2 = _mm256_set1_ps(p2);
    b4 = _mm256_set1_ps(p4);
    const __m128 p = _mm_setr_ps(p1, p2, p3, p4);
    carry_powers = both(p, p);
    // The first stage's carry as the second stage sees it: a·(i + 1)·b^(i + 1).
    const __m128 c = _mm_setr_ps(aa * p1, 2.0f * aa * p2, 3.0f * aa * p3, 4.0f * aa * p4);
    cross = both(c, c);
    cross_last = _mm256_set1_ps(4.0f * aa * p4);
  }
  __m256 prefix(__m256 u) const {
    u = _mm256_fmadd_ps(b, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(u), 4)), u);
    return _mm256_fmadd_ps(b2, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(u), 8)), u);
  }
  __m256 run(__m256 x, __m256& c1, __m256& c2) const {
    const __m256 p1 = prefix(x);
    const __m256 p2 = prefix(_mm256_mul_ps(a, p1));
    const __m256 y = _mm256_fmadd_ps(carry_powers, c2, _mm256_fmadd_ps(cross, c1, p2));
    c2 = _mm256_fmadd_ps(b4, c2, _mm256_fmadd_ps(cross_last, c1, _mm256_permute_ps(p2, _MM_SHUFFLE(3, 3, 3, 3))));
    c1 = _mm256_fmadd_ps(b4, c1, _mm256_permute_ps(p1, _MM_SHUFFLE(3, 3, 3, 3)));
    return y;
  }
};

inline int lo32(std::uint64_t x) { return static_cast<int>(static_cast<std::uint32_t>(x)); }

inline float frac_of(std::uint64_t q) { return static_cast<float>(static_cast<std::uint32_t>(q) >> 8) * 0x1p-24f; }

// A voice's source and gain as plain numbers: what the one-sample-at-a-time
// tail needs, and what the four-wide run starts from.
struct Scalars {
  const float* samples;
  const float* pw;
  float tl, dl, tr, dr, a, b;
  std::uint64_t q, s;
  Scalars(const ClipBlock& job, bool filtered)
      : samples(job.samples),
        pw(job.powers),
        tl(job.tl),
        dl(job.dl),
        tr(job.tr),
        dr(job.dr),
        a(filtered ? job.lowpass : 1.0f),
        b(1.0f - a),
        q(job.position),
        s(job.step) {}
};

// One voice's source, gain and filter, four samples at a time. Everything
// the loop reads is copied out of the job first: the loop's stores could
// otherwise alias it, and every field would be read again per group.
template <std::size_t kChannels, bool kFiltered, bool kGlide>
struct VoiceRun : Scalars {
  __m256 tgain, dgain;
  TwoPoles poles;
  __m256 c1, c2, last;
  __m256i fraction, advance;

  explicit VoiceRun(const ClipBlock& job)
      : Scalars(job, kFiltered),
        // The first stage's coefficient rides on the gain.
        tgain(both(_mm_set1_ps(tl * a), _mm_set1_ps(tr * a))),
        dgain(both(_mm_set1_ps(dl * a), _mm_set1_ps(dr * a))),
        poles(a),
        c1(both(_mm_set1_ps(job.lp_state[0]), _mm_set1_ps(job.lp_state[2]))),
        c2(both(_mm_set1_ps(job.lp_state[1]), _mm_set1_ps(job.lp_state[3]))),
        last(_mm256_setzero_ps()) {
    // The low 32 bits of the four playheads are their fractions, and they
    // advance by the low 32 bits of four steps, carries dropped. For two
    // channels they stand in the order the interleaved reads below leave
    // the samples in.
    const int f0 = lo32(q), f1 = lo32(q + s), f2 = lo32(q + 2 * s), f3 = lo32(q + 3 * s);
    fraction = kChannels == 2 ? _mm256_setr_epi32(f0, f1, f0, f1, f2, f3, f2, f3)
                              : _mm256_setr_epi32(f0, f1, f2, f3, f0, f1, f2, f3);
    advance = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(4 * s)));
  }

  // The four samples from i on, before the filter (but times its first
  // coefficient): left side in the low half, right in the high.
  __m256 group(std::size_t i) {
    const auto k0 = static_cast<std::size_t>(q >> 32), k1 = static_cast<std::size_t>((q + s) >> 32);
    const auto k2 = static_cast<std::size_t>((q + 2 * s) >> 32), k3 = static_cast<std::size_t>((q + 3 * s) >> 32);
    q += 4 * s;
    const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(fraction, 8)), _mm256_set1_ps(0x1p-24f));
    fraction = _mm256_add_epi32(fraction, advance);
    const __m256 x = interpolate4<kChannels>(samples, samples, samples, samples, k0, k1, k2, k3, f);
    if constexpr (kGlide)
      return _mm256_mul_ps(x, _mm256_fmadd_ps(dgain, _mm256_broadcast_ps(reinterpret_cast<const __m128*>(pw + i)), tgain));
    else
      return _mm256_mul_ps(x, tgain);
  }
  // The same through this voice's own filter.
  __m256 filtered(std::size_t i) {
    __m256 x = group(i);
    if constexpr (kFiltered) x = poles.run(x, c1, c2);
    last = x;
    return x;
  }
  // The filter's state (stage 1 and 2 left, then right).
  void state(float out[4]) const {
    out[0] = _mm_cvtss_f32(_mm256_castps256_ps128(c1));
    out[1] = _mm_cvtss_f32(_mm256_castps256_ps128(c2));
    out[2] = _mm_cvtss_f32(_mm256_extractf128_ps(c1, 1));
    out[3] = _mm_cvtss_f32(_mm256_extractf128_ps(c2, 1));
  }
};

// The indices of a block's first four samples, on both sides. (A function:
// a constant at namespace scope would be built at start-up, on processors
// without these instructions too.)
inline __m256 first_indices() { return _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3); }

// Where a voice block goes: its bus and its sends.
struct Outputs {
  float* bus_l;
  float* bus_r;
  std::size_t sends;
  float* send_l[kMaxSends];
  float* send_r[kMaxSends];
  float send_c[kMaxSends], send_step[kMaxSends];
  __m256 base[kMaxSends], slope[kMaxSends];

  explicit Outputs(const ClipBlock& job) : bus_l(job.bus_left), bus_r(job.bus_right), sends(job.send_count) {
    for (std::size_t k = 0; k < sends; ++k) {
      send_l[k] = job.sends[k].left;
      send_r[k] = job.sends[k].right;
      send_c[k] = job.sends[k].level;
      send_step[k] = job.sends[k].step;
      base[k] = _mm256_set1_ps(send_c[k]);
      slope[k] = _mm256_set1_ps(send_step[k]);
    }
  }
  bool same(const Outputs& o) const {
    if (bus_l != o.bus_l || bus_r != o.bus_r || sends != o.sends) return false;
    for (std::size_t k = 0; k < sends; ++k)
      if (send_l[k] != o.send_l[k] || send_r[k] != o.send_r[k]) return false;
    return true;
  }
  // The send levels of the four samples whose indices `at` holds.
  __m256 level(std::size_t k, __m256 at) const { return _mm256_fmadd_ps(slope[k], at, base[k]); }
  void add(std::size_t i, __m256 at, __m256 x) const {
    store_both(bus_l + i, bus_r + i, _mm256_add_ps(load_both(bus_l + i, bus_r + i), x));
    for (std::size_t k = 0; k < sends; ++k)
      store_both(send_l[k] + i, send_r[k] + i,
                 _mm256_fmadd_ps(x, level(k, at), load_both(send_l[k] + i, send_r[k] + i)));
  }
  // Two voices bound for the same buses go in together.
  void add_pair(std::size_t i, __m256 at, __m256 x, __m256 y, const Outputs& other) const {
    store_both(bus_l + i, bus_r + i, _mm256_add_ps(load_both(bus_l + i, bus_r + i), _mm256_add_ps(x, y)));
    for (std::size_t k = 0; k < sends; ++k)
      store_both(send_l[k] + i, send_r[k] + i,
                 _mm256_fmadd_ps(x, level(k, at),
                                 _mm256_fmadd_ps(y, other.level(k, at), load_both(send_l[k] + i, send_r[k] + i))));
  }
};

// The samples after the last whole group, one at a time, and the filter's
// state back into the job.
// `state` is the filter's after the whole groups, `last` their last output.
template <std::size_t kChannels, bool kFiltered, class Run>
void finish(const Run& v, const Outputs& out, const ClipBlock& job, std::size_t i, const float state[4], __m256 last) {
  const float a = v.a, b = v.b;
  float s1 = state[0], s2 = state[1], s3 = state[2], s4 = state[3];
  alignas(32) float tail[8];
  _mm256_store_ps(tail, last);
  float yl = tail[3], yr = tail[7];
  const std::size_t m = job.length;
  for (std::uint64_t q = v.q; i < m; ++i, q += v.s) {
    const auto k = static_cast<std::size_t>(q >> 32);
    const float f = frac_of(q);
    const float* x0 = v.samples + k * kChannels;
    const float* x1 = x0 + kChannels;
    const std::size_t second = kChannels - 1;
    yl = (x0[0] + f * (x1[0] - x0[0])) * (v.tl + v.dl * v.pw[i]);
    yr = (x0[second] + f * (x1[second] - x0[second])) * (v.tr + v.dr * v.pw[i]);
    if constexpr (kFiltered) dsp::two_poles(a, b, s1, s2, s3, s4, yl, yr);
    out.bus_l[i] += yl;
    out.bus_r[i] += yr;
    for (std::size_t k = 0; k < out.sends; ++k) {
      const float level = out.send_c[k] + static_cast<float>(i) * out.send_step[k];
      out.send_l[k][i] += yl * level;
      out.send_r[k][i] += yr * level;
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
void one_voice(const ClipBlock& job) {
  VoiceRun<kChannels, kFiltered, kGlide> v(job);
  const Outputs out(job);
  std::size_t i = 0;
  for (__m256 at = first_indices(); i + 4 <= job.length; i += 4, at = _mm256_add_ps(at, _mm256_set1_ps(4.0f)))
    out.add(i, at, v.filtered(i));
  float state[4];
  v.state(state);
  finish<kChannels, kFiltered>(v, out, job, i, state, v.last);
}

// Two voices side by side: their filters' serial paths overlap, and when
// they feed the same buses each bus is read and written once for both.
template <std::size_t kChannels, bool kFiltered, bool kGlide>
void two_voices(const ClipBlock& first, const ClipBlock& second) {
  VoiceRun<kChannels, kFiltered, kGlide> v(first), w(second);
  const Outputs out(first), other(second);
  const std::size_t m = first.length;
  std::size_t i = 0;
  const __m256 four = _mm256_set1_ps(4.0f);
  __m256 at = first_indices();
  if (out.same(other)) {
    for (; i + 4 <= m; i += 4, at = _mm256_add_ps(at, four)) {
      const __m256 x = v.filtered(i), y = w.filtered(i);
      out.add_pair(i, at, x, y, other);
    }
  } else {
    for (; i + 4 <= m; i += 4, at = _mm256_add_ps(at, four)) {
      const __m256 x = v.filtered(i), y = w.filtered(i);
      out.add(i, at, x);
      other.add(i, at, y);
    }
  }
  float state[4];
  v.state(state);
  finish<kChannels, kFiltered>(v, out, first, i, state, v.last);
  w.state(state);
  finish<kChannels, kFiltered>(w, other, second, i, state, w.last);
}

// Four samples of four voices turned into four voices of four samples (and
// back: the same operation), within each side's half.
inline void transpose(__m256& x0, __m256& x1, __m256& x2, __m256& x3) {
  const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpacklo_ps(x2, x3);
  const __m256 t2 = _mm256_unpackhi_ps(x0, x1), t3 = _mm256_unpackhi_ps(x2, x3);
  x0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  x1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  x2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  x3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Four samples of four voices (a voice per lane) summed across the lanes:
// each sample's sum over the voices, on both sides.
inline __m256 across(__m256 w0, __m256 w1, __m256 w2, __m256 w3) {
  return _mm256_hadd_ps(_mm256_hadd_ps(w0, w1), _mm256_hadd_ps(w2, w3));
}

// Four voices bound for the same buses, one voice per lane and one sample
// at a time: the interleaved reads of the four land in the order the filter
// wants, so nothing is turned around, and the four voices' samples are
// summed across the lanes before each bus is read and written once.
// With kRamps false every send level holds still, so each lane's level is
// its base (a slope of 0 times an index adds exactly nothing).
template <std::size_t kChannels, bool kFiltered, bool kGlide, bool kRamps>
void four_shared(const ClipBlock* const* jobs, const Outputs* const* outs) {
  Scalars v0(*jobs[0], kFiltered), v1(*jobs[1], kFiltered), v2(*jobs[2], kFiltered), v3(*jobs[3], kFiltered);
  Scalars* const runs[4] = {&v0, &v1, &v2, &v3};
  const Outputs &o0 = *outs[0], &o1 = *outs[1], &o2 = *outs[2], &o3 = *outs[3];
  const __m128 av = _mm_setr_ps(v0.a, v1.a, v2.a, v3.a), bv = _mm_setr_ps(v0.b, v1.b, v2.b, v3.b);
  const __m256 a = both(av, av), b = both(bv, bv);
  // The first stage's coefficient rides on the gain.
  const __m256 tgain = _mm256_mul_ps(a, both(_mm_setr_ps(v0.tl, v1.tl, v2.tl, v3.tl), _mm_setr_ps(v0.tr, v1.tr, v2.tr, v3.tr)));
  const __m256 dgain = _mm256_mul_ps(a, both(_mm_setr_ps(v0.dl, v1.dl, v2.dl, v3.dl), _mm_setr_ps(v0.dr, v1.dr, v2.dr, v3.dr)));
  float kept[4][4];
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t v = 0; v < 4; ++v) kept[k][v] = jobs[v]->lp_state[k];
  __m256 c1 = both(_mm_loadu_ps(kept[0]), _mm_loadu_ps(kept[2])), c2 = both(_mm_loadu_ps(kept[1]), _mm_loadu_ps(kept[3]));
  const std::size_t sends = o0.sends;
  __m256 level_base[kMaxSends], level_slope[kMaxSends];
  for (std::size_t k = 0; k < sends; ++k) {
    level_base[k] = both(_mm_setr_ps(o0.send_c[k], o1.send_c[k], o2.send_c[k], o3.send_c[k]),
                         _mm_setr_ps(o0.send_c[k], o1.send_c[k], o2.send_c[k], o3.send_c[k]));
    level_slope[k] = both(_mm_setr_ps(o0.send_step[k], o1.send_step[k], o2.send_step[k], o3.send_step[k]),
                          _mm_setr_ps(o0.send_step[k], o1.send_step[k], o2.send_step[k], o3.send_step[k]));
  }
  // The fractions of the four playheads (their low 32 bits), in the order
  // the reads leave the voices in, and their advance per sample.
  __m256i fraction, advance;
  if constexpr (kChannels == 2) {
    fraction = _mm256_setr_epi32(lo32(v0.q), lo32(v1.q), lo32(v0.q), lo32(v1.q), lo32(v2.q), lo32(v3.q), lo32(v2.q),
                                 lo32(v3.q));
    advance = _mm256_setr_epi32(lo32(v0.s), lo32(v1.s), lo32(v0.s), lo32(v1.s), lo32(v2.s), lo32(v3.s), lo32(v2.s),
                                lo32(v3.s));
  } else {
    fraction = _mm256_setr_epi32(lo32(v0.q), lo32(v1.q), lo32(v2.q), lo32(v3.q), 0, 0, 0, 0);
    advance = _mm256_setr_epi32(lo32(v0.s), lo32(v1.s), lo32(v2.s), lo32(v3.s), 0, 0, 0, 0);
  }
  const __m256 frac_scale = _mm256_set1_ps(0x1p-24f);
  const float* const s0 = v0.samples;
  const float* const s1 = v1.samples;
  const float* const s2 = v2.samples;
  const float* const s3 = v3.samples;
  std::uint64_t q0 = v0.q, q1 = v1.q, q2 = v2.q, q3 = v3.q;
  const std::uint64_t d0 = v0.s, d1 = v1.s, d2 = v2.s, d3 = v3.s;
  const float* const pw = v0.pw;
  float* const bus_l = o0.bus_l;
  float* const bus_r = o0.bus_r;
  const std::size_t m = jobs[0]->length;
  __m256 n = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 y[4] = {n, n, n, n};
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    __m256 at[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const auto k0 = static_cast<std::size_t>(q0 >> 32), k1 = static_cast<std::size_t>(q1 >> 32);
      const auto k2 = static_cast<std::size_t>(q2 >> 32), k3 = static_cast<std::size_t>(q3 >> 32);
      q0 += d0;
      q1 += d1;
      q2 += d2;
      q3 += d3;
      const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(fraction, 8)), frac_scale);
      fraction = _mm256_add_epi32(fraction, advance);
      __m256 x = interpolate4<kChannels>(s0, s1, s2, s3, k0, k1, k2, k3, f);
      if constexpr (kGlide)
        x = _mm256_mul_ps(x, _mm256_fmadd_ps(dgain, _mm256_broadcast_ss(pw + i + j), tgain));
      else
        x = _mm256_mul_ps(x, tgain);
      if constexpr (kFiltered) {
        c1 = _mm256_fmadd_ps(c1, b, x);
        c2 = _mm256_fmadd_ps(c2, b, _mm256_mul_ps(a, c1));
        x = c2;
      }
      y[j] = x;
      at[j] = n;
      n = _mm256_add_ps(n, one);
    }
    store_both(bus_l + i, bus_r + i, _mm256_add_ps(load_both(bus_l + i, bus_r + i), across(y[0], y[1], y[2], y[3])));
    for (std::size_t k = 0; k < sends; ++k) {
      __m256 z[4];
      for (std::size_t j = 0; j < 4; ++j)
        z[j] = _mm256_mul_ps(y[j], kRamps ? _mm256_fmadd_ps(level_slope[k], at[j], level_base[k]) : level_base[k]);
      float* l = o0.send_l[k] + i;
      float* r = o0.send_r[k] + i;
      store_both(l, r, _mm256_add_ps(load_both(l, r), across(z[0], z[1], z[2], z[3])));
    }
  }
  alignas(32) float st1[8], st2[8], last[8];
  _mm256_store_ps(st1, c1);
  _mm256_store_ps(st2, c2);
  _mm256_store_ps(last, y[3]);
  v0.q = q0;
  v1.q = q1;
  v2.q = q2;
  v3.q = q3;
  for (std::size_t k = 0; k < 4; ++k) {
    const float held[4] = {st1[k], st2[k], st1[4 + k], st2[4 + k]};
    // The unfiltered tail starts from the voice's last output, lanes 3 and 7.
    const __m256 tail_last = _mm256_setr_ps(0, 0, 0, last[k], 0, 0, 0, last[4 + k]);
    finish<kChannels, kFiltered>(*runs[k], *outs[k], *jobs[k], i, held, tail_last);
  }
}

// Four voices side by side, their filters one voice per lane (a sample
// costs one multiply-add per stage for all four, with no prefix sums), and
// when they feed the same buses each bus is read and written once for all.
template <std::size_t kChannels, bool kFiltered, bool kGlide>
void four_voices(const ClipBlock* const* jobs) {
  using Run = VoiceRun<kChannels, kFiltered, kGlide>;
  const Outputs o0(*jobs[0]), o1(*jobs[1]), o2(*jobs[2]), o3(*jobs[3]);
  const bool shared = o0.same(o1) && o0.same(o2) && o0.same(o3);
  if (shared) {
    const Outputs* const outs[4] = {&o0, &o1, &o2, &o3};
    bool ramps = false;
    for (const Outputs* o : outs)
      for (std::size_t k = 0; k < o->sends; ++k) ramps = ramps || o->send_step[k] != 0.0f;
    return ramps ? four_shared<kChannels, kFiltered, kGlide, true>(jobs, outs)
                 : four_shared<kChannels, kFiltered, kGlide, false>(jobs, outs);
  }
  Run v0(*jobs[0]), v1(*jobs[1]), v2(*jobs[2]), v3(*jobs[3]);
  const __m128 av = _mm_setr_ps(v0.a, v1.a, v2.a, v3.a), bv = _mm_setr_ps(v0.b, v1.b, v2.b, v3.b);
  const __m256 a = both(av, av), b = both(bv, bv);
  float kept[4][4];
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t v = 0; v < 4; ++v) kept[k][v] = jobs[v]->lp_state[k];
  __m256 c1 = both(_mm_loadu_ps(kept[0]), _mm_loadu_ps(kept[2])), c2 = both(_mm_loadu_ps(kept[1]), _mm_loadu_ps(kept[3]));
  const std::size_t m = jobs[0]->length;
  const __m256 four = _mm256_set1_ps(4.0f);
  __m256 at = first_indices();
  __m256 x0 = _mm256_setzero_ps(), x1 = x0, x2 = x0, x3 = x0;
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4, at = _mm256_add_ps(at, four)) {
    x0 = v0.group(i);
    x1 = v1.group(i);
    x2 = v2.group(i);
    x3 = v3.group(i);
    if constexpr (kFiltered) {
      transpose(x0, x1, x2, x3);
      c1 = _mm256_fmadd_ps(c1, b, x0);
      c2 = _mm256_fmadd_ps(c2, b, _mm256_mul_ps(a, c1));
      x0 = c2;
      c1 = _mm256_fmadd_ps(c1, b, x1);
      c2 = _mm256_fmadd_ps(c2, b, _mm256_mul_ps(a, c1));
      x1 = c2;
      c1 = _mm256_fmadd_ps(c1, b, x2);
      c2 = _mm256_fmadd_ps(c2, b, _mm256_mul_ps(a, c1));
      x2 = c2;
      c1 = _mm256_fmadd_ps(c1, b, x3);
      c2 = _mm256_fmadd_ps(c2, b, _mm256_mul_ps(a, c1));
      x3 = c2;
      transpose(x0, x1, x2, x3);
    }
    if (shared) {
      store_both(o0.bus_l + i, o0.bus_r + i,
                 _mm256_add_ps(load_both(o0.bus_l + i, o0.bus_r + i),
                               _mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3))));
      for (std::size_t k = 0; k < o0.sends; ++k) {
        float* l = o0.send_l[k] + i;
        float* r = o0.send_r[k] + i;
        __m256 sum = _mm256_fmadd_ps(x0, o0.level(k, at), load_both(l, r));
        sum = _mm256_fmadd_ps(x1, o1.level(k, at), sum);
        sum = _mm256_fmadd_ps(x2, o2.level(k, at), sum);
        store_both(l, r, _mm256_fmadd_ps(x3, o3.level(k, at), sum));
      }
    } else {
      o0.add(i, at, x0);
      o1.add(i, at, x1);
      o2.add(i, at, x2);
      o3.add(i, at, x3);
    }
  }
  alignas(32) float s1[8], s2[8];
  _mm256_store_ps(s1, c1);
  _mm256_store_ps(s2, c2);
  const Run* runs[4] = {&v0, &v1, &v2, &v3};
  const Outputs* outs[4] = {&o0, &o1, &o2, &o3};
  const __m256 lasts[4] = {x0, x1, x2, x3};
  for (std::size_t k = 0; k < 4; ++k) {
    const float state[4] = {s1[k], s2[k], s1[4 + k], s2[4 + k]};
    finish<kChannels, kFiltered>(*runs[k], *outs[k], *jobs[k], i, state, lasts[k]);
  }
}

template <std::size_t kChannels, bool kFiltered, bool kGlide>
void run(const ClipBlock* const* jobs, std::size_t count) {
  if (count == 4)
    four_voices<kChannels, kFiltered, kGlide>(jobs);
  else if (count == 2)
    two_voices<kChannels, kFiltered, kGlide>(*jobs[0], *jobs[1]);
  else
    for (std::size_t k = 0; k < count; ++k) one_voice<kChannels, kFiltered, kGlide>(*jobs[k]);
}

template <std::size_t kChannels, bool kFiltered>
void with_glide(const ClipBlock* const* jobs, std::size_t count) {
  if (jobs[0]->dl != 0.0f || jobs[0]->dr != 0.0f)
    run<kChannels, kFiltered, true>(jobs, count);
  else
    run<kChannels, kFiltered, false>(jobs, count);
}

}  // namespace

namespace {

bool filtered(const ClipBlock& job) { return job.lowpass < 0.9999f; }
bool glides(const ClipBlock& job) { return job.dl != 0.0f || job.dr != 0.0f; }

}  // namespace

bool runs_beside(const ClipBlock& first, const ClipBlock& second) {
  return first.channels == second.channels && filtered(first) == filtered(second) &&
         glides(first) == glides(second) && first.length == second.length;
}

void clip_blocks(const ClipBlock* const* jobs, std::size_t count) {
  if (count == 3) {
    clip_blocks(jobs, 2);
    clip_blocks(jobs + 2, 1);
    return;
  }
  if (count == 0) return;
  if (jobs[0]->channels == 2)
    filtered(*jobs[0]) ? with_glide<2, true>(jobs, count) : with_glide<2, false>(jobs, count);
  else
    filtered(*jobs[0]) ? with_glide<1, true>(jobs, count) : with_glide<1, false>(jobs, count);
}

namespace {

template <bool kGlide>
float bus_out_of(float* left, float* right, std::size_t n, const float* pw, float tl, float dl, float tr, float dr,
                 float* to_left, float* to_right, bool replace) {
  const __m256 vtl = _mm256_set1_ps(tl), vdl = _mm256_set1_ps(dl), vtr = _mm256_set1_ps(tr), vdr = _mm256_set1_ps(dr);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 zero = _mm256_setzero_ps();
  __m256 top = zero;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 l, r;
    if constexpr (kGlide) {
      const __m256 p = _mm256_loadu_ps(pw + i);
      l = _mm256_mul_ps(_mm256_loadu_ps(left + i), _mm256_fmadd_ps(vdl, p, vtl));
      r = _mm256_mul_ps(_mm256_loadu_ps(right + i), _mm256_fmadd_ps(vdr, p, vtr));
    } else {
      l = _mm256_mul_ps(_mm256_loadu_ps(left + i), vtl);
      r = _mm256_mul_ps(_mm256_loadu_ps(right + i), vtr);
    }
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

}  // namespace

float bus_out(float* left, float* right, std::size_t n, const float* pw, float tl, float dl, float tr, float dr,
              float* to_left, float* to_right, bool replace) {
  // A gain that has landed skips its glide.
  return dl != 0.0f || dr != 0.0f ? bus_out_of<true>(left, right, n, pw, tl, dl, tr, dr, to_left, to_right, replace)
                                  : bus_out_of<false>(left, right, n, pw, tl, dl, tr, dr, to_left, to_right, replace);
}

#pragma GCC pop_options

#else

bool available() { return false; }
bool runs_beside(const ClipBlock&, const ClipBlock&) { return false; }
void clip_blocks(const ClipBlock* const*, std::size_t) {}
float bus_out(float*, float*, std::size_t, const float*, float, float, float, float, float*, float*, bool) {
  return 0.0f;
}

#endif

}  // namespace vexmora_audio::wide
