/*
 * Declares three in-place stereo effects used through the Effect interface. Each is built from a
 * slot, can take new parameters through set_params, and processes one block per call. Signal state
 * carries over between blocks until reset clears it, leaving the parameters alone.
 */
#pragma once
// The effects that work sample by sample without delay lines: compressor and
// limiter (one stereo-linked envelope), distortion and the utility.
#include "vexmora_audio/effects/effect.hpp"

namespace vexmora_audio {

class DynamicsEffect final : public Effect {
 public:
  DynamicsEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  // Back to the value a new instance starts with; threshold, ratio and times stay.
  void reset() override { envelope_ = 0.0f; }

  float envelope() const { return envelope_; }
  bool limiter() const { return limiter_; }

 private:
  float sample_rate_;
  float threshold_db_ = 0.0f, ratio_ = 1.0f, attack_ms_ = 0.0f, release_ms_ = 0.0f;
  float makeup_ = 1.0f;
  float envelope_ = 0.0f;
  bool limiter_ = false;
};

class DistortionEffect final : public Effect {
 public:
  DistortionEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  void reset() override { state_[0] = state_[1] = 0.0f; }

 private:
  float sample_rate_;
  float drive_ = 0.0f, tone_ = 0.0f, mix_ = 0.0f;
  float state_[2] = {0.0f, 0.0f};
};

class UtilityEffect final : public Effect {
 public:
  // Takes no sample rate, as gain and width do not depend on time.
  explicit UtilityEffect(const vexmora_scene::EffectSlot& slot);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  // Nothing to clear: the members are parameters only.
  void reset() override {}

 private:
  float gain_ = 1.0f;
  float width_ = 1.0f;
};

}  // namespace vexmora_audio
