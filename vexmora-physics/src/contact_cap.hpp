#pragma once
// Saying, once since the world was built, that a bound on what one thing's
// contacts may hold left some out: the moving thing it was left out for (a
// body, or an assembly's root, by entity index) and the bound.
#include <cstddef>
#include <cstdint>

#include "vexmora_physics/world.hpp"

namespace vexmora_physics::detail {

// `kind` 0 names body `index`, 1 assembly `index`.
inline void note_contact_cap(PhysicsWorld& world, std::uint32_t kind, std::size_t index, bool per_object,
                             std::size_t bound) {
  if (world.contact_cap_hit) return;
  ContactCapHit hit{std::nullopt, per_object, bound};
  if (kind == 0) {
    for (const BodyLink& l : world.links)
      if (l.body == index) {
        hit.body = l.entity.index;
        break;
      }
  } else {
    for (const AssemblyLink& l : world.assembly_links)
      if (l.assembly == index) {
        hit.body = l.root.index;
        break;
      }
  }
  world.contact_cap_hit = hit;
}

/// The body-versus-static records one substep keeps for the step's events.
/// A pass records each collider it pushes against once, so a substep names
/// a pair at most five times (two passes, two floors, a sweep): past this
/// many records its first ones hold more touching pairs than a step keeps.
/// Beyond it a record is left out, and that is said.
inline constexpr std::size_t kStaticRecordsPerSubstep = 5 * kTouchesPerStep;
/// The same for the contacts with kinematic bodies: two passes.
inline constexpr std::size_t kKinematicRecordsPerSubstep = 2 * kTouchesPerStep;

inline void record_static_contact(PhysicsWorld& world, const BodyContact& c) {
  if (world.static_contacts.size() >= kStaticRecordsPerSubstep)
    return note_contact_cap(world, 0, c.body, false, kTouchesPerStep);
  world.static_contacts.push_back(c);
}

inline void record_kinematic_contact(PhysicsWorld& world, const KinematicContact& c) {
  if (world.body_contacts.size() >= kKinematicRecordsPerSubstep)
    return note_contact_cap(world, 0, c.body, false, kTouchesPerStep);
  world.body_contacts.push_back(c);
}

}  // namespace vexmora_physics::detail
