#pragma once
// Finding a benchmark scene's nodes by name.
#include <optional>
#include <string>

#include "app/editor.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_editor::bench_support {

/// Where the named node stands across, or nothing when the scene has no
/// such node.
inline std::optional<double> x_of(const app::Editor& e, const std::string& name) {
  if (const auto* names = e.world.entities.column<vexmora_core::matter::Name>())
    for (const auto& entry : names->dense())
      if (entry.value.value == name)
        if (const auto* t = e.world.entities.get<vexmora_core::ecs::Transform>(entry.entity.index))
          return t->position.x;
  return std::nullopt;
}

}  // namespace vexmora_editor::bench_support
