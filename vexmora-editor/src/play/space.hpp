#pragma once
// The orbital clock of Play: a space time that scripts can warp, celestial
// bodies moved along their Kepler rails every tick, and the physics world
// kept in step with them (bodies riding along with the body that dominates
// them, put on rails of their own while the clock is warped, and far
// assemblies parked).
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/orbits.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

/// An orbit relative to one celestial body.
struct SpaceRail {
  vexmora_core::ecs::Entity body;
  vexmora_core::orbits::OrbitElements orbit;
};

/// A parked assembly: held still, and when it was flying carried along its
/// orbit (`rail`).
struct ParkingEntry {
  bool on_rail = false;
  bool held_before = false;
  SpaceRail rail;
};

struct SpaceState {
  double time = 0.0;
  double warp = 1.0;
  /// Every celestial body's world position after the last tick, by entity bits.
  std::map<std::uint64_t, vexmora_core::math::DVec3> previous_positions;
  /// Entity index of a body or assembly -> the celestial body that last dominated it.
  std::unordered_map<std::uint32_t, vexmora_core::ecs::Entity> dominant;
  std::unordered_map<std::uint32_t, SpaceRail> body_rails;
  std::unordered_map<std::uint32_t, SpaceRail> assembly_rails;
  std::unordered_map<std::uint32_t, ParkingEntry> parked;
  /// Assemblies split by scripts: never parked.
  std::set<std::uint32_t> split_parts;
};

}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

/// The warp counts only above this.
inline constexpr double kWarpedAbove = 1.000000001;

/// The editor's orbital clock, made on first use.
world::SpaceState& space_state(app::Editor& editor);

/// Back to space time 0 and warp 1 with every table emptied (Play start).
void reset_space(app::Editor& editor);

/// One tick of the orbital clock, `dt` seconds long; the first step of
/// every fixed tick. Nothing happens without celestial bodies.
void update_space(app::Editor& editor, double dt);

}  // namespace vexmora_editor::play
