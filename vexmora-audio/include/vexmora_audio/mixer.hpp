#pragma once
// The bus mixer: bus 0 "Master" and one bus per track, each running its
// effect chain, gliding to its gain and pan, measuring its peak and feeding
// its parent, children before parents. Processing allocates nothing; a
// rebuild may, and keeps the buses and effect instances that survive it.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vexmora_audio/effects/effect.hpp"
#include "vexmora_scene/mixer.hpp"

namespace vexmora_audio {

struct EffectEntry {
  EffectKind kind = EffectKind::Utility;
  bool bypass = false;
  std::unique_ptr<Effect> effect;
};

struct MixerBus {
  std::string name;
  std::vector<EffectEntry> chain;
  /// The bus's input for the current block; zero between blocks.
  std::vector<float> left, right;
  std::size_t parent = 0;
  std::array<float, 2> gain_current{1.0f, 1.0f};
  std::array<float, 2> gain_target{1.0f, 1.0f};
  /// Peak absolute output sample of the last processed block.
  float meter = 0.0f;
};

class Mixer {
 public:
  /// A mixer of the single bus "Master" at unity gain.
  Mixer(float sample_rate, std::size_t block);

  std::vector<MixerBus> buses;
  /// Processing order of buses 1 and up, deepest first; "Master" follows.
  std::vector<std::size_t> order;
  std::size_t block;
  float sample_rate;
  /// One-pole coefficient of the 12 ms bus gain glide.
  float gain_smoothing;
  /// gain_smoothing^(i + 1) for i below `block`: the glide in closed form.
  std::vector<float> gain_powers;
  /// Buses leave through AVX2 and FMA loops; set at construction where the
  /// processor has them.
  bool wide_vectors;
};

/// The effects one mixer runs over all its buses together. Each holds lines
/// of its own (a delay four seconds of both channels), so a description
/// listing thousands would take gigabytes; those past this many, in bus and
/// chain order, are not made.
inline constexpr std::size_t kMixerEffectLimit = 128;

/// The effects the description lists over all its buses.
std::size_t mixer_effect_count(const vexmora_scene::MixerDesc& desc);

/// Replaces the bus tree by the one the description gives (at most
/// `kMixerEffectLimit` effects of it).
void mixer_rebuild(Mixer& mixer, const vexmora_scene::MixerDesc& desc);
/// Processes one block of min(block, output length) samples and writes
/// "Master" into both outputs.
void mixer_process(Mixer& mixer, std::span<float> left, std::span<float> right);
/// Silences every bus and meter and resets every effect (tails are cut).
void mixer_reset(Mixer& mixer);

/// The index of the first bus named `name`; an empty name, or one no bus
/// has, gives 0 ("Master").
std::size_t bus_lookup(const Mixer& mixer, std::string_view name);

}  // namespace vexmora_audio
