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
  // One flag per entity slot: a tree is gathered every frame, and a hashed
  // set would allocate a node for each of its elements.
  std::vector<char> seen = std::vector<char>(world.alive().size(), 0);

  bool first_visit(std::uint32_t entity) {
    if (entity >= seen.size()) seen.resize(std::size_t{entity} + 1, 0);
    if (seen[entity]) return false;
    seen[entity] = 1;
    return true;
  }

  /// Appends the node of `entity` to `out` when it is an element; its
  /// element record is copied once, straight into its place.
  void build_into(std::vector<UiNode>& out, std::uint32_t entity, std::uint32_t depth) {
    if (depth >= kMaxUiDepth) return;
    const auto* spec = world.get<ElementSpec>(entity);
    if (spec == nullptr || !first_visit(entity)) return;
    UiNode& node = out.emplace_back();
    node.spec = *spec;
    node.entity = entity;
    if (auto it = children.find(entity); it != children.end()) {
      node.children.reserve(it->second.size());
      for (std::uint32_t child : it->second) build_into(node.children, child, depth + 1);
    }
    sort_ui_nodes(node.children);
  }
};

}  // namespace

std::optional<UiNode> ui_collect_elements(const ecs::World& world, const ChildrenMap& children,
                                          std::uint32_t entity) {
  TreeBuild build{world, children};
  std::vector<UiNode> one;
  build.build_into(one, entity, 0);
  if (one.empty()) return std::nullopt;
  return std::move(one.front());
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
  TreeBuild build{world, children};
  build.first_visit(layer);
  roots.reserve(it->second.size());
  for (std::uint32_t child : it->second) build.build_into(roots, child, 0);
  sort_ui_nodes(roots);
  return roots;
}

void apply_text_scale(UiNode& node, float scale) {
  if (node.spec.text && !node.spec.text->fit) node.spec.text->size *= scale;
  for (UiNode& child : node.children) apply_text_scale(child, scale);
}

float clamp_text_scale(float scale) { return std::isfinite(scale) ? std::clamp(scale, 0.5f, 3.0f) : 1.0f; }

}  // namespace vexmora_ui
