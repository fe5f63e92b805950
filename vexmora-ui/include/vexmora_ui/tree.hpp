#pragma once
// The working tree of one UI layer, built afresh from the entity world at
// every use: one `UiNode` per element entity, children sorted by `order`.
// Passes overwrite values in the nodes' copies of the element records; nothing goes
// back to the world.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace vexmora_ui {

struct UiNode {
  ElementSpec spec;
  std::vector<UiNode> children;  // display order
  std::uint32_t entity = 0;
};

/// Parent entity index to its children's entity indices, in the world's
/// enumeration order of transforms.
using ChildrenMap = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// Trees deeper than `kMaxUiDepth` (beside the element record, where a
// scene's check names the element they are cut at) are cut: the elements
// below are left out, so a runaway hierarchy costs bounded work and stack.

/// Every entity with a transform and a `Parent`, listed under its parent.
ChildrenMap build_children_map(const vexmora_core::ecs::World& world);

/// The node of `entity` with its whole element subtree, or nothing when the
/// entity has no `ElementSpec` (then none of its descendants count either).
/// An entity met twice (a parent cycle) is taken the first time only.
std::optional<UiNode> ui_collect_elements(const vexmora_core::ecs::World& world, const ChildrenMap& children,
                                          std::uint32_t entity);

/// Stable sort by `order`, ascending.
void sort_ui_nodes(std::vector<UiNode>& nodes);

/// The root list of a layer: the nodes of the layer entity's children, sorted.
std::vector<UiNode> ui_layer_roots(const vexmora_core::ecs::World& world, const ChildrenMap& children,
                                   std::uint32_t layer);

/// Multiplies the text size of the node and its descendants by `scale`,
/// except texts with `fit` set.
void apply_text_scale(UiNode& node, float scale);

/// The text multiplier the shell keeps: clamped to 0.5..3, 1 when not finite.
float clamp_text_scale(float scale);

}  // namespace vexmora_ui
