#include "vexmora_ui/tree.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_ui {

namespace ecs = vexmora_core::ecs;

ChildrenMap build_children_map(const ecs::World& world) {
  ChildrenMap map;
  const auto* transforms = world.column<ecs::Transform>();
  if (transforms == nullptr) return map;
  for (const auto& entry : transforms->dense()) {
    const auto* parent = world.get<vexmora_core::matter::Parent>(entry.entity.index);
    if (parent != nullptr) map[parent->entity.index].push_back(entry.entity.index);
  }
  return map;
}

namespace {

struct TreeBuild {
  const ecs::World& world;
  const ChildrenMap& children;
  std::unordered_set<std::uint32_t> seen;

  std::optional<UiNode> build(std::uint32_t entity, std::uint32_t depth) {
    if (depth >= kMaxUiDepth) return std::nullopt;
    const auto* spec = world.get<ElementSpec>(entity);
    if (spec == nullptr || !seen.insert(entity).second) return std::nullopt;
    UiNode node{*spec, {}, entity};
    if (auto it = children.find(entity); it != children.end()) {
      for (std::uint32_t child : it->second) {
        if (auto n = build(child, depth + 1)) node.children.push_back(std::move(*n));
      }
    }
    sort_ui_nodes(node.children);
    return node;
  }
};

}  // namespace

std::optional<UiNode> ui_collect_elements(const ecs::World& world, const ChildrenMap& children,
                                          std::uint32_t entity) {
  TreeBuild build{world, children, {}};
  return build.build(entity, 0);
}

void sort_ui_nodes(std::vector<UiNode>& nodes) {
  auto by_order = [](const UiNode& a, const UiNode& b) { return a.spec.order < b.spec.order; };
  // Siblings mostly come in order already; nodes are large to move.
  if (nodes.size() < 2 || std::is_sorted(nodes.begin(), nodes.end(), by_order)) return;
  std::stable_sort(nodes.begin(), nodes.end(), by_order);
}

std::vector<UiNode> ui_layer_roots(const ecs::World& world, const ChildrenMap& children, std::uint32_t layer) {
  std::vector<UiNode> roots;
  auto it = children.find(layer);
  if (it == children.end()) return roots;
  TreeBuild build{world, children, {}};
  build.seen.insert(layer);
  for (std::uint32_t child : it->second) {
    if (auto n = build.build(child, 0)) roots.push_back(std::move(*n));
  }
  sort_ui_nodes(roots);
  return roots;
}

void apply_text_scale(UiNode& node, float scale) {
  if (node.spec.text && !node.spec.text->fit) node.spec.text->size *= scale;
  for (UiNode& child : node.children) apply_text_scale(child, scale);
}

float clamp_text_scale(float scale) { return std::isfinite(scale) ? std::clamp(scale, 0.5f, 3.0f) : 1.0f; }

}  // namespace vexmora_ui
