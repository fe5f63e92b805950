#pragma once
// The modulated effects: chorus and flanger (a swept delay line) and the
// phaser (a swept chain of first-order all-passes).
#include <array>
#include <vector>

#include "vexmora_audio/effects/effect.hpp"

namespace vexmora_audio {

class ModulationEffect final : public Effect {
 public:
  ModulationEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  void reset() override;

  std::size_t line_length() const { return left_.size(); }
  bool flanger() const { return flanger_; }
  /// Base delay and sweep depth in samples for the present parameters.
  float base_delay() const;
  float depth() const;

 private:
  float sample_rate_;
  std::vector<float> left_, right_;
  std::size_t write_ = 0;
  float rate_hz_ = 0.0f, depth_ms_ = 0.0f, feedback_ = 0.0f, mix_ = 0.0f;
  float phase_ = 0.0f;
  bool flanger_ = false;
};

class PhaserEffect final : public Effect {
 public:
  PhaserEffect(const vexmora_scene::EffectSlot& slot, float sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  void set_params(const vexmora_scene::EffectSlot& slot) override;
  void reset() override;

  std::uint32_t stages() const { return stages_; }

 private:
  struct Stage {
    float x1 = 0.0f, y1 = 0.0f;
  };
  float sample_rate_;
  std::array<std::array<Stage, 12>, 2> stage_{};
  std::uint32_t stages_ = 2;
  float rate_hz_ = 0.0f, center_hz_ = 0.0f, depth_ = 0.0f, feedback_ = 0.0f, mix_ = 0.0f;
  float last_[2] = {0.0f, 0.0f};
  float phase_ = 0.0f;
};

}  // namespace vexmora_audio
