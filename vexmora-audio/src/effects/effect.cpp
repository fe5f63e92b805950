/*
 * Builds the effect object that matches the kind held in a slot; the caller owns the result, which
 * has already read its first settings from that slot.
 */
#include "vexmora_audio/effects/effect.hpp"

#include "vexmora_audio/effects/delay.hpp"
#include "vexmora_audio/effects/dynamics.hpp"
#include "vexmora_audio/effects/eq.hpp"
#include "vexmora_audio/effects/modulation.hpp"
#include "vexmora_audio/effects/pitch.hpp"
#include "vexmora_audio/effects/reverb.hpp"

namespace vexmora_audio {

std::unique_ptr<Effect> make_effect(const vexmora_scene::EffectSlot& slot, float sample_rate) {
  switch (effect_kind(slot)) {
    case EffectKind::ParametricEq: return std::make_unique<EqEffect>(slot, sample_rate);
    case EffectKind::Delay: return std::make_unique<DelayEffect>(slot, sample_rate);
    case EffectKind::Reverb: return std::make_unique<ReverbEffect>(slot, sample_rate);
    // One class serves both; it fixes which of the two it is when built, unlike DynamicsEffect,
    // which picks its mode anew in set_params.
    case EffectKind::Chorus:
    case EffectKind::Flanger: return std::make_unique<ModulationEffect>(slot, sample_rate);
    case EffectKind::Phaser: return std::make_unique<PhaserEffect>(slot, sample_rate);
    case EffectKind::PitchShift: return std::make_unique<PitchShiftEffect>(slot, sample_rate);
    case EffectKind::Compressor:
    case EffectKind::Limiter: return std::make_unique<DynamicsEffect>(slot, sample_rate);
    case EffectKind::Distortion: return std::make_unique<DistortionEffect>(slot, sample_rate);
    case EffectKind::Utility: return std::make_unique<UtilityEffect>(slot);
  }
  // Reached only if the kind matches no case above. UtilityEffect ignores the settings of another
  // kind, so the caller still gets an object rather than null.
  return std::make_unique<UtilityEffect>(slot);
}

}  // namespace vexmora_audio
