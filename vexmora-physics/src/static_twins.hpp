#pragma once
// Static colliders that answer every query alike: the same primitive shape
// with the same bits, at the same place, on the same layer. A pile of
// coincident colliders is mostly such twins, and a search for the nearest
// surface may pass over a twin of a collider it has already measured: the
// earlier one gives the same distance and wins the tie.
#include <cstdint>

#include "vexmora_physics/world.hpp"

namespace vexmora_physics::detail {

/// Whether the two colliders are twins: primitives of one kind whose every
/// bit, place, layer and trigger flag agree.
bool same_primitive(const StaticCollider& a, const StaticCollider& b);
/// Fills `static_twins` (called by the grid's full rebuild).
void find_static_twins(PhysicsWorld& world);
/// Lets go every twin no longer alike, or fills the list anew when the
/// colliders were added or removed (called by every other rebuild, so
/// that the list holds for every query until the colliders change).
void check_static_twins(PhysicsWorld& world);
/// The earliest collider that collider `i` is a twin of, or `i` itself.
std::uint32_t static_twin(const PhysicsWorld& world, std::uint32_t i);

}  // namespace vexmora_physics::detail
