#pragma once
// What the physics world lends the scripts' shape queries, decals, water and
// assembly calls, and what those calls leave for the host to carry out: the
// records of the cells the host fills before the scripts run and drains at
// its fixed points.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <vexmora_core/math.hpp>
#include <vexmora_physics/world.hpp>

#include "vexmora_script/world_requests.hpp"

namespace vexmora_script {

/// One water volume node of the scene, in world coordinates.
struct WaterVolumeRecord {
  /// Unit quaternion x, y, z, w.
  double rotation[4] = {0.0, 0.0, 0.0, 1.0};
  vexmora_core::math::DVec3 centre{0.0};
  /// A spherical volume's radius (a sea around a planet).
  double radius = 0.0;
  /// A box volume's half extents along its own axes.
  vexmora_core::math::DVec3 half_extents{0.0};
  std::uint32_t entity = 0;
  float density = 1000.0f;
  bool spherical = false;
  bool frozen = false;
};

/// `water.setFrozen(node, frozen)`, for the play step.
struct WaterFreezeRequest {
  std::uint32_t entity = 0;
  bool frozen = false;
};

/// Metres below the volume's surface at `p`; 0 in air and in frozen water.
double water_volume_depth(const WaterVolumeRecord& volume, const vexmora_core::math::DVec3& p);

/// The volume deepest over `p` (the first of equal depths), when any gives
/// a depth above 0.
std::optional<std::size_t> deepest_water_volume(const std::vector<WaterVolumeRecord>& volumes,
                                                const vexmora_core::math::DVec3& p, double* depth = nullptr);

/// One command of the `assembly` table. Which fields count depends on the
/// kind; the rest keep their defaults.
struct AssemblyRequest {
  enum class Kind : std::uint8_t {
    push = 0,
    push_at = 1,
    impulse_at = 2,
    split = 3,
    merge = 4,
    rebuild = 5,
    anchor = 6,
    keep_live = 7,
    sync_colliders = 8,
    teleport = 9,
  };
  Kind kind = Kind::push;
  std::uint32_t root = 0;
  /// Force of a push, impulse of an impulse.
  vexmora_core::math::DVec3 force{0.0};
  vexmora_core::math::DVec3 torque{0.0};
  /// Point of application, or the teleport's destination.
  vexmora_core::math::DVec3 point{0.0};
  /// A split's parts, in the script's order.
  std::vector<std::uint32_t> parts;
  std::optional<std::string> prefab;
  /// A split's callback, owned by the request until it is called or released.
  CallbackRef callback;
  /// A merge's other root.
  std::uint32_t other = 0;
  bool on = false;
};

/// One assembly as the scripts read it.
struct AssemblyInfo {
  std::vector<std::uint32_t> parts;
  vexmora_core::math::DVec3 com{0.0};
  vexmora_core::math::DVec3 origin{0.0};
  float mass = 0.0f;
  vexmora_core::math::Vec3 velocity{0.0f};
  vexmora_core::math::Vec3 angular_velocity{0.0f};
  bool grounded = false;
  bool anchored = false;
};

using AssemblySnapshot = std::unordered_map<std::uint32_t, AssemblyInfo>;
/// Root entity index -> what its parts touched in the last refresh.
using AssemblyImpacts = std::unordered_map<std::uint32_t, std::vector<vexmora_physics::AssemblyImpact>>;

}  // namespace vexmora_script
