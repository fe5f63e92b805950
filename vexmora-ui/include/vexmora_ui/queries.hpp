#pragma once
// Queries on a built and laid-out UI tree: node search and index, the names
// that masks and scroll bars refer to, scroll ranges and scroll-bar thumbs;
// and the scan for the project's style sheets and token files.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_ui/draw_list.hpp"
#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/tree.hpp"

namespace vexmora_ui {

/// The entity index to the live entity, as the shell keeps it.
using EntityMap = std::unordered_map<std::uint32_t, vexmora_core::ecs::Entity>;

/// The first node with `entity`, depth first in pre-order.
const UiNode* find_ui_node(std::span<const UiNode> roots, std::uint32_t entity);
UiNode* find_ui_node(std::span<UiNode> roots, std::uint32_t entity);

/// Every node by entity index (the first in pre-order for a repeated index).
std::unordered_map<std::uint32_t, const UiNode*> ui_node_index(std::span<const UiNode> roots);

/// Appends the node's entity index, then its subtree's, in pre-order.
void collect_ui_subtree_ids(const UiNode& node, std::vector<std::uint32_t>& ids);

/// (mask, target) pairs from the world's `mask` targets, resolved by `Name`.
std::vector<EntityPair> ui_draw_nodes(const vexmora_core::ecs::World& world, const EntityMap& entities,
                                      std::span<const UiNode> roots);

/// (scroll bar, scroll area) pairs from the world's `scrollbar` targets.
std::vector<EntityPair> ui_element_lookup(const vexmora_core::ecs::World& world, const EntityMap& entities,
                                          std::span<const UiNode> roots);

/// The largest horizontal and vertical offsets of a scroll area.
std::array<float, 2> scroll_range(std::span<const UiNode> roots, std::span<const UiRect> rects,
                                  std::uint32_t area);

/// Moves and sizes each bar's thumb (its first visible `Handle` child) in `rects`.
void place_scrollbar_thumbs(std::span<const UiNode> roots, std::span<UiRect> rects,
                            std::span<const EntityPair> bars);

struct StyleFileEntry {
  std::filesystem::path path;
  std::optional<std::filesystem::file_time_type> modified;
};

/// Appends the ".tokens.ron" and ".uistyle.ron" files under `folder`, passing
/// over folders named "target", "builds" or starting with "."; at most nine
/// folder levels are read. A link is followed only when its real path stays
/// inside `folder`, each real folder is read once, and the scan stops after
/// the tree walk's entry limit. Call with depth 0. `folders`, when given,
/// gets every folder read.
void scan_style_files(const std::filesystem::path& folder, std::vector<StyleFileEntry>& entries,
                      std::uint32_t depth, std::vector<std::filesystem::path>* folders = nullptr);

}  // namespace vexmora_ui
