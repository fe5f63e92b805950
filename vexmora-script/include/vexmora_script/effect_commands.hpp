#pragma once
// What scripts queue for the host's particle step: commands for a node's
// particle system, and effects fired once at a world point.
#include <cstdint>
#include <string>
#include <unordered_map>

#include <vexmora_core/math.hpp>

namespace vexmora_script {

/// One request of a node's particle-system handle, in the order queued.
struct ParticleCommand {
  enum class Kind : std::uint8_t { Play = 0, Stop = 1, Restart = 2, SetIntensity = 3, SetBeamEnd = 4 };
  std::uint32_t node = 0;  ///< the entity index
  Kind kind = Kind::Play;
  float intensity = 0.0f;             ///< SetIntensity
  vexmora_core::math::DVec3 point{};  ///< SetBeamEnd, in world space
};

/// An effect to play once at a point, drifting with `velocity`.
struct EffectRequest {
  std::string key;  ///< the effect's asset key, project-relative without `.vfx.ron`
  vexmora_core::math::DVec3 position{};
  vexmora_core::math::DVec3 velocity{};
};

/// What the effect handle's queries read of a node with a particle system,
/// as the host's last particle step left it.
struct ParticleStatus {
  std::string asset;        ///< the `ParticleSystem`'s effect key
  std::uint32_t alive = 0;  ///< live particles over all tracks
  bool playing = false;     ///< an effect instance runs
};
/// By entity index.
using ParticleView = std::unordered_map<std::uint32_t, ParticleStatus>;

}  // namespace vexmora_script
