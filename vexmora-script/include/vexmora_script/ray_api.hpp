#pragma once
// Rays from scripts: `raycast` (the nearest hit or nil) and `raycastMany`
// (one entry per ray, false for a miss). Both read the host's per-frame
// copies of the physics world, never the live world.
#include <optional>
#include <span>

#include <vexmora_core/math.hpp>
#include <vexmora_physics/queries.hpp>

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;
struct QueryFilter;

/// One ray in world coordinates against the lent static colliders and the
/// body records: the nearer of the two hits, the static one on a tie. The
/// hit is relative to `origin`, the physics world's floating origin.
std::optional<vexmora_physics::SceneHit> cast_scene_ray(std::span<const vexmora_physics::StaticCollider> statics,
                                                        std::span<const vexmora_physics::ColliderRecord> bodies,
                                                        const vexmora_core::math::DVec3& from,
                                                        const vexmora_core::math::DVec3& dir, double max,
                                                        const QueryFilter& filter,
                                                        const vexmora_core::math::DVec3& origin);

/// Sets the globals `raycast` and `raycastMany`, each on its own.
void install_ray_queries(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
