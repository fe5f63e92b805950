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

}  // namespace vexmora_physics::detail
