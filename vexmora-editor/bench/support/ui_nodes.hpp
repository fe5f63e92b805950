#pragma once
// UI trees for the UI benchmarks: nodes with a transform under a parent, and
// a screen layer at their root.
#include <optional>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_scene/ui_layer.hpp"

namespace vexmora_editor::bench_support {

inline vexmora_core::ecs::Entity ui_node(vexmora_core::ecs::World& world,
                                         std::optional<vexmora_core::ecs::Entity> parent) {
  const vexmora_core::ecs::Entity e = world.spawn();
  world.insert(e, vexmora_core::ecs::Transform{});
  if (parent) world.insert(e, vexmora_core::matter::Parent{*parent});
  return e;
}

/// A screen layer laid out for the given design height.
inline vexmora_core::ecs::Entity ui_layer(vexmora_core::ecs::World& world, float design_height) {
  const vexmora_core::ecs::Entity layer = ui_node(world, std::nullopt);
  vexmora_ui::UiLayer settings;
  settings.design_height = design_height;
  world.insert(layer, settings);
  return layer;
}

}  // namespace vexmora_editor::bench_support
