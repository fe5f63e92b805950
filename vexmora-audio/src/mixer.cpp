/*
 * Mixes a set of buses down to one stereo block. mixer_rebuild turns a description into buses,
 * with "Master" at index 0, a parent for each track and an order that puts children before their
 * parents. Voices add samples into the bus buffers first; mixer_process then runs each bus through
 * its effects and fader, passes the result to its parent, and sends bus 0 to the output. Old buses
 * are matched to new ones by name, so a rebuild can keep effects and fader positions.
 */
#include "vexmora_audio/mixer.hpp"

#include <algorithm>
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

vexmora_scene::MixerDesc default_desc() { return vexmora_scene::MixerDesc{}; }

MixerBus new_bus(std::string name, std::size_t block) {
  MixerBus bus;
  bus.name = std::move(name);
  bus.left.assign(block, 0.0f);
  bus.right.assign(block, 0.0f);
  return bus;
}

}  // namespace

// The gap between a fader and its target shrinks by gain_smoothing per sample, to about 37% after
// 12 ms, which is 576 samples at a rate of 48000.
Mixer::Mixer(float rate, std::size_t block_length)
    : block(block_length),
      sample_rate(rate),
      gain_smoothing(std::exp(-1.0f / (0.012f * rate))),
      gain_powers(dsp::glide_powers(gain_smoothing, std::max<std::size_t>(block_length, 1))),
      wide_vectors(wide::available()) {
  buses.reserve(1);
  // A rebuild puts the master in whatever the description holds, so bus 0 exists from here on;
  // mixer_process and bus_lookup rely on it.
  mixer_rebuild(*this, default_desc());
}

std::size_t mixer_effect_count(const vexmora_scene::MixerDesc& desc) {
  // Counts the slots asked for, before mixer_rebuild cuts them at kMixerEffectLimit.
  std::size_t n = desc.master.effects.size();
  for (const auto& t : desc.tracks) n += t.effects.size();
  return n;
}

// Bus indices follow the new description, so the indices held by voices are stale until
// reroute_voices looks them up again.
void mixer_rebuild(Mixer& mixer, const vexmora_scene::MixerDesc& desc) {
  std::vector<const vexmora_scene::TrackDesc*> descs;
  descs.reserve(desc.tracks.size() + 1);
  descs.push_back(&desc.master);
  for (const auto& t : desc.tracks) descs.push_back(&t);
  const std::size_t k = descs.size();

  std::vector<MixerBus> old = std::move(mixer.buses);
  std::vector<MixerBus> buses;
  buses.reserve(k);
  std::vector<bool> reused(k, false);
  // One allowance for the whole mixer, spent on the master first and then on the tracks in order;
  // slots past it are dropped.
  std::size_t effects_left = kMixerEffectLimit;
  for (std::size_t i = 0; i < k; ++i) {
    const std::string& name = i == 0 ? std::string("Master") : descs[i]->name;
    auto found = std::find_if(old.begin(), old.end(), [&](const MixerBus& b) { return b.name == name; });
    MixerBus bus;
    if (found != old.end()) {
      bus = std::move(*found);
      // The last old bus takes the place of the one taken out.
      if (found != old.end() - 1) *found = std::move(old.back());
      // A bus taken out cannot match again, so two tracks of one name never share a bus.
      old.pop_back();
      reused[i] = true;
      if (bus.left.size() != mixer.block) {
        bus.left.assign(mixer.block, 0.0f);
        bus.right.assign(mixer.block, 0.0f);
      }
    } else {
      bus = new_bus(name, mixer.block);
    }
    std::vector<EffectEntry> previous = std::move(bus.chain);
    bus.chain.clear();
    const std::size_t made = std::min(descs[i]->effects.size(), effects_left);
    effects_left -= made;
    bus.chain.reserve(made);
    for (std::size_t s = 0; s < made; ++s) {
      const auto& slot = descs[i]->effects[s];
      const EffectKind kind = effect_kind(slot);
      EffectEntry entry;
      entry.kind = kind;
      entry.bypass = slot.bypass;
      // An effect is carried over only at the same position and of the same kind. Putting a new
      // kind in front shifts the rest, and those that no longer line up are made afresh.
      if (s < previous.size() && previous[s].kind == kind && previous[s].effect)
        entry.effect = std::move(previous[s].effect);
      else
        entry.effect = make_effect(slot, mixer.sample_rate);
      entry.effect->set_params(slot);
      bus.chain.push_back(std::move(entry));
    }
    buses.push_back(std::move(bus));
  }

  // Parents by name among the tracks, the track itself excepted.
  std::vector<std::size_t> parent(k, 0);
  for (std::size_t w = 1; w < k; ++w) {
    const auto& out = descs[w]->output;
    // Parent 0 stays for a track with no output or with one that names no other track.
    if (!out) continue;
    for (std::size_t j = 1; j < k; ++j)
      if (j != w && buses[j].name == *out) {
        parent[w] = j;
        break;
      }
  }
  // A walk that does not reach "Master" within k steps is in a loop.
  for (std::size_t w = 1; w < k; ++w) {
    std::size_t at = w;
    for (std::size_t step = 0; step < k && at != 0; ++step) at = parent[at];
    // Sending this track to bus 0 opens the loop for those after it: with 1 to 2 and 2 to 1, track
    // 1 is moved to 0 and track 2 keeps its parent 1.
    if (at != 0) parent[w] = 0;
  }
  std::vector<std::size_t> depth(k, 0);
  for (std::size_t w = 1; w < k; ++w) {
    std::size_t d = 0;
    // This walk has no step limit, so it ends only because the loops were cut above.
    for (std::size_t at = w; at != 0; at = parent[at]) ++d;
    depth[w] = d;
  }
  std::vector<std::size_t> order;
  order.reserve(k);
  for (std::size_t w = 1; w < k; ++w) order.push_back(w);
  // Deepest first, so a bus has received all its children before it runs. With 1 feeding 2 and 2
  // feeding 0, the depths are 2 and 1 and the order is 1, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });

  // Solo: soloed tracks and their paths to "Master" stay audible.
  bool any_solo = false;
  for (std::size_t w = 1; w < k; ++w) any_solo = any_solo || descs[w]->soloed;
  std::vector<bool> audible(k, !any_solo);
  audible[0] = true;
  if (any_solo)
    for (std::size_t w = 1; w < k; ++w)
      if (descs[w]->soloed)
        for (std::size_t at = w; at != 0; at = parent[at]) audible[at] = true;

  for (std::size_t i = 0; i < k; ++i) {
    MixerBus& bus = buses[i];
    bus.parent = parent[i];
    const auto& d = *descs[i];
    // A fader that is not a number is treated as silent.
    float gain = 0.0f;
    // Mute wins over solo, and a muted parent also silences the children that pass through it.
    if (!d.muted && audible[i] && !std::isnan(d.gain_db)) gain = std::pow(10.0f, d.gain_db / 20.0f);
    const float p = dsp::clampf(d.pan, -1.0f, 1.0f);
    const float theta = (p + 1.0f) * kQuarterPi;
    // Equal-power pan scaled to leave the centre unchanged: pan 0 gives 1 on both sides, pan -1
    // gives about 1.41 left and 0 right.
    bus.gain_target = {std::cos(theta) * kSqrt2 * gain, std::sin(theta) * kSqrt2 * gain};
    // A new bus starts at its target; a reused one keeps its current gain and glides from there.
    if (!reused[i]) bus.gain_current = bus.gain_target;
  }
  mixer.buses = std::move(buses);
  mixer.order = std::move(order);
}

namespace {

// A bus's gain glide (in closed form, see the voices)
// applied to both channels, returning the peak of the result. Samples that
// are not numbers do not count: the comparison fails for them.
float apply_gain(float* __restrict l, float* __restrict r, std::size_t n, const float* pw, float tl, float dl,
                 float tr, float dr) {
  std::size_t i = 0;
  float peak = 0.0f;
#if defined(__SSE2__)
  const __m128 vtl = _mm_set1_ps(tl), vdl = _mm_set1_ps(dl), vtr = _mm_set1_ps(tr), vdr = _mm_set1_ps(dr);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 top = _mm_setzero_ps();
  for (; i + 4 <= n; i += 4) {
    const __m128 p = _mm_loadu_ps(pw + i);
    const __m128 a = _mm_mul_ps(_mm_loadu_ps(l + i), _mm_add_ps(vtl, _mm_mul_ps(vdl, p)));
    const __m128 b = _mm_mul_ps(_mm_loadu_ps(r + i), _mm_add_ps(vtr, _mm_mul_ps(vdr, p)));
    _mm_storeu_ps(l + i, a);
    _mm_storeu_ps(r + i, b);
    // maxps yields its second operand when the first is not a number.
    top = _mm_max_ps(_mm_and_ps(a, magnitude), top);
    top = _mm_max_ps(_mm_and_ps(b, magnitude), top);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, top);
  // Folds the four lanes into one peak, which the scalar loop carries on: for n = 10, eight
  // samples go through the vectors and two remain.
  for (float v : lanes) peak = v > peak ? v : peak;
#endif
  for (; i < n; ++i) {
    l[i] *= tl + dl * pw[i];
    r[i] *= tr + dr * pw[i];
    const float a = std::fabs(l[i]), b = std::fabs(r[i]);
    if (a > peak) peak = a;
    if (b > peak) peak = b;
  }
  return peak;
}

}  // namespace

void mixer_process(Mixer& mixer, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min({mixer.block, left.size(), right.size()});
  const float* pw = mixer.gain_powers.data();
  auto run = [&](std::size_t index) {
    MixerBus& bus = mixer.buses[index];
    std::span<float> l(bus.left.data(), n), r(bus.right.data(), n);
    // Effects run ahead of the fader, so level and pan changes do not alter what they receive.
    for (EffectEntry& e : bus.chain)
      if (!e.bypass) e.effect->process(l, r);
    const float tl = bus.gain_target[0], tr = bus.gain_target[1];
    const float dl = bus.gain_current[0] - tl, dr = bus.gain_current[1] - tr;
    // The end of the glide is stored for the next block; an empty block has no last power to read
    // and leaves the gain alone.
    if (n > 0) bus.gain_current = {dsp::glide_end(tl, dl, pw[n - 1]), dsp::glide_end(tr, dr, pw[n - 1])};
    if (mixer.wide_vectors) {
      MixerBus& to = mixer.buses[index != 0 ? bus.parent : 0];
      bus.meter = wide::bus_out(l.data(), r.data(), n, pw, tl, dl, tr, dr, index != 0 ? to.left.data() : left.data(),
                                index != 0 ? to.right.data() : right.data(), index == 0);
      return;
    }
    bus.meter = apply_gain(l.data(), r.data(), n, pw, tl, dl, tr, dr);
    if (index != 0) {
      MixerBus& parent = mixer.buses[bus.parent];
      add_into(parent.left.data(), parent.right.data(), l.data(), r.data(), n);
    } else {
      // The master overwrites the output, where the other buses add to their parent.
      std::copy_n(l.data(), n, left.data());
      std::copy_n(r.data(), n, right.data());
    }
    // Voices and children add into these buffers, so this block must be gone before the next.
    std::fill_n(l.data(), n, 0.0f);
    std::fill_n(r.data(), n, 0.0f);
  };
  // The order leaves out bus 0, which runs last, once every track has been added.
  for (std::size_t index : mixer.order) run(index);
  run(0);
}

// Clears sound and effect state but leaves the gains, so a glide under way continues.
void mixer_reset(Mixer& mixer) {
  for (MixerBus& bus : mixer.buses) {
    std::fill(bus.left.begin(), bus.left.end(), 0.0f);
    std::fill(bus.right.begin(), bus.right.end(), 0.0f);
    bus.meter = 0.0f;
    for (EffectEntry& e : bus.chain) e.effect->reset();
  }
}

// An unknown name falls back to the master, unlike resolve_sends, which drops such a send.
std::size_t bus_lookup(const Mixer& mixer, std::string_view name) {
  if (name.empty()) return 0;
  for (std::size_t i = 0; i < mixer.buses.size(); ++i)
    if (mixer.buses[i].name == name) return i;
  return 0;
}

}  // namespace vexmora_audio
