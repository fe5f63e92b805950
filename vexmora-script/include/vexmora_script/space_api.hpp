#pragma once
// The `space` table: read access to the orbital step's snapshot of the
// celestial bodies (the space clock, the bodies on their rails, the dominant
// body at a point, its gravity, a craft's conic), a pure two-body propagator
// and the time-warp request the next orbital step takes.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <vexmora_core/math.hpp>

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// One celestial body of the current tick, in world units.
struct SpaceBody {
  std::string name;
  double x = 0.0, y = 0.0, z = 0.0;
  double vx = 0.0, vy = 0.0, vz = 0.0;
  double mu = 0.0;      ///< gravitational parameter GM
  double radius = 0.0;  ///< physical surface radius
  double soi = 0.0;     ///< sphere of influence; infinite for the root body
  bool operator==(const SpaceBody&) const = default;
};

/// What the orbital step leaves for the scripts each tick.
struct SpaceSnapshot {
  std::vector<SpaceBody> bodies;
  double time = 0.0;  ///< seconds since Play started, advanced with the warp
  double warp = 0.0;  ///< the multiplier in force
  bool operator==(const SpaceSnapshot&) const = default;
};

/// The body whose sphere of influence holds the point most tightly: the
/// smallest soi at least the distance to the point (a boundary counts as
/// inside, an infinite soi always holds, a NaN one never), the earlier body
/// on a tie; none when no sphere holds it.
std::optional<std::size_t> dominant_space_body(const SpaceSnapshot& snapshot, const vexmora_core::math::DVec3& point);

/// Creates the space table's functions and sets the global `space`.
void install_space_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
